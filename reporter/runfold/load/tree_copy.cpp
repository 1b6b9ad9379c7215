#include "runfold/load/tree_copy.h"


#include "runfold/model/field_names.h"
#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/documents/core/timestamp_text.h"

#include "common/collection_pause.h"
#include "common/depth_guard.h"

#include <unordered_map>
#include <vector>

namespace runfold::load {

namespace {

class TreeCopier {
public:
    nb::object copy_node(nb::handle node, nb::handle parent, bool with_children);

private:
    nb::object copy_value(nb::handle value);
    nb::object copy_tally(nb::handle tally);
    bool is_child_list(nb::handle key, nb::handle value) const;

    // Values copied so far, by the original's address: a value held twice is
    // copied once and stays shared, and a value that holds itself ends.
    std::unordered_map<PyObject *, nb::object> copied_;
    std::vector<nb::object> originals_;  // held, so no address is reused meanwhile
    nb::object deepcopy_, deepcopy_memo_;
};

bool is_immutable_scalar(PyObject *value) {
    PyTypeObject *type = Py_TYPE(value);
    return value == Py_None || type == &PyBool_Type || type == &PyLong_Type ||
           type == &PyFloat_Type || type == &PyUnicode_Type || type == &PyBytes_Type ||
           type == &PyComplex_Type || is_exact_timestamp(value);
}

bool TreeCopier::is_child_list(nb::handle key, nb::handle value) const {
    const FieldNames &n = names();
    if (!PyList_CheckExact(value.ptr()) || !PyUnicode_Check(key.ptr()) ||
        (PyUnicode_Compare(key.ptr(), n.tasks.ptr()) != 0 &&
         PyUnicode_Compare(key.ptr(), n.sections.ptr()) != 0))
        return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.ptr()); ++i)
        if (!is_report_node(PyList_GET_ITEM(value.ptr(), i)))
            return false;
    return true;
}

nb::object TreeCopier::copy_node(nb::handle node, nb::handle parent, bool with_children) {
    orvex::DepthGuard level(" while copying a report tree");
    nb::object copy = nb::inst_alloc(node.type());
    nb::inst_mark_ready(copy);
    // The copy's fields start as a shallow copy of the node's, then each value is
    // replaced by its own copy: no other code can reach this dictionary meanwhile.
    nb::object fields = orvex::checked(PyDict_Copy(node_dict(node).ptr()));
    if (PyObject_GenericSetDict(copy.ptr(), fields.ptr(), nullptr) < 0)
        throw nb::python_error();
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(fields.ptr(), &position, &key, &value)) {
        nb::object k = nb::borrow(key), held = nb::borrow(value);
        nb::object now;
        if (PyUnicode_Check(key) && PyUnicode_Compare(key, names().parent_field.ptr()) == 0) {
            now = nb::borrow(parent);
        } else if (is_child_list(k, held)) {
            nb::list children;
            if (with_children)
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(held.ptr()); ++i) {
                    nb::object child = nb::borrow(PyList_GET_ITEM(held.ptr(), i));
                    children.append(copy_node(child, copy, true));
                }
            now = std::move(children);
        } else {
            now = copy_value(held);
        }
        if (!now.is(held))
            dict_set(fields, k, now);  // an existing key: the dictionary keeps its size
    }
    return copy;
}

nb::object TreeCopier::copy_tally(nb::handle tally) {
    nb::object copy = new_tally();
    for_each_item_pair(tally, names().items, "a tally's items() must yield (key, count) pairs",
                       [&](nb::handle key, nb::handle count) { set_item(copy, key, count); });
    nb::setattr(copy, names().weight, nb::getattr(tally, names().weight));
    return copy;
}

nb::object TreeCopier::copy_value(nb::handle value) {
    PyObject *v = value.ptr();
    if (is_immutable_scalar(v) || is_report_node(value))
        return nb::borrow(value);  // a node held as data is a reference, not a child
    auto known = copied_.find(v);
    if (known != copied_.end())
        return known->second;
    orvex::DepthGuard level(" while copying a report tree");
    originals_.push_back(nb::borrow(value));
    if (PyObject_TypeCheck(v, (PyTypeObject *) outside().TestResult.ptr())) {
        // The library's own independent copy; a result the tree shares (Passed,
        // say) is shared by the copy in the same places.
        nb::object copy = call_method(value, names().clone, {});
        copied_[v] = copy;
        return copy;
    }
    PyTypeObject *type = Py_TYPE(v);
    if (type == &PyList_Type) {
        nb::list copy;
        copied_[v] = copy;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
            nb::object item = nb::borrow(PyList_GET_ITEM(v, i));
            copy.append(copy_value(item));
        }
        return copy;
    }
    if (type == &PyDict_Type) {
        nb::dict copy;
        copied_[v] = copy;
        nb::object items = orvex::checked(PyDict_Items(v));
        for (nb::handle pair : items)
            dict_set(copy, PyTuple_GET_ITEM(pair.ptr(), 0), copy_value(PyTuple_GET_ITEM(pair.ptr(), 1)));
        return copy;
    }
    if (type == &PyTuple_Type) {
        Py_ssize_t size = PyTuple_GET_SIZE(v);
        nb::object copy = orvex::checked(PyTuple_New(size));
        for (Py_ssize_t i = 0; i < size; ++i)
            PyTuple_SET_ITEM(copy.ptr(), i, copy_value(PyTuple_GET_ITEM(v, i)).release().ptr());
        copied_[v] = copy;
        return copy;
    }
    if (type == (PyTypeObject *) outside().ResultCounter.ptr()) {
        nb::object copy = copy_tally(value);
        copied_[v] = copy;
        return copy;
    }
    // Any other kind copies itself the standard way.
    if (!deepcopy_.is_valid()) {
        deepcopy_ = nb::module_::import_("copy").attr("deepcopy");
        deepcopy_memo_ = nb::dict();
    }
    nb::object copy = orvex::checked(
        PyObject_CallFunctionObjArgs(deepcopy_.ptr(), v, deepcopy_memo_.ptr(), nullptr));
    copied_[v] = copy;
    return copy;
}

}  // namespace

nb::object copy_tree(nb::handle node, nb::handle parent, bool with_children) {
    require_node(node);
    orvex::CollectionPause pause;
    TreeCopier copier;
    return copier.copy_node(node, parent, with_children);
}

}  // namespace runfold::load
