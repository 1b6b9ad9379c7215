// The compact form of an element tree, written natively: the bytes the
// host's element-tree serialiser gives for encoding "utf-8" without an XML
// declaration, for trees of plain elements with plain text values.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// The host's native Element type and its own descriptors of the fields the
// walk reads, called directly: the type cannot be altered, so these are what
// attribute lookup would find, without the lookup.  `type` is null when the
// host serialises through its pure-Python element class (or its descriptors
// are not in the form expected).
struct CompactElement {
    PyTypeObject *type = nullptr;
    nb::object tag, text, tail, items;
};

// In the module's state (module_state.cpp), filled by bind_compact().
extern CompactElement &compact_element_in_state;
inline CompactElement &compact_element() { return compact_element_in_state; }

// Checks, once at load, that the bound Element type is the host's native
// one, whose fields can be read without running Python code.
void bind_compact();

// The compact bytes of `element`, or a null object when the tree holds
// anything beyond plain elements with str tags, texts and attribute values
// (comments, processing instructions, namespaced names, other value types,
// Element subclasses) or is too deep for the host's serialiser: those are
// left to the host, so that its exact bytes or exception stand. A tree
// deeper than the recursion limit, or holding itself, raises RecursionError.
nb::object native_compact_bytes(nb::handle element);

// One element of a tree the compact writer writes itself, read as it reads
// it: for a walk that takes the tree's parts without its bytes.
struct PlainElement {
    nb::object tag;    // a plain name
    nb::object items;  // [(name, value), ...]: plain names, str values
    nb::object text;   // a non-empty str, or null
    Py_ssize_t child_count = 0;
};

// False when the compact writer would leave `element` to the host.
bool read_plain_element(nb::handle element, PlainElement &parts);

// The element's tail: a non-empty str, or null; false when the compact writer
// would leave it to the host.
bool read_plain_tail(nb::handle element, nb::object &tail);

}  // namespace vestrel
