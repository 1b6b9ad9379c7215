#include "runfold/bindings.h"
#include "runfold/imports.h"

#include <stdexcept>
#include <string>

namespace runfold {

namespace {

// Module initialisation turns a std::exception into an ImportError carrying its
// text, so the message itself names the missing piece and why it is missing.
[[noreturn]] void fail_import(nb::python_error &cause, const std::string &needed) {
    std::string why = nb::type_name(cause.type()).c_str();
    why += ": ";
    why += nb::str(cause.value()).c_str();
    throw std::runtime_error("orvex.reporter.runfold needs " + needed + " (" + why + ")");
}

nb::object import_name(const char *module, const char *name) {
    nb::object mod;
    try {
        mod = nb::module_::import_(module);
    } catch (nb::python_error &e) {
        fail_import(e, std::string("the module '") + module + "'");
    }
    if (!name)
        return mod;
    try {
        return mod.attr(name);
    } catch (nb::python_error &e) {
        fail_import(e, std::string("'") + name + "' from '" + module + "'");
    }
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
