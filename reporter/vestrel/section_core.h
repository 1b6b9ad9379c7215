// The mapping steps every section-like handler shares: times, cross-reference,
// log location, result, details, extra, and the identifiers and names of the
// legacy children.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// When the runtime of a legacy object is computed from its two times.
enum class BothTimes {
    truthy,    // job, job execution and script records
    not_null,  // section-like records
};

// Loads the datetime C interface used by copy_times().
void bind_datetime();

// Copies starttime and stoptime from `node` to `legacy`, reads them back and,
// when both count as set, stores their difference in whole seconds (the
// microseconds are cut off before subtracting) as `legacy.runtime`.
void copy_times(nb::handle legacy, nb::handle node, BothTimes rule);

// xref.file / xref.line of `target` from the node's `xref` map ("" and -1).
void copy_xref(nb::handle target, nb::handle node);

// logfile.filepath and logfile.attrs["begin"/"size"] of `target` from the
// node's `logs` map ("", -1, -1).
void copy_logs(nb::handle target, nb::handle node);

// result.value = str(node.result) when the node has a result that is not None.
void copy_result(nb::handle legacy, nb::handle node);

// One legacy.runinfo.set_args(diag=escape(item)) per item of node.details.
void copy_details(nb::handle legacy, nb::handle node);

// legacy.extra.update(escape_data(node.extra))
void merge_extra(nb::handle legacy, nb::handle node);

// The node's description when it is present and truthy, else a null object.
nb::object description_set(nb::handle node);

// The legacy identifier of a node: its `id`, or "<id> <name>" when its type
// ends with "Processor".
nb::object child_identifier(nb::handle node);

// The text form of a value (a step name starts out as the node id, which
// need not be text), escaped.
nb::object escaped_text_form(nb::handle name);

// For each child of node.sections: legacy.add_teststep(id=..., name=...)
// and then self._handle_step(new step, child), depth first.
void add_steps(nb::handle self, nb::handle legacy, nb::handle node);

}  // namespace vestrel
