// Builds a live report tree from a parsed report document: the header map
// {"version": "3.3", "report": {...}} with plain maps, lists and scalars as
// json.loads or the YAML loader return them.  The node maps become nodes of the
// model's classes, created as add_task()/add_section() create them; results,
// tallies and (in JSON, which has no timestamps) the start and stop times get
// their own kinds back.  Bad input raises ValueError naming the node's place.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <vector>

namespace runfold::load {

namespace nb = nanobind;

enum class DocumentFormat { json, yaml };

// Names a node in an error, from the indexes of its child list entries on the
// way down from the report node (empty for the report node itself); a null
// object leaves the document's own place.
using PlaceNamer = std::function<nb::object(const std::vector<Py_ssize_t> &child_indexes)>;

// The tree of the parsed document `document`.  The parsed data is taken over:
// its lists and maps become field values of the new nodes.  A reader whose
// document was made from another source names the places through `namer`.
nb::object tree_of_parsed(nb::handle document, DocumentFormat format, const PlaceNamer *namer = nullptr);

}  // namespace runfold::load
