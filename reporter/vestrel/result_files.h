// Where the result files go.  Each is written with the package's one file
// writer (common/atomic_file.h): whole beside its final name, then renamed
// over it, so a failure never costs the files already there and a link placed
// in the folder is never written through.
#pragma once

#include "common/atomic_file.h"

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

using orvex::PendingFile;

// The final path of a result file: the folder's path (text, bytes or any
// path-like object) followed by `suffix` ("/ResultsDetails.xml"), by plain
// concatenation, as str or bytes like the folder's own path.
nb::object result_path(nb::handle folder, const char *suffix);

}  // namespace vestrel
