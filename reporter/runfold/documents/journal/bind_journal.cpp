// Runfold.record_to() and the Journal it returns: each event of the tree as one
// record of the journal file, its values in the JSON document's forms.
//
// A record is one line: the payload's length in hexadecimal, a space, the
// payload's CRC-32 as eight hexadecimal digits, a space, the payload (a JSON
// array, which holds no raw line break) and a line feed.  The payloads:
//   ["a", parent, id, seq_num, type]   node added; nodes are numbered in the
//                                       order of their "a" records, the run 0
//   ["s", node, {fields}]              started: every written field after start()
//   ["u", node, {fields}]              updated: the same, after update()
//   ["e", node, {fields}]              stopped: the same, after stop()
//   ["x", node, extra]                 extra updated: the whole `extra` map
//   ["d", node, detail]                one entry appended to `details`
//   ["c"]                              closed: the journal is complete
// {fields} holds the fields the JSON document writes for the node (ignorable
// ones left out), but not the identifier paths and the child lists.
#include "runfold/documents/journal/journal_file.h"
#include "runfold/documents/journal/journal_docstrings.h"
#include "runfold/documents/journal/journal_format.h"

#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/core/node_fields.h"
#include "runfold/documents/json/json_state.h"
#include "runfold/documents/json/json_writer.h"
#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/model/tree_events.h"

#include "common/py_api.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace runfold {

namespace {

using namespace nb::literals;

// The text the JSON document gives `value`: the native writer while its
// guard lets dump_json() take it, else JSONDumper itself.
class RecordText {
public:
    bool is_ignorable(nb::handle value) { return native_.is_ignorable(value); }

    std::string_view of(nb::handle value) {
        if (native_json().guard.native_allowed())
            return native_.write(value);
        nb::object dumps = outside().json.attr("dumps");
        reference_ = nb::str(dumps(value, "cls"_a = document_refs().json_dumper));
        Py_ssize_t size;
        const char *bytes = PyUnicode_AsUTF8AndSize(reference_.ptr(), &size);
        if (!bytes)
            throw nb::python_error();
        return {bytes, static_cast<std::size_t>(size)};
    }

private:
    JsonValueWriter native_;
    nb::object reference_;
};

bool is_path_or_children(nb::handle name) {
    const FieldNames &n = names();
    PyObject *skipped[] = {n.fullid.ptr(), n.idlist.ptr(), n.sections.ptr(), n.tasks.ptr()};
    for (PyObject *skip : skipped)
        if (name.ptr() == skip)
            return true;
    // The order lists hold interned names: another interned str is another name.
    if (PyUnicode_CheckExact(name.ptr()) && PyUnicode_CHECK_INTERNED(name.ptr()))
        return false;
    for (PyObject *skip : skipped) {
        int equal = PyObject_RichCompareBool(name.ptr(), skip, Py_EQ);
        if (equal < 0)
            throw nb::python_error();
        if (equal)
            return true;
    }
    return false;
}

// The fields of `node` a record holds, into `fields` (emptied first).
void collect_written_fields(nb::handle node, nb::dict &fields, RecordText &text) {
    PyDict_Clear(fields.ptr());
    nb::dict dict = node_dict(node);
    for_each_ordered_name(node, [&](nb::handle name) {
        if (is_path_or_children(name))
            return;
        nb::object value = read_field(node, dict, name);
        if (value.is_valid() && !text.is_ignorable(value))
            fields[name] = value;
    });
}

class Journal final : public TreeListener {
public:
    Journal(nb::handle run, nb::handle path) : file_(path, journal_header) {}

    void start(nb::handle self, nb::handle run) {
        self_ = nb::borrow(self);
        record_existing(nb::handle(), run);
        file_.flush();
        attach_listener(this);
    }

    bool records(nb::handle node) const { return numbers_.count(node.ptr()) != 0; }
    bool closed() const { return !file_.is_open(); }
    nb::handle path() const { return file_.path(); }
    void tear_next_write() { file_.tear_next_write(); }

    void close() {
        if (closed())
            return;
        detach_listener(this);
        nb::object keep = std::move(self_);  // alive to the end of this call
        begin_record("c");
        end_record();
        numbers_.clear();
        nodes_.clear();
        file_.close();
    }

    // At interpreter exit, for a journal never closed: what is pending is
    // written, but no closing record, since the job never said it was done.
    void abandon() {
        if (closed())
            return;
        detach_listener(this);
        nb::object keep = std::move(self_);
        numbers_.clear();
        nodes_.clear();
        try {
            file_.close();
        } catch (nb::python_error &error) {
            error.discard_as_unraisable("closing an unclosed run journal at exit");
        }
    }

    void node_added(nb::handle parent, nb::handle child) override {
        auto found = numbers_.find(parent.ptr());
        if (found != numbers_.end())
            add(found->second, child);
    }

    void node_changed(nb::handle node, NodeEvent event) override {
        auto found = numbers_.find(node.ptr());
        if (found == numbers_.end())
            return;
        const char *kind = event == NodeEvent::started ? "s" : event == NodeEvent::updated ? "u" : "e";
        write_fields(kind, found->second, node);
        // A started node is on record as running, a stopped one as finished,
        // before its start() or stop() returns.
        if (event != NodeEvent::updated)
            file_.flush();
    }

    void extra_updated(nb::handle node) override {
        auto found = numbers_.find(node.ptr());
        if (found != numbers_.end())
            write_value_record("x", found->second, field_required(node, names().extra));
    }

    void detail_added(nb::handle node, nb::handle detail) override {
        auto found = numbers_.find(node.ptr());
        if (found != numbers_.end())
            write_value_record("d", found->second, detail);
    }

private:
    // Held past the flush: records are few kilobytes, a flush is one write.
    static constexpr std::size_t flush_above = 1 << 20;

    std::uint32_t add(std::int64_t parent, nb::handle node) {
        const FieldNames &n = names();
        nb::dict d = node_dict(node);
        nb::object parent_number = parent < 0 ? nb::none() : nb::object(nb::int_(parent));
        begin_record("a");
        if (parent < 0)
            record_.write(", null");
        else
            append_number(static_cast<std::uint32_t>(parent));
        for (nb::handle name : {n.id, n.seq_num, n.type}) {
            record_.write(", ");
            record_.write(text_.of(dict_require(d, name, node)));
        }
        end_record();
        auto number = static_cast<std::uint32_t>(nodes_.size());
        numbers_.emplace(node.ptr(), number);
        nodes_.push_back(nb::borrow(node));
        return number;
    }

    // A node the run held before recording began: added, then as it stands.
    void record_existing(nb::handle parent, nb::handle node) {
        auto parent_number = parent.is_valid() ? std::int64_t(numbers_.at(parent.ptr())) : -1;
        std::uint32_t number = add(parent_number, node);
        const FieldNames &n = names();
        nb::dict d = node_dict(node);
        const char *kind = !dict_get(d, n.stoptime).is_none() ? "e"
                           : !dict_get(d, n.starttime).is_none() ? "s"
                                                                 : "u";
        write_fields(kind, number, node);
        nb::object children = dict_get(d, is_runfold(node) ? n.tasks : n.sections);
        if (children.is_valid() && PyList_Check(children.ptr()))
            for (nb::handle child : nb::list(children))
                if (is_report_node(child) && !records(child))
                    record_existing(node, child);
    }

    // A payload is written piece by piece: ["kind", node, value].
    void begin_record(const char *kind) {
        record_.clear();
        record_.write("[\"");
        record_.write(kind);
        record_.put('"');
    }

    void append_number(std::uint32_t number) {
        char digits[16];
        char *end = digits + sizeof digits, *first = end;
        do {
            *--first = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number);
        record_.write(", ", 2);
        record_.write(first, static_cast<std::size_t>(end - first));
    }

    void write_value_record(const char *kind, std::uint32_t number, nb::handle value) {
        begin_record(kind);
        append_number(number);
        record_.write(", ");
        record_.write(text_.of(value));
        end_record();
    }

    void write_fields(const char *kind, std::uint32_t number, nb::handle node) {
        collect_written_fields(node, fields_, text_);
        try {
            write_value_record(kind, number, fields_);
        } catch (...) {
            PyDict_Clear(fields_.ptr());
            throw;
        }
        PyDict_Clear(fields_.ptr());  // holds nothing of the tree between records
    }

    // The frame around the payload, into the pending bytes.
    void end_record() {
        record_.put(']');
        std::string_view payload = record_.view();
        char frame[32];
        std::size_t length = frame_prefix(payload.size(), journal_crc32(payload), frame);
        orvex::OutBuffer &pending = file_.pending();
        pending.write(frame, length);
        pending.write(payload);
        pending.put('\n');
        if (pending.size() > flush_above)
            file_.flush();
    }

    JournalFile file_;
    RecordText text_;
    orvex::OutBuffer record_;  // the payload being written
    nb::dict fields_;          // the fields of the record being written
    nb::object self_;  // the Python object, kept alive while recording
    std::unordered_map<PyObject *, std::uint32_t> numbers_;
    std::vector<nb::object> nodes_;  // hold the numbered nodes: no address is reused
};

nb::object record_to(nb::handle run, nb::handle path) {
    require_node(run);
    if (!is_runfold(run)) {
        PyErr_SetString(PyExc_TypeError, "record_to() is a method of the run root (Runfold)");
        throw nb::python_error();
    }
    for (TreeListener *listener : tree_listeners())
        if (auto *journal = dynamic_cast<Journal *>(listener); journal && journal->records(run)) {
            PyErr_Format(PyExc_ValueError, "the run is being recorded to %R already",
                         journal->path().ptr());
            throw nb::python_error();
        }
    nb::object made = nb::cast(new Journal(run, path), nb::rv_policy::take_ownership);
    Journal &journal = nb::cast<Journal &>(made);
    try {
        journal.start(made, run);
    } catch (...) {
        journal.close();
        throw;
    }
    return made;
}

}  // namespace

// The journal's row of the documents' table: the Journal class on the module,
// and record_to() for the run to offer.
nb::object bind_journal_document(nb::module_ &m, nb::handle owner) {
    nb::class_<Journal>(m, "Journal")
        .def("close", &Journal::close)
        .def("__enter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__exit__",
             [](Journal &journal, nb::handle, nb::handle, nb::handle) { journal.close(); },
             nb::arg().none(), nb::arg().none(), nb::arg().none())
        .def_prop_ro("path", [](Journal &journal) { return nb::borrow(journal.path()); },
                     "The journal's file, as given to record_to().")
        .def_prop_ro("closed", &Journal::closed, "True once close() has run.")
        .def("_tear_next_write", &Journal::tear_next_write,
             "For tests: the next write stops halfway and kills the process.");
    nb::handle journal_class = m.attr("Journal");
    orvex::attach_class_doc(journal_class, docs::Journal);
    orvex::attach_docs(journal_class, docs::journal);

    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        std::vector<Journal *> open;
        for (TreeListener *listener : tree_listeners())
            if (auto *journal = dynamic_cast<Journal *>(listener))
                open.push_back(journal);
        for (Journal *journal : open)
            journal->abandon();
    }));
    return nb::cpp_function(&record_to, nb::is_method(), nb::name("record_to"), nb::arg("path").none());
}

}  // namespace runfold
