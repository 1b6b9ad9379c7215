// The mapping handlers: each fills one legacy object from one report node and
// returns it. They reach one another only through attribute lookup on the
// writer object `self`, so a subclass may replace any of them.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// The run record: times, job identity, run information, tally, details,
// zarn options; then self._handle_jobexecution.
nb::object handle_runfold(nb::handle self, nb::handle lgrun, nb::handle runfold);
// The job execution: times, then one legacy script per entry of runfold.tasks.
nb::object handle_jobexecution(nb::handle self, nb::handle lgjobexc, nb::handle runfold);
// One legacy script from a task or plugin node, then its common sections and testcases.
nb::object handle_testscript(nb::handle self, nb::handle lgscript, nb::handle task);
nb::object handle_commonsection(nb::handle self, nb::handle lgcommsect, nb::handle commonsection);
nb::object handle_testcase(nb::handle self, nb::handle lgtc, nb::handle testcase);
nb::object handle_subsection(nb::handle self, nb::handle lgsubsect, nb::handle subsection);
nb::object handle_testsection(nb::handle self, nb::handle lgtest, nb::handle testsection);
nb::object handle_step(nb::handle self, nb::handle lgstep, nb::handle step);

}  // namespace vestrel
