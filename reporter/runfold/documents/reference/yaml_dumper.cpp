#include "runfold/documents/reference/yaml_dumper.h"

#include "runfold/documents/core/document_refs.h"
#include "runfold/imports.h"
#include "runfold/documents/core/document_values.h"
#include "runfold/model/node_types.h"

namespace runfold {

namespace {

// Always indents, so that a block sequence under a mapping key sits two columns
// deeper than the key instead of flush with it: `indentless` is not passed on.
nb::object increase_indent(nb::handle self, nb::handle flow, nb::handle) {
    return document_refs().base_increase_indent(self, flow, false);
}

bool ignore_aliases(nb::handle, nb::handle) { return true; }

}  // namespace

nb::object make_yaml_dumper(const char *doc) {
    nb::object safe_dumper = outside().SafeDumper;
    document_refs().base_increase_indent = nb::getattr(safe_dumper, "increase_indent");

    nb::dict members;
    members["__module__"] = "orvex.reporter.runfold";
    members["__qualname__"] = "YAMLDumper";
    members["__doc__"] = doc;
    members["increase_indent"] =
        nb::cpp_function(&increase_indent, nb::is_method(), nb::name("increase_indent"),
                         nb::arg("flow").none() = false, nb::arg("indentless").none() = false);
    members["ignore_aliases"] = nb::cpp_function(&ignore_aliases, nb::is_method(),
                                                 nb::name("ignore_aliases"), nb::arg("data").none());
    return nb::handle((PyObject *) &PyType_Type)("YAMLDumper", nb::make_tuple(safe_dumper), members);
}

void register_yaml_representers(nb::module_ &m) {
    const DocumentRefs &refs = document_refs();
    const Outside &o = outside();
    nb::object add = refs.yaml_dumper.attr("add_representer");
    add(nb::handle((PyObject *) &PyUnicode_Type), m.attr("str_representer"));
    add(nb::handle((PyObject *) &PyFloat_Type), m.attr("float_representer"));
    add(nb::handle((PyObject *) &PyType_Type), m.attr("type_representer"));
    add(nb::none(), m.attr("unknown_representer"));
    add(o.ResultCounter, m.attr("ResultCounter_representer"));
    add(o.TestResult, m.attr("TestResult_representer"));
    add(o.AttrDict, m.attr("AttrDict_representer"));
    const NodeTypes &types = node_types();
    for (PyTypeObject *cls : {types.runfold, types.task, types.section, types.plugin}) {
        nb::handle node_class((PyObject *) cls);
        add(node_class, node_class.attr("to_yaml"));
    }
    // The node classes are classes like any other, though their metaclass is the
    // binding layer's own: without this entry a node class (or the type of a
    // value no entry covers, such as a derived node) would be written as the
    // repr-and-type map of a class object instead of its representation text.
    add(nb::handle((PyObject *) Py_TYPE((PyObject *) types.base)), m.attr("type_representer"));
}

nb::object reference_dump_yaml(nb::handle node) {
    const DocumentRefs &refs = document_refs();
    nb::object header = report_header_map(node);
    return refs.yaml_dump(header, nb::arg("Dumper") = refs.yaml_dumper,
                          nb::arg("default_flow_style") = false);
}

}  // namespace runfold
