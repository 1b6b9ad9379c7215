// JSONDumper: the standard JSON encoder with a fallback hook for the report's own
// values (nodes, results, tallies, timestamps, errors), and the reference JSON
// report document.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// JSONDumper.default: the value's replacement (core/document_values.h) when it
// is truthy, else the encoder's own fallback (which raises TypeError).
nb::object json_default(nb::handle self, nb::handle obj);

// Creates the JSONDumper class (a subclass of json.JSONEncoder) with the class text `doc`.
nb::object make_json_dumper(const char *doc);

// The JSON report document of `node`: its report header encoded by JSONDumper.
nb::object reference_dump_json(nb::handle node);

}  // namespace runfold
