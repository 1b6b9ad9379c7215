#include "runfold/documents/reference/json_dumper.h"

#include "runfold/imports.h"
#include "common/depth_guard.h"
#include "common/py_api.h"
#include "runfold/documents/core/result_map.h"
#include "runfold/documents/core/node_fields.h"
#include "runfold/documents/core/timestamp_text.h"

namespace runfold {

namespace {

nb::dict node_replacement(nb::handle node) {
    nb::dict out;
    for_each_written_field(node, [&](nb::handle name, nb::handle value) { out[name] = value; });
    return out;
}

constexpr auto attribute = orvex::get_attribute;
using orvex::truthy;


// A copy of the tally's counts, then total and success_rate.
nb::dict tally_replacement(nb::handle tally) {
    const DocumentRefs &refs = document_refs();
    nb::object counts = attribute(tally, refs.data);
    PyObject *copy = PyDict_CheckExact(counts.ptr())
                         ? PyDict_Copy(counts.ptr())
                         : PyObject_CallOneArg((PyObject *) &PyDict_Type, counts.ptr());
    if (!copy)
        throw nb::python_error();
    nb::dict out = nb::steal<nb::dict>(copy);
    out[refs.total] = attribute(tally, refs.total);
    out[refs.success_rate] = attribute(tally, refs.success_rate);
    return out;
}

nb::object error_replacement(nb::handle error) {
    PyObject *text = PyObject_Repr(error.ptr());
    if (!text)
        throw nb::python_error();
    return nb::steal(text);
}

}  // namespace

[[gnu::noinline]] nb::object encoder_fallback(nb::handle self, nb::handle obj) {
    PyObject *base = PyObject_CallFunctionObjArgs((PyObject *) &PySuper_Type,
                                                  document_refs().json_dumper.ptr(), self.ptr(),
                                                  nullptr);
    if (!base)
        throw nb::python_error();
    nb::object owned = nb::steal(base);
    return owned.attr("default")(obj);
}

nb::object json_replacement(nb::handle obj) {
    const DocumentRefs &refs = document_refs();
    PyTypeObject *kind = Py_TYPE(obj.ptr());
    // Exact kinds first: they are what a report holds almost always.
    if (kind == refs.testresult_type)
        return result_map(obj);
    if (kind == refs.resultcounter_type)
        return tally_replacement(obj);
    if (is_report_node(obj))
        return node_replacement(obj);
    if (PyType_IsSubtype(kind, refs.testresult_type))
        return result_map(obj);
    if (PyType_IsSubtype(kind, refs.resultcounter_type))
        return tally_replacement(obj);
    if (is_timestamp(obj))
        return timestamp_text(obj);
    if (PyObject_TypeCheck(obj.ptr(), (PyTypeObject *) PyExc_Exception))
        return error_replacement(obj);
    return {};
}

nb::object json_default(nb::handle self, nb::handle obj) {
    // The encoder writes what this returns before it returns itself: a deep
    // tree nests here once per node.  The encoder counts its own levels, so
    // only the C stack is left to check.
    orvex::require_stack_room(" while encoding a JSON object");
    nb::object replacement = json_replacement(obj);
    if (replacement.is_valid() && truthy(replacement))
        return replacement;
    return encoder_fallback(self, obj);
}

nb::object make_json_dumper() {
    nb::dict members;
    members["__module__"] = "orvex.reporter.runfold";
    members["__qualname__"] = "JSONDumper";
    members["__doc__"] =
        "JSON encoder of the report documents: report nodes, results, result tallies,\n"
        "timestamps and errors are handed to `default`, which turns them into maps and\n"
        "texts; any other value the encoder cannot write raises the standard TypeError.";
    document_refs().json_default = nb::cpp_function(&json_default, nb::is_method(), nb::name("default"),
                                                    nb::arg("obj").none());
    members["default"] = document_refs().json_default;
    return nb::handle((PyObject *) &PyType_Type)("JSONDumper",
                                                 nb::make_tuple(outside().JSONEncoder), members);
}

nb::object report_header_map(nb::handle node) {
    return document_refs().report_header(node).attr("as_dict")();
}

nb::object reference_dump_json(nb::handle node) {
    nb::object header = report_header_map(node);
    return document_refs().json_dumper().attr("encode")(header);
}

}  // namespace runfold
