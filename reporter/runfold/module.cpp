#include "bindings.h"

NB_MODULE(runfold, m) {
    runfold::bind_imports(m);
    runfold::bind_nodes(m);
    runfold::bind_documents(m);
    runfold::bind_native_yaml(m);
    runfold::bind_native_json(m);
    runfold::bind_junit(m);
    runfold::bind_load(m);
    runfold::bind_docs(m);
}
