// The module's state in one struct: the interned names, the outside pieces,
// and what the layout writers hold (their texts, the host's element type and
// descriptors, the host parser's expat table, the native switch and its
// guard).  Each table is filled once at load and read through its one
// accessor, declared beside its type; the struct is never destroyed, since
// module objects may outlive static destruction at interpreter exit.
#include "expat_capi.h"
#include "imports.h"
#include "names.h"
#include "xml_compact.h"
#include "xml_dom_layout.h"
#include "xml_layout.h"

namespace vestrel {

namespace {

struct ModuleState {
    Names names;
    Outside outside;
    Layout layout;
    CompactElement compact_element;
    DomNames dom_names;
    const expat::CapiTable *expat_table = nullptr;
};

ModuleState &module_state() {
    static ModuleState *state = new ModuleState();
    return *state;
}

}  // namespace

// Bound when the library loads, before any module code runs.
Names &names_in_state = module_state().names;
Outside &outside_in_state = module_state().outside;
Layout &layout_in_state = module_state().layout;
CompactElement &compact_element_in_state = module_state().compact_element;
DomNames &dom_names_in_state = module_state().dom_names;
const expat::CapiTable *&expat_table_in_state = module_state().expat_table;

}  // namespace vestrel
