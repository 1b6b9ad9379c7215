// The user documentation of the JUnit document: Runfold.dump_junit().
#pragma once

#include "common/documented.h"

namespace runfold::docs {

using orvex::MemberDoc;

// The first line is a text signature in CPython's form, closed by "--" and a blank line, and it
// has to agree with the keyword-only arguments and None defaults bound in bind_junit.cpp. The
// prose restates rules kept elsewhere: bound_of() turns None into no bound and raises ValueError
// for 0, Counts::count() sorts the verdicts, and plan_parts() splits the run. With max_cases=2, a
// lone suite of three testcases gives two documents with tests="2" and tests="1"; both repeat the
// suite's properties, while its own system-out goes into the last. A change to any of these needs
// the same change here.
inline constexpr char dump_junit[] =
    "dump_junit($self, /, *, max_cases=None, max_bytes=None)\n--\n\n"
    "The JUnit XML document of the run, as CI servers read it.\n"
    "\n"
    "With max_cases or max_bytes, the list of documents that together hold the\n"
    "run, for CI servers that refuse large files: each holds at most max_cases\n"
    "testcases and at most max_bytes bytes of UTF-8, a suite whose testcases do\n"
    "not fit in one written in parts under its name, each part with its own\n"
    "counts, so that the documents' counts add up to the run's tallies.  A\n"
    "document holds at least one testcase: only a testcase whose own text is\n"
    "over max_bytes makes one larger.\n"
    "\n"
    "Its totals are the run's tallies: tests is summary.total, failures the failed,\n"
    "errors the errored and aborted, skipped the skipped and blocked results.\n"
    "<testsuites> carries them, the run's name and runtime, and its start as\n"
    "timestamp.  Each entry of `tasks` is a <testsuite> whose testcases have the\n"
    "entry's id as classname, and whose <properties> are the run's `extra` and\n"
    "the entry's `parameters`, each value as its text.  A task's testcases are\n"
    "the sections its summary counts: its direct children with a result, every\n"
    "section kind, the common setup and cleanup included, each named by its name,\n"
    "with file and line from its `xref` when it has them.  Plugins (which the\n"
    "pluginsummary counts) and sections without a result are no testcases: they\n"
    "are written with their results in their suite's <system-out>, and a\n"
    "run-level plugin is a suite of its own without testcases.  Deeper sections\n"
    "(steps and the like, a plugin's sections) are written with their results,\n"
    "details and log positions as readable text in their testcase's <system-out>.\n"
    "\n"
    "passed and passx pass (passx shows in <system-out>); failed gives <failure>;\n"
    "errored, aborted and an unknown result give <error>; skipped and blocked give\n"
    "<skipped>.  The message is the result's reason, or its name when it has none.\n"
    "The schema the document follows is installed beside the modules as\n"
    "orvex/reporter/junit.xsd.\n"
    "\n"
    "Characters XML cannot hold are written as the legacy files write them\n"
    "(\\x1b, \\ud800).  The text has no encoding declaration: parse it as a str,\n"
    "or write it to a file as UTF-8.";

// Pairs the attribute name with its text. The quoted name must stay equal to the nb::name given in
// bind_junit_document(), while the second entry is the array above, which therefore has to be
// declared first.
inline constexpr MemberDoc junit_document[] = {{"dump_junit", dump_junit}};

}  // namespace runfold::docs
