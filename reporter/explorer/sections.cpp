// ExplorerSections: the child identifiers of one explorer, fetched child by
// child when indexed or reached by iteration.

#include <nanobind/nanobind.h>

#include "bindings.h"
#include "explorer_types.h"
#include "slot_support.h"

namespace explorer {

using namespace nb::literals;

namespace {

// The client and identifier path of the parent, read directly from an
// explorer and as attributes from anything else given as parent.
struct Parent {
    // Both fields own their references, so they outlive anything the fetch does to the parent.
    nb::object client;
    nb::object id_list;
};

// A subclass of Explorer also takes the direct path, so overriding _client or _id_list in Python
// has no effect here. Another kind of parent must offer both attributes, or its AttributeError
// passes on.
Parent parent_of(nb::handle parent) {
    if (nb::isinstance<Explorer>(parent)) {
        Explorer &explorer = initialized<Explorer>(parent);
        return {nb::steal(new_ref_or_none(explorer.client)),
                nb::steal(new_ref_or_none(explorer.id_list))};
    }
    return {parent.attr("_client"), parent.attr("_id_list")};
}

// Held for the length of the call: reading the identifiers may run any code.
nb::object ids_or_none(const ExplorerSections &list) {
    return nb::steal(new_ref_or_none(list.ids));
}

// Fetches the child at `index` (an integer object; negative counts from the end).
nb::object fetch_child(ExplorerSections &list, nb::handle index) {
    // The stored ids resolve the index themselves, so negative positions and IndexError behave as
    // they do for that object. The temporary reference lasts until the end of this statement,
    // covering the whole lookup.
    nb::object child_id = nb::steal(PyObject_GetItem(ids_or_none(list).ptr(), index.ptr()));
    if (!child_id.is_valid())
        throw nb::python_error();
    Parent of = parent_of(nb::steal(new_ref_or_none(list.parent)));
    // A new id_list each time: the parent's own list stays as it is.
    nb::list tail;
    tail.append(child_id);
    // The child's path is the parent's plus one id: [] + ["t1"] gives ["t1"], and ["t1"] + ["s2"]
    // gives ["t1", "s2"]. The parent's path must accept a list on the right of +; a tuple raises
    // TypeError here, before the server is called.
    nb::object child_id_list = nb::steal(PyNumber_Add(of.id_list.ptr(), tail.ptr()));
    if (!child_id_list.is_valid())
        throw nb::python_error();
    // The path now holds at least one id, so this leads to get_section and not get_runfold.
    return make_explorer(of.client, child_id_list);
}

// Serves the bracket syntax, which prefers this slot to sections_item and passes negative indices
// unchanged.
PyObject *sections_subscript(PyObject *self, PyObject *index) {
    return run_slot<PyObject *>(nullptr, [&]() -> PyObject * {
        ExplorerSections &list = initialized<ExplorerSections>(self);
        // A slice would put a list of identifiers into the path sent to the server.
        if (!PyIndex_Check(index)) {
            PyErr_Format(PyExc_TypeError, "ExplorerSections indices must be integers, not %.200s",
                         Py_TYPE(index)->tp_name);
            return nullptr;
        }
        return fetch_child(list, index).release().ptr();
    });
}

// Reached through the C sequence protocol. PySequence_GetItem adds the length to a negative index
// first, so -1 over three ids arrives here as 2.
PyObject *sections_item(PyObject *self, Py_ssize_t position) {
    return run_slot<PyObject *>(nullptr, [&] {
        nb::object index = nb::steal(PyLong_FromSsize_t(position));
        if (!index.is_valid())
            throw nb::python_error();
        return fetch_child(initialized<ExplorerSections>(self), index).release().ptr();
    });
}

Py_ssize_t sections_length(PyObject *self) {
    return run_slot<Py_ssize_t>(-1, [&] {
        // A failure needs no throw: PyObject_Size returns -1 with the error set, which is what a
        // length slot must report.
        return PyObject_Size(ids_or_none(initialized<ExplorerSections>(self)).ptr());
    });
}

// Equal to another child list with equal identifiers, or to a plain sequence
// of the same identifiers.
PyObject *sections_richcompare(PyObject *self, PyObject *other, int op) {
    // Ordering is left to the other operand, and Python raises TypeError if that declines too.
    if (op != Py_EQ && op != Py_NE)
        Py_RETURN_NOTIMPLEMENTED;
    return run_slot<PyObject *>(nullptr, [&] {
        nb::object mine = ids_or_none(initialized<ExplorerSections>(self));
        nb::object theirs = nb::borrow(other);
        if (nb::isinstance<ExplorerSections>(other))
            theirs = ids_or_none(initialized<ExplorerSections>(other));
        // The stored objects compare by their own rules for both == and !=, so ids held in a list
        // equal a list of the same ids but not a tuple of them.
        return PyObject_RichCompare(mine.ptr(), theirs.ptr(), op);
    });
}

// The length is taken once, here; each child is fetched when the walk reaches it.
PyObject *sections_iter(PyObject *self) {
    return run_slot<PyObject *>(nullptr, [&] {
        // Ids appended during the walk are not reached. If ids are removed, the walk runs past the
        // end and the IndexError comes out of next().
        Py_ssize_t length = PyObject_Size(ids_or_none(initialized<ExplorerSections>(self)).ptr());
        if (length < 0)
            throw nb::python_error();
        nb::object walk = nb::inst_alloc(nb::type<SectionsIterator>());
        // The fields must be constructed before the instance is marked ready, because the
        // traverse, clear and next slots read them once it is. Borrowing self keeps the child list
        // alive as long as the walk needs it.
        new (nb::inst_ptr<SectionsIterator>(walk))
            SectionsIterator{nb::borrow(self), 0, length};
        nb::inst_mark_ready(walk);
        return walk.release().ptr();
    });
}

PyObject *get_parent(PyObject *self, void *) {
    return run_slot<PyObject *>(nullptr, [&] {
        return new_ref_or_none(initialized<ExplorerSections>(self).parent);
    });
}

// Hands out the stored object itself, so a change made through it alters this list too.
PyObject *get_ids(PyObject *self, void *) {
    return run_slot<PyObject *>(nullptr, [&] {
        return new_ref_or_none(initialized<ExplorerSections>(self).ids);
    });
}

int sections_traverse(PyObject *self, visitproc visit, void *arg) {
    // Instances of heap types own a reference to their type, which the collector must be told of.
    Py_VISIT(Py_TYPE(self));
    // The collector may meet an instance whose fields are not constructed yet; reading them then
    // would be undefined.
    if (!nb::inst_ready(self))
        return 0;
    ExplorerSections &list = *nb::inst_ptr<ExplorerSections>(self);
    Py_VISIT(list.parent.ptr());
    Py_VISIT(list.ids.ptr());
    return 0;
}

// An explorer holds its child lists and each of them holds the explorer; letting go of the parent
// here breaks that cycle.
int sections_clear(PyObject *self) {
    if (!nb::inst_ready(self))
        return 0;
    ExplorerSections &list = *nb::inst_ptr<ExplorerSections>(self);
    clear_field(list.parent);
    clear_field(list.ids);
    return 0;
}

// The null setters make both attributes read-only; the all-null entry ends the table.
PyGetSetDef sections_fields[] = {
    {"_parent", get_parent, nullptr, "The explorer whose child list this is.", nullptr},
    {"_sections", get_ids, nullptr, "The child identifiers, as stored in the parent's data.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no contains slot, so "in" falls back to iteration: it fetches children until one
// matches and compares against explorers, not ids.
PyType_Slot sections_slots[] = {
    {Py_tp_traverse, (void *) sections_traverse},
    {Py_tp_clear, (void *) sections_clear},
    {Py_tp_getset, (void *) sections_fields},
    {Py_sq_length, (void *) sections_length},
    {Py_mp_length, (void *) sections_length},
    {Py_sq_item, (void *) sections_item},
    {Py_mp_subscript, (void *) sections_subscript},
    {Py_tp_iter, (void *) sections_iter},
    {Py_tp_richcompare, (void *) sections_richcompare},
    // Equality follows the identifiers, which may change: no hash.
    {Py_tp_hash, (void *) PyObject_HashNotImplemented},
    {0, nullptr},
};

PyObject *walk_iter(PyObject *self) {
    return nb::handle(self).inc_ref().ptr();
}

// A failed fetch ends the walk, like any iterator whose step raised.
PyObject *walk_next(PyObject *self) {
    if (!nb::inst_ready(self)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not initialized", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    SectionsIterator &walk = *nb::inst_ptr<SectionsIterator>(self);
    // Null with no exception set means exhaustion to Python, so a finished walk keeps ending
    // quietly.
    if (!walk.sections.is_valid())
        return nullptr;
    if (walk.position >= walk.length) {
        clear_field(walk.sections);
        return nullptr;
    }
    nb::object sections = walk.sections;  // kept alive while the client runs
    // The position moves on before the fetch, so a client that calls next() on this same walk gets
    // the following child, not this one again.
    Py_ssize_t position = walk.position++;
    PyObject *child = run_slot<PyObject *>(nullptr, [&] {
        nb::object index = nb::steal(PyLong_FromSsize_t(position));
        if (!index.is_valid())
            throw nb::python_error();
        return fetch_child(initialized<ExplorerSections>(sections), index).release().ptr();
    });
    // With three ids and a failing second fetch, that next() raises, the one after it just ends,
    // and the third child is never requested.
    if (!child) {
        walk.position = walk.length;
        clear_field(walk.sections);
    }
    return child;
}

int walk_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self))
        return 0;
    Py_VISIT(nb::inst_ptr<SectionsIterator>(self)->sections.ptr());
    return 0;
}

int walk_clear(PyObject *self) {
    if (nb::inst_ready(self))
        clear_field(nb::inst_ptr<SectionsIterator>(self)->sections);
    return 0;
}

PyType_Slot walk_slots[] = {
    {Py_tp_traverse, (void *) walk_traverse},
    {Py_tp_clear, (void *) walk_clear},
    {Py_tp_iter, (void *) walk_iter},
    {Py_tp_iternext, (void *) walk_next},
    {0, nullptr},
};

}  // namespace

// Used from C++ without going through __init__, so it has to construct the fields and mark the
// instance ready itself.
nb::object make_sections(nb::handle parent, nb::handle ids) {
    nb::object instance = nb::inst_alloc(nb::type<ExplorerSections>());
    new (nb::inst_ptr<ExplorerSections>(instance))
        ExplorerSections{nb::borrow(parent), nb::borrow(ids)};
    nb::inst_mark_ready(instance);
    return instance;
}

void bind_sections(nb::module_ &m) {
    nb::class_<ExplorerSections> cls(m, "ExplorerSections", nb::type_slots(sections_slots),
                                     nb::is_weak_referenceable(),
                                     "The child list of an explorer; a child is fetched "
                                     "when it is indexed or reached by iteration.");
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<ExplorerSections> self, nb::handle parent, nb::handle sections) {
            // Nanobind has allocated the memory and marks the instance ready once this returns.
            new (self.p) ExplorerSections{nb::borrow(parent), nb::borrow(sections)};
        },
        "parent"_a.none(), "sections"_a.none(),
        nb::sig("def __init__(self, parent: object, sections: object) -> None"), "Stores the parent explorer and its child identifiers.");
    // Registered inside ExplorerSections and without a constructor. sections_iter looks this type
    // up, so it must be bound before a child list is iterated.
    nb::class_<SectionsIterator>(cls, "iterator", nb::type_slots(walk_slots),
                                 nb::is_weak_referenceable(),
                                 "Walks a child list, fetching each child when reached.");
}

}  // namespace explorer
