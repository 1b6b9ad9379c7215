// Serialising legacy documents: the compact and the pretty-printed layout.
#pragma once

#include "common/native_guard.h"

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// The layouts' own texts, and whether the export writes its layouts natively:
// the host's writers stay in use for everything the native ones leave to them.
struct Layout {
    nb::object encoding, xml_declaration, utf8;
    nb::object kw_encoding_declaration;
    orvex::NativeSwitch native;
    orvex::NativeGuard<> guard;
};

// In the module's state (module_state.cpp), filled by bind_layout().
extern Layout &layout_in_state;
inline Layout &layout() { return layout_in_state; }

// The element serialised as UTF-8 bytes, without an XML declaration and with
// no whitespace added between elements. Written natively, with the host's
// serialiser taking over for trees the native writer leaves to it.
nb::object compact_bytes(nb::handle element);

// The compact bytes parsed strictly and written back indented by two spaces,
// one element per line, after a declaration line naming no encoding, escaped
// alike on every interpreter (xml_escape.h). Written natively, with the
// host's parser taking over for documents the native writer leaves to it (a
// failed parse among them, so that the exception is the host's).
nb::object pretty_text(nb::handle compact);

// pretty_text(compact_bytes(element)), made natively from the tree itself
// where it can be, or a null object: then the two steps give it.
nb::object pretty_text_of_tree(nb::handle element);

// The reference path of the same two steps: the host's element-tree
// serialiser alone, and the host's document-object-model parser with
// dom_pretty_text().
nb::object reference_compact_bytes(nb::handle element);
nb::object reference_pretty_text(nb::handle compact);

// Private module members: both layouts, native and reference, and the switch.
void bind_layout(nb::module_ &m);

}  // namespace vestrel
