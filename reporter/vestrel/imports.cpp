#include "imports.h"

#include "common/py_api.h"

namespace vestrel {

namespace {

// A missing piece fails the load with an ImportError raised from its cause:
// the import statement's ImportError carries ours, naming the piece, as its
// __cause__.  runfold puts the cause in the message instead; both keep the
// form each module has always raised, which their callers read.
nb::object import_name(const char *module, const char *name) {
    return orvex::import_name("orvex.reporter.vestrel", module, name, orvex::ImportFailure::chained);
}

}  // namespace

void bind_imports() {
    Outside &o = outside();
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
