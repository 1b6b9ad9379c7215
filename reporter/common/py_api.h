// Small wrappers over the C API shared by the modules: every NULL or -1 result
// becomes a thrown nb::python_error carrying the Python exception unchanged.
// (The depth guard of nested walks is in depth_guard.h.)
#pragma once

#include <nanobind/nanobind.h>

namespace orvex {

namespace nb = nanobind;

// Owns a new reference returned by the C API, or raises its error.
inline nb::object checked(PyObject *result) {
    if (!result)
        throw nb::python_error();
    return nb::steal(result);
}

// obj.name; AttributeError when absent.
inline nb::object get_attribute(nb::handle obj, nb::handle name) {
    return checked(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

// bool(value), with the value's own __bool__/__len__ errors passed on.
inline bool truthy(nb::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0)
        throw nb::python_error();
    return truth != 0;
}

}  // namespace orvex
