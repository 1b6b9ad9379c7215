// JSONDumper: the standard JSON encoder with a fallback hook for the report's own
// values (nodes, results, tallies, timestamps, errors), and the reference JSON
// report document.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// The JSON-ready replacement of `obj`, or a null handle when no kind matches.
nb::object json_replacement(nb::handle obj);

// JSONDumper.default: the replacement when it is truthy, else the encoder's own
// fallback (which raises TypeError).
nb::object json_default(nb::handle self, nb::handle obj);

// The encoder's own fallback for `obj` (which raises TypeError), reached through
// the class hierarchy after JSONDumper so that a subclass of JSONDumper mixing in
// another encoder keeps its hook.  `self` is the encoder instance.
nb::object encoder_fallback(nb::handle self, nb::handle obj);

// Creates the JSONDumper class (a subclass of json.JSONEncoder).
nb::object make_json_dumper();

// The JSON report document of `node`: its report header encoded by JSONDumper.
nb::object reference_dump_json(nb::handle node);

// The report header map of `node`: {"version": VERSION, "report": node}.
nb::object report_header_map(nb::handle node);

}  // namespace runfold
