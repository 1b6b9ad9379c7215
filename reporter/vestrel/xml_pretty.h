// The pretty-printed layout of a compact document, written natively in one
// pass over expat's events: the text the host's document-object-model parser
// and pretty-printer (indent "  ", line feeds) give for it, with the escaping
// the result files keep on every interpreter (xml_escape.h).
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// The layout of the `compact` bytes, or a null object when they do not
// parse strictly or hold anything beyond elements, attributes and character
// data (namespace declarations or prefixed names, comments, processing
// instructions, CDATA sections, a document type or XML declaration), when
// they are too deep for the host's pretty-printer, or when the interpreter's
// expat table could not be used. Those documents are left to the host's
// parser and dom_pretty_text(), so that the host's text for the markup and
// its exceptions stand.
nb::object native_pretty_text(nb::handle compact);

// The same layout for the compact bytes of the element tree `element`, made
// from the tree without its bytes; a null object wherever the two steps
// through the bytes might give anything else (the compact writer or the parser
// leaving the tree to the host, or text that would not read back as it is).
nb::object native_pretty_text_of_tree(nb::handle element);

}  // namespace vestrel
