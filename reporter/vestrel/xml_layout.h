// Serialising legacy documents and writing the result files.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// The element serialised as UTF-8 bytes, without an XML declaration and with
// no whitespace added between elements.
nb::object compact_bytes(nb::handle element);

// The compact bytes parsed strictly and written back indented by two spaces,
// one element per line, after a declaration line naming no encoding.
nb::object pretty_text(nb::handle compact);

// Writes `data` to a new or truncated file: text mode "w" in UTF-8 for a
// str, byte mode "wb" for bytes. The file is closed on every way out.
void write_file(nb::handle path, nb::handle data);

}  // namespace vestrel
