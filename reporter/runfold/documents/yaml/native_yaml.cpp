// dump_yaml() through the native writer, and the guard that keeps it honest: the
// native path is taken only while YAMLDumper (its representer table, its
// methods and those of its bases, the implicit resolvers) is exactly as it was
// when the module loaded; otherwise the dump goes through YAMLDumper itself.
#include "runfold/bindings.h"
#include "runfold/imports.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"
#include "runfold/documents/yaml/yaml_writer.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace runfold {

namespace {

using yaml::WriterKinds;
using yaml::YamlWriter;

nb::object interned(const char *text) {
    PyObject *name = PyUnicode_InternFromString(text);
    if (!name)
        throw nb::python_error();
    return nb::steal(name);
}

// A shallow copy of a dict's entries, compared by identity later.
class DictSnapshot {
public:
    DictSnapshot() = default;
    explicit DictSnapshot(nb::handle dict) : dict_(nb::borrow(dict)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict.ptr(), &pos, &key, &value))
            entries_.emplace_back(nb::borrow(key), nb::borrow(value));
    }

    bool unchanged(nb::handle dict) const {
        if (!dict.is(dict_) || PyDict_GET_SIZE(dict.ptr()) != static_cast<Py_ssize_t>(entries_.size()))
            return false;
        for (const auto &[key, value] : entries_) {
            PyObject *now = PyDict_GetItemWithError(dict.ptr(), key.ptr());
            if (now != value.ptr()) {
                PyErr_Clear();
                return false;
            }
        }
        return true;
    }

    const std::vector<std::pair<nb::object, nb::object>> &entries() const { return entries_; }

private:
    nb::object dict_;
    std::vector<std::pair<nb::object, nb::object>> entries_;
};

// Everything the reference dump consults, as it stood at load.
class DumperSnapshot {
public:
    // `header` is the report header class, whose as_dict the reference calls.
    DumperSnapshot(nb::handle dumper, nb::handle header, nb::handle yaml_module)
        : dumper_(nb::borrow(dumper)) {
        mro_ = nb::borrow(reinterpret_cast<PyTypeObject *>(dumper.ptr())->tp_mro);
        for (nb::handle cls : nb::borrow<nb::tuple>(mro_)) {
            if (cls.is(reinterpret_cast<PyObject *>(&PyBaseObject_Type)))
                continue;
            classes_.emplace_back(nb::borrow(cls), DictSnapshot(class_dict(cls)));
        }
        classes_.emplace_back(nb::borrow(header), DictSnapshot(class_dict(header)));
        representers_ = DictSnapshot(dumper.attr("yaml_representers"));
        multi_representers_ = DictSnapshot(dumper.attr("yaml_multi_representers"));
        nb::object resolvers = dumper.attr("yaml_implicit_resolvers");
        resolvers_ = DictSnapshot(resolvers);
        for (const auto &[first, list] : resolvers_.entries()) {
            nb::object items = nb::steal(PySequence_Tuple(list.ptr()));
            if (!items.is_valid())
                throw nb::python_error();
            resolver_lists_.emplace_back(list, std::move(items));
        }
        path_resolvers_ = DictSnapshot(dumper.attr("yaml_path_resolvers"));
        // yaml.dump looks dump_all up in its module on every call.
        yaml_ = nb::borrow(yaml_module);
        dump_all_ = yaml_module.attr("dump_all");
    }

    // Cheap enough to ask on every dump: a few hundred identity checks.
    bool unchanged() const {
        PyTypeObject *type = reinterpret_cast<PyTypeObject *>(dumper_.ptr());
        if (type->tp_mro != mro_.ptr())
            return false;
        for (const auto &[cls, snapshot] : classes_)
            if (!snapshot.unchanged(class_dict(cls)))
                return false;
        if (!same_attr(dumper_, "yaml_representers", representers_) ||
            !same_attr(dumper_, "yaml_multi_representers", multi_representers_) ||
            !same_attr(dumper_, "yaml_implicit_resolvers", resolvers_) ||
            !same_attr(dumper_, "yaml_path_resolvers", path_resolvers_))
            return false;
        for (const auto &[list, items] : resolver_lists_) {
            if (!PyList_CheckExact(list.ptr()) ||
                PyList_GET_SIZE(list.ptr()) != PyTuple_GET_SIZE(items.ptr()))
                return false;
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
                if (PyList_GET_ITEM(list.ptr(), i) != PyTuple_GET_ITEM(items.ptr(), i))
                    return false;
        }
        return same_module_attr("dump_all", dump_all_);
    }

    const DictSnapshot &representers() const { return representers_; }
    const DictSnapshot &multi_representers() const { return multi_representers_; }
    const DictSnapshot &path_resolvers() const { return path_resolvers_; }

private:
    static nb::handle class_dict(nb::handle cls) {
        return reinterpret_cast<PyTypeObject *>(cls.ptr())->tp_dict;
    }

    static bool same_attr(nb::handle owner, const char *name, const DictSnapshot &snapshot) {
        nb::object now = nb::steal(PyObject_GetAttrString(owner.ptr(), name));
        if (!now.is_valid()) {
            PyErr_Clear();
            return false;
        }
        return PyDict_CheckExact(now.ptr()) && snapshot.unchanged(now);
    }

    bool same_module_attr(const char *name, const nb::object &expected) const {
        nb::object now = nb::steal(PyObject_GetAttrString(yaml_.ptr(), name));
        if (!now.is_valid()) {
            PyErr_Clear();
            return false;
        }
        return now.is(expected);
    }

    nb::object dumper_, mro_, yaml_, dump_all_;
    std::vector<std::pair<nb::object, DictSnapshot>> classes_;
    DictSnapshot representers_, multi_representers_, resolvers_, path_resolvers_;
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
    WriterKinds kinds;
    std::unique_ptr<DumperSnapshot> snapshot;  // null: the native path is never taken
    nb::object version, reference_dump;
};

NativeYaml &native_yaml() {
    // Never destroyed: module objects may outlive static destruction at exit.
    static NativeYaml *state = new NativeYaml();
    return *state;
}

void fill_kinds(nb::module_ &m, WriterKinds &k) {
    Outside &o = outside();
    k.result_counter = o.ResultCounter;
    k.test_result = o.TestResult;
    k.attr_dict = o.AttrDict;
    k.sorted = nb::module_::import_("builtins").attr("sorted");
    k.items = interned("items");
    k.total = interned("total");
    k.success_rate = interned("success_rate");
    k.value = interned("value");
    k.reason = interned("reason");
    k.data = interned("data");
    k.repr = interned("repr");
    k.type = interned("type");
    k.report = interned("report");
    k.version = interned("version");
}

nb::object dump_yaml(nb::handle node) {
    require_node(node);
    NativeYaml &state = native_yaml();
    if (!state.snapshot || !state.snapshot->unchanged())
        return state.reference_dump(node);
    YamlWriter writer(state.kinds);
    return writer.dump_report(node, state.version);
}

}  // namespace

void bind_native_yaml(nb::module_ &m) {
    YamlWriter::prepare();
    NativeYaml &state = native_yaml();
    fill_kinds(m, state.kinds);

    m.def("_native_dump_yaml",
          [](nb::handle value) {
              YamlWriter writer(native_yaml().kinds);
              return writer.dump(value);
          },
          nb::arg("obj").none(),
          "The YAML document of any value, written natively as YAMLDumper writes it.");

    nb::object dumper = m.attr("YAMLDumper");
    nb::object base = m.attr("ReportObjectBase");
    state.reference_dump = m.attr("_reference_dump_yaml");
    state.version = m.attr("VERSION");
    auto snapshot = std::make_unique<DumperSnapshot>(dumper, m.attr("ReportHeader"), outside().yaml);
    if (table_is_the_known_one(m, *snapshot))
        state.snapshot = std::move(snapshot);
    base.attr("dump_yaml") = nb::cpp_function(
        [](nb::handle self) { return dump_yaml(self); }, nb::is_method(), nb::name("dump_yaml"),
        nb::scope(base), "The report document of this node and its subtree, as YAML text.");
}

}  // namespace runfold
