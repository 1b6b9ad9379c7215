// Operations every report node shares: construction, timing, option handling,
// identity paths and the dispatch to methods a Python subclass may override.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// The bound C++ methods and properties as they sit in the class dictionaries.
// A node whose class still resolves a name to one of these runs the C++ body
// directly; anything else (a Python override) is called through Python.
// The references are held so that a replaced class attribute cannot be
// mistaken for the original by a reused address.
struct OwnMethods {
    nb::object base_roll_up, task_roll_up, plugin_roll_up, runfold_roll_up;
    nb::object update, update_extra;
    nb::object fullid, idlist;
};

extern OwnMethods &own_methods_in_state;
inline OwnMethods &own_methods() { return own_methods_in_state; }
// Takes them from the class dictionaries, once every class is bound and
// documented (the documented forms replace the bound ones).
void capture_own_methods();

// A new empty result tally.
nb::object new_tally();

// Construction.  `init_base` sets the fields every node has; `init_from_options`
// reads id, seq_num, parent and type from named options and refuses any other
// (`caller` names the refusing call in the TypeError).
void init_base(nb::handle self, nb::handle id, nb::handle seq_num, nb::handle parent,
               nb::handle type);
void init_from_options(nb::handle self, nb::handle options, nb::handle parent,
                       const char *caller);
void init_runfold_fields(nb::handle self);
void init_task_fields(nb::handle self);
void init_plugin_fields(nb::handle self);
void init_section_fields(nb::handle self);

// Creates a child of `kind` below `parent` from named options (a `parent`
// option is refused) and appends it to `parent`'s field `sequence_name`.
nb::object add_child(PyTypeObject *kind, void (*init_fields)(nb::handle), nb::handle parent,
                     nb::handle options, nb::handle sequence_name, const char *caller);

// Base operations; `options` and `data` are maps.
void base_start(nb::handle self, nb::handle options);
void base_stop(nb::handle self, nb::handle options);
void base_update(nb::handle self, nb::handle data);
void base_update_extra(nb::handle self, nb::handle data, nb::handle list_extend);
void base_add_detail(nb::handle self, nb::handle detail);
nb::object node_fullid(nb::handle self);
nb::object node_idlist(nb::handle self);

// The end of Runfold.stop: `totaltasks` <- num_tasks and, when tasks were
// expected, the share of them that ran as the weight of `summary`.
void record_task_share(nb::handle self, nb::handle num_tasks);

// Calls the node's own update / update_extra / roll_up, honouring overrides.
void call_update(nb::handle node, nb::handle data);
void call_update_extra(nb::handle node, nb::handle data);
void call_roll_up(nb::handle node);

// Removes `name` from the options map and returns its value, or a null object.
nb::object take_option(nb::handle options, nb::handle name);

// Raises TypeError unless `self` is a report node (unbound calls with a stranger).
void require_node(nb::handle self);

}  // namespace runfold
