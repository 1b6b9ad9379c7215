/*
 * Sets up the Python side of the report documents when the module loads. bind_documents() first
 * has bind_refs() fill the shared DocumentRefs, because bind_constants() exports the tags from
 * there and the dumper classes are stored there afterwards. Module functions and node methods go
 * through on_node(), which checks the argument before a writer sees it. A failing Python call
 * becomes a C++ exception and ends the binding part way.
 */
#include "bindings.h"

#include "dict_view.h"
#include "document_refs.h"
#include "imports.h"
#include "json_dumper.h"
#include "node_types.h"
#include "nodes.h"
#include "representers.h"
#include "yaml_dumper.h"

namespace runfold {

// The object exists from the first call on, but its references stay null until bind_documents()
// fills them. Destroying it at process exit could release Python references after the interpreter
// is gone.
DocumentRefs &document_refs() {
    // Deliberately never destroyed, like outside().
    static DocumentRefs *refs = new DocumentRefs();
    return *refs;
}

namespace {

nb::object interned(const char *text) {
    // Returns a new reference, so steal() takes it over without raising the count again.
    PyObject *name = PyUnicode_InternFromString(text);
    if (!name)
        throw nb::python_error();
    return nb::steal(name);
}

void bind_refs(nb::module_ &m) {
    DocumentRefs &refs = document_refs();
    const Outside &o = outside();
    // This has to come before the casts below, which are unchecked: any other object would be read
    // as a type structure.
    if (!PyType_Check(o.TestResult.ptr()) || !PyType_Check(o.ResultCounter.ptr()))
        throw nb::import_error("orvex.reporter.runfold needs TestResult and ResultCounter to be classes");
    // Both pointers are borrowed, so outside() has to keep the two classes alive.
    refs.testresult_type = (PyTypeObject *) o.TestResult.ptr();
    refs.resultcounter_type = (PyTypeObject *) o.ResultCounter.ptr();

    refs.value = interned("value");
    refs.reason = interned("reason");
    refs.data = interned("data");
    refs.total = interned("total");
    refs.success_rate = interned("success_rate");
    refs.repr = interned("repr");
    refs.represent_scalar = interned("represent_scalar");
    refs.represent_mapping = interned("represent_mapping");
    refs.literal_style = interned("|");
    refs.tag_map = interned("tag:yaml.org,2002:map");
    refs.tag_str = interned("tag:yaml.org,2002:str");
    refs.tag_float = interned("tag:yaml.org,2002:float");
    refs.empty_list = nb::list();
    refs.empty_dict = nb::dict();
    refs.yaml_dump = o.yaml.attr("dump");
    // Raises when the attribute is missing, so ReportHeader must be on the module before
    // bind_documents() runs.
    refs.report_header = m.attr("ReportHeader");
}

void bind_constants(nb::module_ &m) {
    const DocumentRefs &refs = document_refs();
    nb::list ignore;
    ignore.append(nb::none());
    ignore.append(nb::list());
    ignore.append(nb::dict());
    m.attr("VALUE_IGNORE") = ignore;
    // Rebinding this or the tag names from Python changes the module attribute only; refs and the
    // C++ constant keep their values.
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

// on_node() takes a writer returning nb::object as its template argument, and to_dict() returns
// nb::dict, so its address would not fit.
nb::object flat_map(nb::handle node) { return to_dict(node); }

// The writer applied to a report node; anything else is refused with TypeError.
template <nb::object (*Write)(nb::handle)>
nb::object on_node(nb::handle node) {
    require_node(node);
    return Write(node);
}

void set_method(nb::handle cls, const char *name, nb::object (*fn)(nb::handle), const char *doc) {
    // is_method makes the function bind as a method, so node.dump_json() passes the node as the
    // single argument.
    nb::setattr(cls, name, nb::cpp_function(fn, nb::is_method(), nb::name(name), doc));
}

// Methods every node class inherits from ReportObjectBase.
void bind_node_methods() {
    nb::handle base((PyObject *) node_types().base);
    set_method(base, "to_dict", on_node<flat_map>,
               "The node's own fields as a flat map, children as their ids.");
    set_method(base, "dump_json", on_node<reference_dump_json>,
               "The JSON report document of this node and its subtree.");
    set_method(base, "dump_yaml", on_node<reference_dump_yaml>,
               "The YAML report document of this node and its subtree.");
    // Made without is_method, since the classmethod wrapper below does the binding:
    // cls.to_yaml(dumper, data) arrives as (cls, dumper, data).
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
    // Kept in refs as well as on the module: encoder_fallback() hands refs.json_dumper to super(),
    // so rebinding JSONDumper in Python does not alter that lookup.
    refs.json_dumper = make_json_dumper();
    refs.yaml_dumper = make_yaml_dumper();
    m.attr("JSONDumper") = refs.json_dumper;
    m.attr("YAMLDumper") = refs.yaml_dumper;

    // The same on_node() instantiations serve as dump_json and dump_yaml on the node base class,
    // so a change to either writer reaches both entry points.
    m.def("_reference_dump_json", on_node<reference_dump_json>, nb::arg("node").none(),
          "The JSON report document of `node`, written through JSONDumper.");
    m.def("_reference_dump_yaml", on_node<reference_dump_yaml>, nb::arg("node").none(),
          "The YAML report document of `node`, written through YAMLDumper.");
    bind_node_methods();
    bind_document_docs(m);
    register_yaml_representers(m);
}

}  // namespace runfold
