// load_journal(): the tree a run journal describes, as it stood at the journal's
// last whole record.  A journal cut short by a crash has its torn last line left
// out, and every node it shows started but not stopped is stopped as "aborted".
//
// The records' payloads are parsed by the host's json module in one call, the
// nodes' fields gathered into the report document's maps, and the tree made from
// them by the document reader, so that a node comes back exactly as load_json()
// brings it back from the JSON document.
#include "common/collection_pause.h"
#include "runfold/load/load_state.h"
#include "runfold/load/report_reader.h"

#include "runfold/bindings.h"
#include "runfold/documents/core/timestamp_text.h"
#include "runfold/documents/json/json_state.h"
#include "runfold/documents/journal/journal_docstrings.h"
#include "runfold/documents/journal/journal_format.h"
#include "runfold/imports.h"
#include "runfold/model/field_names.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/model/rollup.h"

#include "common/py_api.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace runfold {

namespace {

constexpr const char *aborted_reason = "the job ended before this node stopped";

// Where a record starts: its number (from 1) and its byte offset.
struct Place {
    std::size_t number, offset;
};

[[noreturn]] void refuse(const Place &place, const std::string &why) {
    PyErr_Format(PyExc_ValueError, "run journal record %zu (byte %zu): %s", place.number,
                 place.offset, why.c_str());
    throw nb::python_error();
}

nb::object journal_bytes(nb::handle source) {
    PyObject *s = source.ptr();
    if (PyBytes_Check(s))
        return nb::borrow(source);
    if (PyByteArray_Check(s) || PyMemoryView_Check(s))
        return orvex::checked(PyBytes_FromObject(s));
    if (PyUnicode_Check(s))
        return orvex::checked(PyUnicode_AsUTF8String(s));  // the journal's text, as load_json() takes a document's
    if (PyObject_HasAttrString(s, "__fspath__")) {
        nb::object file = orvex::checked(PyObject_CallFunction(loading().io_open.ptr(), "Os", s, "rb"));
        nb::object data = nb::steal(PyObject_CallMethodNoArgs(file.ptr(), loading().read.ptr()));
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        nb::object closed = nb::steal(PyObject_CallMethodNoArgs(file.ptr(), loading().close.ptr()));
        if (type || !closed.is_valid()) {
            if (type)
                PyErr_Restore(type, value, traceback);
            throw nb::python_error();
        }
        return data;
    }
    if (PyObject_HasAttr(s, loading().read.ptr())) {
        nb::object data = orvex::checked(PyObject_CallMethodNoArgs(s, loading().read.ptr()));
        if (!PyBytes_Check(data.ptr()))
            return journal_bytes(data);
        return data;
    }
    PyErr_Format(PyExc_TypeError,
                 "load_journal() takes the journal as bytes, text, a path or a binary file, not %s",
                 Py_TYPE(s)->tp_name);
    throw nb::python_error();
}

// The value of `count` hexadecimal digits, or -1.
long long hex_value(std::string_view digits) {
    if (digits.empty() || digits.size() > 8)
        return -1;
    long long value = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

struct Framed {
    std::vector<std::string_view> payloads;
    std::vector<Place> places;
};

// The whole records after the header.  A last line without its line feed is a
// write the crash cut short, and so is a last line whose checksum fails; any
// other bad line is refused.
Framed frame_records(std::string_view text) {
    if (text.substr(0, journal_magic.size()) != journal_magic) {
        PyErr_SetString(PyExc_ValueError, "not a run journal: the file does not begin with \"orvex-run-journal\"");
        throw nb::python_error();
    }
    std::size_t line_end = text.find('\n');
    std::string_view version = text.substr(journal_magic.size(),
                                           line_end == std::string_view::npos ? std::string_view::npos
                                                                              : line_end - journal_magic.size());
    if (line_end == std::string_view::npos || version != journal_version) {
        PyErr_Format(PyExc_ValueError, "run journal of an unknown version %R (this reader reads version %s)",
                     nb::str(version.data(), version.size()).ptr(), std::string(journal_version).c_str());
        throw nb::python_error();
    }
    Framed framed;
    std::size_t pos = line_end + 1;
    for (std::size_t number = 1; pos < text.size(); ++number) {
        Place place{number, pos};
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            break;  // torn: the write never reached the line feed
        std::string_view line = text.substr(pos, end - pos);
        bool last = end + 1 == text.size();
        std::size_t space = line.find(' ');
        long long length = space == std::string_view::npos ? -1 : hex_value(line.substr(0, space));
        std::string_view rest = length < 0 ? std::string_view() : line.substr(space + 1);
        bool framed_well = length >= 0 && rest.size() >= 9 && rest[8] == ' ' &&
                           rest.size() - 9 == static_cast<std::size_t>(length);
        long long crc = framed_well ? hex_value(rest.substr(0, 8)) : -1;
        std::string_view payload = framed_well ? rest.substr(9) : std::string_view();
        if (!framed_well || crc < 0) {
            if (last)
                break;
            refuse(place, "not a journal record");
        }
        if (static_cast<std::uint32_t>(crc) != journal_crc32(payload)) {
            if (last)
                break;
            refuse(place, "its checksum does not match, and records follow it");
        }
        framed.payloads.push_back(payload);
        framed.places.push_back(place);
        pos = end + 1;
    }
    return framed;
}

nb::object parse_one(std::string_view payload) {
    nb::object text = orvex::checked(PyUnicode_DecodeUTF8(payload.data(), payload.size(), "strict"));
    return orvex::checked(PyObject_CallOneArg(loading().json_loads.ptr(), text.ptr()));
}

// Every payload in one parse, as the items of one JSON array.
nb::object parse_payloads(const Framed &framed) {
    std::string all;
    std::size_t total = 2;
    for (std::string_view p : framed.payloads)
        total += p.size() + 1;
    all.reserve(total);
    all.push_back('[');
    for (std::size_t i = 0; i < framed.payloads.size(); ++i) {
        if (i)
            all.push_back(',');
        all.append(framed.payloads[i]);
    }
    all.push_back(']');
    nb::object text = nb::steal(PyUnicode_DecodeUTF8(all.data(), all.size(), "strict"));
    nb::object parsed;
    if (text.is_valid())
        parsed = nb::steal(PyObject_CallOneArg(loading().json_loads.ptr(), text.ptr()));
    if (parsed.is_valid())
        return parsed;
    PyErr_Clear();
    // Name the record that does not parse.
    for (std::size_t i = 0; i < framed.payloads.size(); ++i) {
        try {
            parse_one(framed.payloads[i]);
        } catch (nb::python_error &error) {
            refuse(framed.places[i], "its payload is not JSON: " + std::string(nb::str(error.value()).c_str()));
        }
    }
    refuse(framed.places.back(), "the payloads are not JSON");
}

struct NodeRecord {
    std::int64_t parent;
    nb::dict fields;  // the document's map of the node, children aside
    Place last;       // the last record that changed the node
    bool started = false, stopped = false;
    std::vector<std::size_t> children;  // their numbers, in the document's order
};

struct Replay {
    std::vector<NodeRecord> nodes;
    nb::object last_time;  // the text of the last start or stop time recorded
    bool closed = false;
};

std::size_t node_of(nb::handle record, const Replay &replay, const Place &place, const char *what) {
    nb::handle number = PyList_GET_ITEM(record.ptr(), 1);
    if (!PyLong_CheckExact(number.ptr()))
        refuse(place, std::string(what) + " of a node that is not a number");
    long long n = PyLong_AsLongLong(number.ptr());
    if (n < 0 || static_cast<std::size_t>(n) >= replay.nodes.size()) {
        PyErr_Clear();
        refuse(place, std::string(what) + " of node " + std::to_string(n) + ", which was never added");
    }
    return static_cast<std::size_t>(n);
}

void replay_add(nb::handle record, Replay &replay, const Place &place) {
    if (PyList_GET_SIZE(record.ptr()) != 5)
        refuse(place, "an added node's record holds parent, id, seq_num and type");
    nb::handle parent = PyList_GET_ITEM(record.ptr(), 1);
    std::int64_t parent_number = -1;
    if (replay.nodes.empty()) {
        if (!parent.is_none())
            refuse(place, "the first node of a journal is its run, which has no parent");
    } else {
        parent_number = static_cast<std::int64_t>(node_of(record, replay, place, "an addition below"));
    }
    const FieldNames &n = names();
    NodeRecord node{parent_number, nb::dict(), place};
    node.fields[n.type] = nb::borrow(PyList_GET_ITEM(record.ptr(), 4));
    node.fields[n.id] = nb::borrow(PyList_GET_ITEM(record.ptr(), 2));
    node.fields[n.name] = nb::borrow(PyList_GET_ITEM(record.ptr(), 2));
    if (parent_number >= 0)
        replay.nodes[static_cast<std::size_t>(parent_number)].children.push_back(replay.nodes.size());
    replay.nodes.push_back(std::move(node));
}

void replay_fields(nb::handle record, Replay &replay, const Place &place, char kind) {
    std::size_t number = node_of(record, replay, place, kind == 's' ? "a start" : kind == 'e' ? "a stop" : "an update");
    nb::handle fields = PyList_GET_ITEM(record.ptr(), 2);
    if (!PyDict_CheckExact(fields.ptr()))
        refuse(place, "a node's fields are not a map");
    NodeRecord &node = replay.nodes[number];
    node.fields = nb::borrow<nb::dict>(fields);
    node.last = place;
    const FieldNames &n = names();
    if (kind == 's') {
        node.started = true;
        if (nb::object time = dict_get(node.fields, n.starttime); time.is_valid())
            replay.last_time = time;
    } else if (kind == 'e') {
        node.stopped = true;
        if (nb::object time = dict_get(node.fields, n.stoptime); time.is_valid())
            replay.last_time = time;
    }
}

Replay replay_records(nb::handle records, const Framed &framed) {
    Replay replay;
    const FieldNames &n = names();
    Py_ssize_t count = PyList_GET_SIZE(records.ptr());
    for (Py_ssize_t i = 0; i < count; ++i) {
        const Place &place = framed.places[static_cast<std::size_t>(i)];
        nb::handle record = PyList_GET_ITEM(records.ptr(), i);
        if (replay.closed)
            refuse(place, "a record after the journal was closed");
        if (!PyList_CheckExact(record.ptr()) || PyList_GET_SIZE(record.ptr()) < 1 ||
            !PyUnicode_Check(PyList_GET_ITEM(record.ptr(), 0)))
            refuse(place, "not an event record");
        std::string_view kind = PyUnicode_AsUTF8(PyList_GET_ITEM(record.ptr(), 0));
        if (replay.nodes.empty() && kind != "a")
            refuse(place, "an event before the run was added");
        Py_ssize_t size = PyList_GET_SIZE(record.ptr());
        if (kind == "a") {
            replay_add(record, replay, place);
        } else if ((kind == "s" || kind == "u" || kind == "e") && size == 3) {
            replay_fields(record, replay, place, kind[0]);
        } else if (kind == "x" && size == 3) {
            std::size_t number = node_of(record, replay, place, "an extra update");
            nb::handle extra = PyList_GET_ITEM(record.ptr(), 2);
            if (!PyDict_CheckExact(extra.ptr()))
                refuse(place, "extra is not a map");
            replay.nodes[number].last = place;
            nb::dict &fields = replay.nodes[number].fields;
            if (PyDict_GET_SIZE(extra.ptr()))
                fields[n.extra] = nb::borrow(extra);
            else if (dict_get(fields, n.extra).is_valid())
                PyDict_DelItem(fields.ptr(), n.extra.ptr());
        } else if (kind == "d" && size == 3) {
            std::size_t number = node_of(record, replay, place, "a detail");
            replay.nodes[number].last = place;
            nb::dict &fields = replay.nodes[number].fields;
            nb::object details = dict_get(fields, n.details);
            if (!details.is_valid() || !PyList_Check(details.ptr())) {
                details = nb::list();
                fields[n.details] = details;
            }
            if (PyList_Append(details.ptr(), PyList_GET_ITEM(record.ptr(), 2)) < 0)
                throw nb::python_error();
        } else if (kind == "c" && size == 1) {
            replay.closed = true;
        } else {
            refuse(place, "an event record of an unknown kind or shape");
        }
    }
    if (replay.nodes.empty()) {
        PyErr_SetString(PyExc_ValueError, "the run journal holds no run");
        throw nb::python_error();
    }
    return replay;
}

// The report document of the replayed nodes: each node's map with its
// children, in the order they were added, under "tasks" or "sections".
nb::object document_of(Replay &replay) {
    const FieldNames &n = names();
    for (std::size_t i = 1; i < replay.nodes.size(); ++i) {
        NodeRecord &node = replay.nodes[i];
        nb::dict &parent = replay.nodes[static_cast<std::size_t>(node.parent)].fields;
        nb::handle key = node.parent == 0 ? n.tasks : n.sections;
        nb::object children = dict_get(parent, key);
        if (!children.is_valid()) {
            children = nb::list();
            parent[key] = children;
        }
        if (PyList_Append(children.ptr(), node.fields.ptr()) < 0)
            throw nb::python_error();
    }
    nb::dict document;
    document["version"] = native_json().version;
    document["report"] = replay.nodes[0].fields;
    return document;
}

// The nodes of `tree` in the order of their "a" records: each child is the
// next one of its parent's child list.
std::vector<nb::object> nodes_in_order(nb::handle tree, const Replay &replay) {
    const FieldNames &n = names();
    std::vector<nb::object> made{nb::borrow(tree)};
    std::vector<Py_ssize_t> next_child(replay.nodes.size(), 0);
    made.reserve(replay.nodes.size());
    for (std::size_t i = 1; i < replay.nodes.size(); ++i) {
        auto parent = static_cast<std::size_t>(replay.nodes[i].parent);
        nb::object children = field_required(made[parent], parent == 0 ? n.tasks : n.sections);
        made.push_back(nb::borrow(PyList_GET_ITEM(children.ptr(), next_child[parent]++)));
    }
    return made;
}

// A task or run whose summary shows nothing aborted (the job ended between
// two of its sections) counts itself, so that it never reads as clean.
void count_aborted_unless_shown(nb::handle node) {
    const FieldNames &n = names();
    nb::object summary = field_required(node, n.summary);
    nb::object key = nb::str("aborted");
    nb::object count = orvex::get_item(summary, key);
    if (orvex::truthy(count))
        return;
    orvex::set_item(summary, key, nb::steal(orvex::checked(PyNumber_Add(count.ptr(), nb::int_(1).ptr()))));
}

// Stops `node` as the job would have, had it lived: at the last recorded time,
// with an aborted result (a task or the run, which have none, with the reason
// among their details).
void abort_node(nb::handle node, nb::handle stop_time) {
    const FieldNames &n = names();
    nb::dict d = node_dict(node);
    nb::object reason = nb::str(aborted_reason);
    nb::object started = dict_get(d, n.starttime);
    if (!stop_time.is_none()) {
        dict_set(d, n.stoptime, stop_time);
        if (started.is_valid() && !started.is_none()) {
            nb::object elapsed = orvex::checked(PyNumber_Subtract(stop_time.ptr(), started.ptr()));
            dict_set(d, n.runtime, call_method(elapsed, n.total_seconds, {}));
        }
    }
    if (is_task(node) || is_runfold(node)) {
        nb::object details = dict_require(d, n.details, node);
        if (PyList_Append(details.ptr(), reason.ptr()) < 0)
            throw nb::python_error();
        call_roll_up(node);
        count_aborted_unless_shown(node);
        return;
    }
    dict_set(d, n.result, orvex::checked(PyObject_CallFunctionObjArgs(
                              outside().TestResult.ptr(), nb::str("aborted").ptr(), reason.ptr(), nullptr)));
    call_roll_up(node);
}

// Every node started and not stopped, the deepest first (a child is always
// added after its parent), and the run marked incomplete in its extra data.
void abort_unfinished(const Replay &replay, const std::vector<nb::object> &made) {
    const FieldNames &n = names();
    nb::object stop_time = replay.last_time.is_valid() ? parse_timestamp_text(replay.last_time) : nb::object();
    if (!stop_time.is_valid())
        stop_time = nb::none();
    bool any = false;
    for (std::size_t i = replay.nodes.size(); i-- > 0;) {
        if (replay.nodes[i].started && !replay.nodes[i].stopped) {
            abort_node(made[i], stop_time);
            any = true;
        }
    }
    if (!any)
        return;
    nb::handle run = made[0];
    if (replay.nodes[0].stopped) {
        // Its tallies, recounted with the aborted nodes; the share of tasks that ran as its stop() gave it.
        call_roll_up(run);
        record_task_share(run, field_required(run, n.totaltasks));
    }
    orvex::set_item(dict_require(node_dict(run), n.extra, run), nb::str("incomplete"), nb::bool_(true));
}

nb::object load_journal(nb::handle source) {
    nb::object bytes = journal_bytes(source);
    std::string_view text(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    orvex::CollectionPause pause;
    Framed framed = frame_records(text);
    if (framed.payloads.empty()) {
        PyErr_SetString(PyExc_ValueError, "the run journal holds no run");
        throw nb::python_error();
    }
    nb::object records = parse_payloads(framed);
    Replay replay = replay_records(records, framed);
    // A bad value is named by the record that last changed its node, not by
    // the node's place in a document the journal never held.
    load::PlaceNamer record_of_node = [&replay](const std::vector<Py_ssize_t> &child_indexes) {
        std::size_t number = 0;
        for (Py_ssize_t index : child_indexes) {
            const std::vector<std::size_t> &children = replay.nodes[number].children;
            if (index < 0 || static_cast<std::size_t>(index) >= children.size())
                return nb::object();
            number = children[static_cast<std::size_t>(index)];
        }
        const Place &last = replay.nodes[number].last;
        return orvex::checked(PyUnicode_FromFormat("run journal record %zu (byte %zu), the last to change node %zu",
                                                   last.number, last.offset, number));
    };
    nb::object tree = load::tree_of_parsed(document_of(replay), load::DocumentFormat::json, &record_of_node);
    if (!replay.closed)
        abort_unfinished(replay, nodes_in_order(tree, replay));
    return tree;
}

}  // namespace

void bind_load_journal(nb::module_ &m) {
    m.def("load_journal", &load_journal, nb::arg("source").none());
    orvex::attach_docs(m, docs::journal_loader);
}

}  // namespace runfold
