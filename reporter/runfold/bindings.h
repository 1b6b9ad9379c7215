// The pieces of the runfold module, each bound by its own translation unit.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// Loads the outside pieces the module relies on (results library, framework
// helpers, PyYAML, json); raises ImportError naming what is missing.
void bind_imports(nb::module_ &m);
// Node classes, constants and the report header.
void bind_nodes(nb::module_ &m);
// Flat node map, JSONDumper, YAMLDumper and the representers.
void bind_documents(nb::module_ &m);
// Native JSON and YAML writers behind dump_json() and dump_yaml().
void bind_native_writers(nb::module_ &m);

}  // namespace runfold
