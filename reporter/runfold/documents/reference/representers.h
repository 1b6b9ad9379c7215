// YAML representers of the report's value kinds, each called by the dumper as
// representer(dumper, data) and returning the dumper's node for the value.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// Text; a text with line breaks becomes a literal block without trailing
// whitespace on its lines.
nb::object str_representer(nb::handle dumper, nb::handle data);
// A float rounded to FLOAT_PRECISION decimals, written in its shortest form.
nb::object float_representer(nb::handle dumper, nb::handle data);
// A class, as its representation text.
nb::object type_representer(nb::handle dumper, nb::handle data);
// Any value of a type without its own entry: a map of its repr and its type.
nb::object unknown_representer(nb::handle dumper, nb::handle data);
// A tally: its counts in their order, then total and success_rate.
nb::object ResultCounter_representer(nb::handle dumper, nb::handle data);
// A result: value, and reason and data when they are truthy (keys sorted).
nb::object TestResult_representer(nb::handle dumper, nb::handle data);
// An attribute map, as a plain map.
nb::object AttrDict_representer(nb::handle dumper, nb::handle data);
// A report node: its written fields in the order of its class.
nb::object node_to_yaml(nb::handle cls, nb::handle dumper, nb::handle data);

}  // namespace runfold
