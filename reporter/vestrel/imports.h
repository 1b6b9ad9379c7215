// Outside pieces the vestrel module binds when it is loaded.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

struct Outside {
    nb::object Kelvar, Runfold, TestScript;     // the legacy report library
    nb::object config;                          // orvex.framework (bound, not used)
    nb::object Passed;                          // orvex.results (bound, not used)
    nb::object Element, SubElement, tostring;   // xml.etree.ElementTree
    nb::object parseString;                     // xml.dom.minidom
    nb::object StringIO;                        // io
    nb::object re_compile;                      // re
};

// In the module's state (module_state.cpp), filled by bind_imports().
extern Outside &outside_in_state;
inline Outside &outside() { return outside_in_state; }

// Binds the outside pieces; raises ImportError naming what is missing.
void bind_imports();

}  // namespace vestrel
