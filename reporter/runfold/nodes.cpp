// Binds the report node classes, the report header and the model's constants.

#include "bindings.h"
#include "field_names.h"
#include "imports.h"
#include "logs.h"
#include "node_access.h"
#include "node_types.h"
#include "nodes.h"
#include "rollup.h"

#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>

namespace runfold {

using namespace nb::literals;

// The fields hold nothing until intern_names() fills them, so bind_nodes() runs that before it
// reads any name. Later callers get the same object by reference.
FieldNames &names() {
    // Never destroyed, like the outside bindings.
    static FieldNames *interned = new FieldNames();
    return *interned;
}

namespace {

constexpr const char *report_version = "3.3";

// PyUnicode_InternFromString returns a new reference, which the result takes over without another
// increment. Null comes with a Python exception already set, which python_error picks up.
nb::object intern(const char *text) {
    PyObject *name = PyUnicode_InternFromString(text);
    if (!name)
        throw nb::python_error();
    return nb::steal(name);
}

// Builds a new list on each call, in the order given. The `_ARG_ORDER` attributes rely on that: no
// two classes share a list, so changing one class's order leaves the others alone.
nb::list name_list(std::initializer_list<const char *> fields) {
    nb::list list;
    for (const char *field : fields)
        list.append(intern(field));
    return list;
}

// Fills names() once, at the start of binding. Most fields carry the text of their own name; the
// exceptions are `parent_field` ("_parent"), `parent_option` ("parent"), `arg_order`
// ("_ARG_ORDER") and `dot`. Keep the two parent names apart: they are different strings.
void intern_names() {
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
    // The list is built first and then frozen into a tuple, so the order of the nine keys is
    // fixed. bind_nodes() exports this same object as `TALLY_KEYS`.
    n.tally_keys = nb::tuple(name_list({"passed", "passx", "failed", "errored", "aborted",
                                        "blocked", "skipped", "total", "success_rate"}));
    // A one-element tuple of keyword names, the form a vectorcall takes. It must follow the
    // assignment of `list_extend` above, whose string object it holds.
    n.list_extend_kwnames = nb::make_tuple(n.list_extend);
}

// The member `name` as the class dictionary holds it (a new reference).
nb::object class_member(nb::handle cls, const char *name) {
    // _PyType_Lookup searches the class and its bases without running descriptors, so a property
    // comes back as the property object and not as a value. A method the class overrides is found
    // before the inherited one.
    PyObject *member = _PyType_Lookup((PyTypeObject *) cls.ptr(), intern(name).ptr());
    // A failed lookup sets no Python exception here, so python_error would have nothing to carry;
    // a C++ exception naming the member is thrown instead.
    if (!member)
        throw std::runtime_error(std::string("node class lacks its member ") + name);
    // The lookup hands out a borrowed reference; borrow() adds one, so the result stays valid even
    // if the class later replaces the member.
    return nb::borrow(member);
}

// Methods taking named options receive them as a fresh dict they may change.
template <void (*Operation)(nb::handle, nb::handle)>
void with_options(nb::handle self, nb::kwargs options) {
    // `self` is declared as a bare handle, which nanobind passes on without checking its type. The
    // check is therefore made here, before Operation treats the object as a node.
    require_node(self);
    Operation(self, options);
}

// The counterpart of with_options for methods without arguments. Operation is a template
// parameter, so each binding gets its own plain function with the check built in.
template <void (*Operation)(nb::handle)>
void on_node(nb::handle self) {
    require_node(self);
    Operation(self);
}

// Shared constructor of the four derived node classes; they differ in the C++ type built and in
// InitFields. The options are applied first and InitFields runs last, so it works on a node whose
// options are already in place.
template <typename Node, void (*InitFields)(nb::handle)>
void init_subclass(nb::pointer_and_handle<Node> self, nb::kwargs options) {
    // nanobind allocates the instance but leaves its C++ part unconstructed until `__init__` does
    // it, so this comes before anything else uses the node.
    new (self.p) Node();
    // The name is taken from the object's actual class, not from Node: an instance of a Python
    // class `MyTask` derived from Task passes "MyTask".
    init_from_options(self.h, options, nb::handle(), _PyType_Name(Py_TYPE(self.h.ptr())));
    InitFields(self.h);
}

// Kind is a pointer to a member of NodeTypes, not a class pointer, because the classes do not
// exist when the template is instantiated. It is resolved at each call, after bind_nodes() has
// filled node_types(). `sequence` names the parent's field for the child, and `caller` is the
// method name as Python sees it.
template <PyTypeObject *NodeTypes::*Kind, void (*InitFields)(nb::handle)>
nb::object add_child_to(nb::handle self, nb::kwargs options, nb::handle sequence,
                        const char *caller) {
    require_node(self);
    return add_child(node_types().*Kind, InitFields, self, options, sequence, caller);
}

// One function serves Task, Plugin and Section alike, since all three keep nested sections under
// `sections`.
nb::object add_section(nb::handle self, nb::kwargs options) {
    return add_child_to<&NodeTypes::section, init_section_fields>(self, options,
                                                                   names().sections,
                                                                   "add_section");
}

// Differs from add_run_plugin only in the list used: below a task, a plugin sits in `sections`
// among the task's own sections.
nb::object add_task_plugin(nb::handle self, nb::kwargs options) {
    return add_child_to<&NodeTypes::plugin, init_plugin_fields>(self, options,
                                                                 names().sections,
                                                                 "add_plugin");
}

// At run level a plugin goes into `tasks`, next to the real tasks. That is why record_task_share()
// has to tell the two apart when it counts.
nb::object add_run_plugin(nb::handle self, nb::kwargs options) {
    return add_child_to<&NodeTypes::plugin, init_plugin_fields>(self, options,
                                                                 names().tasks, "add_plugin");
}

nb::object add_task(nb::handle self, nb::kwargs options) {
    return add_child_to<&NodeTypes::task, init_task_fields>(self, options, names().tasks,
                                                             "add_task");
}

}  // namespace

// `num_tasks` is taken before base_stop() receives the options, since it is meant for the share
// and not for the general stop. The share is written last, so it reads `tasks` and `summary` as
// the stop left them.
void runfold_stop(nb::handle self, nb::handle options) {
    FieldNames &n = names();
    nb::object num_tasks = take_option(options, n.num_tasks);
    // Without the option the expected count is 0: record_task_share() then stores 0 in
    // `totaltasks` and returns before it divides.
    if (!num_tasks.is_valid())
        num_tasks = nb::int_(0);
    base_stop(self, options);
    record_task_share(self, num_tasks);
}

// Stores the expected count, then sets the summary's weight to started tasks divided by expected
// ones. With `num_tasks` 4, three started tasks and one run-level plugin, the plugin is skipped
// and the weight becomes 3 / 4 = 0.75. The result is not capped: five started tasks of four
// expected give 1.25.
void record_task_share(nb::handle self, nb::handle num_tasks) {
    FieldNames &n = names();
    nb::dict d = node_dict(self);
    dict_set(d, n.totaltasks, num_tasks);
    nb::object zero = nb::int_(0);
    // Compared through Python, so any value that can be ordered against an int will do. A value
    // that cannot, such as a str, gives -1 and its exception is thrown, after `totaltasks` has
    // already been stored.
    int expected = PyObject_RichCompareBool(num_tasks.ptr(), zero.ptr(), Py_GT);
    if (expected < 0)
        throw nb::python_error();
    // Zero or a negative count ends here, which keeps the division below from meeting a zero and
    // leaves the weight as it was.
    if (!expected)
        return;
    Py_ssize_t ran = 0;
    // A task counts once its `starttime` is truthy; one that was added but never started does not.
    // The plugin test comes first, so `starttime` is not read from plugins.
    for (nb::handle child : dict_require(d, n.tasks, self))
        if (!is_plugin(child) && truthy(field_required(child, n.starttime)))
            ++ran;
    // True division yields a float even for two ints, where floor division would turn 3 of 4 into
    // 0.
    nb::object share = nb::steal(PyNumber_TrueDivide(nb::int_(ran).ptr(), num_tasks.ptr()));
    if (!share.is_valid())
        throw nb::python_error();
    // The weight is an attribute of the summary object, not an entry of the node's dictionary like
    // `totaltasks`.
    nb::setattr(dict_require(d, n.summary, self), n.weight, share);
}

// Keeps a reference to each listed member as the classes hold it at the end of binding, before
// Python code can replace or override it. It needs node_types() filled and the methods defined,
// otherwise class_member() fails. Section is left out because it defines no `roll_up` of its own
// and inherits the base one.
void capture_own_methods() {
    NodeTypes &types = node_types();
    nb::handle base((PyObject *) types.base);
    OwnMethods &own = own_methods();
    own.base_roll_up = class_member(base, "roll_up");
    own.task_roll_up = class_member((PyObject *) types.task, "roll_up");
    own.plugin_roll_up = class_member((PyObject *) types.plugin, "roll_up");
    own.runfold_roll_up = class_member((PyObject *) types.runfold, "roll_up");
    own.update = class_member(base, "update");
    own.update_extra = class_member(base, "update_extra");
    own.fullid = class_member(base, "fullid");
    own.idlist = class_member(base, "idlist");
}

// The order matters: names first, then the base class before those derived from it, then
// node_types(), and capture_own_methods() after both. An exception at any step leaves the function
// at once, with the later steps not done.
void bind_nodes(nb::module_ &m) {
    intern_names();
    FieldNames &n = names();

    // dynamic_attr gives instances the dictionary that Python fields live in, and the derived
    // classes inherit it together with weak reference support.
    auto base = nb::class_<ReportNode>(m, "ReportObjectBase", nb::dynamic_attr(),
                                       nb::is_weak_referenceable());
    // `id` and `seq_num` have to be passed but may be None, while `parent` and `type` default to
    // None. Methods defined on this class reach all node kinds unless a derived class binds the
    // same name; Python's attribute lookup makes that choice, not a C++ virtual call.
    base.def(
            "__init__",
            [](nb::pointer_and_handle<ReportNode> self, nb::handle id, nb::handle seq_num,
               nb::handle parent, nb::handle type) {
                new (self.p) ReportNode();
                init_base(self.h, id, seq_num, parent, type);
            },
            "id"_a.none(), "seq_num"_a.none(), "parent"_a.none() = nb::none(),
            "type"_a.none() = nb::none())
        .def("start", with_options<base_start>, "Record the start time, then apply the options.")
        .def("stop", with_options<base_stop>,
             "Record the stop and run times, apply the options, then roll the result up.")
        .def(
            "update",
            [](nb::handle self, nb::handle data) {
                require_node(self);
                base_update(self, data);
            },
            "data"_a.none(), "Store known fields from the map `data`; merge the rest into `extra`.")
        .def(
            "update_extra",
            [](nb::handle self, nb::handle data, nb::handle list_extend) {
                require_node(self);
                base_update_extra(self, data, list_extend);
            },
            "data"_a.none(), "list_extend"_a.none() = true, "Deep-merge the map `data` into `extra`.")
        .def(
            "add_detail",
            [](nb::handle self, nb::handle detail) {
                require_node(self);
                base_add_detail(self, detail);
            },
            "detail"_a.none(), "Append one entry to `details`.")
        .def("roll_up", on_node<base_roll_up>,
             "Push the result and health into the enclosing section or plugin.")
        .def_prop_ro(
            "fullid",
            [](nb::handle self) {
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
    // Each derived class sets its own `_ARG_ORDER`, which hides this one, so a field added here
    // does not appear in theirs. `fullid` and `idlist` are listed like fields although they are
    // read-only properties computed on access.
    base.attr("_ARG_ORDER") = name_list({"type", "id", "fullid", "idlist", "name", "starttime",
                                         "stoptime", "runtime", "details", "extra"});

    // Run and task do not bind `start`, so theirs is base_start; Plugin and Section replace it
    // with their own.
    auto runfold = nb::class_<RunfoldNode, ReportNode>(m, "Runfold");
    runfold.def("__init__", init_subclass<RunfoldNode, init_runfold_fields>)
        .def("stop", with_options<runfold_stop>,
             "Stop the run; `num_tasks` is the number of tasks the job expected.")
        .def("roll_up", on_node<runfold_roll_up>,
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
    runfold.attr("_ARG_ORDER") = name_list(
        {"job_type", "suite_name", "type", "id", "fullid", "idlist", "name", "starttime",
         "stoptime", "runtime", "cli", "jobfile", "jobfile_hash", "xref", "orvexpath",
         "orvexversion", "host", "submitter", "user", "archivefile", "summary",
         "pluginsummary", "details", "extra", "totaltasks", "tasks", "health_result",
         "health_summary", "source_id"});

    auto task = nb::class_<TaskNode, ReportNode>(m, "Task");
    task.def("__init__", init_subclass<TaskNode, init_task_fields>)
        .def("stop", with_options<task_stop>,
             "Stop the task; its logfile is reduced to the file's base name.")
        .def("roll_up", on_node<task_roll_up>,
             "Recount the task's tallies from its sections and plugins.")
        .def("add_plugin", add_task_plugin, "Create a task-level Plugin and return it.")
        .def("add_section", add_section, "Create a Section below the task and return it.");
    task.attr("_ARG_ORDER") = name_list(
        {"type", "id", "fullid", "idlist", "name", "script_type", "starttime", "stoptime",
         "runtime", "description", "logfile", "testscript", "testscript_hash", "datafile",
         "datafile_hash", "xref", "parameters", "summary", "pluginsummary", "details",
         "extra", "sections", "health_result", "health_summary"});

    // `start` and `stop` are both replaced, and as a pair: one records where the plugin's part of
    // the log begins, the other completes that record.
    auto plugin = nb::class_<PluginNode, ReportNode>(m, "Plugin");
    plugin.def("__init__", init_subclass<PluginNode, init_plugin_fields>)
        .def("start", with_options<plugin_start>,
             "Start the plugin and record where its part of a task's log begins.")
        .def("stop", with_options<plugin_stop>,
             "Stop the plugin, record its part of the log and default its result.")
        .def("roll_up", on_node<plugin_roll_up>,
             "Recount the plugin's summary from its sections' results.")
        .def("add_section", add_section, "Create a Section below the plugin and return it.");
    plugin.attr("_ARG_ORDER") = name_list(
        {"type", "id", "fullid", "idlist", "name", "starttime", "stoptime", "runtime",
         "description", "logfile", "logs", "summary", "result", "details", "extra",
         "sections", "health_result"});

    // Binds no `roll_up`, so a section uses base_roll_up, which hands its result to whatever
    // encloses it. Sections may nest to further levels through their own `add_section`.
    auto section = nb::class_<SectionNode, ReportNode>(m, "Section");
    section.def("__init__", init_subclass<SectionNode, init_section_fields>)
        .def("start", with_options<section_start>,
             "Start the section and record where its part of `logfile` begins.")
        .def("stop", with_options<section_stop>,
             "Stop the section and record how much it wrote to `logfile`.")
        .def("add_section", add_section, "Create a nested Section and return it.");
    section.attr("_ARG_ORDER") = name_list(
        {"type", "id", "fullid", "idlist", "zarn_uid", "name", "testcase_type",
         "testcase_signature", "data_hash", "starttime", "stoptime", "runtime",
         "description", "xref", "logs", "parameters", "result", "details", "extra",
         "sections", "health_result", "health_summary"});

    // The pointers are stored without taking a reference; the classes stay alive because the
    // module holds them as attributes. add_child_to() and capture_own_methods() read these fields,
    // so they are set before either can run.
    NodeTypes &types = node_types();
    types.base = (PyTypeObject *) base.ptr();
    types.runfold = (PyTypeObject *) runfold.ptr();
    types.task = (PyTypeObject *) task.ptr();
    types.plugin = (PyTypeObject *) plugin.ptr();
    types.section = (PyTypeObject *) section.ptr();

    capture_own_methods();

    // Needs dynamic_attr because `data` is an ordinary Python attribute set in the constructor,
    // not a bound C++ member. as_dict() returns that dictionary without copying it, so a caller's
    // changes show in the header.
    nb::class_<ReportHeaderRecord>(m, "ReportHeader", nb::dynamic_attr())
        .def(
            "__init__",
            [](nb::pointer_and_handle<ReportHeaderRecord> self, nb::handle report) {
                new (self.p) ReportHeaderRecord();
                // A dict keeps insertion order, so these two assignments decide that "version"
                // comes first. The report is stored by reference, and later changes to it remain
                // visible through the header.
                nb::dict data;
                data["version"] = report_version;
                data["report"] = report;
                nb::setattr(self.h, "data", data);
            },
            "report"_a.none())
        .def(
            "as_dict", [](nb::handle self) { return nb::getattr(self, "data"); },
            "The header map itself: \"version\" then \"report\".");

    m.attr("VERSION") = report_version;
    m.attr("TALLY_KEYS") = n.tally_keys;
}

}  // namespace runfold
