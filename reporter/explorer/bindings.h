#pragma once

#include <nanobind/nanobind.h>

namespace explorer {

namespace nb = nanobind;

void bind_explorer(nb::module_ &m);
void bind_sections(nb::module_ &m);

}  // namespace explorer
