// Attaches the user documentation of docstrings.h to the module's classes and
// functions, with the signatures inspect.signature() reads.

#include "bindings.h"
#include "docstrings.h"
#include "node_types.h"
#include "nodes.h"

namespace runfold {

using orvex::attach_class_doc;
using orvex::attach_docs;

// The native writers take their path only while the classes and functions the
// reference path consults are as they were at load: what they watch is
// documented before they look.
void bind_document_docs(nb::module_ &m) {
    attach_docs(m, docs::representers);
    attach_docs(nb::handle((PyObject *) node_types().base), docs::node_documents);
    attach_docs(m.attr("JSONDumper"), docs::json_dumper);
    attach_docs(m.attr("YAMLDumper"), docs::yaml_dumper);
    nb::object header = m.attr("ReportHeader");
    attach_class_doc(header, docs::ReportHeader);
    attach_docs(header, docs::header);
}

void bind_docs(nb::module_ &m) {
    m.doc() = docs::module_doc;
    NodeTypes &types = node_types();
    struct NodeClass {
        PyTypeObject *type;
        const char *doc;
    };
    const NodeClass classes[] = {{types.base, docs::ReportObjectBase},
                                 {types.runfold, docs::Runfold},
                                 {types.task, docs::Task},
                                 {types.plugin, docs::Plugin},
                                 {types.section, docs::Section}};
    for (const NodeClass &node_class : classes)
        attach_class_doc(nb::handle((PyObject *) node_class.type), node_class.doc);
    attach_docs(nb::handle((PyObject *) types.base), docs::base_node);
    attach_docs(nb::handle((PyObject *) types.runfold), docs::run_node);
    attach_docs(nb::handle((PyObject *) types.task), docs::task_node);
    attach_docs(nb::handle((PyObject *) types.plugin), docs::plugin_node);
    attach_docs(nb::handle((PyObject *) types.section), docs::section_node);
    attach_docs(m, docs::loaders);
    bind_node_protocols(m);
    orvex::set_all(m, {"ReportObjectBase", "Runfold", "Task", "Plugin", "Section", "ReportHeader",
                       "JSONDumper", "YAMLDumper", "str_representer", "float_representer",
                       "type_representer", "unknown_representer", "ResultCounter_representer",
                       "TestResult_representer", "AttrDict_representer", "load_json",
                       "load_yaml", "merge", "VERSION", "VALUE_IGNORE", "FLOAT_PRECISION",
                       "YAML_MAP", "YAML_STR", "YAML_FLT", "TALLY_KEYS"});
    // roll_up, update and update_extra are now their documented forms.
    capture_own_methods();
}

}  // namespace runfold
