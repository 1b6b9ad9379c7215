// load_json()'s own parser: the text read straight into the tree, each node's
// fields set as they are parsed and each node's map dropped once its node is
// made, so that a large document never has the host parser's whole tree of maps
// alive beside the report tree it becomes.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold::load {

namespace nb = nanobind;

// The tree of the JSON report document `text` (str or bytes), the very tree
// json.loads() and tree_of_parsed() make of it, or a null object where the parser
// leaves the text to them: a text they refuse (so that the refusal is theirs,
// word for word), bytes in another encoding than UTF-8, or a shape the writers
// never write (a key given twice in a node, a node's children before its type
// and id, deep nesting).
nb::object read_json_tree(nb::handle text);

}  // namespace runfold::load
