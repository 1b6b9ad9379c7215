// Task, one test script: its stop reduces the log file to its base name.

#include "runfold/model/class_binding.h"
#include "runfold/model/logs.h"
#include "runfold/model/node_access.h"
#include "runfold/model/rollup.h"

namespace runfold {

namespace {

nb::object add_task_plugin(nb::handle self, nb::kwargs options) {
    // Plugins are kept in the same `sections` list as the task's sections; task_roll_up tells them
    // apart with is_plugin and counts them in `pluginsummary`.
    return binding::add_child_to<&NodeTypes::plugin, init_plugin_fields>(
        self, options, names().sections, "add_plugin");
}

// The name is shortened only after base_stop, so the full path is still in the field while the
// stop and its roll-up run. For example, /t/run/a.log becomes a.log; a missing or empty logfile is
// left alone.
void task_stop(nb::handle self, nb::handle options) {
    base_stop(self, options);
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    nb::object logfile = dict_get(d, n.logfile);
    if (present_and_truthy(logfile))
        dict_set(d, n.logfile, base_name(logfile));
}

}  // namespace

// ReportObjectBase must be bound first, as for every subclass. Task adds no start of its own and
// so inherits the one built on base_start.
nb::object bind_task_class(nb::module_ &m) {
    auto task = nb::class_<TaskNode, ReportNode>(m, "Task");
    task.def("__init__", binding::init_subclass<TaskNode, init_task_fields>)
        .def("stop", binding::stopping<task_stop>,
             "Stop the task; its logfile is reduced to the file's base name.")
        .def("roll_up", binding::on_node<task_roll_up>,
             "Recount the task's tallies from its sections and plugins.")
        .def("add_plugin", add_task_plugin, "Create a task-level Plugin and return it.")
        .def("add_section", binding::add_section, "Create a Section below the task and return it.");
    task.attr("_ARG_ORDER") = binding::name_list(
        {"type", "id", "fullid", "idlist", "name", "script_type", "starttime", "stoptime",
         "runtime", "description", "logfile", "testscript", "testscript_hash", "datafile",
         "datafile_hash", "xref", "parameters", "summary", "pluginsummary", "details",
         "extra", "sections", "health_result", "health_summary"});
    return task;
}

}  // namespace runfold
