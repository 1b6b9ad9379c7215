// Outside pieces the runfold module binds when it is loaded.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

struct Outside {
    nb::object TestResult, ResultCounter, Passed;   // orvex.results
    nb::object get_time, recursive_update;          // orvex.framework
    nb::object AttrDict;                            // orvex.framework
    nb::object yaml, SafeDumper;                    // PyYAML
    nb::object json, JSONEncoder;                   // json
};

// Filled by bind_imports(); the references live as long as the process.
extern Outside &outside_in_state;
inline Outside &outside() { return outside_in_state; }

}  // namespace runfold
