// Objects the report document writers share besides the node classes and field
// names of the model: result and tally members, the YAML tags and dumper
// operations, and the dumper classes, bound once when the module loads.
#pragma once

#include "common/native_guard.h"

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

struct DocumentRefs {
    // Exact result and tally classes, for the fast kind tests.
    PyTypeObject *testresult_type = nullptr, *resultcounter_type = nullptr;

    // Members of results and tallies, and the keys of the fallback map.
    nb::object value, reason, data, total, success_rate, repr;
    // The keys of the report header map.
    nb::object report, version;
    nb::object sorted;  // builtins.sorted, for map keys of mixed kinds

    // Dumper operations called by the representers.
    nb::object represent_scalar, represent_mapping, literal_style;
    nb::object tag_map, tag_str, tag_float;

    // Values an ignorable field compares equal to (private copies, so that a
    // change to the exported constant cannot alter the documents).
    nb::object empty_list, empty_dict;

    nb::object json_dumper, yaml_dumper;
    nb::object json_default;              // the JSONDumper.default it was made with
    nb::object base_increase_indent;      // the YAML emitter's own increase_indent
    nb::object yaml_dump;
    nb::object report_header;             // the ReportHeader class

    // Off: dump_json() and dump_yaml() take the reference path whatever the
    // guards find (`_set_native_documents`, for tests).
    orvex::NativeSwitch native_documents;
};

// Filled by bind_documents(); the references live as long as the process.
extern DocumentRefs &document_refs_in_state;
inline DocumentRefs &document_refs() { return document_refs_in_state; }

}  // namespace runfold
