// YAMLDumper: the safe YAML dumper with its own representer table for the
// report's value kinds, block sequences indented under their keys and no
// aliases; and the reference YAML report document.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// Creates the YAMLDumper class (a subclass of yaml.SafeDumper) with the class
// text `doc`, without representers.
nb::object make_yaml_dumper(const char *doc);

// Registers the report's representers on YAMLDumper, in their fixed order; the
// module's representer functions and the node classes must exist.
void register_yaml_representers(nb::module_ &m);

// The YAML report document of `node`: its report header dumped by YAMLDumper in
// block style.
nb::object reference_dump_yaml(nb::handle node);

}  // namespace runfold
