// The pieces of the runfold module, each bound by its own translation unit,
// called in this order when the module loads.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// Loads the outside pieces the module relies on (results library, framework
// helpers, PyYAML, json); raises ImportError naming what is missing.
void bind_imports(nb::module_ &m);
// Node classes, constants and the report header.
void bind_nodes(nb::module_ &m);
// Flat node map, JSONDumper, YAMLDumper, the representers, the reference
// paths of both documents and the native writers' private switch.
void bind_documents(nb::module_ &m);
// dump_yaml(): the native YAML writer while its guard finds the reference
// unchanged, else the reference path.
void bind_native_yaml(nb::module_ &m);
// dump_json(), on the same terms.
void bind_native_json(nb::module_ &m);
// Runfold.dump_junit(), the JUnit XML document of a run.
void bind_junit(nb::module_ &m);
// Runfold.record_to() and the Journal it returns.
void bind_journal(nb::module_ &m);
// load_journal(): a run journal read back into a tree.
void bind_load_journal(nb::module_ &m);
// load_json()/load_yaml(): report documents read back into trees; merge().
void bind_load(nb::module_ &m);

}  // namespace runfold
