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
// The report documents: what every kind shares (the flat node map, the
// native writers' private switch), then each kind of the table in
// documents/documents.cpp, with its writer, reference path and guard.
void bind_documents(nb::module_ &m);
// load_journal(): a run journal read back into a tree.
void bind_load_journal(nb::module_ &m);
// load_json()/load_yaml(): report documents read back into trees; merge().
void bind_load(nb::module_ &m);
// write_file_atomically(): the package's one file writer.
void bind_file_writing(nb::module_ &m);

}  // namespace runfold
