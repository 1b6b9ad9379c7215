// The export writer: `Vestrel(logsdir, runfold)` and `generate_xml`.
//
// All its state lives in the instance dictionary (`kelvar`, `logsdir`,
// `_runfold`), so Python subclasses see and replace it like any attribute.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

struct Vestrel {};

// The Vestrel class with its constructor, generate_xml and the handlers.
void bind_writer(nb::module_ &m);

}  // namespace vestrel
