// Runfold, the run root: its stop records the share of the expected tasks
// that ran.

#include "runfold/model/class_binding.h"
#include "runfold/model/node_access.h"
#include "runfold/model/rollup.h"

namespace runfold {

namespace {

nb::object add_task(nb::handle self, nb::kwargs options) {
    return binding::add_child_to<&NodeTypes::task, init_task_fields>(self, options, names().tasks,
                                                                     "add_task");
}

nb::object add_run_plugin(nb::handle self, nb::kwargs options) {
    // Run-level plugins go into the same `tasks` list as the tasks, so code that walks the list
    // must test is_plugin wherever only tasks are meant.
    return binding::add_child_to<&NodeTypes::plugin, init_plugin_fields>(
        self, options, names().tasks, "add_plugin");
}

void runfold_stop(nb::handle self, nb::handle options) {
    FieldNames &n = names();
    nb::object num_tasks = take_option(options, n.num_tasks);
    // Without the option the expected number is 0, and record_task_share then stores the total but
    // sets no weight.
    if (!num_tasks.is_valid())
        num_tasks = nb::int_(0);
    // Must come before the share is recorded: base_stop rolls up, and runfold_roll_up puts a new
    // tally in `summary`, which would lose a weight set earlier.
    base_stop(self, options);
    record_task_share(self, num_tasks);
}

}  // namespace

void record_task_share(nb::handle self, nb::handle num_tasks) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    // Stored before the test below, so `totaltasks` is set even when no share can be worked out.
    dict_set(d, n.totaltasks, num_tasks);
    nb::object zero = nb::int_(0);
    // Compared as Python objects, so the number need not be an int; a value that cannot be ordered
    // against 0 raises. Zero and negative numbers stop here, which also keeps the division below
    // from dividing by zero.
    int expected = PyObject_RichCompareBool(num_tasks.ptr(), zero.ptr(), Py_GT);
    if (expected < 0)
        throw nb::python_error();
    if (!expected)
        return;
    Py_ssize_t ran = 0;
    // A task counts as run once it has a start time, whatever its result; plugins in the list are
    // passed over.
    for (nb::handle child : dict_require(d, n.tasks, self))
        if (!is_plugin(child) && truthy(field_required(child, n.starttime)))
            ++ran;
    // True division keeps the fraction: 3 tasks started of 4 expected give 0.75. The share is not
    // capped, so 5 of 4 give 1.25.
    nb::object share = nb::steal(PyNumber_TrueDivide(nb::int_(ran).ptr(), num_tasks.ptr()));
    if (!share.is_valid())
        throw nb::python_error();
    // Set as an attribute of the tally, not as a key, so it stays apart from the counts.
    nb::setattr(dict_require(d, n.summary, self), n.weight, share);
}

nb::object bind_runfold_class(nb::module_ &m) {
    auto runfold = nb::class_<RunfoldNode, ReportNode>(m, "Runfold");
    runfold.def("__init__", binding::init_subclass<RunfoldNode, init_runfold_fields>)
        .def("stop", binding::stopping<runfold_stop>,
             "Stop the run; `num_tasks` is the number of tasks the job expected.")
        .def("roll_up", binding::on_node<runfold_roll_up>,
             "Recount the run's tallies from its tasks and run-level plugins.")
        .def("add_task", add_task, "Create a Task below the run and return it.")
        .def("add_plugin", add_run_plugin, "Create a run-level Plugin and return it.")
        .def_prop_ro(
            "testscripts",
            [](nb::handle self) {
                require_node(self);
                return dict_require(node_dict(self), names().tasks, self);
            },
            "The run's `tasks` list itself.");
    runfold.attr("_ARG_ORDER") = binding::name_list(
        {"job_type", "suite_name", "type", "id", "fullid", "idlist", "name", "starttime",
         "stoptime", "runtime", "cli", "jobfile", "jobfile_hash", "xref", "orvexpath",
         "orvexversion", "host", "submitter", "user", "archivefile", "summary",
         "pluginsummary", "details", "extra", "totaltasks", "tasks", "health_result",
         "health_summary", "source_id"});
    return runfold;
}

}  // namespace runfold
