// Runfold.dump_junit(): a JUnit document describes a whole run (its totals,
// one suite per task), so only the run root offers it.
#include "runfold/documents/junit/junit_writer.h"

#include "runfold/model/node_types.h"

#include <cstdint>

namespace runfold {

namespace {

// A bound given as None means none (0); any other a whole number from 1.
std::size_t bound_of(nb::handle value, const char *name) {
    if (value.is_none())
        return 0;
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "dump_junit() %s must be an int or None, not '%s'", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred())
        throw nb::python_error();
    if (overflow > 0)
        return SIZE_MAX;
    if (overflow < 0 || number < 1) {
        PyErr_Format(PyExc_ValueError, "dump_junit() %s must be at least 1, not %R", name, value.ptr());
        throw nb::python_error();
    }
    return static_cast<std::size_t>(number);
}

// One document as a str; with a bound, the list of documents within it.
nb::object dump_junit(nb::handle self, nb::handle max_cases, nb::handle max_bytes) {
    if (!is_runfold(self)) {
        PyErr_Format(PyExc_TypeError, "dump_junit() needs a Runfold, got '%s'",
                     Py_TYPE(self.ptr())->tp_name);
        throw nb::python_error();
    }
    std::size_t cases = bound_of(max_cases, "max_cases"), bytes = bound_of(max_bytes, "max_bytes");
    if (!cases && !bytes)
        return junit::junit_document(self);
    return junit::junit_documents(self, cases, bytes);
}

}  // namespace

nb::object bind_junit_document(nb::module_ &, nb::handle) {
    return nb::cpp_function(&dump_junit, nb::is_method(), nb::name("dump_junit"), nb::kw_only(),
                            nb::arg("max_cases").none() = nb::none(), nb::arg("max_bytes").none() = nb::none());
}

}  // namespace runfold
