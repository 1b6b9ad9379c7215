// Runfold.dump_junit(): a JUnit document describes a whole run (its totals,
// one suite per task), so only the run root offers it.
#include "runfold/documents/junit/junit_writer.h"

#include "runfold/model/node_types.h"

namespace runfold {

namespace {

nb::str dump_junit(nb::handle self) {
    if (!is_runfold(self)) {
        PyErr_Format(PyExc_TypeError, "dump_junit() needs a Runfold, got '%s'",
                     Py_TYPE(self.ptr())->tp_name);
        throw nb::python_error();
    }
    return junit::junit_document(self);
}

}  // namespace

nb::object bind_junit_document(nb::module_ &, nb::handle) {
    return nb::cpp_function(&dump_junit, nb::is_method(), nb::name("dump_junit"));
}

}  // namespace runfold
