// What the report's own values become in a document, for the reference path
// and every native writer alike: a node is the map of its written fields, a
// result the map of "value" and its truthy "reason" and "data", a tally its
// counts then "total" and "success_rate", a timestamp its text, an error its
// repr.  Anything else has no replacement, and the JSON encoder's own
// fallback refuses it.
#pragma once

#include "common/py_api.h"
#include "runfold/documents/core/document_refs.h"

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// "value", then "reason" and "data" only when they are truthy.
inline nb::dict result_map(nb::handle result) {
    const DocumentRefs &refs = document_refs();
    nb::dict out;
    out[refs.value] = orvex::get_attribute(result, refs.value);
    nb::object reason = orvex::get_attribute(result, refs.reason);
    if (orvex::truthy(reason))
        out[refs.reason] = reason;
    nb::object data = orvex::get_attribute(result, refs.data);
    if (orvex::truthy(data))
        out[refs.data] = data;
    return out;
}

// The JSON-ready replacement of `obj`, or a null handle when no kind matches.
nb::object json_replacement(nb::handle obj);

// The encoder's own fallback for `obj` (which raises TypeError), reached through
// the class hierarchy after JSONDumper so that a subclass of JSONDumper mixing in
// another encoder keeps its hook.  `self` is the encoder instance.
nb::object encoder_fallback(nb::handle self, nb::handle obj);

// The report header map of `node`: {"version": VERSION, "report": node}.
nb::object report_header_map(nb::handle node);

}  // namespace runfold
