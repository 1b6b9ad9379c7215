// Reading a node's ordered fields the way every report document does: a field is
// an entry of the instance dictionary or a computed field of the class (fullid,
// idlist); a value equal to null, [] or {} is ignorable.
#pragma once

#include <nanobind/nanobind.h>

#include "runfold/documents/core/document_refs.h"
#include "runfold/model/field_names.h"
#include "runfold/model/node_types.h"
#include "runfold/documents/core/timestamp_text.h"

namespace runfold {

namespace nb = nanobind;

// A computed field: a data descriptor (property) the node's class defines under
// `name`.  Null handle when the class has none.  The identifier paths of a node
// whose class still resolves them to the bound properties are computed
// directly, with the body those properties run.
nb::object read_computed_field(nb::handle node, nb::handle name);

// The same, for a text `name` whose class attribute `attr` (borrowed, may be
// null) the caller has already looked up.
nb::object read_class_field(nb::handle node, nb::handle name, PyObject *attr);

// The field `name` of `node`, whose instance dictionary is `dict`; a null handle
// when the field is absent.  Every document reads its fields through this.
inline nb::object read_field(nb::handle node, nb::handle dict, nb::handle name) {
    PyObject *value = PyDict_GetItemWithError(dict.ptr(), name.ptr());
    if (value)
        return nb::borrow(value);
    if (PyErr_Occurred())
        throw nb::python_error();
    return read_computed_field(node, name);
}

// Compares `value` with {}, None and [] by the value's own equality, in that
// order, stopping at the first that is equal.
bool compares_ignorable(nb::handle value);

inline bool is_ignorable(nb::handle value) {
    PyObject *v = value.ptr();
    if (v == Py_None)
        return true;
    PyTypeObject *t = Py_TYPE(v);
    if (t == &PyList_Type)
        return PyList_GET_SIZE(v) == 0;
    if (t == &PyDict_Type)
        return PyDict_GET_SIZE(v) == 0;
    // Built-in scalars, tuples, byte strings, dates and timestamps never equal
    // None, [] or {}: no comparison need be made to know it.
    if (t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type ||
        t == &PyBool_Type || t == &PyTuple_Type || t == &PyBytes_Type)
        return false;
    if (is_exact_date_or_timestamp(value))
        return false;
    return compares_ignorable(value);
}

// Calls fn(name) for each name of the node class's `_ARG_ORDER`, in order.  The
// list is re-read on every step, so a list changed by a callback is never
// indexed beyond its end.
template <typename Fn>
void for_each_ordered_name(nb::handle node, Fn &&fn) {
    nb::object order = nb::getattr(node.type(), names().arg_order);
    if (PyList_Check(order.ptr()) || PyTuple_Check(order.ptr())) {
        bool is_list = PyList_Check(order.ptr());
        for (Py_ssize_t i = 0;; ++i) {
            Py_ssize_t size = is_list ? PyList_GET_SIZE(order.ptr()) : PyTuple_GET_SIZE(order.ptr());
            if (i >= size)
                break;
            PyObject *item = is_list ? PyList_GET_ITEM(order.ptr(), i) : PyTuple_GET_ITEM(order.ptr(), i);
            fn(nb::borrow(item));
        }
        return;
    }
    for (nb::handle name : nb::iter(order))
        fn(nb::borrow(name));
}

// Calls fn(name, value) for each ordered field of `node` that is present and not
// ignorable (an absent field counts as null and is left out).
template <typename Fn>
void for_each_written_field(nb::handle node, Fn &&fn) {
    nb::dict dict = node_dict(node);
    for_each_ordered_name(node, [&](nb::handle name) {
        nb::object value = read_field(node, dict, name);
        if (value.is_valid() && !is_ignorable(value))
            fn(name, value);
    });
}

}  // namespace runfold
