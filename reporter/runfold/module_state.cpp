// The module's state in one struct: the outside pieces, the interned field
// names, the bound node classes and their own members, what the documents
// share, each native writer's guard, the loaders' parsers and the listeners
// that follow trees (the run journals).  Each table is filled once at load, in
// the order bindings.h lists (the listeners as journals open and close), and
// read through its one accessor; the struct is never destroyed, since module
// objects may outlive static destruction at interpreter exit.

#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/json/json_state.h"
#include "runfold/documents/yaml/yaml_state.h"
#include "runfold/imports.h"
#include "runfold/load/load_state.h"
#include "runfold/model/field_names.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/model/tree_events.h"

namespace runfold {

namespace {

struct ModuleState {
    Outside outside;
    FieldNames names;
    NodeTypes node_types;
    OwnMethods own_methods;
    DocumentRefs documents;
    NativeJson native_json;
    ConvertedKinds converted_kinds;
    NativeYaml native_yaml;
    Loading loading;
    YamlKinds yaml_kinds;
    TreeListeners tree_listeners;
};

ModuleState &module_state() {
    static ModuleState *state = new ModuleState();
    return *state;
}

}  // namespace

// Bound when the library loads, before any module code runs: each table's
// accessor (in the table's own header) reaches its reference without a call.
Outside &outside_in_state = module_state().outside;
FieldNames &names_in_state = module_state().names;
NodeTypes &node_types_in_state = module_state().node_types;
OwnMethods &own_methods_in_state = module_state().own_methods;
DocumentRefs &document_refs_in_state = module_state().documents;
NativeJson &native_json_in_state = module_state().native_json;
ConvertedKinds &converted_kinds_in_state = module_state().converted_kinds;
NativeYaml &native_yaml_in_state = module_state().native_yaml;
Loading &loading_in_state = module_state().loading;
YamlKinds &yaml_kinds_in_state = module_state().yaml_kinds;
TreeListeners &tree_listeners_in_state = module_state().tree_listeners;

}  // namespace runfold
