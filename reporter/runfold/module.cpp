#include "runfold/bindings.h"

NB_MODULE(runfold, m) {
    m.doc() = "Report tree of a test job: nodes, timing, roll-up and report documents.";
    runfold::bind_imports(m);
    runfold::bind_nodes(m);
    runfold::bind_documents(m);
    runfold::bind_native_yaml(m);
    runfold::bind_native_json(m);
    runfold::bind_junit(m);
    runfold::bind_load(m);
}
