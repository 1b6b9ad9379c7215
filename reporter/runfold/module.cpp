/*
 * Fills the Python module when it is imported: docstring and exported names first, then the
 * binders, whose order matters because the module's state tables are filled as they run.
 */
#include "runfold/bindings.h"
#include "runfold/docstrings.h"

NB_MODULE(runfold, m) {
    m.doc() = runfold::docs::module_doc;
    // The document kinds add their own names (documents/documents.cpp).
    orvex::set_all(m, {"ReportObjectBase", "Runfold", "Task", "Plugin", "Section", "ReportHeader",
                       "load_json", "load_yaml", "load_journal", "merge", "write_file_atomically", "VERSION",
                       "VALUE_IGNORE", "FLOAT_PRECISION", "YAML_MAP", "YAML_STR", "YAML_FLT",
                       "TALLY_KEYS"});
    runfold::bind_imports(m);
    runfold::bind_nodes(m);
    runfold::bind_documents(m);
    runfold::bind_load(m);
    runfold::bind_load_journal(m);
    runfold::bind_file_writing(m);
}
