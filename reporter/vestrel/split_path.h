// Splitting a slash-separated script path into its final component and its
// directory part.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

struct SplitPath {
    nb::object name;       // after the last "/"; the whole value without one
    nb::object directory;  // before the last "/", trailing "/" removed unless all "/"
};

// `path` is a str, bytes or os.PathLike; TypeError for anything else. The
// parts have the type of the path's file-system form.
SplitPath split_slash_path(nb::handle path);

}  // namespace vestrel
