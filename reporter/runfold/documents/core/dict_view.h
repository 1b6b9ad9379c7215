// The flat map of one node: its present ordered fields, child lists as lists of
// identifiers, then seq_num and the log file.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

nb::dict to_dict(nb::handle node);

}  // namespace runfold
