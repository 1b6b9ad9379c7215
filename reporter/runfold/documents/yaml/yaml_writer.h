// The native YAML writer: turns any report value into the YAML document that
// YAMLDumper writes for it, in one pass into one output buffer.
//
// Values are dispatched on their exact type, as the dumper's representer table
// is: a subclass of a known type is written by the fallback as its repr and
// type.  Mappings are laid out in the order the dumper uses (maps sorted by
// key, falling back to insertion order when the keys cannot be ordered; node
// fields and tally entries in their own order).
#pragma once

#include <nanobind/nanobind.h>

namespace runfold::yaml {

namespace nb = nanobind;

// Binds the interpreter's datetime interface; called once at load.
void prepare_native_yaml();

// The whole document for `value`, as the dumper writes it at the root.
nb::str native_yaml_text(nb::handle value);

// The report document of `node`: the header map {"report": node, "version":
// version}, written with its keys sorted.
nb::str native_yaml_document(nb::handle node, nb::handle version);

}  // namespace runfold::yaml
