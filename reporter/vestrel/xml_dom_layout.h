// The pretty-printed layout of a document the host's parser has read: the
// text of the host's pretty-printer (indent "  ", a line feed after every
// line), with the escaping the result files keep on every interpreter
// (xml_escape.h). It stands in for that pretty-printer wherever the native
// layout writer leaves a document to the host.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

namespace vestrel {

namespace nb = nanobind;

// The names the walk of the host's document objects uses.
struct DomNames {
    nb::object nodeType, childNodes, tagName, attributes, items, data, writexml, getvalue;
    nb::object indent_step, line_feed, empty, toprettyxml, indent, kw_indent;
};

// In the module's state (module_state.cpp), filled by bind_dom_layout().
extern DomNames &dom_names_in_state;
inline DomNames &dom_names() { return dom_names_in_state; }
void bind_dom_layout();

// Nesting levels the host's parse and pretty-print need besides one per element.
inline constexpr std::size_t pretty_print_frames_besides_depth = 16;

// The layout of `document`, a parsed document object model. Elements and
// texts are written here; every other node (a comment, a processing
// instruction, a CDATA section, the document type) by its own writexml, so
// that its text and its errors are the host's. A document too deep for the
// host's recursive pretty-printer fails as that printer fails.
nb::object dom_pretty_text(nb::handle document);

}  // namespace vestrel
