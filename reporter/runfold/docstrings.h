// The user documentation of the runfold module: one constant per class and
// per function, each function's text opening with its signature as
// inspect.signature() reads it ("name($self, /, ...)\n--\n\n"), then the
// tables that attach them (orvex::attach_docs).  In a node method's
// signature, "{fields}" stands for the class's field options, taken from its
// _ARG_ORDER when the module loads.
#pragma once

#include "common/documented.h"

namespace runfold::docs {

using orvex::MemberDoc;

// Supplies Python help text as compile-time strings, paired with member names by the MemberDoc
// tables. A method's text and its table row belong together: the row's key is the same name that
// stands before the opening parenthesis in the text, so a rename has to change both. Class texts
// and this module text open with prose instead of a signature and stand in no table. Some strings
// serve several classes through several tables, so their wording has to hold for each of them.
// Being inline constexpr, the strings and tables can sit in a header included by several
// translation units without duplicate definitions.
inline constexpr char module_doc[] =
    "Report tree of a test job: nodes, timing, roll-up and report documents.\n"
    "\n"
    "A job runner builds one tree per job: a Runfold root, a Task per test script,\n"
    "Plugin nodes for the runner's plugins and nested Section nodes for the parts of a\n"
    "script (common setup and cleanup, testcases, steps, ...).  Each node is started\n"
    "and stopped with named options; stopping rolls its result up to its parents and\n"
    "recounts the tallies.  Any node writes its subtree as a versioned report document:\n"
    "dump_json(), dump_yaml(), and dump_junit() on a run; load_json() and load_yaml()\n"
    "read documents back into trees, merge() joins runs.";

// --- ReportObjectBase ---------------------------------------------------------

inline constexpr char ReportObjectBase[] =
    "The common base of every report node.\n"
    "\n"
    "A node is a set of named fields.  Present from construction on: type (the\n"
    "`type` given, or the class name when it is None, False or empty), id, seq_num,\n"
    "_parent, name (= id until changed), starttime, stoptime and runtime (None until\n"
    "start() and stop()), details (a list) and extra (a dict).  Other fields appear\n"
    "when they are first set.  fullid and idlist are computed from the ids on the\n"
    "way up to the run root, the root's own id left out.\n"
    "\n"
    "The class attribute _ARG_ORDER names the fields the class knows: start(),\n"
    "stop() and update() store an option of such a name as a field and merge any\n"
    "other option into `extra`; it is also the key order of the report documents.\n"
    "\n"
    "A node is a context manager: `with node:` starts it (unless it was started)\n"
    "and stops it when the block ends; an exception leaving the block stops it as\n"
    "errored and goes on.  repr() tells the class, type, id and state.";

// There is no bare "*" here, so id and seq_num may be passed by position: ("tc1", 1) fits this
// signature. The concrete node classes use child_init instead, whose "*" makes the same arguments
// keyword-only. The two texts have to stay separate for that reason.
inline constexpr char ReportObjectBase_init[] =
    "__init__($self, /, id, seq_num, parent=None, type=None)\n--\n\n"
    "Create a node: `id` names it among its siblings, `seq_num` is the caller's\n"
    "sequence number, `parent` the enclosing node and `type` its kind.\n"
    "\n"
    "Raises TypeError when id or seq_num is missing or another argument is given.";

// "{fields}" stands after "*" and before "**options", so whatever names it expands to are
// keyword-only and the catch-all stays last, as Python's grammar requires. The order in the text
// matters to callers: the clock is read before the options are applied, which is why a starttime
// option wins over the measured time.
inline constexpr char ReportObjectBase_start[] =
    "start($self, /, *, {fields}, **options)\n--\n\n"
    "Record the start time, then apply the options.\n"
    "\n"
    "`starttime` is taken from the framework's get_time(); the options are then\n"
    "applied as update() applies a map, so an option named in _ARG_ORDER becomes\n"
    "that field (a starttime option replaces the time just taken) and any other\n"
    "option is deep-merged into `extra`.  Starting again restarts the clock.\n"
    "\n"
    "Returns None.  Errors of get_time() and of the merge pass through; a fullid\n"
    "option raises AttributeError (it is computed, not stored).";

// The documented order is times, options, roll-up. Options come before the roll-up because a
// result passed to stop() must already be on the node when it is carried upward. For example, a
// node started at 10.0 and stopped at 12.5 gets runtime 2.5; a second stop at 14.0 gives 4.0,
// since starttime is unchanged, and rolls up again.
inline constexpr char ReportObjectBase_stop[] =
    "stop($self, /, *, {fields}, **options)\n--\n\n"
    "Record the stop and run times, apply the options, then roll the result up.\n"
    "\n"
    "For a started node `stoptime` is taken from get_time() and `runtime` becomes\n"
    "stoptime - starttime in seconds (a float, not rounded); a node that was never\n"
    "started keeps both as they are.  The options are applied as update() applies a\n"
    "map (a `result` option sets the node's result), then roll_up() of the node's\n"
    "class carries the result and health to the parents.  Stopping again measures\n"
    "again from the same starttime.\n"
    "\n"
    "Returns None.  Errors of get_time(), of the merge and of the roll-up pass\n"
    "through; what was set before the error stays set.";

// The list rule depends on the value's type. With details holding ["a"], a value of ["b", "c"]
// leaves three entries, while the tuple ("b", "c") leaves two, the second being the tuple itself.
// An `extra` key replaces the whole map, whereas a key outside _ARG_ORDER is merged into it, so
// the two ways of reaching `extra` do not behave alike.
inline constexpr char ReportObjectBase_update[] =
    "update($self, /, data)\n--\n\n"
    "Apply the map `data`, entry by entry in its order.\n"
    "\n"
    "A key named in the class's _ARG_ORDER sets that field: a field holding a list\n"
    "is extended by a list value and appended to by any other value (a tuple is one\n"
    "entry); any other field is replaced (a map field such as `extra` or `logs` too,\n"
    "not merged).  The remaining entries are deep-merged into `extra` through\n"
    "update_extra().\n"
    "\n"
    "Returns None.  Raises AttributeError when `data` is not a map, or for a fullid\n"
    "key.";

// Unlike update(), this does not consult _ARG_ORDER: a key such as "name" lands inside `extra` and
// leaves the field of that name alone. list_extend can also be given by position, as it precedes
// no "*".
inline constexpr char ReportObjectBase_update_extra[] =
    "update_extra($self, /, data, list_extend=True)\n--\n\n"
    "Deep-merge the map `data` into the node's `extra`, in place.\n"
    "\n"
    "The merge is the framework's recursive_update(); `list_extend` is handed to it\n"
    "and decides whether a list meeting a list under the same key is extended.\n"
    "Returns None; the merge's errors pass through.";

// One call adds one entry, even for a list: add_detail(["a", "b"]) adds a single nested entry,
// where update({"details": ["a", "b"]}) adds two.
inline constexpr char ReportObjectBase_add_detail[] =
    "add_detail($self, /, detail)\n--\n\n"
    "Append `detail` as one entry to the node's `details` list.  Returns None.";

// The climb goes from parent to parent through each parent's own roll_up() and ends below a task,
// because a Task has no `result` field. A step inside a testcase therefore reaches the testcase,
// and the task picks the outcome up when it recounts its sections. This version adds to what is
// already there instead of recounting, so a second call counts the same health entries twice.
inline constexpr char ReportObjectBase_roll_up[] =
    "roll_up($self, /)\n--\n\n"
    "Push this section's result and health into its enclosing section or plugin.\n"
    "\n"
    "Nothing happens unless the node has a parent that has a `result` field (a\n"
    "Section or a Plugin) and the node's own `result` is not None.  Then the result\n"
    "is combined into the parent's (a copy is stored when the parent has none).\n"
    "Health: each entry of extra[\"health\"] (a map whose \"result\" is a result\n"
    "name) is combined into `health_result` and counted in `health_summary`, and\n"
    "likewise into the parent's; without such entries a None health_result becomes\n"
    "Passed, a set one is combined into the parent's, and the parent's nine\n"
    "health counts become copies of this node's.  Last, the parent's own roll_up()\n"
    "runs.  stop() calls this; calling it again combines the results in again.\n"
    "\n"
    "Returns None.  Raises KeyError for a health entry without \"result\".";

// Children appear as ids only, so the result describes one node and a whole tree needs one call
// per node. Because the other values are shared with the node, changing a list or map found in the
// returned dict changes the node too; only the outer dict and the id lists are new.
inline constexpr char ReportObjectBase_to_dict[] =
    "to_dict($self, /)\n--\n\n"
    "The node's own fields as a new flat dict, the child lists as lists of ids.\n"
    "\n"
    "Every present field named in _ARG_ORDER, in that order (None and empty values\n"
    "included; absent fields left out), \"tasks\" and \"sections\" as the children's\n"
    "ids, then \"seq_num\", then \"logfile\" where the class list does not place it.\n"
    "This is the node shape a report server hands to an Explorer.  Values are the\n"
    "node's own, not copies.  Raises AttributeError for a child without an id.";

// Kept apart from base_node, so that to_dict can be attached in a separate step. The flat node map
// belongs to bind_documents(), which runs after bind_nodes().
inline constexpr MemberDoc flat_map[] = {{"to_dict", ReportObjectBase_to_dict}};

// Holds the members as the common base defines them. A derived class gets a row in its own table
// where its text or its field options differ; update, update_extra and add_detail are listed only
// here, so their text has to suit every node class.
inline constexpr MemberDoc base_node[] = {
    {"__init__", ReportObjectBase_init},
    {"start", ReportObjectBase_start},
    {"stop", ReportObjectBase_stop},
    {"update", ReportObjectBase_update},
    {"update_extra", ReportObjectBase_update_extra},
    {"add_detail", ReportObjectBase_add_detail},
    {"roll_up", ReportObjectBase_roll_up},
};


// --- the node classes ---------------------------------------------------------

inline constexpr char child_init[] =
    "__init__($self, /, *, id, seq_num, parent=None, type=None)\n--\n\n"
    "Create the node from named options: `id` and `seq_num` are required, `parent`\n"
    "and `type` optional.  Usually made by its parent's add_...() instead.\n"
    "\n"
    "Raises TypeError when id or seq_num is missing or another option is given.";

// `tasks` mixes Task and Plugin children, which is why the text keeps two tallies: task counts go
// to `summary` and run-level plugin counts to `pluginsummary`. The sample passes num_tasks to
// stop(), not to start(), because `totaltasks` and the weight are worked out there.
inline constexpr char Runfold[] =
    "The root of a report tree: one per job run.\n"
    "\n"
    "Holds the run's tasks and run-level plugins in `tasks` (also `testscripts`),\n"
    "the tallies `summary` (the tasks' counts), `pluginsummary` (the run-level\n"
    "plugins'), `health_result` and `health_summary`, and `totaltasks`, the number\n"
    "of tasks the job expected.  Descriptive fields (job_type, suite_name, cli,\n"
    "jobfile, host, submitter, user, archivefile, ...) are set through the options\n"
    "of start(), stop() and update().\n"
    "\n"
    "    run = Runfold(id=\"job1\", seq_num=0)\n"
    "    run.start(submitter=\"alice\")\n"
    "    task = run.add_task(id=\"bgp_basic\", seq_num=1)\n"
    "    ...\n"
    "    run.stop(num_tasks=1)";

// num_tasks is spelled out beside "{fields}" because it is an argument of stop() and not a field.
// The weight is set after the roll-up, since the roll-up installs a new `summary` that would drop
// it. With num_tasks=4 and three started tasks the weight is 3 / 4 = 0.75; with the default 0 no
// weight is set, which also avoids dividing by zero.
inline constexpr char Runfold_stop[] =
    "stop($self, /, *, {fields}, num_tasks=0, **options)\n--\n\n"
    "Stop the run and recount its tallies; `num_tasks` is how many tasks the job\n"
    "expected.\n"
    "\n"
    "`num_tasks` (default 0) is taken out of the options and never stored as an\n"
    "option.  The rest is ReportObjectBase.stop(), whose roll-up rebuilds `summary`,\n"
    "`pluginsummary` and `health_summary` from the children.  Then `totaltasks`\n"
    "becomes num_tasks and, when it is above 0, `summary.weight` the share of\n"
    "expected tasks that ran: started tasks (plugins not counted) / num_tasks.\n"
    "\n"
    "Returns None.  Raises TypeError for a num_tasks that does not compare with 0\n"
    "(after the stop itself is done), and AttributeError when a run-level plugin\n"
    "without a summary (never started, no sections) is recounted.";

// The tallies are rebuilt from the children, so repeating the call does not double them, unlike
// ReportObjectBase.roll_up(). It does replace `summary`, so a call made after stop() leaves the
// run without its weight. Each child needs a summary by then, so tasks are to be stopped before
// the run is.
inline constexpr char Runfold_roll_up[] =
    "roll_up($self, /)\n--\n\n"
    "Recount the run's tallies from its tasks and run-level plugins.\n"
    "\n"
    "`summary` becomes the sum of the tasks' summaries, `pluginsummary` that of\n"
    "the run-level plugins', `health_summary` that of the children's health\n"
    "counts; their health results are combined into `health_result`.  A task's own\n"
    "pluginsummary is not carried up.  A new `summary` has no weight until stop().\n"
    "\n"
    "Returns None.  Raises AttributeError for a child whose summary is None.";

// The signature leaves `parent` out because the run itself is the parent; passing one is refused
// instead of overriding it. The returned task is not started yet: the caller calls start() or
// enters it with `with`.
inline constexpr char Runfold_add_task[] =
    "add_task($self, /, *, id, seq_num, type=None)\n--\n\n"
    "Create a Task below the run, append it to `tasks` and return it.\n"
    "\n"
    "Raises TypeError for a missing id or seq_num, for `parent` and for any other\n"
    "option.";

// The plugin joins the same `tasks` list as the scripts, unlike Task.add_plugin(), which appends
// to `sections`. It should be started before the run stops, since a run-level plugin gets its
// `summary` from start() or from its sections, and the recount needs one.
inline constexpr char Runfold_add_plugin[] =
    "add_plugin($self, /, *, id, seq_num, type=None)\n--\n\n"
    "Create a run-level Plugin, append it to `tasks` and return it.\n"
    "\n"
    "Raises TypeError for a missing id or seq_num, for `parent` and for any other\n"
    "option.";

// Inherited from ReportObjectBase, with the run's own field options.
inline constexpr char Runfold_start[] =
    "start($self, /, *, {fields}, **options)\n--\n\n"
    "Start the run: take the start time, then apply the options.\n"
    "\n"
    "The run-level options (job_type, suite_name, cli, jobfile, host, submitter,\n"
    "user, archivefile, ...) become fields; any other is deep-merged into `extra`.\n"
    "As ReportObjectBase.start(); returns None.";

// start has a row here although the method is inherited, because "{fields}" is filled per class
// and the run's options differ from the base's. The constructor text is shared with the task,
// plugin and section tables.
inline constexpr MemberDoc run_node[] = {
    {"__init__", child_init},          {"start", Runfold_start}, {"stop", Runfold_stop},
    {"roll_up", Runfold_roll_up},      {"add_task", Runfold_add_task},
    {"add_plugin", Runfold_add_plugin},
};

// The lack of a `result` field is a rule other texts rely on: ReportObjectBase.roll_up() stops
// climbing at a parent without one, and __exit__ records an exception in `details` for such a
// node.
inline constexpr char Task[] =
    "One test script run inside the job.\n"
    "\n"
    "Usually made by Runfold.add_task().\n"
    "\n"
    "Its sections and task-level plugins are in `sections`.  A task has no result of\n"
    "its own: its outcome is `summary`, the count of its sections' results, beside\n"
    "`pluginsummary` (its plugins'), `health_result` and `health_summary`, all\n"
    "recounted when it stops.  `logfile` is the task's log file, reduced to its base\n"
    "name by stop().";

// The reduction comes last and discards the directory: "/logs/a/task.log" becomes "task.log". Code
// that needs the full path has to read it before the stop. A section differs here, as it keeps its
// full path.
inline constexpr char Task_stop[] =
    "stop($self, /, *, {fields}, **options)\n--\n\n"
    "Stop the task as ReportObjectBase.stop() does, recounting its tallies; then a\n"
    "set `logfile` is reduced to the file's base name.  Returns None.";

// Plugins are counted in one of two ways: one with a summary contributes all of that summary's
// counts, while one without contributes a single count for its own result. A plugin whose summary
// holds 3 passed adds 3, and a passed plugin without a summary adds 1. The run learns of these
// numbers only at its own recount.
inline constexpr char Task_roll_up[] =
    "roll_up($self, /)\n--\n\n"
    "Recount the task's tallies from its sections and plugins.\n"
    "\n"
    "`summary` counts the sections' results; `pluginsummary` adds each plugin's\n"
    "summary, or counts its result when it has none; `health_summary` adds the\n"
    "sections' health counts and their health results are combined into\n"
    "`health_result`.  The run is not recounted from here.  Returns None.";

// Kept separate from Runfold_add_plugin because the child goes into `sections`, beside the task's
// ordinary sections. Task_roll_up then tells the two kinds apart when it fills `summary` and
// `pluginsummary`.
inline constexpr char Task_add_plugin[] =
    "add_plugin($self, /, *, id, seq_num, type=None)\n--\n\n"
    "Create a task-level Plugin, append it to `sections` and return it.\n"
    "\n"
    "Raises TypeError for a missing id or seq_num, for `parent` and for any other\n"
    "option.";

// Used by the task, plugin and section tables alike, hence "this node" in place of a class name.
// The `with` sample works because the call returns the new child, whose __enter__ starts it;
// stopping at the end of the block rolls its result up.
inline constexpr char add_section[] =
    "add_section($self, /, *, id, seq_num, type=None)\n--\n\n"
    "Create a Section below this node, append it to `sections` and return it.\n"
    "\n"
    "`type` is the section's kind (\"CommonSetup\", \"Testcase\", \"Step\", ...).  The\n"
    "new section is a context manager:\n"
    "\n"
    "    with task.add_section(id=\"tc1\", seq_num=1, type=\"Testcase\") as tc:\n"
    "        ...\n"
    "\n"
    "Raises TypeError for a missing id or seq_num, for `parent` and for any other\n"
    "option.";

// `logfile` is a field for a task and is stored as given until stop() shortens it. Section_start
// treats the same name as a separate argument, so the two texts are not interchangeable.
inline constexpr char Task_start[] =
    "start($self, /, *, {fields}, **options)\n--\n\n"
    "Start the task: take the start time, then apply the options.\n"
    "\n"
    "The script's options (script_type, description, logfile, testscript, datafile,\n"
    "xref, parameters, ...) become fields; any other is deep-merged into `extra`.\n"
    "As ReportObjectBase.start(); returns None.";

// Has no rows for update, update_extra or add_detail, which come from the base class. add_section
// points at the shared text, so a change meant for tasks alone needs a constant of its own.
inline constexpr MemberDoc task_node[] = {
    {"__init__", child_init},     {"start", Task_start},     {"stop", Task_stop},          {"roll_up", Task_roll_up},
    {"add_plugin", Task_add_plugin}, {"add_section", add_section},
};

// Where a plugin sits changes what it records: only one under a task notes a log position, while a
// run-level one is given an empty tally at start, which the run's recount needs.
inline constexpr char Plugin[] =
    "One plugin run, for the whole job (a child of the Runfold) or for one task.\n"
    "\n"
    "Usually made by Runfold.add_plugin() or Task.add_plugin().\n"
    "\n"
    "It has a `result` (Passed unless stop() is given another), may have sections\n"
    "of its own whose results `summary` counts, and under a task records its part\n"
    "of the task's log file in `logs`: \"file\", \"begin\" and \"size\" in bytes.";

// "begin" is a byte offset taken before the plugin writes: if the shared file already holds 1000
// bytes, logs["begin"] is 1000. The size is read at this moment, so output written before start()
// is left out of the plugin's part.
inline constexpr char Plugin_start[] =
    "start($self, /, *, {fields}, **options)\n--\n\n"
    "Start the plugin as ReportObjectBase.start() does.\n"
    "\n"
    "A run-level plugin gets a new empty `summary`.  Under a task, a true `logfile`\n"
    "(the shared log file) records logs[\"file\"], its base name, and logs[\"begin\"],\n"
    "its size in bytes now: where the plugin's part begins.\n"
    "\n"
    "Returns None.  Raises OSError when the log file cannot be examined.";

// `logfile` means something different here than in start(), so it is taken out before the options
// are applied and cannot overwrite the stored path. With begin 1000 and a file of 1500 bytes at
// stop, logs["size"] is 500; after a move, begin 0 and size -1 replace the measured values. The
// Passed default comes last, so a result from the options or from a section's roll-up is kept.
inline constexpr char Plugin_stop[] =
    "stop($self, /, *, {fields}, **options)\n--\n\n"
    "Stop the plugin, record its part of the log and default its result.\n"
    "\n"
    "A `logfile` option here names a log file of the plugin's own that it moved to;\n"
    "it is never stored as an option.  The rest is ReportObjectBase.stop().  With a\n"
    "`logfile` from start(): when it moved, `logs` becomes that file's base name\n"
    "with begin 0 and size -1; otherwise logs[\"size\"] is the bytes the file grew\n"
    "since start.  `logfile` is then reduced to a base name.  Last, a None `result`\n"
    "becomes Passed.\n"
    "\n"
    "Returns None.  Raises OSError when the log file cannot be examined, KeyError\n"
    "when a caller-filled `logs` lacks \"begin\".";

// This replaces the base version, so a plugin ends the upward climb: a section below it combines
// its result into the plugin and then triggers this recount, but nothing is passed on to the task
// or run. Those read the plugin when they recount.
inline constexpr char Plugin_roll_up[] =
    "roll_up($self, /)\n--\n\n"
    "Recount the plugin's `summary` from its sections' results.\n"
    "\n"
    "With sections, `summary` becomes a new tally of their results (None results\n"
    "skipped); without, it keeps its value.  The plugin's result is set by its\n"
    "sections' own roll-ups, and its parent is not rolled up.  Returns None.";

// Both start and stop have texts of their own because each adds log handling to the base
// behaviour. roll_up is listed too, since the plugin recounts where the base version would climb.
inline constexpr MemberDoc plugin_node[] = {
    {"__init__", child_init},     {"start", Plugin_start}, {"stop", Plugin_stop},
    {"roll_up", Plugin_roll_up}, {"add_section", add_section},
};

// Results move in two ways: into an enclosing section or plugin they are combined as each section
// stops, while a task reads its direct sections when it recounts. A nested step therefore affects
// a task's tally only through the result of the section around it.
inline constexpr char Section[] =
    "One section of a script: common setup or cleanup, testcase, step, ...\n"
    "\n"
    "Usually made by the add_section() of a task, plugin or section.\n"
    "\n"
    "`type` is the kind; sections nest to any depth in `sections`.  Its `result`\n"
    "is set through the `result` option of stop() or update() and rolled up into\n"
    "the enclosing section or plugin (roll_up()); a task counts its direct\n"
    "sections.  `logs` records its part of `logfile`: \"file\", \"begin\", \"size\".";

// `logfile` is written out next to "{fields}" because it is not in the section's field list; if it
// were in both, the signature would name one parameter twice. The "..." default shows that the
// option may be left out without claiming None as its value. It must be given again on a restart,
// as a start without it clears the old path.
inline constexpr char Section_start[] =
    "start($self, /, *, {fields}, logfile=..., **options)\n--\n\n"
    "Start the section as ReportObjectBase.start() does.\n"
    "\n"
    "`logfile` is the full path of the log file the section writes into (a start\n"
    "without it clears a previous one); when true, logs[\"file\"] becomes its base\n"
    "name and logs[\"begin\"] its size in bytes now.\n"
    "\n"
    "Returns None.  Raises OSError when the log file cannot be examined.";

// The options are spelled out instead of using "{fields}", so the signature shows only what a
// caller normally has at stop. The first two literals join into one signature line, so no newline
// belongs between them. `logfile` here goes to `extra`, unlike in Plugin_stop, and does not
// redirect the measurement. If begin was 200 and the file now holds 260 bytes, logs["size"] is 60.
inline constexpr char Section_stop[] =
    "stop($self, /, *, result=..., description=..., details=..., xref=..., parameters=..., extra=..., "
    "**options)\n--\n\n"
    "Stop the section and record how much it wrote to `logfile`.\n"
    "\n"
    "The options named are those a caller has at stop: the result, and what was\n"
    "learnt while the section ran.  Its identity, its times, its log position and\n"
    "its roll-up are not options at stop: stop() takes the times and rolls up, and\n"
    "any other field named is still set, as update() sets it.\n"
    "\n"
    "The stop of ReportObjectBase: stoptime and runtime for a started section, the\n"
    "options applied (result=TestResult(...) sets its result; a name outside the\n"
    "field list, logfile among them, goes to `extra`), then roll_up() carries the\n"
    "result into the enclosing section or plugin.  Then, when start() recorded a\n"
    "log position, logs[\"size\"] becomes the bytes `logfile` grew since.  The\n"
    "section keeps the full path in `logfile`.\n"
    "\n"
    "Returns None.  Raises OSError when the log file cannot be examined, KeyError\n"
    "when a caller-filled `logs` lacks \"begin\".";

// There is no roll_up row because a section uses the one from ReportObjectBase, which is the
// version that climbs. A task, plugin or run lists its own because each recounts instead.
inline constexpr MemberDoc section_node[] = {
    {"__init__", child_init},
    {"start", Section_start},
    {"stop", Section_stop},
    {"add_section", add_section},
};

// --- what every node gains as a context manager -------------------------------

inline constexpr char node_enter[] =
    "__enter__($self, /)\n--\n\n"
    "Start the node with no options unless it was started; return the node.";

// The arguments stand before "/", as Python passes all three by position. The split by node kind
// follows from the fields: a task or run has no `result` to set to errored, so the exception's
// text goes into its details. The exception is not swallowed, so enclosing `with` blocks see it
// too and stop their nodes as errored in turn.
inline constexpr char node_exit[] =
    "__exit__($self, exc_type, exc_value, traceback, /)\n--\n\n"
    "Stop the node at the end of a `with` block; an exception goes on.\n"
    "\n"
    "A clean exit calls stop() with no options, so a result the block set stays.\n"
    "An exception leaving the block stops a node that has a result field with\n"
    "result=TestResult(\"errored\", reason=<the exception's text>, data={\"exception\":\n"
    "<its class>, \"traceback\": <its formatted traceback>}), and a task or run\n"
    "with that text added to its details; the exception is then raised on.  An\n"
    "exception raised by stop() itself is raised, the block's as its context.";

// The type is left out when it equals the class name, which is the default type, so a plain task
// shows "Task" once. A task or run shows a tally because it has no result of its own.
inline constexpr char node_repr[] =
    "__repr__($self, /)\n--\n\n"
    "<Class type id: state>, the type shown when it is not the class name; the\n"
    "state is the result, the tally of a stopped task or run, or \"not started\",\n"
    "\"running\" or \"no result\".";

// Separate from the class tables because the three methods read the same for every node class.
// Their signatures hold no "{fields}", so nothing in them varies with a class's _ARG_ORDER.
inline constexpr MemberDoc node_protocols[] = {
    {"__enter__", node_enter},
    {"__exit__", node_exit},
    {"__repr__", node_repr},
};

// --- the report header -------------------------------------------------------

inline constexpr char ReportHeader[] =
    "The top level of a report document: {\"version\": VERSION, \"report\": node}.\n"
    "\n"
    "ReportHeader(report) stores its map in `data`; dump_json() and dump_yaml()\n"
    "write exactly that map.";

// The argument is not checked here, so something other than a node is accepted at construction.
inline constexpr char ReportHeader_init[] =
    "__init__($self, /, report)\n--\n\n"
    "Wrap `report` (normally a report node, stored unchecked) with VERSION.";

// Since the same map is returned on each call and is also what the dump methods write, a change
// made to it by the caller shows up in the document.
inline constexpr char ReportHeader_as_dict[] =
    "as_dict($self, /)\n--\n\n"
    "The header map itself (not a copy): \"version\" then \"report\".";

// ReportHeader is not a node, so its table carries neither the node members nor the context
// manager methods.
inline constexpr MemberDoc header[] = {
    {"__init__", ReportHeader_init},
    {"as_dict", ReportHeader_as_dict},
};

// --- the loaders ----------------------------------------------------------------

inline constexpr char load_json[] =
    "load_json(source, *, expect=None)\n--\n\n"
    "load_json(source) -> the report tree of a JSON report document.\n\n"
    "`source` is the document as text or bytes, a path (os.PathLike) or a binary file.\n"
    "Nodes come back as Runfold, Task, Plugin and Section by their \"type\" (a type the\n"
    "model does not name is a Task in a run's tasks and a Section elsewhere), with their\n"
    "_parent links; results as TestResult, tallies as ResultCounter, the start and stop\n"
    "times as timestamps, the run's summary.weight as its stop() recorded it, and every\n"
    "other field as it was written.  dump_json() of the tree gives the document back.\n\n"
    "What JSON cannot tell apart comes back in its JSON kind: a tuple as a list (but\n"
    "an empty one that a field holds as an empty tuple, since the writer leaves a field\n"
    "holding [] out), a map key that was not text as text, a timestamp outside starttime\n"
    "and stoptime as its text, a result or tally inside other data as a plain map.\n"
    "Fields the document does not hold are not kept: seq_num is the node's place among\n"
    "its siblings, a section's logfile is None, and a document of a subtree is a tree of\n"
    "its own whose identifier paths start at its report node.\n\n"
    "With expect=Runfold (or Task, Plugin, Section) the tree is returned only when\n"
    "its root is of that class, else ValueError: the type checker then knows the\n"
    "class without an isinstance() in the caller (`run = load_json(text,\n"
    "expect=Runfold)`).\n\n"
    "Raises ValueError, naming the place, for a text that is not JSON, a document\n"
    "that is not a report of this version, a node without \"type\" or \"id\", a child\n"
    "list that is not a list, a field the node's class does not have, a result with an\n"
    "unknown name or a tally whose total is not the sum of its counts.\n\n"
    "Automatic garbage collection is paused while the document is read: everything\n"
    "made stays alive until the tree is complete.";

// The rounding means that a loaded tree can differ from the one that was dumped: a runtime of
// 2.3456 is written as 2.35 and comes back as 2.35, after which further dumps agree. Aliases are
// refused because they multiply: nine nested levels of ten aliases each would stand for 10^9
// values in a short text.
inline constexpr char load_yaml[] =
    "load_yaml(source, *, expect=None)\n--\n\n"
    "load_yaml(source) -> the report tree of a YAML report document.\n\n"
    "`source` is the document as text or bytes, a path (os.PathLike) or a binary file.\n"
    "Read as load_json() reads, with YAML's own kinds: timestamps, dates, sets and\n"
    "bytes wherever they are, map keys of their kinds (a sequence key as a tuple), and\n"
    "a tally anywhere as a ResultCounter.  A tuple comes back a list; a value the writer\n"
    "wrote as its repr and type comes back as that map.  dump_yaml() of the tree gives\n"
    "the document back (floats were rounded to two decimals when it was written).\n\n"
    "Raises ValueError, naming the line for a text that is not YAML or that holds an\n"
    "alias (the writer writes none, and nested aliases stand for values of exponential\n"
    "size), and the place for the cases load_json() refuses.";

// These are module functions, so their signatures begin with `source` and carry no "$self".
// `expect` follows "*" and has to be named by the caller.
inline constexpr MemberDoc loaders[] = {
    {"load_json", load_json},
    {"load_yaml", load_yaml},
};

}  // namespace runfold::docs
