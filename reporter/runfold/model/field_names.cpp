// The interned field names, filled before any node class is bound.

#include "runfold/model/field_names.h"

#include "common/py_api.h"

#include <initializer_list>

namespace runfold {

namespace {

// Interning a name again gives back the same string object, so the tuple's entries are identical
// to any field of names() with the same text. The list only collects them, since a tuple cannot
// grow.
nb::tuple name_tuple(std::initializer_list<const char *> fields) {
    nb::list list;
    for (const char *field : fields)
        list.append(orvex::interned(field));
    return nb::tuple(list);
}

}  // namespace

// Fills the shared names() state, whose handles are empty until this has run. bind_nodes() calls
// it first because the class bindings, capture_own_methods() and the node operations all read from
// it.
void intern_field_names() {
    FieldNames &n = names();
    n.type = orvex::interned("type");
    n.id = orvex::interned("id");
    n.seq_num = orvex::interned("seq_num");
    // The key under which init_base() stores the parent. It differs from the constructor option
    // interned below as parent_option, and idlist_up_the_tree() raises AttributeError if this key
    // is absent.
    n.parent_field = orvex::interned("_parent");
    n.name = orvex::interned("name");
    n.starttime = orvex::interned("starttime");
    n.stoptime = orvex::interned("stoptime");
    n.runtime = orvex::interned("runtime");
    n.details = orvex::interned("details");
    n.extra = orvex::interned("extra");
    n.result = orvex::interned("result");
    n.health_result = orvex::interned("health_result");
    n.summary = orvex::interned("summary");
    n.pluginsummary = orvex::interned("pluginsummary");
    n.health_summary = orvex::interned("health_summary");
    n.totaltasks = orvex::interned("totaltasks");
    n.tasks = orvex::interned("tasks");
    n.sections = orvex::interned("sections");
    n.logfile = orvex::interned("logfile");
    n.logs = orvex::interned("logs");
    n.description = orvex::interned("description");
    n.host = orvex::interned("host");
    n.fullid = orvex::interned("fullid");
    n.idlist = orvex::interned("idlist");
    n.testscripts = orvex::interned("testscripts");
    n.parent_option = orvex::interned("parent");
    n.num_tasks = orvex::interned("num_tasks");
    n.file = orvex::interned("file");
    n.begin = orvex::interned("begin");
    n.size = orvex::interned("size");
    n.health = orvex::interned("health");
    // base_update() looks this up on the class: options it lists replace or grow fields, the
    // others are merged into `extra`.
    n.arg_order = orvex::interned("_ARG_ORDER");
    n.roll_up = orvex::interned("roll_up");
    n.update = orvex::interned("update");
    n.update_extra = orvex::interned("update_extra");
    n.total_seconds = orvex::interned("total_seconds");
    n.from_str = orvex::interned("from_str");
    n.clone = orvex::interned("clone");
    n.items = orvex::interned("items");
    n.lower = orvex::interned("lower");
    n.weight = orvex::interned("weight");
    n.append = orvex::interned("append");
    n.list_extend = orvex::interned("list_extend");
    n.dot = orvex::interned(".");
    // bind_nodes() publishes this same tuple as TALLY_KEYS, so its order is visible to Python
    // callers.
    n.tally_keys = name_tuple({"passed", "passx", "failed", "errored", "aborted",
                                        "blocked", "skipped", "total", "success_rate"});
    // Needs list_extend filled above. base_update_extra() passes two positional arguments and one
    // keyword value, so this must hold exactly one name.
    n.list_extend_kwnames = nb::make_tuple(n.list_extend);
}

}  // namespace runfold
