#include "runfold/load/report_reader.h"

#include "runfold/load/value_forms.h"

#include "runfold/model/field_names.h"
#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/documents/core/node_fields.h"
#include "runfold/documents/core/timestamp_text.h"

#include "common/depth_guard.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace runfold::load {

namespace {

// Whether the field name `name` (a class list's, maybe replaced by the caller)
// is the text `known`.
bool is_name(nb::handle name, nb::handle known) {
    return name.is(known) || (PyUnicode_Check(name.ptr()) && PyUnicode_Compare(name.ptr(), known.ptr()) == 0);
}

Action action_of(nb::handle name, bool has_children) {
    const FieldNames &n = names();
    auto is = [&](const nb::object &known) { return is_name(name, known); };
    if (is(n.type) || is(n.id))
        return Action::identity;
    if (is(n.fullid) || is(n.idlist))
        return Action::computed;
    if (has_children && (is(n.tasks) || is(n.sections)))
        return Action::children;
    if (is(n.result) || is(n.health_result))
        return Action::result;
    if (is(n.summary) || is(n.pluginsummary) || is(n.health_summary))
        return Action::tally;
    if (is(n.starttime) || is(n.stoptime))
        return Action::timestamp;
    return Action::plain;
}

// The field plan of one class, read from its `_ARG_ORDER` as it is now.
NodeKind make_kind(PyTypeObject *type, void (*init_fields)(nb::handle), bool has_children) {
    NodeKind kind;
    kind.type = type;
    kind.init_fields = init_fields;
    kind.is_runfold = type == node_types().runfold;
    for (nb::handle name : nb::iter(nb::getattr(nb::handle((PyObject *) type), names().arg_order))) {
        if (!PyUnicode_Check(name.ptr()))
            continue;  // no document key is anything but text
        dict_set(kind.field_index, name, nb::int_(kind.fields.size()));
        kind.fields.push_back({action_of(name, has_children), nb::borrow(name)});
    }
    return kind;
}

nb::object text(const char *format, ...) {
    va_list args;
    va_start(args, format);
    PyObject *made = PyUnicode_FromFormatV(format, args);
    va_end(args);
    return orvex::checked(made);
}

// "a str", "a map with other keys": what a value the field cannot hold is.
const char *described(nb::handle value) {
    if (PyDict_Check(value.ptr()))
        return "a map with other keys";
    if (PyList_Check(value.ptr()))
        return "a list";
    if (PyUnicode_Check(value.ptr()))
        return "a text";
    if (PyBool_Check(value.ptr()))
        return "a boolean";
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))
        return "a number";
    return Py_TYPE(value.ptr())->tp_name;
}

}  // namespace

Reader::Reader(DocumentFormat format, const PlaceNamer *namer) : format_(format), namer_(namer) {
    const NodeTypes &t = node_types();
    kinds_[base] = make_kind(t.base, nullptr, false);
    kinds_[run] = make_kind(t.runfold, init_runfold_fields, true);
    kinds_[task] = make_kind(t.task, init_task_fields, true);
    kinds_[plugin] = make_kind(t.plugin, init_plugin_fields, true);
    kinds_[section] = make_kind(t.section, init_section_fields, true);
    for (int k : {base, run, task, plugin, section})
        dict_set(kind_by_name_, orvex::checked(PyType_GetName(kinds_[k].type)), nb::int_(k));
    version_key_ = orvex::interned("version");
    report_key_ = orvex::interned("report");
}

nb::object Reader::place_text() const {
    if (namer_) {
        std::vector<Py_ssize_t> indexes;
        for (const Step &step : path_)
            if (step.list_name.is_valid())
                indexes.push_back(step.index);
        if (nb::object named = (*namer_)(indexes); named.is_valid())
            return named;
    }
    std::string place = "report";
    for (const Step &step : path_)
        if (step.list_name.is_valid())
            place += "." + std::string(nb::str(step.list_name).c_str()) + "[" +
                     std::to_string(step.index) + "]";
    if (!path_.empty() && path_.back().id.is_valid())
        return text("%s (id %R)", place.c_str(), path_.back().id.ptr());
    return text("%s", place.c_str());
}

void Reader::fail(nb::object what) {
    nb::object message = text("%U: %U", place_text().ptr(), what.ptr());
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw nb::python_error();
}

void Reader::fail_from(nb::object what, nb::python_error &cause) {
    nb::object cause_value = nb::borrow(cause.value());
    nb::object message = text("%U: %U: %S", place_text().ptr(), what.ptr(), cause_value.ptr());
    nb::object error = orvex::checked(PyObject_CallOneArg(PyExc_ValueError, message.ptr()));
    // Both calls steal a reference.
    PyException_SetCause(error.ptr(), cause_value.inc_ref().ptr());
    PyException_SetContext(error.ptr(), cause_value.inc_ref().ptr());
    PyErr_SetObject(PyExc_ValueError, error.ptr());
    throw nb::python_error();
}

const NodeKind &Reader::kind_for(nb::handle type, Place place) {
    if (PyUnicode_CheckExact(type.ptr())) {
        nb::object known = dict_get(kind_by_name_, type);
        if (known.is_valid()) {
            long k = PyLong_AsLong(known.ptr());
            if (k == run && place != Place::report)
                fail(text("a run root (type 'Runfold') can only be the report itself"));
            return kinds_[k];
        }
    }
    // A run holds only tasks and plugins: a kind of its own below the run is a
    // task, one anywhere else a section.
    return kinds_[place == Place::run_entry ? task : section];
}

nb::object Reader::read(nb::handle document) {
    if (!PyDict_Check(document.ptr()))
        fail(text("not a report document: a map of \"version\" and \"report\" is expected, not %s",
                  Py_TYPE(document.ptr())->tp_name));
    nb::object version = dict_get(document, version_key_);
    nb::object report = dict_get(document, report_key_);
    if (!version.is_valid() || !report.is_valid())
        fail(text("not a report document: it has no \"%s\"", version.is_valid() ? "report" : "version"));
    if (PyDict_GET_SIZE(document.ptr()) != 2) {
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(document.ptr(), &position, &key, &value))
            if (key != version_key_.ptr() && key != report_key_.ptr() &&
                !(PyUnicode_Check(key) && (PyUnicode_Compare(key, version_key_.ptr()) == 0 ||
                                           PyUnicode_Compare(key, report_key_.ptr()) == 0)))
                fail(text("not a report document: unexpected key %R beside \"version\" and \"report\"", key));
    }
    nb::object expected = nb::module_::import_("orvex.reporter.runfold").attr("VERSION");
    if (!PyUnicode_Check(version.ptr()) || PyUnicode_Compare(version.ptr(), expected.ptr()) != 0)
        fail(text("unknown report version %R (this reader knows %R)", version.ptr(), expected.ptr()));
    path_.push_back({});
    nb::object root = read_node(report, nb::none(), 0, Place::report);
    path_.pop_back();
    return root;
}

nb::object Reader::read_node(nb::handle map, nb::handle parent, Py_ssize_t seq_num, Place place) {
    orvex::DepthGuard level(" while reading a report document");
    const FieldNames &n = names();
    if (!PyDict_Check(map.ptr()))
        fail(text("not a node: a map with \"type\" and \"id\" is expected, not %s",
                  Py_TYPE(map.ptr())->tp_name));
    nb::object type = dict_get(map, n.type);
    nb::object id = dict_get(map, n.id);
    if (id.is_valid() && !path_.empty())
        path_.back().id = id;
    if (!type.is_valid())
        fail(text("the node has no \"type\""));
    if (!id.is_valid())
        fail(text("the node has no \"id\""));
    check_identity(type, id);
    NodeBuild build = begin_node(kind_for(type, place), type, id, parent, seq_num, place);
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(map.ptr(), &position, &key, &value)) {
        Py_ssize_t index = field_index(*build.kind, key);
        if (build.kind->fields[index].action == Action::children)
            read_children(value, build, index);
        else
            set_field(build, index, value);
    }
    return finish_node(build);
}

void Reader::check_identity(nb::handle type, nb::handle id) {
    // The documents leave out a field holding null, [] or {}: a node with such
    // an id or type would be written without it, and could not be read again.
    if (is_ignorable(type))
        fail(text("the node's \"type\" is %R, which no document can hold", type.ptr()));
    if (is_ignorable(id))
        fail(text("the node's \"id\" is %R, which no document can hold", id.ptr()));
}

Py_ssize_t Reader::field_index(const NodeKind &kind, nb::handle key) {
    nb::object index = PyUnicode_Check(key.ptr()) ? dict_get(kind.field_index, key) : nb::object();
    if (!index.is_valid())
        fail(text("%R is not a field of a %s node", key.ptr(), _PyType_Name(kind.type)));
    return PyLong_AsSsize_t(index.ptr());
}

Reader::NodeBuild Reader::begin_node(const NodeKind &kind, nb::handle type, nb::handle id, nb::handle parent,
                                     Py_ssize_t seq_num, Place place) {
    const FieldNames &n = names();

    // Created as add_task() and add_section() create nodes: the same fields, in
    // the same order, then the document's values over them.
    nb::object node = nb::inst_alloc((PyObject *) kind.type);
    nb::inst_mark_ready(node);
    init_base(node, id, nb::int_(seq_num), parent, type);
    if (kind.init_fields)
        kind.init_fields(node);
    nb::dict d = node_dict(node);
    dict_set(d, n.type, type);  // even a false one, which creation would replace
    return {std::move(node), std::move(d), &kind, place};
}

void Reader::set_field(NodeBuild &build, Py_ssize_t index, nb::handle value) {
    const FieldNames &n = names();
    const Field &field = build.kind->fields[index];
    if (field.action == Action::identity || field.action == Action::computed)
        return;
    build.has_name |= is_name(field.name, n.name);
    build.has_totaltasks |= is_name(field.name, n.totaltasks);
    dict_set(build.dict, field.name, field_value(field, value));
}

nb::object Reader::children_of(NodeBuild &build, Py_ssize_t index) {
    return dict_require(build.dict, build.kind->fields[index].name, build.node);
}

nb::object Reader::finish_node(NodeBuild &build) {
    const FieldNames &n = names();
    const NodeKind &kind = *build.kind;
    nb::dict &d = build.dict;
    nb::handle node = build.node;
    // Fields created with a value the writers write: absent from the document,
    // they held null (or another ignorable value) when it was written.
    if (!build.has_name)
        dict_set(d, n.name, nb::none());
    // A run-level plugin gets its tally when it starts; an empty one is not written.
    if (build.place == Place::run_entry && kind.type == node_types().plugin &&
        dict_get(d, n.summary).is_none() && !dict_get(d, n.starttime).is_none())
        dict_set(d, n.summary, new_tally());
    if (kind.is_runfold) {
        if (!build.has_totaltasks)
            dict_set(d, n.totaltasks, nb::none());
        // The weight is not written; the run's stop recorded it from these fields.
        nb::object expected = dict_get(d, n.totaltasks), summary = dict_get(d, n.summary);
        if (expected.is_valid() && PyLong_CheckExact(expected.ptr()) && summary.is_valid() &&
            PyObject_TypeCheck(summary.ptr(), (PyTypeObject *) outside().ResultCounter.ptr()))
            record_task_share(node, expected);
    }
    return std::move(build.node);
}

void Reader::read_children(nb::handle list, NodeBuild &build, Py_ssize_t index) {
    nb::handle name = build.kind->fields[index].name;
    if (!PyList_Check(list.ptr()))
        fail(text("%R holds %s, not a list of nodes", name.ptr(), Py_TYPE(list.ptr())->tp_name));
    nb::object children = children_of(build, index);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
        path_.push_back({name, i, {}});
        nb::object item = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
        nb::object child = read_node(item, build.node, i, build.child_place());
        path_.pop_back();
        if (PyList_Append(children.ptr(), child.ptr()) < 0)
            throw nb::python_error();
    }
}

nb::object Reader::field_value(const Field &field, nb::handle value) {
    // A result is written in its own form only (a map), and a field holding
    // null is left out: any other value is not what the field holds.
    bool holds_result = field.action == Action::result;
    if (holds_result && value.is_none())
        return nb::none();
    // The writers leave out a field holding [], so a written [] was a value that
    // is not ignorable: an empty tuple.  It comes back as one, and stays written.
    if (!holds_result && PyList_CheckExact(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 0)
        return orvex::checked(PyTuple_New(0));
    switch (field.action) {
    case Action::result: {
        nb::object nested = format_ == DocumentFormat::yaml ? settled(value) : nb::borrow(value);
        nb::object result;
        try {
            result = forms_.result_of(nested);
        } catch (nb::python_error &error) {
            if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError) &&
                !error.matches(PyExc_KeyError))
                throw;
            fail_from(text("%R is no result", field.name.ptr()), error);
        }
        if (!result.is_valid())
            fail(text("%R is no result: a result is written as a map of \"value\" (a result name) "
                      "and, when set, \"reason\" and \"data\", not as %s", field.name.ptr(),
                      described(value)));
        return result;
    }
    case Action::tally: {
        ValueForms::TallyRead read = forms_.tally_of(value);
        if (read.problem)
            fail(text("%R is no tally: it has %s", field.name.ptr(), read.problem));
        if (read.tally.is_valid())
            return read.tally;
        return format_ == DocumentFormat::yaml ? settled(value) : nb::borrow(value);
    }
    case Action::timestamp:
        if (format_ == DocumentFormat::json && PyUnicode_CheckExact(value.ptr())) {
            nb::object stamp = parse_timestamp_text(value);
            if (stamp.is_valid())
                return stamp;
        }
        [[fallthrough]];
    default:
        return format_ == DocumentFormat::yaml ? settled(value) : nb::borrow(value);
    }
}

// YAML writes maps with their keys sorted, except tallies, whose counts come in
// their own order before "total" and "success_rate": a map in that order
// anywhere in a YAML document was a tally, and only a tally writes it back so.
nb::object Reader::settled(nb::handle value) {
    if (!PyDict_Check(value.ptr()) && !PyList_Check(value.ptr()))
        return nb::borrow(value);
    settle_nested(value);
    if (PyDict_Check(value.ptr())) {
        ValueForms::TallyRead read = forms_.tally_of(value);
        if (read.tally.is_valid())
            return read.tally;
    }
    return nb::borrow(value);
}

void Reader::settle_nested(nb::handle container) {
    orvex::DepthGuard level(" while reading a report document");
    if (PyList_Check(container.ptr())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(container.ptr()); ++i) {
            nb::object item = nb::borrow(PyList_GET_ITEM(container.ptr(), i));
            nb::object now = settled(item);
            if (!now.is(item) && PyList_SetItem(container.ptr(), i, now.release().ptr()) < 0)
                throw nb::python_error();
        }
        return;
    }
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(container.ptr(), &position, &key, &value)) {
        nb::object k = nb::borrow(key), item = nb::borrow(value);
        nb::object now = settled(item);
        if (!now.is(item))
            dict_set(container, k, now);  // an existing key: the dict keeps its size
    }
}

nb::object tree_of_parsed(nb::handle document, DocumentFormat format, const PlaceNamer *namer) {
    Reader reader(format, namer);
    return reader.read(document);
}

}  // namespace runfold::load
