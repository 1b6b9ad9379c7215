// Thin wrappers over the object protocol, used to read report nodes and to
// fill legacy objects. Every NULL or -1 from the C API becomes a thrown
// nb::python_error carrying the Python exception unchanged.
#pragma once

#include "common/depth_guard.h"
#include "common/py_api.h"
#include "names.h"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace vestrel {

namespace nb = nanobind;

using orvex::call_method;
using orvex::checked;
using orvex::get_item;
using orvex::max_call_args;
using orvex::set_item;
using orvex::DepthGuard;
using orvex::present_and_truthy;

// obj.name; AttributeError when absent.
inline nb::object get(nb::handle obj, nb::handle name) {
    return checked(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

// obj.name, or a null object when obj has no such attribute (as getattr()
// with a default: only AttributeError counts as absent).
inline nb::object get_optional(nb::handle obj, nb::handle name) {
    PyObject *value = nullptr;
    // The lookup getattr() itself uses: an absent attribute of an ordinary
    // object costs no exception object.
#if PY_VERSION_HEX >= 0x030D0000
    int found = PyObject_GetOptionalAttr(obj.ptr(), name.ptr(), &value);
#else
    int found = _PyObject_LookupAttr(obj.ptr(), name.ptr(), &value);
#endif
    if (found < 0)
        throw nb::python_error();
    return nb::steal(value);
}

// obj.name = value
inline void set(nb::handle obj, nb::handle name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}


// The attribute is present and truthy.
inline nb::object present_truthy(nb::handle obj, nb::handle name) {
    nb::object value = get_optional(obj, name);
    return present_and_truthy(value) ? value : nb::object();
}

inline bool contains(nb::handle container, nb::handle key) {
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0)
        throw nb::python_error();
    return r != 0;
}

inline bool equals(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0)
        throw nb::python_error();
    return r != 0;
}

inline nb::object text_of(nb::handle value) { return checked(PyObject_Str(value.ptr())); }

// callable(*positional)
inline nb::object call(nb::handle callable, std::initializer_list<nb::handle> positional) {
    PyObject *argv[max_call_args];
    if (positional.size() > max_call_args)
        throw std::length_error("call: too many arguments");
    std::size_t n = 0;
    for (nb::handle h : positional)
        argv[n++] = h.ptr();
    return checked(PyObject_Vectorcall(callable.ptr(), argv, n, nullptr));
}

// map.get(key, fallback): a plain dict is read directly, anything else
// through its own get(), so a value without one fails as it would in Python.
inline nb::object map_get(nb::handle map, nb::handle key, nb::handle fallback) {
    if (PyDict_CheckExact(map.ptr())) {
        PyObject *value = PyDict_GetItemWithError(map.ptr(), key.ptr());
        if (value)
            return nb::borrow(value);
        if (PyErr_Occurred())
            throw nb::python_error();
        return nb::borrow(fallback);
    }
    return call_method(map, names().get, {key, fallback});
}

// Calls fn(item) for each item of `iterable`, owning each item while fn runs;
// an error raised by the iteration itself is passed on.
template <class Fn>
void for_each_item(nb::handle iterable, Fn &&fn) {
    nb::object it = checked(PyObject_GetIter(iterable.ptr()));
    while (PyObject *raw = PyIter_Next(it.ptr())) {
        nb::object item = nb::steal(raw);
        fn(item);
    }
    if (PyErr_Occurred())
        throw nb::python_error();
}

}  // namespace vestrel
