#include "runfold/documents/reference/json_dumper.h"

#include "runfold/imports.h"
#include "common/depth_guard.h"
#include "common/py_api.h"
#include "runfold/documents/core/document_values.h"

namespace runfold {

nb::object json_default(nb::handle self, nb::handle obj) {
    // The encoder writes what this returns before it returns itself: a deep
    // tree nests here once per node.  The encoder counts its own levels, so
    // only the C stack is left to check.
    orvex::require_stack_room(" while encoding a JSON object");
    nb::object replacement = json_replacement(obj);
    if (replacement.is_valid() && orvex::truthy(replacement))
        return replacement;
    return encoder_fallback(self, obj);
}

nb::object make_json_dumper(const char *doc) {
    nb::dict members;
    members["__module__"] = "orvex.reporter.runfold";
    members["__qualname__"] = "JSONDumper";
    members["__doc__"] = doc;
    document_refs().json_default = nb::cpp_function(&json_default, nb::is_method(), nb::name("default"),
                                                    nb::arg("obj").none());
    members["default"] = document_refs().json_default;
    return nb::handle((PyObject *) &PyType_Type)("JSONDumper",
                                                 nb::make_tuple(outside().JSONEncoder), members);
}

nb::object reference_dump_json(nb::handle node) {
    nb::object header = report_header_map(node);
    return document_refs().json_dumper().attr("encode")(header);
}

}  // namespace runfold
