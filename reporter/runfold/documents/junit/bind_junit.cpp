// Runfold.dump_junit(): a JUnit document describes a whole run (its totals,
// one suite per task), so only the run root offers it.
#include "runfold/documents/junit/junit_writer.h"

#include "runfold/bindings.h"
#include "runfold/docstrings.h"
#include "runfold/model/node_types.h"

namespace runfold {

namespace {

constexpr const char *dump_junit_doc =
    "The JUnit XML document of the run, as CI servers read it.\n"
    "\n"
    "<testsuites> carries the run's totals.  Each entry of `tasks` is a <testsuite>\n"
    "whose testcases have the entry's id as classname.  A task's testcases are its\n"
    "direct children, each named by its name: every section kind, the common setup\n"
    "and cleanup included, and its task-level plugins.  A run-level plugin is the\n"
    "one testcase of a suite of its own (the legacy files too make it a script of\n"
    "its own).  A plugin's testcase carries the plugin's own result, into which\n"
    "its sections roll up.  Deeper sections (steps and the like, a plugin's\n"
    "sections) are written with their results, details and log positions as\n"
    "readable text in their testcase's <system-out>.\n"
    "\n"
    "passed and passx pass (passx shows in <system-out>); failed gives <failure>;\n"
    "errored, aborted and an unknown result give <error>; skipped, blocked and a\n"
    "testcase without a result give <skipped>.  The message is the result's\n"
    "reason, or its name when it has none.  The counts are those of the testcases\n"
    "written, which include plugins, so they can differ from the run's tallies.\n"
    "\n"
    "Characters XML cannot hold are written as the legacy files write them\n"
    "(\\x1b, \\ud800).  The text has no encoding declaration: parse it as a str,\n"
    "or write it to a file as UTF-8.";

nb::str dump_junit(nb::handle self) {
    if (!is_runfold(self)) {
        PyErr_Format(PyExc_TypeError, "dump_junit() needs a Runfold, got '%s'",
                     Py_TYPE(self.ptr())->tp_name);
        throw nb::python_error();
    }
    return junit::junit_document(self);
}

}  // namespace

void bind_junit(nb::module_ &m) {
    nb::handle runfold_class(reinterpret_cast<PyObject *>(node_types().runfold));
    nb::setattr(runfold_class, "dump_junit",
                nb::cpp_function(&dump_junit, nb::is_method(), nb::name("dump_junit"), dump_junit_doc));
    orvex::attach_docs(runfold_class, docs::junit_document);
}

}  // namespace runfold
