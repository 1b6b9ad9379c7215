// ReportObjectBase: the operations every node class inherits.

#include "runfold/model/class_binding.h"
#include "runfold/model/rollup.h"

namespace runfold {

using namespace nb::literals;

// Must run before the Runfold, Task, Plugin and Section binders, because nanobind needs ReportNode
// registered before a class can name it as its base.
nb::object bind_report_base(nb::module_ &m) {
    // dynamic_attr gives each node a `__dict__`, so it can hold attributes that the C++ type does
    // not declare; the other flag lets Python's weakref point at a node.
    auto base = nb::class_<ReportNode>(m, "ReportObjectBase", nb::dynamic_attr(),
                                       nb::is_weak_referenceable());
    base.def(
            "__init__",
            [](nb::pointer_and_handle<ReportNode> self, nb::handle id, nb::handle seq_num,
               nb::handle parent, nb::handle type) {
                // nanobind passes `__init__` memory that is allocated but not yet constructed, so
                // the C++ object is built in place before init_base works on its handle.
                new (self.p) ReportNode();
                init_base(self.h, id, seq_num, parent, type);
            },
            "id"_a.none(), "seq_num"_a.none(), "parent"_a.none() = nb::none(),
            "type"_a.none() = nb::none())
        .def("start", binding::starting<base_start>,
             "Record the start time, then apply the options.")
        .def("stop", binding::stopping<base_stop>,
             "Record the stop and run times, apply the options, then roll the result up.")
        .def(
            "update",
            [](nb::handle self, nb::handle data) {
                // `self` arrives as a plain handle, which nanobind does not check against
                // ReportNode, so the check comes before anything touches the node.
                require_node(self);
                base_update(self, data);
                // Listeners hear of the update only after base_update has returned; if it throws,
                // no event is sent.
                tell_changed(self, NodeEvent::updated);
            },
            "data"_a.none(), "Store known fields from the map `data`; merge the rest into `extra`.")
        .def(
            "update_extra",
            [](nb::handle self, nb::handle data, nb::handle list_extend) {
                require_node(self);
                base_update_extra(self, data, list_extend);
                tell_extra_updated(self);
            },
            "data"_a.none(), "list_extend"_a.none() = true, "Deep-merge the map `data` into `extra`.")
        .def(
            "add_detail",
            [](nb::handle self, nb::handle detail) {
                require_node(self);
                base_add_detail(self, detail);
                // Listeners get the same `detail` object the caller passed in, after it has been
                // added to the node.
                tell_detail_added(self, detail);
            },
            "detail"_a.none(), "Append one entry to `details`.")
        .def("roll_up", binding::on_node<base_roll_up>,
             "Push the result and health into the enclosing section or plugin.")
        .def_prop_ro(
            "fullid",
            [](nb::handle self) {
                // Worked out on each read through node_fullid. The property has no setter, so
                // assigning to it from Python raises AttributeError.
                require_node(self);
                return node_fullid(self);
            },
            "The dotted identifier path below the run root.")
        .def_prop_ro(
            "idlist",
            [](nb::handle self) {
                require_node(self);
                return node_idlist(self);
            },
            "The identifier path below the run root, as a new list.");
    base.attr("_ARG_ORDER") = binding::name_list({"type", "id", "fullid", "idlist", "name",
                                                  "starttime", "stoptime", "runtime", "details",
                                                  "extra"});
    return base;
}

}  // namespace runfold
