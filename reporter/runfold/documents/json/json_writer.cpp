#include "runfold/documents/json/json_writer.h"

#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/core/document_values.h"
#include "runfold/documents/core/key_text_cache.h"
#include "runfold/documents/core/node_fields.h"
#include "runfold/documents/core/result_facts.h"
#include "runfold/documents/core/timestamp_text.h"
#include "runfold/documents/json/json_state.h"
#include "runfold/documents/json/json_text.h"
#include "runfold/model/field_names.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"

#include "common/depth_guard.h"
#include "common/out_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace runfold {

// Writes the whole document into one buffer, following the standard encoder
// (see json_writer.h).
class JsonWriter {
public:
    JsonWriter();
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    // Any value.  The caller keeps `value` alive while it is written.
    void write_value(PyObject *value);
    // The report header map {"version": version, "report": node}.
    void write_report_header(PyObject *version, PyObject *node);
    // The text written so far, as a str (the output is ASCII).
    nb::str finish() const;
    std::string_view text() const { return out_.view(); }
    // Ready for another document: all it keeps is the text of str keys,
    // which cannot change.
    void start_afresh() {
        out_.clear();
        results_.clear();
        result_texts_.clear();
        distinct_names_.clear();
    }
    // Ready for another value of the same writer: the results met stay known
    // (they cannot change), unless they have grown many.
    void start_next_value() {
        out_.clear();
        if (results_.size() > max_kept_results) {
            results_.clear();
            result_texts_.clear();
        }
    }
    bool is_ignorable(PyObject *value) { return results_.is_ignorable_value(value); }

private:
    void write_other(PyObject *value);
    void write_int(PyObject *value);
    void write_big_int(PyObject *value);
    void write_key(PyObject *key);
    void write_text_key(PyObject *key);
    void write_list(PyObject *list);
    void write_tuple(PyObject *tuple);
    void write_sequence(PyObject *sequence);
    void write_dict(PyObject *dict);
    void write_dict_subclass(PyObject *dict);
    void write_entry(PyObject *key, PyObject *value, bool first);
    void write_held_entries(std::size_t begin, std::size_t end, bool first);
    void hold_entries(PyObject *dict, Py_ssize_t position);
    void write_converted(PyObject *value);
    void write_node(PyObject *node);
    void write_node_as_map(std::size_t begin, std::size_t end);
    void write_result(PyObject *result);
    void write_timestamp(PyObject *timestamp);
    nb::object encoder_fallback(PyObject *value);

    bool fields_have_distinct_text_names(std::size_t begin, std::size_t end);

    friend class MarkScope;
    friend class HeldScope;

    orvex::OutBuffer out_;
    // The lowest the writing thread's C stack may reach.
    std::uintptr_t stack_floor_;
    // Containers and converted values being written, for the circular check.
    std::vector<PyObject *> marked_;
    // Map entries and node fields read ahead of writing them, as (key, value)
    // pairs; a stack shared by all nesting levels.
    std::vector<nb::object> held_;
    // Results met in this document, compared and read once each.
    ResultFacts results_;
    // The text written for a result whose members are plain scalars.
    std::unordered_map<const ResultFields *, std::string> result_texts_;
    // The text of recently written str keys with their colon.
    KeyTextCache key_texts_;
    // Sequences of node field names already found distinct, for the node
    // classes met so far.
    using NameSequence = std::vector<nb::object>;
    static constexpr std::size_t max_known_name_sequences = 8;
    static constexpr std::size_t max_kept_results = 4096;
    std::vector<NameSequence> distinct_names_;
    // A JSONDumper, made on first need for the encoder's own fallback.
    nb::object encoder_;
};


namespace {

// The encoder's own words for a level it enters.
constexpr const char *encoding_level = " while encoding a JSON object";

[[noreturn, gnu::noinline]] void raise_circular_reference() {
    PyErr_SetString(PyExc_ValueError, "Circular reference detected");
    throw nb::python_error();
}

[[noreturn, gnu::noinline]] void raise_bad_key(PyObject *key) {
    PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s",
                 Py_TYPE(key)->tp_name);
    throw nb::python_error();
}

[[noreturn, gnu::noinline]] void raise_bad_item() {
    PyErr_SetString(PyExc_ValueError, "items must return 2-tuples");
    throw nb::python_error();
}

// One level the encoder enters, on the shared depth guard.
class EncodingLevel : orvex::DepthGuard {
public:
    [[gnu::always_inline]] explicit EncodingLevel(std::uintptr_t stack_floor)
        : DepthGuard(stack_floor, encoding_level) {}
};

// True when a dict subclass lists its entries exactly as a plain dict does:
// its class keeps dict's own items(), with ordinary attribute lookup and no
// instance dictionary that could shadow it.
bool lists_entries_like_dict(PyObject *dict) {
    PyTypeObject *kind = Py_TYPE(dict);
    if (kind->tp_getattro != PyObject_GenericGetAttr || kind->tp_dictoffset != 0)
        return false;
    static PyObject *dict_items = _PyType_Lookup(&PyDict_Type, names().items.ptr());
    return dict_items && _PyType_Lookup(kind, names().items.ptr()) == dict_items;
}

}  // namespace

// Marks a value as being written for the circular-reference check; a value
// already marked is a circular reference.
class MarkScope {
public:
    MarkScope(JsonWriter &writer, PyObject *value) : marked_(writer.marked_) {
        for (PyObject *open : marked_)
            if (open == value)
                raise_circular_reference();
        marked_.push_back(value);
    }
    ~MarkScope() { marked_.pop_back(); }
    MarkScope(const MarkScope &) = delete;
    MarkScope &operator=(const MarkScope &) = delete;

private:
    std::vector<PyObject *> &marked_;
};

// Releases the references a level holds ahead when the level is done.
class HeldScope {
public:
    explicit HeldScope(JsonWriter &writer) : held_(writer.held_), begin_(held_.size()) {}
    ~HeldScope() { held_.resize(begin_); }
    HeldScope(const HeldScope &) = delete;
    HeldScope &operator=(const HeldScope &) = delete;
    std::size_t begin() const { return begin_; }

private:
    std::vector<nb::object> &held_;
    std::size_t begin_;
};

JsonWriter::JsonWriter()
    : out_(16384),
      stack_floor_(orvex::stack_floor()),
      results_(document_refs().testresult_type, document_refs().value, document_refs().reason,
               document_refs().data) {
    marked_.reserve(64);
    held_.reserve(256);
}

void JsonWriter::write_value(PyObject *value) {
    // Exact kinds first: they are almost all of a report.
    PyTypeObject *kind = Py_TYPE(value);
    if (kind == &PyUnicode_Type)
        return json_text::write_string(out_, value);
    if (kind == &PyDict_Type) {
        EncodingLevel level(stack_floor_);
        return write_dict(value);
    }
    if (kind == &PyList_Type) {
        EncodingLevel level(stack_floor_);
        return write_list(value);
    }
    if (kind == &PyLong_Type)
        return write_int(value);
    if (kind == &PyFloat_Type)
        return json_text::write_double(out_, PyFloat_AS_DOUBLE(value));
    if (value == Py_None)
        return out_.write("null", 4);
    if (value == Py_True)
        return out_.write("true", 4);
    if (value == Py_False)
        return out_.write("false", 5);
    if (converted_kinds().contains(kind))
        return write_converted(value);
    write_other(value);
}

// Subclasses of the encoder's own kinds, tested in its order, then everything
// it hands to the fallback conversions.
void JsonWriter::write_other(PyObject *value) {
    if (PyUnicode_Check(value))
        return json_text::write_string(out_, value);
    if (PyLong_Check(value))
        return write_int(value);
    if (PyFloat_Check(value))
        return json_text::write_double(out_, PyFloat_AS_DOUBLE(value));
    if (PyList_Check(value) || PyTuple_Check(value)) {
        EncodingLevel level(stack_floor_);
        if (PyTuple_CheckExact(value))
            return write_tuple(value);
        return write_sequence(value);
    }
    if (PyDict_Check(value)) {
        EncodingLevel level(stack_floor_);
        return write_dict(value);
    }
    write_converted(value);
}

void JsonWriter::write_int(PyObject *value) {
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow)
        return write_big_int(value);
    if (number == -1 && PyErr_Occurred())
        throw nb::python_error();
    json_text::write_int64(out_, number);
}

// Through int's own repr, which also enforces the interpreter's digit limit.
[[gnu::noinline]] void JsonWriter::write_big_int(PyObject *value) {
    nb::object text = nb::steal(PyLong_Type.tp_repr(value));
    if (!text.is_valid())
        throw nb::python_error();
    Py_ssize_t size = 0;
    const char *digits = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!digits)
        throw nb::python_error();
    out_.write(digits, static_cast<std::size_t>(size));
}

void JsonWriter::write_key(PyObject *key) {
    if (PyUnicode_Check(key))
        return json_text::write_string(out_, key);
    if (PyFloat_Check(key)) {
        out_.put('"');
        json_text::write_double(out_, PyFloat_AS_DOUBLE(key));
        return out_.put('"');
    }
    // Before the int test: True and False are ints as well.
    if (key == Py_True)
        return out_.write("\"true\"", 6);
    if (key == Py_False)
        return out_.write("\"false\"", 7);
    if (key == Py_None)
        return out_.write("\"null\"", 6);
    if (PyLong_Check(key)) {
        out_.put('"');
        write_int(key);
        return out_.put('"');
    }
    raise_bad_key(key);
}

// A list is read live, as the encoder reads it: an item appended while the
// list is written is written too.
void JsonWriter::write_list(PyObject *list) {
    if (PyList_GET_SIZE(list) == 0)
        return out_.write("[]", 2);
    MarkScope mark(*this, list);
    out_.put('[');
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        if (i)
            out_.write(", ", 2);
        nb::object item = nb::borrow(PyList_GET_ITEM(list, i));
        write_value(item.ptr());
    }
    out_.put(']');
}

void JsonWriter::write_tuple(PyObject *tuple) {
    Py_ssize_t size = PyTuple_GET_SIZE(tuple);
    if (size == 0)
        return out_.write("[]", 2);
    MarkScope mark(*this, tuple);
    out_.put('[');
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (i)
            out_.write(", ", 2);
        write_value(PyTuple_GET_ITEM(tuple, i));
    }
    out_.put(']');
}

// A list or tuple subclass is written from what iterating it gives.
[[gnu::noinline]] void JsonWriter::write_sequence(PyObject *sequence) {
    nb::object items = nb::steal(PySequence_Fast(sequence, "_iterencode_list needs a sequence"));
    if (!items.is_valid())
        throw nb::python_error();
    if (PySequence_Fast_GET_SIZE(items.ptr()) == 0)
        return out_.write("[]", 2);
    MarkScope mark(*this, sequence);
    out_.put('[');
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i) {
        if (i)
            out_.write(", ", 2);
        nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(items.ptr(), i));
        write_value(item.ptr());
    }
    out_.put(']');
}

// Writing such a value runs no code of the caller, so nothing can change a map
// while it is written.
static bool writes_without_code(PyObject *value) {
    return PyUnicode_Check(value) || PyLong_Check(value) || PyFloat_Check(value) ||
           value == Py_None;
}

// Holds the entries of `dict` from `position` on, as (key, value) pairs.
void JsonWriter::hold_entries(PyObject *dict, Py_ssize_t position) {
    PyObject *key, *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        held_.push_back(nb::borrow(key));
        held_.push_back(nb::borrow(value));
    }
}

void JsonWriter::write_entry(PyObject *key, PyObject *value, bool first) {
    if (!first)
        out_.write(", ", 2);
    if (PyUnicode_CheckExact(key))
        write_text_key(key);
    else {
        write_key(key);
        out_.write(": ", 2);
    }
    write_value(value);
}

// A str key with its colon.  A report repeats the same few key objects (the
// field names, the keys of its maps) many times, so their text is kept.
void JsonWriter::write_text_key(PyObject *key) {
    if (const std::string *known = key_texts_.find(key)) {
        out_.write(*known);
        return;
    }
    std::size_t begin = out_.size();
    json_text::write_string(out_, key);
    out_.write(": ", 2);
    key_texts_.remember(key, std::string_view(out_.data() + begin, out_.size() - begin));
}

void JsonWriter::write_held_entries(std::size_t begin, std::size_t end, bool first) {
    for (std::size_t i = begin; i < end; i += 2, first = false)
        write_entry(held_[i].ptr(), held_[i + 1].ptr(), first);
}

// Up to 3.11 the encoder takes all entries of a map before it writes the
// first, so a change to the map while it is written does not show; from 3.12
// on it reads a plain dict's entries as it writes them (a subclass's are still
// taken at once).  Entries whose writing runs no code are written straight
// from the map; from the first other entry on, the rest are taken at once, or
// each is held while it is written.
#if PY_VERSION_HEX >= 0x030C0000
constexpr bool plain_maps_read_live = true;
#else
constexpr bool plain_maps_read_live = false;
#endif

void JsonWriter::write_dict(PyObject *dict) {
    if (PyDict_GET_SIZE(dict) == 0)
        return out_.write("{}", 2);
    if (!PyDict_CheckExact(dict) && !lists_entries_like_dict(dict))
        return write_dict_subclass(dict);
    MarkScope mark(*this, dict);
    out_.put('{');
    Py_ssize_t position = 0;
    PyObject *key, *value;
    bool first = true;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!writes_without_code(value) && plain_maps_read_live && PyDict_CheckExact(dict)) {
            // Held: the code the value runs may drop the entry from the map.
            nb::object held_key = nb::borrow(key), held_value = nb::borrow(value);
            write_entry(key, value, first);
            first = false;
            continue;
        }
        if (!writes_without_code(value)) {
            HeldScope held(*this);
            held_.push_back(nb::borrow(key));
            held_.push_back(nb::borrow(value));
            hold_entries(dict, position);
            write_held_entries(held.begin(), held_.size(), first);
            break;
        }
        write_entry(key, value, first);
        first = false;
    }
    out_.put('}');
}

// A dict subclass with its own way of listing entries: through its items().
// The list may be one its items() keeps and changes while the entries are
// written, so it is read live and each pair is held while it is written.
[[gnu::noinline]] void JsonWriter::write_dict_subclass(PyObject *dict) {
    MarkScope mark(*this, dict);
    nb::object items = nb::steal(PyMapping_Items(dict));
    if (!items.is_valid())
        throw nb::python_error();
    out_.put('{');
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        nb::object item = nb::borrow(PyList_GET_ITEM(items.ptr(), i));
        if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2)
            raise_bad_item();
        write_entry(PyTuple_GET_ITEM(item.ptr(), 0), PyTuple_GET_ITEM(item.ptr(), 1), i == 0);
    }
    out_.put('}');
}

// A value the encoder hands to JSONDumper.default.
void JsonWriter::write_converted(PyObject *value) {
    const DocumentRefs &refs = document_refs();
    PyTypeObject *kind = Py_TYPE(value);
    if (kind == refs.testresult_type) {
        MarkScope mark(*this, value);
        return write_result(value);
    }
    if (kind != refs.resultcounter_type && is_report_node(value)) {
        MarkScope mark(*this, value);
        return write_node(value);
    }
    // A timestamp's text holds nothing that could lead back to it, so it
    // needs no mark.
    if (is_timestamp(value) && !PyType_IsSubtype(kind, refs.testresult_type) &&
        !PyType_IsSubtype(kind, refs.resultcounter_type))
        return write_timestamp(value);

    MarkScope mark(*this, value);
    nb::object replacement = json_replacement(value);
    if (!replacement.is_valid() || !truthy(replacement))
        replacement = encoder_fallback(value);
    EncodingLevel level(stack_floor_);
    write_value(replacement.ptr());
}

// value, then reason and data when they are truthy: read in the order the
// conversion reads them, before anything is written.
void JsonWriter::write_result(PyObject *result) {
    // The cache holds the members for the whole document, and its entries stay
    // in place while results met inside them are added.
    ResultMeeting met = results_.meet(result);
    const ResultFields &fields = met.fields;

    EncodingLevel converted(stack_floor_);
    EncodingLevel map(stack_floor_);
    auto written = result_texts_.find(&fields);
    if (written != result_texts_.end())
        return out_.write(written->second);
    std::size_t begin = out_.size();
    out_.write("{\"value\": ", 10);
    write_value(fields.value.ptr());
    if (met.with_reason) {
        out_.write(", \"reason\": ", 12);
        write_value(fields.reason.ptr());
    }
    if (met.with_data) {
        out_.write(", \"data\": ", 10);
        write_value(fields.data.ptr());
    }
    out_.put('}');
    // Members that are all plain scalars give the same text every time (their
    // truth is fixed too); a container could change between meetings, even an
    // empty one that was left out, so its result is written afresh.
    if (writes_without_code(fields.value.ptr()) && writes_without_code(fields.reason.ptr()) &&
        writes_without_code(fields.data.ptr()) && fields.reason_truth != MemberTruth::ask &&
        fields.data_truth != MemberTruth::ask)
        result_texts_.emplace(&fields, std::string(out_.data() + begin, out_.size() - begin));
}

// The node's written fields, all read before the first is written, exactly as
// its converted map would hold them.
void JsonWriter::write_node(PyObject *node) {
    HeldScope held(*this);
    nb::dict dict = node_dict(node);
    for_each_ordered_name(node, [&](nb::handle name) {
        nb::object value = read_field(node, dict, name);
        if (!value.is_valid() || results_.is_ignorable_value(value))
            return;
        // A name the converted map could not hold fails here, as it would there.
        if (!PyUnicode_CheckExact(name.ptr()) && PyObject_Hash(name.ptr()) == -1)
            throw nb::python_error();
        held_.push_back(nb::borrow(name));
        held_.push_back(std::move(value));
    });
    std::size_t begin = held.begin(), end = held_.size();
    if (begin == end) {
        // Nothing to write: the converted map would be empty, so the encoder's
        // own fallback decides.
        nb::object replacement = encoder_fallback(node);
        EncodingLevel level(stack_floor_);
        return write_value(replacement.ptr());
    }
    if (!fields_have_distinct_text_names(begin, end))
        return write_node_as_map(begin, end);
    EncodingLevel converted(stack_floor_);
    EncodingLevel map(stack_floor_);
    out_.put('{');
    write_held_entries(begin, end, true);
    out_.put('}');
}

// An order list naming a field twice, or naming one by a non-text key: the
// fields go through a real map, which keeps one entry per key.
[[gnu::noinline]] void JsonWriter::write_node_as_map(std::size_t begin, std::size_t end) {
    nb::dict converted;
    for (std::size_t i = begin; i < end; i += 2)
        if (PyDict_SetItem(converted.ptr(), held_[i].ptr(), held_[i + 1].ptr()) < 0)
            throw nb::python_error();
    EncodingLevel level(stack_floor_);
    write_value(converted.ptr());
}

// True when every name is an exact str and no two are equal.  Nodes of one
// class hold the same name objects, so a sequence found distinct is
// remembered and later matched by identity.
bool JsonWriter::fields_have_distinct_text_names(std::size_t begin, std::size_t end) {
    std::size_t count = (end - begin) / 2;
    for (const NameSequence &known : distinct_names_) {
        if (known.size() != count)
            continue;
        std::size_t i = 0;
        while (i < count && known[i].ptr() == held_[begin + 2 * i].ptr())
            ++i;
        if (i == count)
            return true;
    }
    constexpr std::size_t slots = 64;
    if (count > slots / 2)
        return false;
    std::array<PyObject *, slots> table{};
    for (std::size_t i = begin; i < end; i += 2) {
        PyObject *name = held_[i].ptr();
        if (!PyUnicode_CheckExact(name))
            return false;
        Py_hash_t hash = PyObject_Hash(name);
        if (hash == -1)
            throw nb::python_error();
        for (std::size_t slot = static_cast<std::size_t>(hash) % slots;; slot = (slot + 1) % slots) {
            PyObject *taken = table[slot];
            if (!taken) {
                table[slot] = name;
                break;
            }
            if (taken == name || PyUnicode_Compare(taken, name) == 0)
                return false;
        }
    }
    if (distinct_names_.size() < max_known_name_sequences) {
        NameSequence names;
        names.reserve(count);
        for (std::size_t i = begin; i < end; i += 2)
            names.push_back(held_[i]);  // held, so no other name can take the address
        distinct_names_.push_back(std::move(names));
    }
    return true;
}

void JsonWriter::write_timestamp(PyObject *timestamp) {
    char text[timestamp_text_capacity];
    std::size_t size = format_timestamp(timestamp, text);
    EncodingLevel level(stack_floor_);
    out_.ensure(size + 2);
    out_.put_unchecked('"');
    out_.write_unchecked(text, size);
    out_.put_unchecked('"');
}

// The standard encoder's default, reached past JSONDumper as its own hook
// reaches it: it raises the TypeError naming the value's type.
[[gnu::noinline]] nb::object JsonWriter::encoder_fallback(PyObject *value) {
    if (!encoder_.is_valid())
        encoder_ = document_refs().json_dumper();
    return runfold::encoder_fallback(encoder_, value);
}

void JsonWriter::write_report_header(PyObject *version, PyObject *node) {
    EncodingLevel map(stack_floor_);
    out_.write("{\"version\": ", 12);
    write_value(version);
    out_.write(", \"report\": ", 12);
    write_value(node);
    out_.put('}');
}

nb::str JsonWriter::finish() const {
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(out_.size()), 127);
    if (!text)
        throw nb::python_error();
    std::memcpy(PyUnicode_DATA(text), out_.data(), out_.size());
    return nb::steal<nb::str>(text);
}

nb::str native_json_text(nb::handle value, int reserved_levels) {
    orvex::HeldLevels frames(reserved_levels, encoding_level);
    JsonWriter writer;
    writer.write_value(value.ptr());
    return writer.finish();
}

JsonValueWriter::JsonValueWriter() : writer_(std::make_unique<JsonWriter>()) {}
JsonValueWriter::~JsonValueWriter() = default;

std::string_view JsonValueWriter::write(nb::handle value) {
    writer_->start_next_value();
    orvex::HeldLevels frames(0, encoding_level);
    writer_->write_value(value.ptr());
    return writer_->text();
}

bool JsonValueWriter::is_ignorable(nb::handle value) { return writer_->is_ignorable(value.ptr()); }

nb::str native_json_document(nb::handle node, nb::handle version, int reserved_levels) {
    orvex::HeldLevels frames(reserved_levels, encoding_level);
    JsonWriter writer;
    writer.write_report_header(version.ptr(), node.ptr());
    return writer.finish();
}

}  // namespace runfold
