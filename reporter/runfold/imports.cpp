#include "runfold/bindings.h"
#include "runfold/imports.h"

#include "common/py_api.h"


namespace runfold {

namespace {

// A missing piece fails the load with the cause in the message: the
// ImportError the import statement raises names the piece in its own text.
// vestrel chains instead; both keep the form each module has always raised,
// which their callers read.
nb::object import_name(const char *module, const char *name) {
    return orvex::import_name("orvex.reporter.runfold", module, name,
                              orvex::ImportFailure::cause_in_message);
}

}  // namespace

void bind_imports(nb::module_ &) {
    Outside &o = outside();
    o.TestResult = import_name("orvex.results", "TestResult");
    o.ResultCounter = import_name("orvex.results", "ResultCounter");
    o.Passed = import_name("orvex.results", "Passed");
    o.get_time = import_name("orvex.framework", "get_time");
    o.recursive_update = import_name("orvex.framework", "recursive_update");
    o.AttrDict = import_name("orvex.framework", "AttrDict");
    o.yaml = import_name("yaml", nullptr);
    o.SafeDumper = import_name("yaml", "SafeDumper");
    o.json = import_name("json", nullptr);
    o.JSONEncoder = import_name("json", "JSONEncoder");
}

}  // namespace runfold
