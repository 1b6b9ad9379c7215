// What the loaders keep in the module's state (module_state.cpp): the parsers
// and file operations they call, and the YAML node kinds and tags they test.
#pragma once

#include "common/native_guard.h"

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

struct Loading {
    nb::object json_loads;
    nb::object yaml_load, yaml_error;
    nb::object io_open, read, close;
    orvex::NativeSwitch native_loaders;  // the loaders' own parsers, or the host's always
};

struct YamlKinds {
    nb::object scalar_node, sequence_node, mapping_node;
    nb::object tag, value, construct_object;
    nb::object str_tag, null_tag, bool_tag, int_tag, float_tag, timestamp_tag, seq_tag, map_tag,
        merge_tag, value_tag;
    nb::dict bool_words;  // the YAML 1.1 words, lower-cased, and their values
    nb::object deep;      // ("deep",)
};

// In the module's state, bound when the library loads, reached without a call.
extern Loading &loading;
extern YamlKinds &yaml_kinds;

}  // namespace runfold
