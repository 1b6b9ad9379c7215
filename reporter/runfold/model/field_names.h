// Field and method names used on the hot path, interned once when the module
// loads so that dictionary lookups hit the string-identity fast path.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

struct FieldNames {
    // Fields every node has from construction on.
    nb::object type, id, seq_num, parent_field, name, starttime, stoptime, runtime, details, extra;
    // Fields of the derived node classes.
    nb::object result, health_result, summary, pluginsummary, health_summary, totaltasks,
        tasks, sections, logfile, logs;
    // Descriptive fields the JUnit document reads.
    nb::object description, host;
    // Computed fields.
    nb::object fullid, idlist, testscripts;
    // Option names with a meaning of their own (`parent` is stored as `_parent`).
    nb::object parent_option, num_tasks;
    // Entries of the logs map and of health entries.
    nb::object file, begin, size, health;
    // Class attribute, methods and outside attributes called by name.
    nb::object arg_order, roll_up, update, update_extra, total_seconds, from_str, clone,
        items, lower, weight, append, list_extend;
    // ".", joining the parts of a fullid.
    nb::object dot;
    // The nine tally names, in order, as a tuple of the interned strings.
    nb::tuple tally_keys;
    // ("list_extend",): keyword names for the vectorcall of the deep merge.
    nb::tuple list_extend_kwnames;
};

// Filled by intern_field_names() before any node class is bound; lives as long
// as the process.
extern FieldNames &names_in_state;
inline FieldNames &names() { return names_in_state; }
void intern_field_names();

}  // namespace runfold
