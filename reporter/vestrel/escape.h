// Escaping of the control characters and unencodable code points that the
// legacy XML files must not carry.
//
// escape(): U+0000..U+0008 and U+001B become "\xNN", lone surrogates become
// "\uNNNN" (what UTF-8 with backslashreplace writes); everything else is kept.
// escape_data(): the same for every text inside nested lists, dicts and tuples.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// A new plain str; TypeError when `text` is not a str.
nb::object escape_text(nb::handle text);

// A value of the same shape with every text escaped; containers are rebuilt
// as plain list/dict/tuple, anything else is returned as it is.
nb::object escape_data(nb::handle data);

// Module members ESCAPE_SEQUENCE, _escape_repl, escape, escape_data.
void bind_escape(nb::module_ &m);

}  // namespace vestrel
