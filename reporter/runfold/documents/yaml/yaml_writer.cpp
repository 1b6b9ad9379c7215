#include "runfold/documents/yaml/yaml_writer.h"

#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/core/float_text.h"
#include "runfold/documents/core/key_text_cache.h"
#include "runfold/documents/core/node_fields.h"
#include "runfold/documents/core/result_facts.h"
#include "runfold/documents/core/timestamp_text.h"
#include "runfold/documents/yaml/yaml_scalar.h"
#include "runfold/imports.h"
#include "runfold/model/field_names.h"
#include "runfold/model/node_types.h"

#include "common/depth_guard.h"
#include "common/py_api.h"

#include <Python.h>
#include <datetime.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace runfold::yaml {

// One writer per document: the emitter state, the pairs of the maps being
// written and what it learnt of results and keys on the way.
class YamlWriter {
public:
    YamlWriter();

    // Binds the interpreter's datetime interface; called once at load.
    static void prepare();

    // The whole document for `value`, as the dumper writes it at the root.
    nb::str dump(nb::handle value);
    // The report document of `node`: the header map {"report": node,
    // "version": version}, written with its keys sorted.
    nb::str dump_report(nb::handle node, nb::handle version);

private:
    struct Pair {
        nb::object key, value;
    };

    // A scalar as the emitter sees it: tag, text and requested style.  The text
    // points into `keep` or into one of the buffers.
    struct Scalar {
        Tag tag = Tag::Str;
        Text text;
        bool literal = false;
        // The text is one the writer made and knows to read back, written
        // plain, with `tag` (the resolver need not be asked).
        bool reads_back = false;
        nb::object keep;
        char small[timestamp_text_capacity];
        std::string scratch;
        std::vector<std::uint32_t> wide;
    };

    // A collection ready to emit: a live sequence, or a run of pairs in pairs_.
    struct Collection {
        Tag tag = Tag::Map;
        nb::object sequence;  // the list or tuple, for Tag::Seq
        std::size_t begin = 0, end = 0;
        bool empty() const;
    };

    enum Context : unsigned { kRoot = 1, kSimpleKey = 2 };

    void emit_value(nb::handle value, unsigned context);
    void emit_scalar(const Scalar &scalar, const ScalarAnalysis &analysis, unsigned context);
    void emit_collection(Collection &collection, unsigned context);
    void emit_sequence(Collection &collection);
    void emit_mapping(std::size_t begin, std::size_t end);
    void emit_key(nb::handle key);
    void finish_document();
    nb::str take_output();

    // Representation: the scalar form of a value (false for a collection), or
    // its collection form.
    bool represent_scalar(nb::handle value, Scalar &out);
    Collection represent_collection(nb::handle value);

    void scalar_from_str(nb::handle text, Scalar &out);
    void scalar_from_float(nb::handle value, Scalar &out);
    void scalar_from_int(nb::handle value, Scalar &out);
    void scalar_from_bytes(nb::handle value, Scalar &out);
    void scalar_from_datetime(nb::handle value, Scalar &out);
    void scalar_from_date(nb::handle value, Scalar &out);

    void pairs_from_map(nb::handle map);
    void pairs_from_set(nb::handle set);
    void pairs_from_node(nb::handle node);
    void pairs_from_result(nb::handle result);
    void pairs_from_tally(nb::handle tally);
    void pairs_from_unknown(nb::handle value);
    void sort_pairs(std::size_t begin);
    void sort_pairs_generic(std::size_t begin);

    // The text of a simple str key with its indicator; writes it and returns
    // true when the key was met before.
    bool write_known_key(nb::handle key);

    bool is_written_field(nb::handle value);

    const DocumentRefs &refs_;
    ResultFacts results_;
    EmitterCore e_;
    std::vector<Pair> pairs_;
    KeyTextCache key_texts_;
    std::uintptr_t stack_floor_;  // of the writing thread's C stack
};


namespace {

// Only collections nest: one level per collection, counted as the
// reference's own recursion counts it, with the C stack checked besides.
constexpr const char *writing_level = " while writing a YAML document";

Text text_of(PyObject *str) {
    return Text{PyUnicode_DATA(str), static_cast<int>(PyUnicode_KIND(str)),
                static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))};
}

ScalarAnalysis analyze(const Text &text) {
    return visit_text(text, [&](auto *s) { return analyze_scalar(s, text.size); });
}

// Exact-str ordering by code point, as str's own comparison orders them.
bool unicode_less(PyObject *a, PyObject *b) {
    if (PyUnicode_KIND(a) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(b) == PyUnicode_1BYTE_KIND) {
        Py_ssize_t na = PyUnicode_GET_LENGTH(a), nb_ = PyUnicode_GET_LENGTH(b);
        int c = std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                            static_cast<std::size_t>(std::min(na, nb_)));
        return c < 0 || (c == 0 && na < nb_);
    }
    return PyUnicode_Compare(a, b) < 0;
}

[[noreturn, gnu::noinline, gnu::cold]] void raise_unpack_error(Py_ssize_t got) {
    if (got < 2)
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", got);
    else
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    throw nb::python_error();
}

// Unpacks one (key, value) item the way `for key, value in pairs` does.
void unpack_pair(nb::handle item, nb::object &key, nb::object &value) {
    if (PyTuple_CheckExact(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2) {
        key = nb::borrow(PyTuple_GET_ITEM(item.ptr(), 0));
        value = nb::borrow(PyTuple_GET_ITEM(item.ptr(), 1));
        return;
    }
    PyObject *iter = PyObject_GetIter(item.ptr());
    if (!iter) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(item.ptr())->tp_name);
        }
        throw nb::python_error();
    }
    nb::object it = nb::steal(iter);
    nb::object parts[3];
    Py_ssize_t got = 0;
    for (; got < 3; ++got) {
        PyObject *next = PyIter_Next(it.ptr());
        if (!next) {
            if (PyErr_Occurred())
                throw nb::python_error();
            break;
        }
        parts[got] = nb::steal(next);
    }
    if (got != 2)
        raise_unpack_error(got);
    key = std::move(parts[0]);
    value = std::move(parts[1]);
}

constexpr auto get_attr = orvex::get_attribute;
using orvex::truthy;

// Each line of a multi-line text loses its trailing whitespace (as str.rstrip()
// sees it); the lines are joined again with single line feeds.
template <class Ch, class Out>
std::size_t strip_line_ends(const Ch *s, std::size_t n, Out *dst) {
    std::size_t written = 0, line_start = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        if (i < n && s[i] != '\n')
            continue;
        std::size_t line_end = i;
        while (line_end > line_start && Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(s[line_end - 1])))
            --line_end;
        for (std::size_t k = line_start; k < line_end; ++k)
            dst[written++] = static_cast<Out>(s[k]);
        if (i < n)
            dst[written++] = static_cast<Out>('\n');
        line_start = i + 1;
    }
    return written;
}

template <class Ch>
bool has_line_feed(const Ch *s, std::size_t n) {
    if constexpr (sizeof(Ch) == 1)
        return std::memchr(s, '\n', n) != nullptr;
    else
        return std::find(s, s + n, static_cast<Ch>('\n')) != s + n;
}

}  // namespace

YamlWriter::YamlWriter()
    : refs_(document_refs()),
      results_(refs_.testresult_type, refs_.value, refs_.reason, refs_.data),
      stack_floor_(orvex::stack_floor()) {}

void YamlWriter::prepare() {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI)
        throw nb::python_error();
}

bool YamlWriter::Collection::empty() const {
    if (tag == Tag::Seq) {
        PyObject *seq = sequence.ptr();
        return (PyList_CheckExact(seq) ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq)) == 0;
    }
    return begin == end;
}

// ---- Output -----------------------------------------------------------------

nb::str YamlWriter::dump(nb::handle value) {
    emit_value(value, kRoot);
    finish_document();
    return take_output();
}

nb::str YamlWriter::dump_report(nb::handle node, nb::handle version) {
    Collection header;
    header.tag = Tag::Map;
    header.begin = pairs_.size();
    pairs_.push_back({refs_.report, nb::borrow(node)});
    pairs_.push_back({refs_.version, nb::borrow(version)});
    header.end = pairs_.size();
    emit_collection(header, kRoot);
    finish_document();
    return take_output();
}

void YamlWriter::finish_document() {
    e_.write_indent();
    if (e_.open_ended) {
        e_.write_indicator("...", true);
        e_.write_indent();
    }
}

nb::str YamlWriter::take_output() {
    // Unicode output is off: the document is pure ASCII.
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(e_.out.size()), 127);
    if (!text)
        throw nb::python_error();
    std::memcpy(PyUnicode_DATA(text), e_.out.data(), e_.out.size());
    return nb::steal<nb::str>(text);
}

// ---- Emission ---------------------------------------------------------------

void YamlWriter::emit_value(nb::handle value, unsigned context) {
    Scalar scalar;
    if (represent_scalar(value, scalar)) {
        emit_scalar(scalar, analyze(scalar.text), context);
        return;
    }
    orvex::DepthGuard level(stack_floor_, writing_level);
    Collection collection = represent_collection(value);
    emit_collection(collection, context);
}

void YamlWriter::emit_scalar(const Scalar &scalar, const ScalarAnalysis &analysis,
                             unsigned context) {
    const Text &text = scalar.text;
    bool simple_key = context & kSimpleKey;
    Style style = choose_scalar_style(analysis, scalar.literal, simple_key, [&] {
        return scalar.reads_back ||
               visit_text(text, [&](auto *s) { return resolve_plain(s, text.size); }) == scalar.tag;
    });
    // The tag is left out when the scalar, in its style, reads back with it.
    if (style != Style::Plain && scalar.tag != Tag::Str)
        e_.write_indicator(short_tag(scalar.tag), true);
    int saved_indent = e_.indent;
    e_.increase_indent(true);
    bool split = !simple_key;
    visit_text(text, [&](auto *s) {
        switch (style) {
        case Style::Plain: write_plain(e_, s, text.size, split, context & kRoot); break;
        case Style::SingleQuoted: write_single_quoted(e_, s, text.size, split); break;
        case Style::DoubleQuoted: write_double_quoted(e_, s, text.size, split); break;
        case Style::Literal: write_literal(e_, s, text.size); break;
        }
    });
    e_.indent = saved_indent;
}

void YamlWriter::emit_collection(Collection &collection, unsigned context) {
    // Sequences and maps resolve implicitly; only a set carries its tag.
    if (collection.tag == Tag::Set)
        e_.write_indicator(short_tag(Tag::Set), true);
    bool is_sequence = collection.tag == Tag::Seq;
    if (collection.empty()) {
        e_.write_indicator(is_sequence ? "[" : "{", true, true);
        e_.write_indicator(is_sequence ? "]" : "}", false);
    } else if (is_sequence) {
        emit_sequence(collection);
    } else {
        emit_mapping(collection.begin, collection.end);
    }
    if (!is_sequence)
        pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(collection.begin), pairs_.end());
}

void YamlWriter::emit_sequence(Collection &collection) {
    PyObject *seq = collection.sequence.ptr();
    bool is_list = PyList_CheckExact(seq);
    int saved_indent = e_.indent;
    e_.increase_indent(false);
    for (Py_ssize_t i = 0;; ++i) {
        // The list is re-read each time: a value's repr may run arbitrary code.
        Py_ssize_t size = is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
        if (i >= size)
            break;
        nb::object item = nb::borrow(is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i));
        e_.write_indent();
        e_.write_indicator("-", true, false, true);
        emit_value(item, 0);
    }
    e_.indent = saved_indent;
}

void YamlWriter::emit_mapping(std::size_t begin, std::size_t end) {
    int saved_indent = e_.indent;
    e_.increase_indent(false);
    for (std::size_t i = begin; i < end; ++i) {
        // pairs_ grows while children are written: index it afresh each time.
        nb::object key = pairs_[i].key;
        nb::object value = pairs_[i].value;
        e_.write_indent();
        emit_key(key);
        emit_value(value, 0);
    }
    e_.indent = saved_indent;
}

// Writes a key and the indicator before its value: a simple key on one line
// ("key:"), or a complex key ("? key" then ":" on its own line) when the key
// is long, multi-line, empty text or a non-empty collection.
void YamlWriter::emit_key(nb::handle key) {
    bool cacheable = PyUnicode_CheckExact(key.ptr());
    if (cacheable && write_known_key(key))
        return;
    Scalar scalar;
    bool simple;
    if (represent_scalar(key, scalar)) {
        ScalarAnalysis analysis = analyze(scalar.text);
        std::size_t length = std::strlen(short_tag(scalar.tag)) + scalar.text.size;
        simple = length < 128 && !analysis.empty && !analysis.multiline;
        if (!simple)
            e_.write_indicator("?", true, false, true);
        std::size_t key_start = e_.out.size();
        emit_scalar(scalar, analysis, simple ? unsigned{kSimpleKey} : 0u);
        if (simple) {
            e_.write_indicator(":", false);
            if (cacheable)
                key_texts_.remember(key.ptr(), e_.out.view().substr(key_start));
            return;
        }
    } else {
        orvex::DepthGuard level(stack_floor_, writing_level);
        Collection collection = represent_collection(key);
        simple = collection.empty();
        if (!simple)
            e_.write_indicator("?", true, false, true);
        emit_collection(collection, simple ? unsigned{kSimpleKey} : 0u);
    }
    if (simple) {
        e_.write_indicator(":", false);
    } else {
        e_.write_indent();
        e_.write_indicator(":", true, false, true);
    }
}

// ---- Representation: scalars -------------------------------------------------

bool YamlWriter::represent_scalar(nb::handle value, Scalar &out) {
    PyObject *v = value.ptr();
    PyTypeObject *type = Py_TYPE(v);
    if (type == &PyUnicode_Type) {
        scalar_from_str(value, out);
    } else if (type == &PyFloat_Type) {
        scalar_from_float(value, out);
    } else if (type == &PyLong_Type) {
        scalar_from_int(value, out);
    } else if (v == Py_None) {
        out.tag = Tag::Null;
        out.text = Text{"null", 1, 4};
        out.reads_back = true;
    } else if (type == &PyBool_Type) {
        out.tag = Tag::Bool;
        out.text = v == Py_True ? Text{"true", 1, 4} : Text{"false", 1, 5};
        out.reads_back = true;
    } else if (type == &PyType_Type || type == Py_TYPE(reinterpret_cast<PyObject *>(node_types().base))) {
        // A class reference (the node classes have the binding layer's own
        // metaclass): its repr, as text with no requested style.
        PyObject *repr = PyObject_Repr(v);
        if (!repr)
            throw nb::python_error();
        out.keep = nb::steal(repr);
        out.tag = Tag::Str;
        out.text = text_of(repr);
    } else if (type == &PyBytes_Type) {
        scalar_from_bytes(value, out);
    } else if (type == PyDateTimeAPI->DateTimeType) {
        scalar_from_datetime(value, out);
    } else if (type == PyDateTimeAPI->DateType) {
        scalar_from_date(value, out);
    } else {
        return false;
    }
    return true;
}

void YamlWriter::scalar_from_str(nb::handle value, Scalar &out) {
    PyObject *v = value.ptr();
    Text text = text_of(v);
    out.tag = Tag::Str;
    bool multiline = visit_text(text, [&](auto *s) { return has_line_feed(s, text.size); });
    if (!multiline) {
        out.keep = nb::borrow(value);
        out.text = text;
        return;
    }
    // A multi-line text is written as a literal block of its stripped lines.
    out.literal = true;
    if (text.kind == 1) {
        out.scratch.resize(text.size);
        auto *dst = reinterpret_cast<std::uint8_t *>(out.scratch.data());
        std::size_t n = strip_line_ends(static_cast<const std::uint8_t *>(text.data), text.size, dst);
        out.text = Text{out.scratch.data(), 1, n};
    } else {
        out.wide.resize(text.size);
        std::size_t n = visit_text(text, [&](auto *s) { return strip_line_ends(s, text.size, out.wide.data()); });
        out.text = Text{out.wide.data(), 4, n};
    }
}

void YamlWriter::scalar_from_float(nb::handle value, Scalar &out) {
    // Rounded as the float representer rounds it.
    char text[float_text_capacity];
    std::size_t length = format_float_repr(rounded_to_precision(PyFloat_AS_DOUBLE(value.ptr())), text);
    std::memcpy(out.small, text, length);
    out.tag = Tag::Float;
    out.text = Text{out.small, 1, length};
}

void YamlWriter::scalar_from_int(nb::handle value, Scalar &out) {
    out.tag = Tag::Int;
    out.reads_back = true;  // decimal digits, optionally signed
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (!overflow) {
        if (small == -1 && PyErr_Occurred())
            throw nb::python_error();
        auto result = std::to_chars(out.small, out.small + sizeof out.small, small);
        out.text = Text{out.small, 1, static_cast<std::size_t>(result.ptr - out.small)};
        return;
    }
    // Big integers take str(), with its limit on the number of digits.
    PyObject *digits = PyObject_Str(value.ptr());
    if (!digits)
        throw nb::python_error();
    out.keep = nb::steal(digits);
    out.text = text_of(digits);
}

void YamlWriter::scalar_from_bytes(nb::handle value, Scalar &out) {
    // Base64 in lines of 76 characters, each ending in a line feed, written as
    // a literal block tagged !!binary.
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *src = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(value.ptr()));
    std::size_t n = static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr()));
    std::string &dst = out.scratch;
    dst.clear();
    dst.reserve((n + 56) / 57 * 77);
    for (std::size_t line = 0; line < n; line += 57) {
        std::size_t stop = std::min(n, line + 57);
        std::size_t i = line;
        for (; i + 3 <= stop; i += 3) {
            unsigned v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
            dst += alphabet[(v >> 18) & 63];
            dst += alphabet[(v >> 12) & 63];
            dst += alphabet[(v >> 6) & 63];
            dst += alphabet[v & 63];
        }
        if (i < stop) {
            unsigned v = src[i] << 16;
            if (i + 1 < stop)
                v |= src[i + 1] << 8;
            dst += alphabet[(v >> 18) & 63];
            dst += alphabet[(v >> 12) & 63];
            dst += i + 1 < stop ? alphabet[(v >> 6) & 63] : '=';
            dst += '=';
        }
        dst += '\n';
    }
    out.tag = Tag::Binary;
    out.literal = true;
    out.text = Text{dst.data(), 1, dst.size()};
}

void YamlWriter::scalar_from_datetime(nb::handle value, Scalar &out) {
    out.tag = Tag::Timestamp;
    // A naive timestamp's text always reads back as a timestamp; a zone-aware
    // one asks its zone for the offset, which may be anything.
    out.reads_back = !timestamp_has_zone(value);
    out.text = Text{out.small, 1, format_timestamp(value, out.small)};
}

void YamlWriter::scalar_from_date(nb::handle value, Scalar &out) {
    out.tag = Tag::Timestamp;
    out.reads_back = true;
    out.text = Text{out.small, 1, format_date(value, out.small)};
}

// ---- Simple keys of text ------------------------------------------------------

// A simple key is written on one line, never folded, right after the
// indentation: its text depends on the key alone.
bool YamlWriter::write_known_key(nb::handle key) {
    const std::string *known = key_texts_.find(key.ptr());
    if (!known)
        return false;
    e_.out.write(*known);
    e_.column += static_cast<int>(known->size());
    e_.whitespace = false;
    e_.indention = false;
    e_.open_ended = false;
    return true;
}

// ---- Representation: collections ---------------------------------------------

// The node classes with their own to_yaml entry (a subclass has none).
static bool is_node_class(PyTypeObject *type) {
    const NodeTypes &t = node_types();
    return type == t.task || type == t.section || type == t.plugin || type == t.runfold;
}

YamlWriter::Collection YamlWriter::represent_collection(nb::handle value) {
    PyObject *v = value.ptr();
    PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(v));
    Collection c;
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
        c.tag = Tag::Seq;
        c.sequence = nb::borrow(value);
        return c;
    }
    c.tag = Tag::Map;
    c.begin = pairs_.size();
    if (PyDict_CheckExact(v) || type == outside().AttrDict.ptr()) {
        pairs_from_map(value);
    } else if (PySet_CheckExact(v)) {
        c.tag = Tag::Set;
        pairs_from_set(value);
    } else if (is_node_class(Py_TYPE(v))) {
        pairs_from_node(value);
    } else if (type == reinterpret_cast<PyObject *>(refs_.testresult_type)) {
        pairs_from_result(value);
    } else if (type == reinterpret_cast<PyObject *>(refs_.resultcounter_type)) {
        pairs_from_tally(value);
    } else {
        pairs_from_unknown(value);
    }
    c.end = pairs_.size();
    return c;
}

void YamlWriter::pairs_from_map(nb::handle map) {
    std::size_t begin = pairs_.size();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(map.ptr(), &pos, &key, &value))
        pairs_.push_back({nb::borrow(key), nb::borrow(value)});
    sort_pairs(begin);
}

void YamlWriter::pairs_from_set(nb::handle set) {
    std::size_t begin = pairs_.size();
    nb::object iter = nb::steal(PyObject_GetIter(set.ptr()));
    if (!iter.is_valid())
        throw nb::python_error();
    while (PyObject *key = PyIter_Next(iter.ptr()))
        pairs_.push_back({nb::steal(key), nb::none()});
    if (PyErr_Occurred())
        throw nb::python_error();
    sort_pairs(begin);
}

// Orders pairs_[begin, end) as sorted() orders the (key, value) pairs; when the
// pairs cannot be ordered (TypeError) they keep their order.
void YamlWriter::sort_pairs(std::size_t begin) {
    auto first = pairs_.begin() + static_cast<std::ptrdiff_t>(begin);
    bool all_str = std::all_of(first, pairs_.end(),
                               [](const Pair &p) { return PyUnicode_CheckExact(p.key.ptr()); });
    if (all_str) {
        // Distinct text keys: the pair order is the key order.
        std::sort(first, pairs_.end(),
                  [](const Pair &a, const Pair &b) { return unicode_less(a.key.ptr(), b.key.ptr()); });
        return;
    }
    sort_pairs_generic(begin);
}

void YamlWriter::sort_pairs_generic(std::size_t begin) {
    std::size_t count = pairs_.size() - begin;
    nb::object items = nb::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!items.is_valid())
        throw nb::python_error();
    for (std::size_t i = 0; i < count; ++i) {
        PyObject *pair = PyTuple_Pack(2, pairs_[begin + i].key.ptr(), pairs_[begin + i].value.ptr());
        if (!pair)
            throw nb::python_error();
        PyList_SET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i), pair);
    }
    PyObject *sorted = PyObject_CallOneArg(refs_.sorted.ptr(), items.ptr());
    if (!sorted) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            throw nb::python_error();
        PyErr_Clear();
        return;
    }
    nb::object order = nb::steal(sorted);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject *pair = PyList_GET_ITEM(order.ptr(), static_cast<Py_ssize_t>(i));
        pairs_[begin + i].key = nb::borrow(PyTuple_GET_ITEM(pair, 0));
        pairs_[begin + i].value = nb::borrow(PyTuple_GET_ITEM(pair, 1));
    }
}

// A present field value is written unless it is ignorable.
bool YamlWriter::is_written_field(nb::handle value) {
    return !results_.is_ignorable_value(value);
}

void YamlWriter::pairs_from_node(nb::handle node) {
    // Fields in class order, absent and ignorable ones left out: the same
    // reading the node's own to_yaml does.
    nb::dict dict = node_dict(node);
    for_each_ordered_name(node, [&](nb::handle name) {
        nb::object value = read_field(node, dict, name);
        if (value.is_valid() && is_written_field(value))
            pairs_.push_back({nb::borrow(name), std::move(value)});
    });
}

void YamlWriter::pairs_from_result(nb::handle result) {
    // A map of value, reason and data (the last two only when truthy), written
    // sorted: data, reason, value.
    ResultMeeting met = results_.meet(result);
    if (met.with_data)
        pairs_.push_back({refs_.data, met.fields.data});
    if (met.with_reason)
        pairs_.push_back({refs_.reason, met.fields.reason});
    pairs_.push_back({refs_.value, met.fields.value});
}

void YamlWriter::pairs_from_tally(nb::handle tally) {
    nb::object items = get_attr(tally, names().items);
    nb::object entries = nb::steal(PyObject_CallNoArgs(items.ptr()));
    if (!entries.is_valid())
        throw nb::python_error();
    nb::object iter = nb::steal(PyObject_GetIter(entries.ptr()));
    if (!iter.is_valid())
        throw nb::python_error();
    while (PyObject *next = PyIter_Next(iter.ptr())) {
        nb::object item = nb::steal(next);
        Pair pair;
        unpack_pair(item, pair.key, pair.value);
        pairs_.push_back(std::move(pair));
    }
    if (PyErr_Occurred())
        throw nb::python_error();
    nb::object total = get_attr(tally, refs_.total);
    nb::object rate = get_attr(tally, refs_.success_rate);
    pairs_.push_back({refs_.total, std::move(total)});
    pairs_.push_back({refs_.success_rate, std::move(rate)});
}

void YamlWriter::pairs_from_unknown(nb::handle value) {
    // {"type": type(value), "repr": repr(value)}, written sorted.
    PyObject *repr = PyObject_Repr(value.ptr());
    if (!repr)
        throw nb::python_error();
    pairs_.push_back({refs_.repr, nb::steal(repr)});
    pairs_.push_back({names().type, nb::borrow(reinterpret_cast<PyObject *>(Py_TYPE(value.ptr())))});
}

void prepare_native_yaml() { YamlWriter::prepare(); }

nb::str native_yaml_text(nb::handle value) {
    YamlWriter writer;
    return writer.dump(value);
}

nb::str native_yaml_document(nb::handle node, nb::handle version) {
    YamlWriter writer;
    return writer.dump_report(node, version);
}

}  // namespace runfold::yaml
