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
// Flat node map, JSONDumper, YAMLDumper, the representers and the reference
// dump_json()/dump_yaml().
void bind_documents(nb::module_ &m);
// Native YAML writer; routes dump_yaml() to it while it is known identical.
void bind_native_yaml(nb::module_ &m);
// Native JSON writer; routes dump_json() to it while it is known identical.
void bind_native_json(nb::module_ &m);
// Runfold.dump_junit(), the JUnit XML document of a run.
void bind_junit(nb::module_ &m);
// load_json()/load_yaml(): report documents read back into trees; merge().
void bind_load(nb::module_ &m);
// Docstrings and signatures: those the document writers' guards see are
// attached by bind_documents(), the rest last, with repr and `with` support.
void bind_document_docs(nb::module_ &m);
void bind_docs(nb::module_ &m);
void bind_node_protocols(nb::module_ &m);

}  // namespace runfold
