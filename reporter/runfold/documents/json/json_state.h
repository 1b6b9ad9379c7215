// What the JSON writer and its guard keep in the module's state
// (module_state.cpp): the snapshot the guard compares on every dump and the
// converted kinds the writer tests on every value.
#pragma once

#include "runfold/documents/core/document_refs.h"
#include "runfold/model/node_types.h"

#include "common/native_guard.h"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <memory>

namespace runfold {

namespace nb = nanobind;

// The encoder module's globals that encode() and iterencode() look up.
constexpr const char *encoder_globals[] = {"c_make_encoder", "encode_basestring_ascii",
                                           "encode_basestring", "INFINITY", "_make_iterencode"};

// Everything the JSONDumper path consults besides the data, as it stood at load.
class EncoderSnapshot {
public:
    EncoderSnapshot(nb::handle dumper, nb::handle header, nb::handle encoder_module)
        : dumper_(dumper), header_(header),
          globals_(orvex::DictSnapshot::of_keys(PyModule_GetDict(encoder_module.ptr()),
                                                encoder_globals)) {}

    // A few dozen identity checks: cheap enough to ask on every dump.
    bool unchanged() const { return dumper_.unchanged() && header_.unchanged() && globals_.unchanged(); }

private:
    orvex::ClassSnapshot dumper_, header_;
    orvex::DictSnapshot globals_;  // the module dict of json.encoder lives as long as the module
};

struct NativeJson {
    orvex::NativeGuard<EncoderSnapshot> guard;
    nb::object version;  // the text the report header writes under "version"
};

// The report's most frequent converted kinds, by exact type: results and the
// node classes themselves (Python subclasses take the general road).
struct ConvertedKinds {
    PyTypeObject *kinds[6] = {};

    // Once the node classes and the result class are bound.
    void fill() {
        const NodeTypes &nodes = node_types();
        PyTypeObject *candidates[] = {document_refs().testresult_type, nodes.section, nodes.task,
                                      nodes.plugin, nodes.runfold, nodes.base};
        std::size_t count = 0;
        for (PyTypeObject *kind : candidates)
            if (kind && only_converted(kind))
                kinds[count++] = kind;
    }

    bool contains(PyTypeObject *kind) const {
        for (PyTypeObject *known : kinds)
            if (known == kind)
                return true;
        return false;
    }

private:
    // True when `kind` derives from none of the kinds the encoder writes
    // itself, so that its values go straight to the fallback conversions.
    static bool only_converted(PyTypeObject *kind) {
        for (PyTypeObject *own : {&PyUnicode_Type, &PyLong_Type, &PyFloat_Type, &PyList_Type,
                                  &PyTuple_Type, &PyDict_Type})
            if (PyType_IsSubtype(kind, own))
                return false;
        return true;
    }
};

// In the module's state, bound when the library loads, reached without a call.
extern NativeJson &native_json_in_state;
extern ConvertedKinds &converted_kinds_in_state;
inline NativeJson &native_json() { return native_json_in_state; }
inline ConvertedKinds &converted_kinds() { return converted_kinds_in_state; }

}  // namespace runfold
