// Section: its part of `logfile`, from start to stop.

#include "runfold/model/class_binding.h"
#include "runfold/model/logs.h"
#include "runfold/model/node_access.h"
#include "runfold/model/rollup.h"

namespace runfold {

namespace {

void section_start(nb::handle self, nb::handle options) {
    FieldNames &n = names();
    nb::object logfile = take_option(options, n.logfile);
    nb::dict d = node_dict(self);
    // The field is written even when no logfile was given: an absent option comes back as an empty
    // object, whose null pointer must not reach the dict, so None is stored.
    dict_set(d, n.logfile, logfile.is_valid() ? logfile.ptr() : Py_None);
    base_start(self, options);
    // Read again from the dict, so that the log part is based on what the field holds after
    // base_start.
    logfile = dict_get(d, n.logfile);
    if (present_and_truthy(logfile))
        record_log_begin(self, d, logfile);
}

void section_stop(nb::handle self, nb::handle options) {
    base_stop(self, options);
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    nb::object logfile = dict_get(d, n.logfile);
    // Measures the logfile held in the node's dict. The field keeps its value here, while
    // plugin_stop and task_stop cut theirs to a base name.
    if (present_and_truthy(logfile))
        record_log_size(self, d, logfile);
}

}  // namespace

// Binds no roll_up, so a section inherits base_roll_up, the one that pushes results into the
// parent.
nb::object bind_section_class(nb::module_ &m) {
    auto section = nb::class_<SectionNode, ReportNode>(m, "Section");
    section.def("__init__", binding::init_subclass<SectionNode, init_section_fields>)
        .def("start", binding::starting<section_start>,
             "Start the section and record where its part of `logfile` begins.")
        .def("stop", binding::stopping<section_stop>,
             "Stop the section and record how much it wrote to `logfile`.")
        .def("add_section", binding::add_section, "Create a nested Section and return it.");
    section.attr("_ARG_ORDER") = binding::name_list(
        {"type", "id", "fullid", "idlist", "zarn_uid", "name", "testcase_type",
         "testcase_signature", "data_hash", "starttime", "stoptime", "runtime",
         "description", "xref", "logs", "parameters", "result", "details", "extra",
         "sections", "health_result", "health_summary"});
    return section;
}

}  // namespace runfold
