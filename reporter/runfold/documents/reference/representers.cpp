/*
 * Turns the report's Python values into the YAML dumper's nodes. Each representer reshapes its
 * value into a text, a dict or a list of key/value pairs, then hands it to the dumper's own
 * represent_scalar or represent_mapping through call_dumper. A mapping leads the dumper back into
 * the representers for its nested values. Tags and method names come from document_refs(), which
 * must be filled before the first dump. A failed Python call leaves as nb::python_error with the
 * Python exception still set.
 */
#include "runfold/documents/reference/representers.h"

#include <cmath>

#include "runfold/documents/core/float_text.h"
#include "runfold/documents/core/node_fields.h"
#include "common/depth_guard.h"
#include "common/py_api.h"
#include "runfold/documents/core/document_values.h"

namespace runfold {

namespace {

// Takes at most three `args`: the dumper fills the first of the four slots, and
// represent_literal_block uses the other three. The pointers are borrowed, so the caller's objects
// must live until the call returns.
nb::object call_dumper(nb::handle dumper, nb::handle method, std::initializer_list<PyObject *> args) {
    PyObject *argv[4];
    std::size_t n = 0;
    argv[n++] = dumper.ptr();
    for (PyObject *arg : args)
        argv[n++] = arg;
    // The method is looked up by name on argv[0], so an override in a dumper subclass takes
    // effect; `n` counts the dumper too.
    PyObject *node = PyObject_VectorcallMethod(method.ptr(), argv, n, nullptr);
    if (!node)
        throw nb::python_error();
    return nb::steal(node);
}

nb::object represent_scalar(nb::handle dumper, nb::handle tag, nb::handle text) {
    return call_dumper(dumper, document_refs().represent_scalar, {tag.ptr(), text.ptr()});
}

// The dumper represents the mapping's values before this returns, through the
// representers again: a deep tree nests here once per level, and the dumper's
// own frames count against the interpreter's limit, so only the C stack is
// left to check.
nb::object represent_mapping(nb::handle dumper, nb::handle mapping) {
    orvex::require_stack_room(" while representing a YAML mapping");
    const DocumentRefs &refs = document_refs();
    return call_dumper(dumper, refs.represent_mapping, {refs.tag_map.ptr(), mapping.ptr()});
}

constexpr auto attribute = orvex::get_attribute;
using orvex::truthy;

nb::str repr_of(nb::handle value) {
    PyObject *text = PyObject_Repr(value.ptr());
    if (!text)
        throw nb::python_error();
    return nb::steal<nb::str>(text);
}

nb::object pair(nb::handle key, nb::handle value) {
    PyObject *item = PyTuple_Pack(2, key.ptr(), value.ptr());
    if (!item)
        throw nb::python_error();
    return nb::steal(item);
}

void append(nb::list &list, nb::handle item) {
    if (PyList_Append(list.ptr(), item.ptr()) < 0)
        throw nb::python_error();
}

// Each line without its trailing whitespace, joined by single line feeds.
[[gnu::noinline]] nb::object literal_block_text(nb::handle text) {
    nb::str line_feed("\n");
    // Splitting at line feeds alone keeps a final one: "a  \nb\t\n" gives "a  ", "b\t" and "",
    // joined again as "a\nb\n". The stripping matters because PyYAML refuses the block style for a
    // text with a space before a line break.
    PyObject *lines = PyUnicode_Split(text.ptr(), line_feed.ptr(), -1);
    if (!lines)
        throw nb::python_error();
    // Owns the list from here on, so a throw in the loop releases it; `lines` stays usable as a
    // plain pointer.
    nb::list owned = nb::steal<nb::list>(lines);
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(lines); i < n; ++i) {
        PyObject *stripped = PyObject_CallMethod(PyList_GET_ITEM(lines, i), "rstrip", nullptr);
        if (!stripped)
            throw nb::python_error();
        PyList_SetItem(lines, i, stripped);  // takes the new reference, drops the old line
    }
    PyObject *joined = PyUnicode_Join(line_feed.ptr(), lines);
    if (!joined)
        throw nb::python_error();
    return nb::steal(joined);
}

[[gnu::noinline]] nb::object represent_literal_block(nb::handle dumper, nb::handle text) {
    const DocumentRefs &refs = document_refs();
    nb::object block = literal_block_text(text);
    return call_dumper(dumper, refs.represent_scalar,
                       {refs.tag_str.ptr(), block.ptr(), refs.literal_style.ptr()});
}

// For a str representer given an int the message reads "expected str, not int"; the type name is
// cut at 200 bytes.
[[noreturn, gnu::noinline]] void raise_not_a(const char *what, nb::handle data) {
    PyErr_Format(PyExc_TypeError, "expected %s, not %.200s", what, Py_TYPE(data.ptr())->tp_name);
    throw nb::python_error();
}

}  // namespace

nb::object str_representer(nb::handle dumper, nb::handle data) {
    if (!PyUnicode_Check(data.ptr()))
        raise_not_a("str", data);
    Py_ssize_t line_feed = PyUnicode_FindChar(data.ptr(), '\n', 0, PyUnicode_GET_LENGTH(data.ptr()), 1);
    // -1 means no line feed was found, -2 that the search itself failed with an exception set.
    if (line_feed == -2)
        throw nb::python_error();
    if (line_feed >= 0)
        return represent_literal_block(dumper, data);
    return represent_scalar(dumper, document_refs().tag_str, data);
}

nb::object float_representer(nb::handle dumper, nb::handle data) {
    double value = PyFloat_AsDouble(data.ptr());
    // -1.0 is also a legitimate value, so the pending exception decides whether the conversion
    // failed.
    if (value == -1.0 && PyErr_Occurred())
        throw nb::python_error();
    char text[float_text_capacity];
    std::size_t length = format_float_repr(rounded_to_precision(value), text);
    return represent_scalar(dumper, document_refs().tag_float, nb::str(text, length));
}

nb::object type_representer(nb::handle dumper, nb::handle data) {
    return represent_scalar(dumper, document_refs().tag_str, repr_of(data));
}

nb::object unknown_representer(nb::handle dumper, nb::handle data) {
    const DocumentRefs &refs = document_refs();
    nb::dict described;
    // The type is stored as the class object, not as text, so the dumper represents it in turn
    // through the entry for classes.
    described[names().type] = data.type();
    described[refs.repr] = repr_of(data);
    return represent_mapping(dumper, described);
}

nb::object ResultCounter_representer(nb::handle dumper, nb::handle data) {
    const DocumentRefs &refs = document_refs();
    // A list rather than a dict: PyYAML sorts the keys of a mapping that has items(), but takes a
    // plain list of pairs in the order given.
    nb::list pairs;
    nb::object entries = nb::steal(PyObject_CallMethodNoArgs(data.ptr(), names().items.ptr()));
    if (!entries.is_valid())
        throw nb::python_error();
    for (nb::handle entry : nb::iter(entries))
        append(pairs, entry);
    // total and success_rate are read as attributes and come after the pairs from items().
    append(pairs, pair(refs.total, attribute(data, refs.total)));
    append(pairs, pair(refs.success_rate, attribute(data, refs.success_rate)));
    return represent_mapping(dumper, pairs);
}

nb::object TestResult_representer(nb::handle dumper, nb::handle data) {
    // A plain map: the dumper writes its keys sorted (data, reason, value).
    return represent_mapping(dumper, result_map(data));
}

nb::object AttrDict_representer(nb::handle dumper, nb::handle data) {
    return represent_mapping(dumper, data);
}

// The unnamed first parameter is the class that the classmethod binding passes; the fields are
// taken from `data` alone.
nb::object node_to_yaml(nb::handle, nb::handle dumper, nb::handle data) {
    if (!is_report_node(data))
        raise_not_a("a report node", data);
    // Pairs in a list, as for the tally, so that the fields keep the order in which they are
    // visited.
    nb::list pairs;
    for_each_written_field(data, [&](nb::handle name, nb::handle value) { append(pairs, pair(name, value)); });
    return represent_mapping(dumper, pairs);
}

}  // namespace runfold
