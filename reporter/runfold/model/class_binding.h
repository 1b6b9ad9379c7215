// What the per-class binding files share: the wrappers that check `self` before
// a node operation runs, the constructor of the derived classes, and the
// lookups that record a class's bound members and field order.
#pragma once

#include "runfold/model/field_names.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/model/tree_events.h"

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <new>

namespace runfold::binding {

// Methods taking named options receive them as a fresh dict they may change.
template <void (*Operation)(nb::handle, nb::handle)>
void with_options(nb::handle self, nb::kwargs options) {
    require_node(self);
    Operation(self, options);
}

// start() and stop(): those who follow the tree hear of it once the
// operation has returned.
template <void (*Operation)(nb::handle, nb::handle)>
void starting(nb::handle self, nb::kwargs options) {
    require_node(self);
    Operation(self, options);
    tell_changed(self, NodeEvent::started);
}

template <void (*Operation)(nb::handle, nb::handle)>
void stopping(nb::handle self, nb::kwargs options) {
    require_node(self);
    Operation(self, options);
    tell_changed(self, NodeEvent::stopped);
}

template <void (*Operation)(nb::handle)>
void on_node(nb::handle self) {
    require_node(self);
    Operation(self);
}

template <typename Node, void (*InitFields)(nb::handle)>
void init_subclass(nb::pointer_and_handle<Node> self, nb::kwargs options) {
    new (self.p) Node();
    init_from_options(self.h, options, nb::handle(), _PyType_Name(Py_TYPE(self.h.ptr())));
    InitFields(self.h);
}

template <PyTypeObject *NodeTypes::*Kind, void (*InitFields)(nb::handle)>
nb::object add_child_to(nb::handle self, nb::kwargs options, nb::handle sequence,
                        const char *caller) {
    require_node(self);
    return add_child(node_types().*Kind, InitFields, self, options, sequence, caller);
}

// Section.add_section, Task.add_section and Plugin.add_section alike.
inline nb::object add_section(nb::handle self, nb::kwargs options) {
    return add_child_to<&NodeTypes::section, init_section_fields>(self, options, names().sections,
                                                                   "add_section");
}

// The member `name` as the class dictionary holds it (a new reference).
nb::object class_member(nb::handle cls, const char *name);

// A list of the interned field names, as `_ARG_ORDER` holds them.
nb::list name_list(std::initializer_list<const char *> fields);

}  // namespace runfold::binding
