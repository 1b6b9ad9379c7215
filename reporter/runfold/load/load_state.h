// What the loaders keep in the module's state (module_state.cpp): the parsers
// and file operations they call, and the YAML node kinds and tags they test.
#pragma once

#include "common/native_guard.h"

#include <nanobind/nanobind.h>

#include <array>
#include <memory>

namespace runfold {

namespace nb = nanobind;

// What json.loads() consults as it parses: the json module's default decoder,
// that decoder's own attributes and its class.  load_json()'s own parser stands
// in for it only while all three are as they were at load.
struct HostJsonParser {
    explicit HostJsonParser(nb::handle json)
        : module_entry(orvex::DictSnapshot::of_keys(json.attr("__dict__"), std::array{"_default_decoder"})) {
        nb::object decoder = json.attr("_default_decoder");
        decoder_fields = orvex::DictSnapshot::whole(decoder.attr("__dict__"));
        decoder_class = std::make_unique<orvex::ClassSnapshot>(nb::handle((PyObject *) Py_TYPE(decoder.ptr())));
    }
    bool unchanged() const {
        if (!module_entry.unchanged())
            return false;
        nb::handle decoder = module_entry.entries().front().second;
        PyObject *fields = PyObject_GenericGetDict(decoder.ptr(), nullptr);
        if (!fields) {
            PyErr_Clear();
            return false;
        }
        bool same = decoder_fields.unchanged(fields);
        Py_DECREF(fields);
        return same && decoder_class->unchanged();
    }

    orvex::DictSnapshot module_entry, decoder_fields;
    std::unique_ptr<orvex::ClassSnapshot> decoder_class;
};

struct Loading {
    nb::object json_loads;
    nb::object yaml_load, yaml_error;
    nb::object io_open, read, close;
    orvex::NativeSwitch native_loaders;  // the loaders' own parsers, or the host's always
    orvex::NativeGuard<HostJsonParser> json_tree;
};

struct YamlKinds {
    nb::object scalar_node, sequence_node, mapping_node;
    nb::object tag, value, construct_object;
    nb::object str_tag, null_tag, bool_tag, int_tag, float_tag, timestamp_tag, seq_tag, map_tag,
        merge_tag, value_tag;
    nb::dict bool_words;  // the YAML 1.1 words, lower-cased, and their values
    nb::object deep;      // ("deep",)
    nb::object start_mark, composer_error, alias_refusal;
};

// In the module's state, bound when the library loads, reached without a call.
extern Loading &loading_in_state;
extern YamlKinds &yaml_kinds_in_state;
inline Loading &loading() { return loading_in_state; }
inline YamlKinds &yaml_kinds() { return yaml_kinds_in_state; }

}  // namespace runfold
