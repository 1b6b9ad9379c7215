// The four roll-ups: base (sections), plugin, task and run.

#include "runfold/model/rollup.h"

#include "runfold/model/field_names.h"
#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"

namespace runfold {

namespace {

// A result is counted under its text form in lower case.
nb::object tally_key(nb::handle result) {
    nb::object text = nb::steal(PyObject_Str(result.ptr()));
    if (!text.is_valid())
        throw nb::python_error();
    // Saves a Python call for the common case: "passed" is returned as it is, while "Passed" goes
    // on to lower(). The byte scan is valid only for ASCII text, so other text always takes the
    // slow path.
    if (PyUnicode_IS_ASCII(text.ptr())) {
        const char *chars = (const char *) PyUnicode_DATA(text.ptr());
        Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
        bool has_upper = false;
        for (Py_ssize_t i = 0; i < length && !has_upper; ++i)
            has_upper = chars[i] >= 'A' && chars[i] <= 'Z';
        if (!has_upper)
            return text;
    }
    return call_method(text, names().lower, {});
}

void add_count(nb::handle tally, nb::handle key, nb::handle count) {
    // Reads the old count, adds and writes the sum back: a key at 3 with a count of 2 ends at 5.
    // The addition goes through Python numbers, so it does not overflow.
    set_item(tally, key, add(get_item(tally, key), count));
}

void count_result(nb::handle tally, nb::handle result) {
    add_count(tally, tally_key(result), nb::int_(1));
}

// Combines `value` into the field `name` of `target`: an empty (None) field
// takes `value` itself or a clone of it, otherwise the two are combined in place.
void combine_into(nb::handle target, nb::handle name, nb::handle value, bool clone_when_empty) {
    nb::object current = field_required(target, name);
    nb::object combined;
    if (current.is_none()) {
        // Without the clone, parent and child would share one result object, and the next in-place
        // addition to the parent could change the child as well.
        combined = clone_when_empty ? call_method(value, names().clone, {}) : nb::borrow(value);
    } else {
        // In-place addition may return a new object instead of changing the old one, so the
        // outcome is stored back into the field below in either case.
        combined = nb::steal(PyNumber_InPlaceAdd(current.ptr(), value.ptr()));
        if (!combined.is_valid())
            throw nb::python_error();
    }
    set_field(target, name, combined);
}

// Adds each (key, count) pair that `source.items()` yields into `target`.
void add_pairs(nb::handle target, nb::handle source) {
    for_each_item_pair(source, names().items,
                       "a result tally's items() must yield (key, count) pairs",
                       [&](nb::handle key, nb::handle count) { add_count(target, key, count); });
}

// Adds the nine health counts of `source` into `target`.
void add_health_counts(nb::handle target, nb::handle source) {
    for (nb::handle key : names().tally_keys)
        add_count(target, key, get_item(source, key));
}

// Copies the nine health counts of `source` over those of `target`.
void copy_health_counts(nb::handle target, nb::handle source) {
    // Overwrites where add_health_counts adds, so repeating the copy with the same source changes
    // nothing.
    for (nb::handle key : names().tally_keys)
        set_item(target, key, get_item(source, key));
}

// Each health entry turns into a result combined into the node's health, and
// the node's running health result is pushed into the parent once per entry.
void roll_up_health_entries(nb::handle self, nb::handle dict, nb::handle parent,
                            nb::handle entries) {
    FieldNames &n = names();
    nb::object iterator = nb::steal(PyObject_GetIter(entries.ptr()));
    if (!iterator.is_valid())
        throw nb::python_error();
    while (nb::object entry = nb::steal(PyIter_Next(iterator.ptr()))) {
        // The text serves as the key for counting, while the TestResult made from it is what can
        // be combined with other results.
        nb::object text = get_item(entry, n.result);
        nb::object result = call_method(outside().TestResult, n.from_str, {text});
        combine_into(self, n.health_result, result, false);
        count_result(dict_require(dict, n.health_summary, self), text);
        // Read from the dict again because the line that combined this entry may have replaced the
        // object. With entries A then B, the parent is given A first and then A combined with B.
        combine_into(parent, n.health_result, dict_require(dict, n.health_result, self), true);
        count_result(field_required(parent, n.health_summary), text);
    }
    // PyIter_Next returns null both at the end and on failure; only the pending error tells them
    // apart.
    if (PyErr_Occurred())
        throw nb::python_error();
}

}  // namespace

// Climbs the tree one level per call. Nothing is pushed when the node has no parent, has no result
// yet, or sits under a parent without a result field; these checks come before the health part, so
// health is not pushed then either.
void base_roll_up(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    nb::object parent = dict_require(d, n.parent_field, self);
    if (parent.is_none())
        return;
    nb::object result = dict_get(d, n.result);
    if (!result.is_valid() || result.is_none())
        return;
    if (!field_or_absent(parent, n.result).is_valid())
        return;

    combine_into(parent, n.result, result, true);

    nb::object extra = dict_require(d, n.extra, self);
    // Gives -1 when the lookup itself raised, so the error must be ruled out before the value is
    // used as a yes or no.
    int has_health = PySequence_Contains(extra.ptr(), n.health.ptr());
    if (has_health < 0)
        throw nb::python_error();
    if (has_health) {
        roll_up_health_entries(self, d, parent, get_item(extra, n.health));
    } else {
        nb::object health = dict_require(d, n.health_result, self);
        // A node with no health data at all is marked Passed for itself only; the parent's health
        // result is left as it was.
        if (health.is_none())
            dict_set(d, n.health_result, outside().Passed);
        else
            combine_into(parent, n.health_result, health, true);
        copy_health_counts(field_required(parent, n.health_summary),
                           dict_require(d, n.health_summary, self));
    }
    // Comes last so that the parent rolls up with the new values in place. For a section inside a
    // section inside a plugin, the inner result reaches the outer section, then the plugin, where
    // plugin_roll_up recounts and climbs no further.
    call_roll_up(parent);
}

void plugin_roll_up(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    nb::object sections = dict_require(d, n.sections, self);
    // A plugin without sections keeps the summary it has, be it None or the tally plugin_start
    // made; task_roll_up relies on None to count the plugin's own result instead.
    if (!truthy(sections))
        return;
    nb::object summary = new_tally();
    dict_set(d, n.summary, summary);
    for (nb::handle child : sections) {
        nb::object result = field_required(child, n.result);
        // A section still without a result is left out of the count. Since the tally starts
        // afresh, repeated roll-ups do not count a section twice.
        if (!result.is_none())
            count_result(summary, result);
    }
}

// Tasks and the run recount from scratch: summary, pluginsummary and
// health_summary are replaced by new empty tallies, in this order.
struct Tallies {
    nb::object summary, pluginsummary, health_summary;
};

Tallies fresh_tallies(nb::handle node_dict) {
    FieldNames &n = names();
    // The node's dict and the returned struct hold the same three objects, so counts added through
    // the struct appear in the node at once.
    Tallies t{new_tally(), new_tally(), new_tally()};
    dict_set(node_dict, n.summary, t.summary);
    dict_set(node_dict, n.pluginsummary, t.pluginsummary);
    dict_set(node_dict, n.health_summary, t.health_summary);
    return t;
}

void task_roll_up(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    auto [summary, pluginsummary, health_summary] = fresh_tallies(d);
    for (nb::handle child : dict_require(d, n.sections, self)) {
        if (is_plugin(child)) {
            nb::object child_summary = field_required(child, n.summary);
            // A plugin with a summary of 2 passed and 1 failed adds 3 counts; one whose summary is
            // None adds a single count under its own result.
            if (!child_summary.is_none())
                add_pairs(pluginsummary, child_summary);
            else
                count_result(pluginsummary, field_required(child, n.result));
            // Plugins share the `sections` list with sections but enter neither the task's
            // `summary` nor its health fields.
            continue;
        }
        nb::object result = field_required(child, n.result);
        if (!result.is_none())
            count_result(summary, result);
        nb::object health = field_required(child, n.health_result);
        if (!health.is_none()) {
            combine_into(self, n.health_result, health, false);
            add_health_counts(health_summary, field_required(child, n.health_summary));
        }
    }
}

void runfold_roll_up(nb::handle self) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    auto [summary, pluginsummary, health_summary] = fresh_tallies(d);
    // `tasks` holds run-level plugins as well as tasks, since add_run_plugin stores its nodes
    // there too.
    for (nb::handle child : dict_require(d, n.tasks, self)) {
        nb::object child_summary = field_required(child, n.summary);
        if (child_summary.is_none()) {
            // Looked up in the form that tolerates a missing field, so that a node without an id
            // still gets this message, with None in place of the id.
            nb::object id = field_or_absent(child, n.id);
            PyErr_Format(PyExc_AttributeError,
                         "%s %R has no summary to count into the run "
                         "(a run-level plugin gets one when it is started)",
                         Py_TYPE(child.ptr())->tp_name, id.is_valid() ? id.ptr() : Py_None);
            throw nb::python_error();
        }
        // Whole tallies are added, not one count per child: a task with 4 passed and 1 failed
        // sections raises the run's summary by 5.
        add_pairs(is_plugin(child) ? pluginsummary : summary, child_summary);
        nb::object health = field_required(child, n.health_result);
        if (!health.is_none()) {
            combine_into(self, n.health_result, health, false);
            add_health_counts(health_summary, field_required(child, n.health_summary));
        }
    }
}

}  // namespace runfold
