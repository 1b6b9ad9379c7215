// Report node classes as the C++ side sees them.
//
// A node keeps every field in its Python instance dictionary: an absent field and
// a field holding None stay distinct, callers may add fields directly, and Python
// subclasses behave like the built-in classes.  The C++ structs carry no data; they
// only give nanobind a type to bind and to test against.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

struct ReportNode {};
struct RunfoldNode : ReportNode {};
struct TaskNode : ReportNode {};
struct PluginNode : ReportNode {};
struct SectionNode : ReportNode {};
// The report header keeps its `data` map in its instance dictionary as well.
struct ReportHeaderRecord {};

// The bound Python classes, recorded by bind_nodes() so that kind tests are a
// plain PyObject_TypeCheck (Python subclasses included).
struct NodeTypes {
    PyTypeObject *base = nullptr, *runfold = nullptr, *task = nullptr, *plugin = nullptr,
                 *section = nullptr;
};

// The table in the module's state (module_state.cpp), reached without a call:
// every node operation asks it.
extern NodeTypes &node_types_in_state;
inline NodeTypes &node_types() { return node_types_in_state; }

// The node's instance dictionary (a new reference; created on first use).
inline nb::dict node_dict(nb::handle node) {
    PyObject *dict = PyObject_GenericGetDict(node.ptr(), nullptr);
    if (!dict)
        throw nb::python_error();
    return nb::steal<nb::dict>(dict);
}

// The ordered field list of the node's own class (a Python subclass may replace it).
inline nb::object node_arg_order(nb::handle node) {
    return nb::getattr(node.type(), "_ARG_ORDER");
}

inline bool is_kind(nb::handle value, PyTypeObject *kind) {
    return kind && PyObject_TypeCheck(value.ptr(), kind);
}

inline bool is_report_node(nb::handle value) { return is_kind(value, node_types().base); }
inline bool is_runfold(nb::handle value) { return is_kind(value, node_types().runfold); }
inline bool is_task(nb::handle value) { return is_kind(value, node_types().task); }
inline bool is_plugin(nb::handle value) { return is_kind(value, node_types().plugin); }

}  // namespace runfold
