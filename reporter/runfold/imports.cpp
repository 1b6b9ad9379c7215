#include "bindings.h"
#include "imports.h"

#include <string>

namespace runfold {

Outside &outside() {
    // Deliberately never destroyed: the module's objects may outlive static
    // destruction at interpreter exit.
    static Outside *bound = new Outside();
    return *bound;
}

namespace {

nb::object import_name(const char *module, const char *name) {
    nb::object mod;
    try {
        mod = nb::module_::import_(module);
    } catch (nb::python_error &e) {
        nb::raise_from(e, PyExc_ImportError,
                       "orvex.reporter.runfold needs the module '%s'", module);
    }
    if (!name)
        return mod;
    PyObject *value = PyObject_GetAttrString(mod.ptr(), name);
    if (!value) {
        nb::python_error e;
        nb::raise_from(e, PyExc_ImportError,
                       "orvex.reporter.runfold needs '%s' from '%s'", name, module);
    }
    return nb::steal(value);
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
