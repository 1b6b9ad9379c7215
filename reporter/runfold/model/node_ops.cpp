// Construction, timing, option handling and identity paths shared by all nodes.

#include "runfold/model/field_names.h"
#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/model/rollup.h"
#include "runfold/model/tree_events.h"

#include "common/depth_guard.h"

#include <array>
#include <cstddef>
#include <vector>

namespace runfold {

nb::object new_tally() {
    PyObject *tally = PyObject_CallNoArgs(outside().ResultCounter.ptr());
    if (!tally)
        throw nb::python_error();
    return nb::steal(tally);
}

namespace {

nb::object now() {
    PyObject *time = PyObject_CallNoArgs(outside().get_time.ptr());
    if (!time)
        throw nb::python_error();
    return nb::steal(time);
}

// The class attribute `name` of the node's own class, or null (borrowed).
PyObject *class_attribute(nb::handle node, nb::handle name) {
    return _PyType_Lookup(Py_TYPE(node.ptr()), name.ptr());
}

// The bound C++ member `name` resolves to for this node, or null when the node
// is not a report node or an instance attribute shadows the class's member.
PyObject *own_member(nb::handle node, nb::handle name) {
    if (!is_report_node(node))
        return nullptr;
    PyObject *member = class_attribute(node, name);
    if (!member || dict_get(node_dict(node), name).is_valid())
        return nullptr;
    return member;
}

// True when a computed field of `node` is still the bound C++ property `own`
// (properties are data descriptors: no instance attribute can shadow them).
bool property_is_own(nb::handle node, nb::handle name, PyObject *own) {
    return own && is_report_node(node) && class_attribute(node, name) == own;
}

[[noreturn]] void raise_type_error(const char *caller, const char *what, nb::handle name) {
    PyErr_Format(PyExc_TypeError, "%s() %s '%U'", caller, what, name.ptr());
    throw nb::python_error();
}

// The first key of `options` that is not one of the constructor's option names.
nb::handle first_unknown_option(nb::handle options, bool accept_parent) {
    FieldNames &n = names();
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(options.ptr(), &pos, &key, &value)) {
        nb::object held = nb::borrow(key);  // its __eq__ runs below
        bool known = false;
        for (PyObject *name : {n.id.ptr(), n.seq_num.ptr(), n.type.ptr()}) {
            int equal = PyObject_RichCompareBool(key, name, Py_EQ);
            if (equal < 0)
                throw nb::python_error();
            known |= equal == 1;
        }
        if (accept_parent && !known) {
            int equal = PyObject_RichCompareBool(key, n.parent_option.ptr(), Py_EQ);
            if (equal < 0)
                throw nb::python_error();
            known = equal == 1;
        }
        if (!known)
            return key;  // still held by the options map, which nothing here changes
    }
    // Reached only when a str subclass claims equality with a name that the
    // lookups above did not find under it: any name serves for the message.
    return n.id;
}

// The current value of field `key` as update() sees it.  A name the class
// defines (a computed field such as fullid, or a Python property) goes through
// attribute access; a plain field is read straight from the dictionary.
nb::object update_read(nb::handle self, nb::handle dict, nb::handle key, bool on_class) {
    if (!on_class)
        return dict_get(dict, key);
    PyObject *value = PyObject_GetAttr(self.ptr(), key.ptr());
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw nb::python_error();
        PyErr_Clear();
    }
    return nb::steal(value);
}

void update_write(nb::handle self, nb::handle dict, nb::handle key, nb::handle value,
                  bool on_class) {
    if (!on_class)
        dict_set(dict, key, value);
    else if (PyObject_SetAttr(self.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

// Whether `key` is one of the field names in `arg_order` (Python's `in`).  Most
// keys are interned strings, so an identity hit or two cached string hashes that
// differ settle most comparisons without calling into the comparison protocol.
bool names_field(nb::handle arg_order, nb::handle key) {
    if (!PyList_CheckExact(arg_order.ptr()) || !PyUnicode_CheckExact(key.ptr())) {
        int found = PySequence_Contains(arg_order.ptr(), key.ptr());
        if (found < 0)
            throw nb::python_error();
        return found;
    }
    Py_hash_t key_hash = ((PyASCIIObject *) key.ptr())->hash;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_order.ptr()); ++i) {
        PyObject *name = PyList_GET_ITEM(arg_order.ptr(), i);
        if (name == key.ptr())
            return true;
        if (PyUnicode_CheckExact(name)) {
            Py_hash_t name_hash = ((PyASCIIObject *) name)->hash;
            if (key_hash != -1 && name_hash != -1 && key_hash != name_hash)
                continue;
        }
        // A fresh reference: the comparison may run code that changes the list.
        nb::object held = nb::borrow(name);
        int equal = PyObject_RichCompareBool(held.ptr(), key.ptr(), Py_EQ);
        if (equal < 0)
            throw nb::python_error();
        if (equal)
            return true;
    }
    return false;
}

// One option of update(): a known field is replaced, or grown when it holds a
// list; any other name is collected for the deep merge into `extra`.
void update_one(nb::handle self, nb::handle dict, nb::handle arg_order, nb::handle extras,
                nb::handle key, nb::handle value) {
    if (!names_field(arg_order, key)) {
        if (PyObject_SetItem(extras.ptr(), key.ptr(), value.ptr()) < 0)
            throw nb::python_error();
        return;
    }
    bool on_class = PyUnicode_Check(key.ptr()) && class_attribute(self, key) != nullptr;
    nb::object current = update_read(self, dict, key, on_class);
    if (current.is_valid() && PyList_Check(current.ptr())) {
        if (PyList_Check(value.ptr())) {
            Py_ssize_t end = PyList_GET_SIZE(current.ptr());
            if (PyList_SetSlice(current.ptr(), end, end, value.ptr()) < 0)
                throw nb::python_error();
        } else if (PyList_Append(current.ptr(), value.ptr()) < 0) {
            throw nb::python_error();
        }
        return;
    }
    update_write(self, dict, key, value, on_class);
}

// Python's own truth rule for the `type` argument: anything but a false value.
nb::object node_kind_name(nb::handle self, nb::handle type) {
    if (type.is_valid() && truthy(type))
        return nb::borrow(type);
    PyObject *name = PyType_GetName(Py_TYPE(self.ptr()));
    if (!name)
        throw nb::python_error();
    return nb::steal(name);
}

}  // namespace

void require_node(nb::handle self) {
    if (!is_report_node(self)) {
        PyErr_Format(PyExc_TypeError, "expected a report node, got '%s'",
                     Py_TYPE(self.ptr())->tp_name);
        throw nb::python_error();
    }
}

nb::object take_option(nb::handle options, nb::handle name) {
    nb::object value = dict_get(options, name);
    if (value.is_valid() && PyDict_DelItem(options.ptr(), name.ptr()) < 0)
        throw nb::python_error();
    return value;
}

void init_base(nb::handle self, nb::handle id, nb::handle seq_num, nb::handle parent,
               nb::handle type) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    nb::handle none = Py_None;
    dict_set(d, n.type, node_kind_name(self, type));
    dict_set(d, n.id, id);
    dict_set(d, n.seq_num, seq_num);
    dict_set(d, n.parent_field, parent.is_valid() ? parent : none);
    dict_set(d, n.name, id);
    dict_set(d, n.starttime, none);
    dict_set(d, n.stoptime, none);
    dict_set(d, n.runtime, none);
    dict_set(d, n.details, nb::list());
    dict_set(d, n.extra, nb::dict());
}

void init_from_options(nb::handle self, nb::handle options, nb::handle parent,
                       const char *caller) {
    FieldNames &n = names();
    nb::object id = dict_get(options, n.id);
    nb::object seq_num = dict_get(options, n.seq_num);
    nb::object type = dict_get(options, n.type);
    Py_ssize_t known = id.is_valid() + seq_num.is_valid() + type.is_valid();
    bool parent_from_options = !parent.is_valid();
    nb::object given_parent;
    if (parent_from_options) {
        given_parent = dict_get(options, n.parent_option);
        known += given_parent.is_valid();
    } else {
        given_parent = nb::borrow(parent);
    }
    if (PyDict_GET_SIZE(options.ptr()) != known)
        raise_type_error(caller, "got an unexpected option",
                         first_unknown_option(options, parent_from_options));
    if (!id.is_valid())
        raise_type_error(caller, "missing the required option", n.id);
    if (!seq_num.is_valid())
        raise_type_error(caller, "missing the required option", n.seq_num);
    init_base(self, id, seq_num, given_parent, type);
}

void init_runfold_fields(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    dict_set(d, n.summary, new_tally());
    dict_set(d, n.pluginsummary, new_tally());
    dict_set(d, n.health_result, nb::none());
    dict_set(d, n.health_summary, new_tally());
    dict_set(d, n.totaltasks, nb::int_(0));
    dict_set(d, n.tasks, nb::list());
}

void init_task_fields(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    dict_set(d, n.logfile, nb::none());
    dict_set(d, n.summary, new_tally());
    dict_set(d, n.pluginsummary, new_tally());
    dict_set(d, n.health_result, nb::none());
    dict_set(d, n.health_summary, new_tally());
    dict_set(d, n.sections, nb::list());
}

void init_plugin_fields(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    dict_set(d, n.sections, nb::list());
    dict_set(d, n.result, nb::none());
    dict_set(d, n.summary, nb::none());
    dict_set(d, n.health_result, nb::none());
    dict_set(d, n.health_summary, new_tally());
    dict_set(d, n.logs, nb::dict());
}

void init_section_fields(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    dict_set(d, n.result, nb::none());
    dict_set(d, n.health_result, nb::none());
    dict_set(d, n.health_summary, new_tally());
    dict_set(d, n.sections, nb::list());
    dict_set(d, n.logfile, nb::none());
    dict_set(d, n.logs, nb::dict());
}

nb::object add_child(PyTypeObject *kind, void (*init_fields)(nb::handle), nb::handle parent,
                     nb::handle options, nb::handle sequence_name, const char *caller) {
    nb::object child = nb::inst_alloc((PyObject *) kind);
    // The node structs are empty and trivial: there is no C++ state to build,
    // so the instance is complete as soon as nanobind marks it ready.
    nb::inst_mark_ready(child);
    init_from_options(child, options, parent, caller);
    init_fields(child);
    append_to(field_required(parent, sequence_name), child, names().append);
    tell_added(parent, child);
    return child;
}

void base_start(nb::handle self, nb::handle options) {
    dict_set(node_dict(self), names().starttime, now());
    call_update(self, options);
}

void base_stop(nb::handle self, nb::handle options) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    nb::object started = dict_require(d, n.starttime, self);
    if (!started.is_none()) {
        nb::object stopped = now();
        dict_set(d, n.stoptime, stopped);
        nb::object elapsed = subtract(stopped, started);
        dict_set(d, n.runtime, call_method(elapsed, n.total_seconds, {}));
    }
    call_update(self, options);
    call_roll_up(self);
}

void base_update(nb::handle self, nb::handle data) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    PyObject *order = class_attribute(self, n.arg_order);
    if (!order) {
        // Let attribute lookup on the class raise its usual AttributeError.
        nb::object fetched = nb::steal(PyObject_GetAttr((PyObject *) Py_TYPE(self.ptr()),
                                                        n.arg_order.ptr()));
        if (!fetched.is_valid())
            throw nb::python_error();
        order = fetched.ptr();
    }
    nb::object arg_order = nb::borrow(order);  // the class may be changed meanwhile
    nb::dict extras;
    if (PyDict_CheckExact(data.ptr())) {
        PyObject *key, *value;
        Py_ssize_t pos = 0, size = PyDict_GET_SIZE(data.ptr());
        while (PyDict_Next(data.ptr(), &pos, &key, &value)) {
            update_one(self, d, arg_order, extras, nb::borrow(key), nb::borrow(value));
            // A property setter or a key's __eq__ may change the map: refused
            // as Python's own iteration refuses it.
            if (PyDict_GET_SIZE(data.ptr()) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                throw nb::python_error();
            }
        }
    } else {
        for_each_item_pair(data, n.items, "update() expects items() to yield (name, value) pairs",
                           [&](nb::handle key, nb::handle value) {
                               update_one(self, d, arg_order, extras, key, value);
                           });
    }
    call_update_extra(self, extras);
}

void base_update_extra(nb::handle self, nb::handle data, nb::handle list_extend) {
    FieldNames &n = names();
    nb::object extra = dict_require(node_dict(self), n.extra, self);
    PyObject *args[] = {extra.ptr(), data.ptr(), list_extend.ptr()};
    // The merge works in place; its return value is dropped with the handle.
    nb::object merged = nb::steal(PyObject_Vectorcall(outside().recursive_update.ptr(), args, 2,
                                                      n.list_extend_kwnames.ptr()));
    if (!merged.is_valid())
        throw nb::python_error();
}

void base_add_detail(nb::handle self, nb::handle detail) {
    FieldNames &n = names();
    append_to(dict_require(node_dict(self), n.details, self), detail, n.append);
}

namespace {

// The ids of a node and its ancestors, its idlist leaf first.  It is short (a
// run, a task, a few sections), so it lives inline; a deeper one spills to the heap.
class IdList {
public:
    void push(nb::object id) {
        if (size_ < inline_capacity)
            inline_[size_] = std::move(id);
        else
            spilled_.push_back(std::move(id));
        ++size_;
    }
    std::size_t size() const { return size_; }
    // The i-th id from the top (the ancestor nearest the root first).
    nb::handle from_top(std::size_t i) const {
        std::size_t leaf_first = size_ - 1 - i;
        return leaf_first < inline_capacity ? inline_[leaf_first]
                                            : spilled_[leaf_first - inline_capacity];
    }

private:
    static constexpr std::size_t inline_capacity = 8;
    std::array<nb::object, inline_capacity> inline_;
    std::vector<nb::object> spilled_;
    std::size_t size_ = 0;
};

// The idlist of `self`: the idlist of the node and of its ancestors up
// to (not including) the run root.  The walk stops early at an ancestor whose
// `name` (fullid or idlist) is not the bound property; that ancestor's own
// value is then returned in `above` for the caller to use.  A parent chain
// longer than the recursion limit (a loop) raises RecursionError.
void idlist_up_the_tree(nb::handle self, nb::handle name, PyObject *own, IdList &idlist,
                     nb::object &above, const char *what) {
    FieldNames &n = names();
    nb::object node = nb::borrow(self);
    const size_t limit = (size_t) Py_GetRecursionLimit();
    while (true) {
        nb::dict d = node_dict(node);
        idlist.push(dict_require(d, n.id, node));
        nb::object parent = dict_require(d, n.parent_field, node);
        if (parent.is_none() || is_runfold(parent))
            return;
        if (!property_is_own(parent, name, own)) {
            above = nb::getattr(parent, name);
            return;
        }
        if (idlist.size() > limit) {
            PyErr_Format(PyExc_RecursionError,
                         "maximum recursion depth exceeded while computing %s", what);
            throw nb::python_error();
        }
        node = std::move(parent);
    }
}

nb::object text_of(nb::handle value) {
    PyObject *text = PyObject_Str(value.ptr());
    if (!text)
        throw nb::python_error();
    return nb::steal(text);
}

}  // namespace

nb::object node_fullid(nb::handle self) {
    FieldNames &n = names();
    nb::object above;
    IdList idlist;
    idlist_up_the_tree(self, n.fullid, own_methods().fullid.ptr(), idlist, above, "fullid");
    if (idlist.size() == 1 && !above.is_valid())
        return nb::borrow(idlist.from_top(0));  // directly below the run root: the id itself, unconverted
    // The texts go into a tuple made to size, which the join reads in place.
    std::size_t count = idlist.size() + (above.is_valid() ? 1 : 0);
    nb::object parts = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    if (!parts.is_valid())
        throw nb::python_error();
    std::size_t slot = 0;
    if (above.is_valid())
        PyTuple_SET_ITEM(parts.ptr(), slot++, text_of(above).release().ptr());
    for (std::size_t i = 0; i < idlist.size(); ++i)
        PyTuple_SET_ITEM(parts.ptr(), slot++, text_of(idlist.from_top(i)).release().ptr());
    PyObject *joined = PyUnicode_Join(n.dot.ptr(), parts.ptr());
    if (!joined)
        throw nb::python_error();
    return nb::steal(joined);
}

nb::object node_idlist(nb::handle self) {
    FieldNames &n = names();
    nb::object above;
    IdList idlist;
    idlist_up_the_tree(self, n.idlist, own_methods().idlist.ptr(), idlist, above, "idlist");
    if (!above.is_valid()) {
        nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(idlist.size())));
        if (!list.is_valid())
            throw nb::python_error();
        for (std::size_t i = 0; i < idlist.size(); ++i)
            PyList_SET_ITEM(list.ptr(), i, nb::borrow(idlist.from_top(i)).release().ptr());
        return list;
    }
    nb::object list = nb::steal(PySequence_List(above.ptr()));
    if (!list.is_valid())
        throw nb::python_error();
    for (std::size_t i = 0; i < idlist.size(); ++i)
        if (PyList_Append(list.ptr(), idlist.from_top(i).ptr()) < 0)
            throw nb::python_error();
    return list;
}

void call_update(nb::handle node, nb::handle data) {
    PyObject *member = own_member(node, names().update);
    if (member && member == own_methods().update.ptr())
        base_update(node, data);
    else
        call_method(node, names().update, {data});
}

void call_update_extra(nb::handle node, nb::handle data) {
    PyObject *member = own_member(node, names().update_extra);
    if (member && member == own_methods().update_extra.ptr())
        base_update_extra(node, data, Py_True);
    else
        call_method(node, names().update_extra, {data});
}

void call_roll_up(nb::handle node) {
    // A roll-up pushes into the parent's, so a chain of parents nests.
    orvex::DepthGuard level(" while rolling up results");
    OwnMethods &own = own_methods();
    PyObject *member = own_member(node, names().roll_up);
    if (!member)
        call_method(node, names().roll_up, {});
    else if (member == own.base_roll_up.ptr())
        base_roll_up(node);
    else if (member == own.task_roll_up.ptr())
        task_roll_up(node);
    else if (member == own.plugin_roll_up.ptr())
        plugin_roll_up(node);
    else if (member == own.runfold_roll_up.ptr())
        runfold_roll_up(node);
    else
        call_method(node, names().roll_up, {});
}

}  // namespace runfold
