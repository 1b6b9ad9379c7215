// The user documentation of the JUnit document: Runfold.dump_junit().
#pragma once

#include "common/documented.h"

namespace runfold::docs {

using orvex::MemberDoc;

inline constexpr char dump_junit[] =
    "dump_junit($self, /)\n--\n\n"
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

inline constexpr MemberDoc junit_document[] = {{"dump_junit", dump_junit}};

}  // namespace runfold::docs
