/*
 * Turns an element tree into compact bytes and those bytes into indented text, choosing between a
 * native writer and the host's for each step. Each choice asks the guard in the shared layout
 * state first, then tries the native writer, whose null result means the document is left to the
 * host. The tree shortcut has no such second path and hands the null back to its caller.
 * bind_layout() must run before any of this, since it fills the names, keyword tuple and expat
 * table used here.
 */
#include "xml_layout.h"

#include "access.h"
#include "expat_capi.h"
#include "imports.h"
#include "xml_compact.h"
#include "xml_dom_layout.h"
#include "xml_pretty.h"


namespace vestrel {

namespace {

// callable(*positional, **dict(zip(kwnames, keyword)))
nb::object call_kw(nb::handle callable, std::initializer_list<nb::handle> positional,
                   std::initializer_list<nb::handle> keyword, nb::handle kwnames) {
    PyObject *argv[max_call_args];
    // Checked before the first store, because argv has a fixed size.
    if (positional.size() + keyword.size() > max_call_args)
        throw std::length_error("call_kw: too many arguments");
    std::size_t n = 0;
    for (nb::handle h : positional)
        argv[n++] = h.ptr();
    for (nb::handle h : keyword)
        argv[n++] = h.ptr();
    // The count covers positional arguments only; the callee takes the number of keyword values
    // from the length of kwnames. For tostring that is 1 positional and 2 keyword values, so
    // kwnames must hold exactly 2 names.
    return checked(PyObject_Vectorcall(callable.ptr(), argv, positional.size(), kwnames.ptr()));
}

}  // namespace

nb::object reference_compact_bytes(nb::handle element) {
    const Layout &n = layout();
    // The values follow the order of the names in kw_encoding_declaration: encoding, then
    // xml_declaration.
    return call_kw(outside().tostring, {element}, {n.utf8, Py_False},
                   n.kw_encoding_declaration);
}

nb::object reference_pretty_text(nb::handle compact) {
    return dom_pretty_text(call(outside().parseString, {compact}));
}

nb::object compact_bytes(nb::handle element) {
    if (layout().guard.native_allowed()) {
        nb::object bytes = native_compact_bytes(element);
        // Only a null object leads to the host's writer; an exception from the native one passes
        // straight to the caller.
        if (bytes.is_valid())
            return bytes;
    }
    return reference_compact_bytes(element);
}

nb::object pretty_text(nb::handle compact) {
    if (layout().guard.native_allowed()) {
        nb::object text = native_pretty_text(compact);
        if (text.is_valid())
            return text;
    }
    return reference_pretty_text(compact);
}

nb::object pretty_text_of_tree(nb::handle element) {
    if (!layout().guard.native_allowed())
        return {};
    return native_pretty_text_of_tree(element);
}

void bind_layout(nb::module_ &m) {
    Layout &state = layout();
    state.encoding = nb::str("encoding");
    state.xml_declaration = nb::str("xml_declaration");
    state.utf8 = nb::str("utf-8");
    state.kw_encoding_declaration = nb::make_tuple(state.encoding, state.xml_declaration);
    bind_compact();
    bind_dom_layout();
    // With a null table both native pretty writers return null objects.
    expat_table() = expat::load_capi();
    // Private: the layouts the export uses, the reference (host) and the
    // native ones on their own (None where they leave the document to the
    // reference), and the switch between them.
    m.def("_compact_bytes", &compact_bytes, nb::arg("element").none());
    m.def("_pretty_text", &pretty_text, nb::arg("compact").none());
    m.def("_reference_compact_bytes", &reference_compact_bytes, nb::arg("element").none());
    m.def("_reference_pretty_text", &reference_pretty_text, nb::arg("compact").none());
    // Calls the native writer without asking the guard, so it runs even when the export would not
    // use it.
    m.def(
        "_native_compact_bytes",
        [](nb::handle element) -> nb::object {
            nb::object bytes = native_compact_bytes(element);
            return bytes.is_valid() ? bytes : nb::none();
        },
        nb::arg("element").none());
    m.def(
        "_native_pretty_text",
        [](nb::handle compact) -> nb::object {
            nb::object text = native_pretty_text(compact);
            return text.is_valid() ? text : nb::none();
        },
        nb::arg("compact").none());
    // This one does ask the guard, so None can also mean that native writing is not allowed at
    // present.
    m.def(
        "_pretty_text_of_tree",
        [](nb::handle element) -> nb::object {
            nb::object text = pretty_text_of_tree(element);
            return text.is_valid() ? text : nb::none();
        },
        nb::arg("element").none());
    state.native.bind(m, "_set_native_layout",
                       "Switch the export between the native layout writers and the reference "
                       "(the host's writers); "
                       "returns the previous setting.");
    // The layout functions ask only the guard, so the switch has to be handed to it.
    state.guard.watch(state.native);
}

}  // namespace vestrel
