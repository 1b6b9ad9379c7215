// The interned field names, filled before any node class is bound.

#include "runfold/model/field_names.h"

#include <initializer_list>

namespace runfold {

FieldNames &names() {
    // Never destroyed, like the outside bindings.
    static FieldNames *interned = new FieldNames();
    return *interned;
}

nb::object intern(const char *text) {
    PyObject *name = PyUnicode_InternFromString(text);
    if (!name)
        throw nb::python_error();
    return nb::steal(name);
}

namespace {

nb::tuple name_tuple(std::initializer_list<const char *> fields) {
    nb::list list;
    for (const char *field : fields)
        list.append(intern(field));
    return nb::tuple(list);
}

}  // namespace

void intern_field_names() {
    FieldNames &n = names();
    n.type = intern("type");
    n.id = intern("id");
    n.seq_num = intern("seq_num");
    n.parent_field = intern("_parent");
    n.name = intern("name");
    n.starttime = intern("starttime");
    n.stoptime = intern("stoptime");
    n.runtime = intern("runtime");
    n.details = intern("details");
    n.extra = intern("extra");
    n.result = intern("result");
    n.health_result = intern("health_result");
    n.summary = intern("summary");
    n.pluginsummary = intern("pluginsummary");
    n.health_summary = intern("health_summary");
    n.totaltasks = intern("totaltasks");
    n.tasks = intern("tasks");
    n.sections = intern("sections");
    n.logfile = intern("logfile");
    n.logs = intern("logs");
    n.description = intern("description");
    n.host = intern("host");
    n.fullid = intern("fullid");
    n.idlist = intern("idlist");
    n.testscripts = intern("testscripts");
    n.parent_option = intern("parent");
    n.num_tasks = intern("num_tasks");
    n.file = intern("file");
    n.begin = intern("begin");
    n.size = intern("size");
    n.health = intern("health");
    n.arg_order = intern("_ARG_ORDER");
    n.roll_up = intern("roll_up");
    n.update = intern("update");
    n.update_extra = intern("update_extra");
    n.total_seconds = intern("total_seconds");
    n.from_str = intern("from_str");
    n.clone = intern("clone");
    n.items = intern("items");
    n.lower = intern("lower");
    n.weight = intern("weight");
    n.append = intern("append");
    n.list_extend = intern("list_extend");
    n.dot = intern(".");
    n.tally_keys = name_tuple({"passed", "passx", "failed", "errored", "aborted",
                                        "blocked", "skipped", "total", "success_rate"});
    n.list_extend_kwnames = nb::make_tuple(n.list_extend);
}

}  // namespace runfold
