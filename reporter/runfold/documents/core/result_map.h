// The map a result is written as, in both report documents: "value", then
// "reason" and "data" only when they are truthy.
#pragma once

#include "common/py_api.h"
#include "runfold/documents/core/document_refs.h"

namespace runfold {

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

}  // namespace runfold
