/*
 * Turns report values into plain maps or text, one level at a time: json_replacement() picks the
 * conversion by type, and nodes or results nested inside the returned map are left as they are for
 * the writer to convert in turn. A value of no known kind goes to encoder_fallback().
 */
#include "runfold/documents/core/document_values.h"

#include "runfold/documents/core/node_fields.h"
#include "runfold/documents/core/timestamp_text.h"

namespace runfold {

namespace {

nb::dict node_map(nb::handle node) {
    nb::dict out;
    for_each_written_field(node, [&](nb::handle name, nb::handle value) { out[name] = value; });
    return out;
}

// A copy of the tally's counts, then total and success_rate.
nb::dict tally_map(nb::handle tally) {
    const DocumentRefs &refs = document_refs();
    nb::object counts = orvex::get_attribute(tally, refs.data);
    // Copied so that the two keys added below never land in the tally itself. Anything but an
    // exact dict goes through dict(counts). A count already named total is overwritten and keeps
    // its place.
    PyObject *copy = PyDict_CheckExact(counts.ptr())
                         ? PyDict_Copy(counts.ptr())
                         : PyObject_CallOneArg((PyObject *) &PyDict_Type, counts.ptr());
    if (!copy)
        throw nb::python_error();
    nb::dict out = nb::steal<nb::dict>(copy);
    out[refs.total] = orvex::get_attribute(tally, refs.total);
    out[refs.success_rate] = orvex::get_attribute(tally, refs.success_rate);
    return out;
}

nb::object error_text(nb::handle error) {
    PyObject *text = PyObject_Repr(error.ptr());
    if (!text)
        throw nb::python_error();
    return nb::steal(text);
}

}  // namespace

nb::object json_replacement(nb::handle obj) {
    const DocumentRefs &refs = document_refs();
    PyTypeObject *kind = Py_TYPE(obj.ptr());
    // Exact kinds first: they are what a report holds almost always.
    if (kind == refs.testresult_type)
        return result_map(obj);
    if (kind == refs.resultcounter_type)
        return tally_map(obj);
    if (is_report_node(obj))
        return node_map(obj);
    if (PyType_IsSubtype(kind, refs.testresult_type))
        return result_map(obj);
    if (PyType_IsSubtype(kind, refs.resultcounter_type))
        return tally_map(obj);
    if (is_timestamp(obj))
        return timestamp_text(obj);
    // KeyboardInterrupt derives from BaseException but not Exception, so it gets no replacement
    // here.
    if (PyObject_TypeCheck(obj.ptr(), (PyTypeObject *) PyExc_Exception))
        return error_text(obj);
    return {};
}

[[gnu::noinline]] nb::object encoder_fallback(nb::handle self, nb::handle obj) {
    // json_dumper must be set by now: a null ends the argument list early, and super() would be
    // called without arguments.
    PyObject *base = PyObject_CallFunctionObjArgs((PyObject *) &PySuper_Type,
                                                  document_refs().json_dumper.ptr(), self.ptr(),
                                                  nullptr);
    if (!base)
        throw nb::python_error();
    nb::object owned = nb::steal(base);
    return owned.attr("default")(obj);
}

nb::object report_header_map(nb::handle node) {
    // Makes a new header object on each call; an exception from the class or from as_dict() passes
    // to the caller.
    return document_refs().report_header(node).attr("as_dict")();
}

}  // namespace runfold
