// The module's state in one struct: the outside pieces, the interned field
// names, the bound node classes and their own members, and what the documents
// share.  Each table is filled once at load, in the order bindings.h lists;
// the struct is never destroyed, since module objects may outlive static
// destruction at interpreter exit.

#include "runfold/documents/core/document_refs.h"
#include "runfold/imports.h"
#include "runfold/model/field_names.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"

namespace runfold {

namespace {

struct ModuleState {
    Outside outside;
    FieldNames names;
    NodeTypes node_types;
    OwnMethods own_methods;
    DocumentRefs documents;
};

ModuleState &module_state() {
    static ModuleState *state = new ModuleState();
    return *state;
}

}  // namespace

Outside &outside() { return module_state().outside; }
FieldNames &names() { return module_state().names; }
OwnMethods &own_methods() { return module_state().own_methods; }
DocumentRefs &document_refs() { return module_state().documents; }

// Bound when the library loads, before any module code runs.
NodeTypes &node_types_in_state = module_state().node_types;

}  // namespace runfold
