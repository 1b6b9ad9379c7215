// Helpers for the type slots that Python calls directly, outside nanobind's
// own dispatch: C++ exceptions must become the pending Python error there, and
// an instance made by __new__ alone must be refused before its fields are read.
#pragma once

#include <new>
#include <exception>

#include <nanobind/nanobind.h>

namespace explorer {

namespace nb = nanobind;

// Runs a slot body; a C++ failure becomes the pending Python error and the
// slot returns `failed`.
template <typename Result, typename Body>
Result run_slot(Result failed, Body &&body) noexcept {
    try {
        return body();
    } catch (nb::python_error &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return failed;
}

// The C++ side of an instance, once its __init__ has completed.
template <typename T>
T &initialized(nb::handle self) {
    if (!nb::inst_ready(self)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not initialized",
                     Py_TYPE(self.ptr())->tp_name);
        throw nb::python_error();
    }
    return *nb::inst_ptr<T>(self);
}

// A held field as a new reference; a field emptied by the GC reads as None.
inline PyObject *new_ref_or_none(const nb::object &field) {
    return (field.is_valid() ? nb::handle(field) : nb::handle(Py_None)).inc_ref().ptr();
}

inline bool is_true(nb::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0)
        throw nb::python_error();
    return truth != 0;
}

// Moves a field out before dropping it, so that code run by the release never
// sees a half-cleared object.
inline void clear_field(nb::object &field) {
    nb::object released = std::move(field);
}

}  // namespace explorer
