// Reading and writing node fields, and the small value helpers the node
// operations share.
//
// Report nodes are read through their instance dictionary; any other object
// (a caller may hang anything under `_parent` or into `sections`) is read
// through ordinary attribute access, so nothing but the object's own errors
// can come out of it.
#pragma once

#include "runfold/model/node_types.h"

#include "common/py_api.h"

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

[[noreturn]] inline void raise_missing_field(nb::handle obj, nb::handle name) {
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'",
                 Py_TYPE(obj.ptr())->tp_name, name.ptr());
    throw nb::python_error();
}

// The entry `key` of `dict`, or a null object when it is absent.
inline nb::object dict_get(nb::handle dict, nb::handle key) {
    PyObject *value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (!value && PyErr_Occurred())
        throw nb::python_error();
    return nb::borrow(value);
}

inline void dict_set(nb::handle dict, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

// The entry `key` of `dict`; AttributeError on `owner` when it is absent.
inline nb::object dict_require(nb::handle dict, nb::handle key, nb::handle owner) {
    nb::object value = dict_get(dict, key);
    if (!value.is_valid())
        raise_missing_field(owner, key);
    return value;
}

// A field of any object, or a null object when it has no such field.
inline nb::object field_or_absent(nb::handle obj, nb::handle name) {
    if (is_report_node(obj))
        return dict_get(node_dict(obj), name);
    PyObject *value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw nb::python_error();
        PyErr_Clear();
    }
    return nb::steal(value);
}

// A field of any object; AttributeError when it has no such field.
inline nb::object field_required(nb::handle obj, nb::handle name) {
    if (is_report_node(obj))
        return dict_require(node_dict(obj), name, obj);
    PyObject *value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (!value)
        throw nb::python_error();
    return nb::steal(value);
}

inline void set_field(nb::handle obj, nb::handle name, nb::handle value) {
    if (is_report_node(obj))
        dict_set(node_dict(obj), name, value);
    else if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

using orvex::call_method;
using orvex::get_item;
using orvex::present_and_truthy;
using orvex::set_item;
using orvex::truthy;


inline void append_to(nb::handle sequence, nb::handle item, nb::handle append_name) {
    if (PyList_Check(sequence.ptr())) {
        if (PyList_Append(sequence.ptr(), item.ptr()) < 0)
            throw nb::python_error();
    } else {
        call_method(sequence, append_name, {item});
    }
}

inline nb::object add(nb::handle a, nb::handle b) {
    PyObject *sum = PyNumber_Add(a.ptr(), b.ptr());
    if (!sum)
        throw nb::python_error();
    return nb::steal(sum);
}

inline nb::object subtract(nb::handle a, nb::handle b) {
    PyObject *difference = PyNumber_Subtract(a.ptr(), b.ptr());
    if (!difference)
        throw nb::python_error();
    return nb::steal(difference);
}

// Calls fn(key, value) for each pair that `mapping.items()` yields; a pair that
// is not a 2-tuple is unpacked as Python would, or refused with ValueError.
template <class Fn>
void for_each_item_pair(nb::handle mapping, nb::handle items_name, const char *refusal, Fn &&fn) {
    nb::object items = call_method(mapping, items_name, {});
    for (nb::handle item : items) {
        nb::object pair = nb::borrow(item);
        if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) {
            pair = nb::steal(PySequence_Tuple(item.ptr()));
            if (!pair.is_valid())
                throw nb::python_error();
            if (PyTuple_GET_SIZE(pair.ptr()) != 2)
                throw nb::value_error(refusal);
        }
        fn(nb::handle(PyTuple_GET_ITEM(pair.ptr(), 0)), nb::handle(PyTuple_GET_ITEM(pair.ptr(), 1)));
    }
}

}  // namespace runfold
