// Explorer: one report node, fetched from the report server when it is made.
//
// Its own fields are read through getters; any other attribute name, and any
// key, is looked up in the fetched data with the map's get(), so a missing
// entry reads as None.

#include <nanobind/nanobind.h>

#include "bindings.h"
#include "explorer_types.h"
#include "slot_support.h"

namespace explorer {

using namespace nb::literals;

nb::object read_entry(nb::handle data, nb::handle key) {
    if (PyDict_CheckExact(data.ptr())) {
        PyObject *value = PyDict_GetItemWithError(data.ptr(), key.ptr());
        if (!value) {
            if (PyErr_Occurred())
                throw nb::python_error();
            return nb::none();
        }
        return nb::borrow(value);
    }
    // None (the server had nothing) has no get(), so the read fails with AttributeError.
    return data.attr("get")(key);
}

namespace {

// An ExplorerSections over the data's entry under `key`, or an unset handle
// when the data holds no such key.
nb::object child_list(nb::handle self, nb::handle data, const char *key) {
    nb::str name(key);
    int held = PySequence_Contains(data.ptr(), name.ptr());
    if (held < 0)
        throw nb::python_error();
    if (!held)
        return nb::object();
    return make_sections(self, read_entry(data, name));
}

// Fetches the node and builds the explorer in `storage`.  Everything is
// gathered first, so a failing call leaves the instance unconstructed.
void construct(nb::handle self, Explorer *storage, nb::handle client, nb::handle id_list) {
    bool has_id_list = is_true(id_list);
    nb::object own_id_list = has_id_list ? nb::borrow(id_list) : nb::object(nb::list());
    nb::object data = has_id_list ? client.attr("get_section")("id_list"_a = own_id_list)
                               : client.attr("get_runfold")();
    nb::object tasks, sections;
    if (is_true(data)) {
        tasks = child_list(self, data, "tasks");
        sections = child_list(self, data, "sections");
    }
    new (storage) Explorer{nb::borrow(client), std::move(own_id_list), std::move(data),
                           std::move(tasks), std::move(sections)};
}

// Held for the length of the call: the data's own get() may run any code.
nb::object data_or_none(const Explorer &explorer) {
    return nb::steal(new_ref_or_none(explorer.data));
}

// Attribute lookup: the explorer's own fields first, then the fetched data.
PyObject *explorer_getattro(PyObject *self, PyObject *name) {
    PyObject *found = PyObject_GenericGetAttr(self, name);
    if (found || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return found;
    PyErr_Clear();
    return run_slot<PyObject *>(nullptr, [&] {
        return read_entry(data_or_none(initialized<Explorer>(self)), name).release().ptr();
    });
}

PyObject *explorer_getitem(PyObject *self, PyObject *key) {
    return run_slot<PyObject *>(nullptr, [&] {
        return read_entry(data_or_none(initialized<Explorer>(self)), key).release().ptr();
    });
}

int explorer_bool(PyObject *self) {
    return run_slot<int>(-1, [&] {
        return int(is_true(data_or_none(initialized<Explorer>(self))));
    });
}

template <nb::object Explorer::*Field>
PyObject *get_field(PyObject *self, void *) {
    return run_slot<PyObject *>(nullptr, [&] {
        return new_ref_or_none(initialized<Explorer>(self).*Field);
    });
}

// `tasks` and `sections` exist only when they were created; otherwise the
// AttributeError sends the lookup on to the fetched data.
template <nb::object Explorer::*Field>
PyObject *get_child_list(PyObject *self, void *closure) {
    return run_slot<PyObject *>(nullptr, [&]() -> PyObject * {
        const nb::object &list = initialized<Explorer>(self).*Field;
        if (!list.is_valid()) {
            PyErr_SetString(PyExc_AttributeError, static_cast<const char *>(closure));
            return nullptr;
        }
        return nb::handle(list).inc_ref().ptr();
    });
}

int explorer_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self))
        return 0;
    Explorer &explorer = *nb::inst_ptr<Explorer>(self);
    Py_VISIT(explorer.client.ptr());
    Py_VISIT(explorer.id_list.ptr());
    Py_VISIT(explorer.data.ptr());
    Py_VISIT(explorer.tasks.ptr());
    Py_VISIT(explorer.sections.ptr());
    return 0;
}

int explorer_clear(PyObject *self) {
    if (!nb::inst_ready(self))
        return 0;
    Explorer &explorer = *nb::inst_ptr<Explorer>(self);
    clear_field(explorer.tasks);
    clear_field(explorer.sections);
    clear_field(explorer.data);
    clear_field(explorer.id_list);
    clear_field(explorer.client);
    return 0;
}

PyGetSetDef explorer_fields[] = {
    {"_client", get_field<&Explorer::client>, nullptr,
     "The report-server client this explorer fetches from.", nullptr},
    {"_id_list", get_field<&Explorer::id_list>, nullptr,
     "Identifier path of the node; empty for the run root.", nullptr},
    {"_obj", get_field<&Explorer::data>, nullptr,
     "The node's data as the server returned it.", nullptr},
    {"tasks", get_child_list<&Explorer::tasks>, nullptr,
     "Child list over the data's \"tasks\", when the data holds it.", (void *) "tasks"},
    {"sections", get_child_list<&Explorer::sections>, nullptr,
     "Child list over the data's \"sections\", when the data holds it.", (void *) "sections"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot explorer_slots[] = {
    {Py_tp_traverse, (void *) explorer_traverse},
    {Py_tp_clear, (void *) explorer_clear},
    {Py_tp_getattro, (void *) explorer_getattro},
    {Py_tp_getset, (void *) explorer_fields},
    {Py_mp_subscript, (void *) explorer_getitem},
    {Py_nb_bool, (void *) explorer_bool},
    {0, nullptr},
};

}  // namespace

nb::object make_explorer(nb::handle client, nb::handle id_list) {
    nb::object instance = nb::inst_alloc(nb::type<Explorer>());
    construct(instance, nb::inst_ptr<Explorer>(instance), client, id_list);
    nb::inst_mark_ready(instance);
    return instance;
}

void bind_explorer(nb::module_ &m) {
    nb::class_<Explorer> cls(m, "Explorer", nb::type_slots(explorer_slots),
                             nb::is_weak_referenceable());  // documented in docstrings.h
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<Explorer> self, nb::handle client, nb::handle id_list) {
            construct(self.h, self.p, client, id_list);
        },
        "client"_a.none(), "id_list"_a.none() = nb::none(),
        nb::sig("def __init__(self, client: object, id_list: object = None) -> None"));
    // Keyed reads answer every key, so the old sequence protocol would make
    // iteration endless; an explorer's children are reached through its lists.
    cls.attr("__iter__") = nb::none();
}

}  // namespace explorer
