/*
 * Builds a node's flat map by copying its present ordered fields, then swapping the child lists
 * for lists of ids, so it stays one level deep however large the subtree is.
 */
#include "runfold/documents/core/dict_view.h"

#include "runfold/documents/core/node_fields.h"

namespace runfold {

namespace {

// The `id` of every child, in order.
nb::list child_ids(nb::handle children) {
    const FieldNames &n = names();
    nb::list ids;
    for (nb::handle child : nb::iter(children)) {
        PyObject *id = PyObject_GetAttr(child.ptr(), n.id.ptr());
        if (!id)
            throw nb::python_error();
        ids.append(nb::steal(id));
    }
    return ids;
}

void replace_with_ids(nb::dict &view, nb::handle key) {
    PyObject *children = PyDict_GetItemWithError(view.ptr(), key.ptr());
    if (!children) {
        if (PyErr_Occurred())
            throw nb::python_error();
        // A view without this key stays without it; no empty list is added.
        return;
    }
    // The lookup gave a borrowed reference; own one while reading the ids may run Python code.
    nb::object held = nb::borrow(children);
    view[key] = child_ids(held);
}

}  // namespace

nb::dict to_dict(nb::handle node) {
    const FieldNames &n = names();
    nb::dict dict = node_dict(node);
    nb::dict view;
    for_each_ordered_name(node, [&](nb::handle name) {
        // Skips absent fields only: a present None or empty list stays, unlike in node_map().
        nb::object value = read_field(node, dict, name);
        if (value.is_valid())
            view[name] = value;
    });
    replace_with_ids(view, n.tasks);
    replace_with_ids(view, n.sections);
    view[n.seq_num] = nb::getattr(node, n.seq_num);
    nb::object logfile = read_field(node, dict, n.logfile);
    if (logfile.is_valid())
        view[n.logfile] = logfile;
    return view;
}

}  // namespace runfold
