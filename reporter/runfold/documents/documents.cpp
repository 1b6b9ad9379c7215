#include "runfold/bindings.h"

#include "runfold/docstrings.h"

#include "common/py_api.h"

#include "runfold/documents/core/dict_view.h"
#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/core/float_text.h"
#include "runfold/imports.h"
#include "runfold/documents/reference/json_dumper.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/documents/reference/representers.h"
#include "runfold/documents/reference/yaml_dumper.h"

namespace runfold {

namespace {

void bind_refs(nb::module_ &m) {
    DocumentRefs &refs = document_refs();
    const Outside &o = outside();
    if (!PyType_Check(o.TestResult.ptr()) || !PyType_Check(o.ResultCounter.ptr()))
        throw nb::import_error("orvex.reporter.runfold needs TestResult and ResultCounter to be classes");
    refs.testresult_type = (PyTypeObject *) o.TestResult.ptr();
    refs.resultcounter_type = (PyTypeObject *) o.ResultCounter.ptr();

    refs.value = orvex::interned("value");
    refs.reason = orvex::interned("reason");
    refs.data = orvex::interned("data");
    refs.total = orvex::interned("total");
    refs.success_rate = orvex::interned("success_rate");
    refs.repr = orvex::interned("repr");
    refs.report = orvex::interned("report");
    refs.version = orvex::interned("version");
    refs.sorted = nb::module_::import_("builtins").attr("sorted");
    refs.represent_scalar = orvex::interned("represent_scalar");
    refs.represent_mapping = orvex::interned("represent_mapping");
    refs.literal_style = orvex::interned("|");
    refs.tag_map = orvex::interned("tag:yaml.org,2002:map");
    refs.tag_str = orvex::interned("tag:yaml.org,2002:str");
    refs.tag_float = orvex::interned("tag:yaml.org,2002:float");
    refs.empty_list = nb::list();
    refs.empty_dict = nb::dict();
    refs.yaml_dump = o.yaml.attr("dump");
    refs.report_header = m.attr("ReportHeader");
}

void bind_constants(nb::module_ &m) {
    const DocumentRefs &refs = document_refs();
    nb::list ignore;
    ignore.append(nb::none());
    ignore.append(nb::list());
    ignore.append(nb::dict());
    m.attr("VALUE_IGNORE") = ignore;
    m.attr("FLOAT_PRECISION") = float_precision;
    m.attr("YAML_MAP") = refs.tag_map;
    m.attr("YAML_STR") = refs.tag_str;
    m.attr("YAML_FLT") = refs.tag_float;
}

using Representer = nb::object (*)(nb::handle, nb::handle);

void bind_representers(nb::module_ &m) {
    struct Entry {
        const char *name;
        Representer fn;
        const char *doc;
    };
    static const Entry entries[] = {
        {"str_representer", &str_representer,
         "Text; a multi-line text as a literal block, trailing whitespace of its lines removed."},
        {"float_representer", &float_representer,
         "A float rounded to FLOAT_PRECISION decimals, in its shortest text form."},
        {"type_representer", &type_representer, "A class, as its representation text."},
        {"unknown_representer", &unknown_representer,
         "A value of a type without its own representer: a map of its repr and its type."},
        {"ResultCounter_representer", &ResultCounter_representer,
         "A result tally: its counts in their order, then total and success_rate."},
        {"TestResult_representer", &TestResult_representer,
         "A result: value, and reason and data when they are set (keys sorted)."},
        {"AttrDict_representer", &AttrDict_representer,
         "An attribute map, as a plain map with sorted keys."},
    };
    for (const Entry &entry : entries)
        m.def(entry.name, entry.fn, nb::arg("dumper").none(), nb::arg("data").none(), entry.doc);
}

nb::object flat_map(nb::handle node) { return to_dict(node); }

// The writer applied to a report node; anything else is refused with TypeError.
template <nb::object (*Write)(nb::handle)>
nb::object on_node(nb::handle node) {
    require_node(node);
    return Write(node);
}

void set_method(nb::handle cls, const char *name, nb::object (*fn)(nb::handle), const char *doc) {
    nb::setattr(cls, name, nb::cpp_function(fn, nb::is_method(), nb::name(name), doc));
}

// Methods every node class inherits from ReportObjectBase.
void bind_node_methods() {
    nb::handle base((PyObject *) node_types().base);
    set_method(base, "to_dict", on_node<flat_map>,
               "The node's own fields as a flat map, children as their ids.");
    nb::object to_yaml = nb::cpp_function(
        &node_to_yaml, nb::name("to_yaml"), nb::arg("cls").none(), nb::arg("dumper").none(),
        nb::arg("data").none(), "The YAML mapping of the node `data`, fields in class order.");
    PyObject *as_classmethod = PyClassMethod_New(to_yaml.ptr());
    if (!as_classmethod)
        throw nb::python_error();
    nb::setattr(base, "to_yaml", nb::steal(as_classmethod));
}

}  // namespace

void bind_documents(nb::module_ &m) {
    bind_refs(m);
    bind_constants(m);
    bind_representers(m);

    DocumentRefs &refs = document_refs();
    refs.json_dumper = make_json_dumper();
    refs.yaml_dumper = make_yaml_dumper();
    m.attr("JSONDumper") = refs.json_dumper;
    m.attr("YAMLDumper") = refs.yaml_dumper;

    m.def("_reference_dump_json", on_node<reference_dump_json>, nb::arg("node").none(),
          "The JSON report document of `node`, written through JSONDumper.");
    m.def("_reference_dump_yaml", on_node<reference_dump_yaml>, nb::arg("node").none(),
          "The YAML report document of `node`, written through YAMLDumper.");
    refs.native_documents.bind(m, "_set_native_documents",
                               "Let dump_json() and dump_yaml() take their native writers (True, "
                               "the default) or always the reference path; returns the previous "
                               "setting.");
    bind_node_methods();
    // Documented before the native writers' guards record what they watch.
    nb::handle base((PyObject *) node_types().base);
    orvex::attach_docs(m, docs::representers);
    orvex::attach_docs(base, docs::node_documents);
    orvex::attach_docs(refs.json_dumper, docs::json_dumper);
    orvex::attach_docs(refs.yaml_dumper, docs::yaml_dumper);
    register_yaml_representers(m);
}

}  // namespace runfold
