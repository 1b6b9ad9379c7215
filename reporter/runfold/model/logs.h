// Log-file bookkeeping: a plugin or section writing into a log file shared with
// others records where its part begins and how many bytes it wrote.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// The text after the last "/" of a path (any path-like value is accepted).
nb::object base_name(nb::handle path);
// The current size in bytes of the file at `path`; OSError when it cannot be read.
nb::object file_size(nb::handle path);

// logs["begin"] <- where the log file ends now, logs["file"] <- its base name.
void record_log_begin(nb::handle self, nb::handle dict, nb::handle logfile);
// logs["size"] <- how much the log file grew since logs["begin"] was recorded.
void record_log_size(nb::handle self, nb::handle dict, nb::handle logfile);

}  // namespace runfold
