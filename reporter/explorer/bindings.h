#pragma once

#include <nanobind/nanobind.h>

namespace explorer {

namespace nb = nanobind;

void bind_explorer(nb::module_ &m);
void bind_sections(nb::module_ &m);
// repr() of both classes, then the documentation of docstrings.h.
void bind_reprs(nb::module_ &m);
void bind_docs(nb::module_ &m);

}  // namespace explorer
