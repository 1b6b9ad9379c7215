// Plugin: its part of a task's log, and its result when it stops without one.

#include "runfold/model/class_binding.h"
#include "runfold/model/logs.h"
#include "runfold/model/node_access.h"
#include "runfold/model/rollup.h"
#include "runfold/imports.h"

namespace runfold {

namespace {

// base_start applies the options first, so a logfile given to start is already in the node's dict
// when it is read below. A log beginning is recorded only for a plugin directly under a task.
void plugin_start(nb::handle self, nb::handle options) {
    base_start(self, options);
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    nb::object parent = dict_require(d, n.parent_field, self);
    // A run-level plugin needs a tally from the start: runfold_roll_up raises AttributeError for a
    // child whose summary is None.
    if (is_runfold(parent))
        dict_set(d, n.summary, new_tally());
    nb::object logfile = dict_get(d, n.logfile);
    if (present_and_truthy(logfile) && is_task(parent))
        record_log_begin(self, d, logfile);
}

void plugin_stop(nb::handle self, nb::handle options) {
    FieldNames &n = names();
    // Fetched before base_stop handles the options, so that it can be compared below with the
    // logfile the plugin was started with.
    nb::object stop_logfile = take_option(options, n.logfile);
    base_stop(self, options);
    nb::dict d = node_dict(self);
    nb::object logfile = dict_get(d, n.logfile);
    if (present_and_truthy(logfile)) {
        bool moved = false;
        if (present_and_truthy(stop_logfile)) {
            int differs = PyObject_RichCompareBool(stop_logfile.ptr(), logfile.ptr(), Py_NE);
            // The comparison gives -1 when a Python `__ne__` raised, 1 when the two differ and 0
            // when they are equal.
            if (differs < 0)
                throw nb::python_error();
            moved = differs == 1;
        }
        if (moved) {
            // The plugin went on in a log file of its own: its part is that whole file.
            nb::object own_name = base_name(stop_logfile);
            // Only a plugin that already has a log part gets a new one. Started in /t/task.log and
            // stopped with /t/own.log, it ends with file own.log, begin 0 and size -1.
            if (truthy(dict_require(d, n.logs, self))) {
                nb::dict logs;
                logs[n.file] = own_name;
                logs[n.begin] = 0;
                logs[n.size] = -1;
                dict_set(d, n.logs, logs);
            }
            dict_set(d, n.logfile, own_name);
        } else {
            // The size is recorded while `logfile` is still the full path; the field is cut to its
            // base name afterwards.
            record_log_size(self, d, logfile);
            dict_set(d, n.logfile, base_name(logfile));
        }
    }
    // A result that is already set, such as one combined in from a section by base_roll_up, is
    // kept.
    if (dict_require(d, n.result, self).is_none())
        dict_set(d, n.result, outside().Passed);
}

}  // namespace

nb::object bind_plugin_class(nb::module_ &m) {
    auto plugin = nb::class_<PluginNode, ReportNode>(m, "Plugin");
    plugin.def("__init__", binding::init_subclass<PluginNode, init_plugin_fields>)
        .def("start", binding::starting<plugin_start>,
             "Start the plugin and record where its part of a task's log begins.")
        .def("stop", binding::stopping<plugin_stop>,
             "Stop the plugin, record its part of the log and default its result.")
        .def("roll_up", binding::on_node<plugin_roll_up>,
             "Recount the plugin's summary from its sections' results.")
        .def("add_section", binding::add_section, "Create a Section below the plugin and return it.");
    plugin.attr("_ARG_ORDER") = binding::name_list(
        {"type", "id", "fullid", "idlist", "name", "starttime", "stoptime", "runtime",
         "description", "logfile", "logs", "summary", "result", "details", "extra",
         "sections", "health_result"});
    return plugin;
}

}  // namespace runfold
