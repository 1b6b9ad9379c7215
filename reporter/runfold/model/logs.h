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

void plugin_start(nb::handle self, nb::handle options);
void plugin_stop(nb::handle self, nb::handle options);
void section_start(nb::handle self, nb::handle options);
void section_stop(nb::handle self, nb::handle options);
// Task.stop: the base stop, then the task's logfile is reduced to its base name.
void task_stop(nb::handle self, nb::handle options);

}  // namespace runfold
