#include "node_fields.h"

namespace runfold {

nb::object read_computed_field(nb::handle node, nb::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return {};
    // Borrowed from the class's method cache; no error is set when it is missing.
    PyObject *attr = _PyType_Lookup(Py_TYPE(node.ptr()), name.ptr());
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

bool compares_ignorable(nb::handle value) {
    const DocumentRefs &refs = document_refs();
    for (PyObject *empty : {Py_None, refs.empty_list.ptr(), refs.empty_dict.ptr()}) {
        int equal = PyObject_RichCompareBool(value.ptr(), empty, Py_EQ);
        if (equal < 0)
            throw nb::python_error();
        if (equal)
            return true;
    }
    return false;
}

}  // namespace runfold
