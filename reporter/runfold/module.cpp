#include "runfold/bindings.h"
#include "runfold/docstrings.h"

NB_MODULE(runfold, m) {
    m.doc() = runfold::docs::module_doc;
    runfold::bind_imports(m);
    runfold::bind_nodes(m);
    runfold::bind_documents(m);
    runfold::bind_native_yaml(m);
    runfold::bind_native_json(m);
    runfold::bind_junit(m);
    runfold::bind_journal(m);
    runfold::bind_load(m);
    runfold::bind_load_journal(m);
    orvex::set_all(m, {"ReportObjectBase", "Runfold", "Task", "Plugin", "Section", "ReportHeader",
                       "JSONDumper", "YAMLDumper", "str_representer", "float_representer",
                       "type_representer", "unknown_representer", "ResultCounter_representer",
                       "TestResult_representer", "AttrDict_representer", "load_json",
                       "load_yaml", "load_journal", "Journal", "merge", "VERSION", "VALUE_IGNORE", "FLOAT_PRECISION",
                       "YAML_MAP", "YAML_STR", "YAML_FLT", "TALLY_KEYS"});
}
