// Builds a live report tree from a parsed report document: the header map
// {"version": "3.3", "report": {...}} with plain maps, lists and scalars as
// json.loads or the YAML loader return them.  The node maps become nodes of the
// model's classes, created as add_task()/add_section() create them; results,
// tallies and (in JSON, which has no timestamps) the start and stop times get
// their own kinds back.  Bad input raises ValueError naming the node's place.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold::load {

namespace nb = nanobind;

enum class DocumentFormat { json, yaml };

// The tree of the parsed document `document`.  The parsed data is taken over:
// its lists and maps become field values of the new nodes.
nb::object tree_of_parsed(nb::handle document, DocumentFormat format);

}  // namespace runfold::load
