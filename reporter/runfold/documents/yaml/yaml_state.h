// What the YAML writer's guard keeps in the module's state (module_state.cpp):
// the snapshot of YAMLDumper it compares on every dump.
#pragma once

#include "common/native_guard.h"

#include <nanobind/nanobind.h>

#include <memory>
#include <utility>
#include <vector>

namespace runfold {

namespace nb = nanobind;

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

struct NativeYaml {
    orvex::NativeGuard<DumperSnapshot> guard;
    nb::object version;  // the text the report header writes under "version"
};

// In the module's state, bound when the library loads, reached without a call.
extern NativeYaml &native_yaml_in_state;
inline NativeYaml &native_yaml() { return native_yaml_in_state; }

}  // namespace runfold
