// The YAML document: YAMLDumper, its representers and the reference path
// through it, and dump_yaml() through the native writer with the guard that
// keeps it honest: the native path is taken only while YAMLDumper (its
// representer table, its methods and those of its bases, the implicit
// resolvers) is exactly as it was when the module loaded; otherwise the dump
// goes through YAMLDumper itself.
#include "runfold/documents/yaml/yaml_docstrings.h"
#include "runfold/imports.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/reference/representers.h"
#include "runfold/documents/reference/yaml_dumper.h"
#include "runfold/documents/yaml/yaml_state.h"
#include "runfold/documents/yaml/yaml_writer.h"

#include "common/native_guard.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace runfold {

namespace {

using Representer = nb::object (*)(nb::handle, nb::handle);

void bind_representers(nb::module_ &m) {
    struct Entry {
        const char *name;
        Representer fn;
    };
    static const Entry entries[] = {
        {"str_representer", &str_representer},
        {"float_representer", &float_representer},
        {"type_representer", &type_representer},
        {"unknown_representer", &unknown_representer},
        {"ResultCounter_representer", &ResultCounter_representer},
        {"TestResult_representer", &TestResult_representer},
        {"AttrDict_representer", &AttrDict_representer},
    };
    for (const Entry &entry : entries)
        m.def(entry.name, entry.fn, nb::arg("dumper").none(), nb::arg("data").none());
}

// to_yaml(), the representer YAMLDumper holds for every node class.
void bind_node_representer(nb::handle base) {
    nb::object to_yaml = nb::cpp_function(&node_to_yaml, nb::name("to_yaml"), nb::arg("cls").none(),
                                          nb::arg("dumper").none(), nb::arg("data").none());
    PyObject *as_classmethod = PyClassMethod_New(to_yaml.ptr());
    if (!as_classmethod)
        throw nb::python_error();
    nb::setattr(base, "to_yaml", nb::steal(as_classmethod));
}

nb::object reference_document(nb::handle node) {
    require_node(node);
    return reference_dump_yaml(node);
}

// The representer table the native writer reproduces: the safe dumper's own
// entries for the kinds it keeps, and this module's for the others.
bool table_is_the_known_one(nb::module_ &m, const DumperSnapshot &snapshot) {
    if (!snapshot.multi_representers().entries().empty() ||
        !snapshot.path_resolvers().entries().empty())
        return false;
    nb::object safe = nb::module_::import_("yaml.representer").attr("SafeRepresenter");
    nb::dict safe_methods = nb::borrow<nb::dict>(reinterpret_cast<PyTypeObject *>(safe.ptr())->tp_dict);
    nb::object datetime = nb::module_::import_("datetime");
    nb::handle none_type = reinterpret_cast<PyObject *>(Py_TYPE(Py_None));
    auto builtin = [](PyTypeObject *type) { return nb::handle(reinterpret_cast<PyObject *>(type)); };

    std::vector<std::pair<nb::object, nb::object>> expected = {
        {nb::borrow(none_type), safe_methods["represent_none"]},
        {nb::borrow(builtin(&PyBytes_Type)), safe_methods["represent_binary"]},
        {nb::borrow(builtin(&PyBool_Type)), safe_methods["represent_bool"]},
        {nb::borrow(builtin(&PyLong_Type)), safe_methods["represent_int"]},
        {nb::borrow(builtin(&PyList_Type)), safe_methods["represent_list"]},
        {nb::borrow(builtin(&PyTuple_Type)), safe_methods["represent_list"]},
        {nb::borrow(builtin(&PyDict_Type)), safe_methods["represent_dict"]},
        {nb::borrow(builtin(&PySet_Type)), safe_methods["represent_set"]},
        {datetime.attr("date"), safe_methods["represent_date"]},
        {datetime.attr("datetime"), safe_methods["represent_datetime"]},
        {nb::borrow(builtin(&PyUnicode_Type)), m.attr("str_representer")},
        {nb::borrow(builtin(&PyFloat_Type)), m.attr("float_representer")},
        {nb::borrow(builtin(&PyType_Type)), m.attr("type_representer")},
        {nb::borrow(builtin(Py_TYPE(reinterpret_cast<PyObject *>(node_types().base)))),
         m.attr("type_representer")},
        {nb::none(), m.attr("unknown_representer")},
        {outside().ResultCounter, m.attr("ResultCounter_representer")},
        {outside().TestResult, m.attr("TestResult_representer")},
        {outside().AttrDict, m.attr("AttrDict_representer")},
    };
    for (const char *node_class : {"Runfold", "Task", "Section", "Plugin"}) {
        nb::object cls = m.attr(node_class);
        expected.emplace_back(cls, cls.attr("to_yaml"));
    }
    const auto &table = snapshot.representers().entries();
    if (table.size() != expected.size())
        return false;
    for (const auto &[type, representer] : expected) {
        auto found = std::find_if(table.begin(), table.end(),
                                  [&](const auto &entry) { return entry.first.is(type); });
        if (found == table.end())
            return false;
        // Node classes register their bound to_yaml, a fresh object on each
        // lookup: those compare by equality, the rest by identity.
        if (!found->second.is(representer) && !found->second.equal(representer))
            return false;
    }
    return true;
}

nb::object dump_yaml(nb::handle node) {
    require_node(node);
    if (!native_yaml().guard.native_allowed())
        return reference_dump_yaml(node);
    return yaml::native_yaml_document(node, native_yaml().version);
}

}  // namespace

nb::object bind_yaml_document(nb::module_ &m, nb::handle owner) {
    DocumentRefs &refs = document_refs();
    bind_representers(m);
    refs.yaml_dumper = make_yaml_dumper(docs::YAMLDumper);
    m.attr("YAMLDumper") = refs.yaml_dumper;
    m.def("_reference_dump_yaml", &reference_document, nb::arg("node").none(),
          "The YAML report document of `node`, written through YAMLDumper.");
    bind_node_representer(owner);
    // Documented before the representers are registered, which hold them, and
    // before the guard records what it watches.
    orvex::attach_docs(m, docs::representers);
    orvex::attach_docs(owner, docs::node_representer);
    orvex::attach_docs(refs.yaml_dumper, docs::yaml_dumper);
    register_yaml_representers(m);

    yaml::prepare_native_yaml();
    NativeYaml &state = native_yaml();
    m.def("_native_dump_yaml",
          [](nb::handle value) {
              return yaml::native_yaml_text(value);
          },
          nb::arg("obj").none(),
          "The YAML document of any value, written natively as YAMLDumper writes it.");

    state.version = m.attr("VERSION");
    auto snapshot = std::make_unique<DumperSnapshot>(refs.yaml_dumper, refs.report_header, outside().yaml);
    if (!table_is_the_known_one(m, *snapshot))
        snapshot.reset();
    state.guard.watch(refs.native_documents, std::move(snapshot));
    return nb::cpp_function([](nb::handle self) { return dump_yaml(self); }, nb::is_method(),
                            nb::name("dump_yaml"), nb::scope(owner));
}

}  // namespace runfold
