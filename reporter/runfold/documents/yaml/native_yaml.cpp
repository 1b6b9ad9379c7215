// dump_yaml() through the native writer, and the guard that keeps it honest: the
// native path is taken only while YAMLDumper (its representer table, its
// methods and those of its bases, the implicit resolvers) is exactly as it was
// when the module loaded; otherwise the dump goes through YAMLDumper itself.
#include "runfold/bindings.h"
#include "runfold/docstrings.h"
#include "runfold/imports.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/documents/core/document_refs.h"
#include "runfold/documents/reference/yaml_dumper.h"
#include "runfold/documents/yaml/yaml_writer.h"

#include "common/native_guard.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace runfold {

namespace {


// Everything the reference dump consults besides the data, as it stood at load.
class DumperSnapshot {
public:
    // `header` is the report header class, whose as_dict the reference calls.
    DumperSnapshot(nb::handle dumper, nb::handle header, nb::handle yaml_module)
        : dumper_class_(dumper), header_class_(header), dumper_(nb::borrow(dumper)) {
        representers_ = table(dumper, "yaml_representers");
        multi_representers_ = table(dumper, "yaml_multi_representers");
        resolvers_ = table(dumper, "yaml_implicit_resolvers");
        for (const auto &[first, list] : resolvers_.entries()) {
            nb::object items = nb::steal(PySequence_Tuple(list.ptr()));
            if (!items.is_valid())
                throw nb::python_error();
            resolver_lists_.emplace_back(list, std::move(items));
        }
        path_resolvers_ = table(dumper, "yaml_path_resolvers");
        // yaml.dump looks dump_all up in its module on every call.
        yaml_ = nb::borrow(yaml_module);
        dump_all_ = yaml_module.attr("dump_all");
    }

    // Cheap enough to ask on every dump: a few hundred identity checks.
    bool unchanged() const {
        if (!dumper_class_.unchanged() || !header_class_.unchanged())
            return false;
        if (!same_table("yaml_representers", representers_) ||
            !same_table("yaml_multi_representers", multi_representers_) ||
            !same_table("yaml_implicit_resolvers", resolvers_) ||
            !same_table("yaml_path_resolvers", path_resolvers_))
            return false;
        for (const auto &[list, items] : resolver_lists_) {
            if (!PyList_CheckExact(list.ptr()) ||
                PyList_GET_SIZE(list.ptr()) != PyTuple_GET_SIZE(items.ptr()))
                return false;
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
                if (PyList_GET_ITEM(list.ptr(), i) != PyTuple_GET_ITEM(items.ptr(), i))
                    return false;
        }
        return same_attr(yaml_, "dump_all", dump_all_);
    }

    const orvex::DictSnapshot &representers() const { return representers_; }
    const orvex::DictSnapshot &multi_representers() const { return multi_representers_; }
    const orvex::DictSnapshot &path_resolvers() const { return path_resolvers_; }

private:
    static orvex::DictSnapshot table(nb::handle dumper, const char *name) {
        return orvex::DictSnapshot::whole(dumper.attr(name));
    }

    static bool same_attr(nb::handle owner, const char *name, const nb::object &expected) {
        nb::object now = nb::steal(PyObject_GetAttrString(owner.ptr(), name));
        if (!now.is_valid()) {
            PyErr_Clear();
            return false;
        }
        return now.is(expected);
    }

    // The class attribute `name` is still the recorded table, unchanged.
    bool same_table(const char *name, const orvex::DictSnapshot &snapshot) const {
        nb::object now = nb::steal(PyObject_GetAttrString(dumper_.ptr(), name));
        if (!now.is_valid()) {
            PyErr_Clear();
            return false;
        }
        return snapshot.unchanged(now);
    }

    orvex::ClassSnapshot dumper_class_, header_class_;
    nb::object dumper_, yaml_, dump_all_;
    orvex::DictSnapshot representers_, multi_representers_, resolvers_, path_resolvers_;
    std::vector<std::pair<nb::object, nb::object>> resolver_lists_;
};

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

struct NativeYaml {
    std::unique_ptr<DumperSnapshot> snapshot;  // null: the native path is never taken
    nb::object version;
};

NativeYaml &native_yaml() {
    // Never destroyed: module objects may outlive static destruction at exit.
    static NativeYaml *state = new NativeYaml();
    return *state;
}

nb::object dump_yaml(nb::handle node) {
    require_node(node);
    NativeYaml &state = native_yaml();
    if (!document_refs().native_documents.on || !state.snapshot || !state.snapshot->unchanged())
        return reference_dump_yaml(node);
    return yaml::native_yaml_document(node, state.version);
}

}  // namespace

void bind_native_yaml(nb::module_ &m) {
    yaml::prepare_native_yaml();
    NativeYaml &state = native_yaml();

    m.def("_native_dump_yaml",
          [](nb::handle value) {
              return yaml::native_yaml_text(value);
          },
          nb::arg("obj").none(),
          "The YAML document of any value, written natively as YAMLDumper writes it.");

    nb::object dumper = m.attr("YAMLDumper");
    nb::object base = m.attr("ReportObjectBase");
    state.version = m.attr("VERSION");
    auto snapshot = std::make_unique<DumperSnapshot>(dumper, m.attr("ReportHeader"), outside().yaml);
    if (table_is_the_known_one(m, *snapshot))
        state.snapshot = std::move(snapshot);
    base.attr("dump_yaml") = nb::cpp_function(
        [](nb::handle self) { return dump_yaml(self); }, nb::is_method(), nb::name("dump_yaml"),
        nb::scope(base), "The report document of this node and its subtree, as YAML text.");
    orvex::attach_docs(base, docs::yaml_document);
}

}  // namespace runfold
