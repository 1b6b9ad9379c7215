#include "imports.h"

namespace vestrel {

namespace {

// Deliberately never destroyed: the module's objects may outlive static
// destruction at interpreter exit.
Outside *bound_outside = new Outside();

nb::object import_name(const char *module, const char *name) {
    nb::object mod;
    try {
        mod = nb::module_::import_(module);
    } catch (nb::python_error &e) {
        nb::raise_from(e, PyExc_ImportError,
                       "orvex.reporter.vestrel needs the module '%s'", module);
    }
    PyObject *value = PyObject_GetAttrString(mod.ptr(), name);
    if (!value) {
        nb::python_error e;
        nb::raise_from(e, PyExc_ImportError,
                       "orvex.reporter.vestrel needs '%s' from '%s'", name, module);
    }
    return nb::steal(value);
}

}  // namespace

const Outside &outside() { return *bound_outside; }

void bind_imports() {
    Outside &o = *bound_outside;
    o.Kelvar = import_name("orvex.kelvar.toplevel.kelvar_top", "Kelvar");
    o.Runfold = import_name("orvex.kelvar.runfold", "Runfold");
    o.TestScript = import_name("orvex.kelvar.testscript", "TestScript");
    o.config = import_name("orvex.framework", "config");
    o.Passed = import_name("orvex.results", "Passed");
    o.Element = import_name("xml.etree.ElementTree", "Element");
    o.SubElement = import_name("xml.etree.ElementTree", "SubElement");
    o.tostring = import_name("xml.etree.ElementTree", "tostring");
    o.parseString = import_name("xml.dom.minidom", "parseString");
    o.StringIO = import_name("io", "StringIO");
    o.re_compile = import_name("re", "compile");
}

}  // namespace vestrel
