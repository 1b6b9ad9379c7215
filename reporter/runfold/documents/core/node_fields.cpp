#include "runfold/documents/core/node_fields.h"

#include "runfold/model/nodes.h"

namespace runfold {

nb::object read_computed_field(nb::handle node, nb::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return {};
    PyTypeObject *kind = Py_TYPE(node.ptr());
    // Borrowed from the class's method cache; no error is set when it is missing.
    PyObject *member = _PyType_Lookup(kind, name.ptr());
    if (member && kind->tp_getattro == PyObject_GenericGetAttr) {
        const OwnMethods &own = own_methods();
        if (member == own.fullid.ptr())
            return node_fullid(node);
        if (member == own.idlist.ptr())
            return node_idlist(node);
    }
    return read_class_field(node, name, member);
}

nb::object read_class_field(nb::handle node, nb::handle name, PyObject *attr) {
    if (!attr)
        return {};
    PyTypeObject *kind = Py_TYPE(attr);
    if (!kind->tp_descr_get || !kind->tp_descr_set)
        return {};  // a method or a plain class attribute is no field
    PyObject *value = PyObject_GetAttr(node.ptr(), name.ptr());
    if (!value)
        throw nb::python_error();
    return nb::steal(value);
}

// The value's __eq__ receives the private empties themselves and may fill
// them: they are emptied again before each comparison.
static void keep_empty(const DocumentRefs &refs) {
    if (PyDict_GET_SIZE(refs.empty_dict.ptr()) != 0)
        PyDict_Clear(refs.empty_dict.ptr());
    if (PyList_GET_SIZE(refs.empty_list.ptr()) != 0 &&
        PyList_SetSlice(refs.empty_list.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0)
        throw nb::python_error();
}

bool compares_ignorable(nb::handle value) {
    const DocumentRefs &refs = document_refs();
    // The empty map first: the values that get here are mostly map-like (result
    // tallies, attribute maps), and a fresh one is settled by that one call.
    for (PyObject *empty : {refs.empty_dict.ptr(), Py_None, refs.empty_list.ptr()}) {
        keep_empty(refs);
        int equal = PyObject_RichCompareBool(value.ptr(), empty, Py_EQ);
        if (equal < 0)
            throw nb::python_error();
        if (equal)
            return true;
    }
    return false;
}

}  // namespace runfold
