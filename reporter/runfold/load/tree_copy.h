// An independent copy of a report subtree, the per-node half of merge(): new
// nodes of the same classes holding the same fields (absent ones stay absent),
// with field values copied deeply so that no change to the copy reaches the
// original.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold::load {

namespace nb = nanobind;

// The copy of `node` below `parent` (None for a root); its children are copied
// too unless `with_children` is false, which leaves its child lists empty.
nb::object copy_tree(nb::handle node, nb::handle parent, bool with_children);

}  // namespace runfold::load
