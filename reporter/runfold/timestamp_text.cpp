/*
 * Turns a Python datetime into text of the form "2024-01-02 03:04:05", adding microseconds and a
 * UTC offset when there are any. format_timestamp() writes into a caller's fixed buffer and
 * returns the length; timestamp_text() wraps that in a Python str. The functions that touch
 * datetime objects first go through datetime_api(), because the C macros they use depend on a
 * pointer it loads.
 */
#include "timestamp_text.h"

#include <datetime.h>

#include <cstdio>

namespace runfold {

namespace {

// `PyDateTimeAPI` is a static pointer private to this source file, null until the import macro
// fills it. The macro reports failure by leaving it null with a Python exception set.
PyDateTime_CAPI *datetime_api() {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI)
            throw nb::python_error();
    }
    return PyDateTimeAPI;
}

// "+HH:MM", with ":SS" and ".ffffff" only when they are non-zero.
[[gnu::noinline]] std::size_t format_offset(nb::handle offset, char *out, std::size_t room) {
    // A timedelta keeps a negative value in its days alone, so the parts are summed before the
    // sign is taken. For -05:30 it holds days -1 and seconds 66600: -86400 + 66600 = -19800
    // seconds, printed as "-05:30".
    long long micros = (long long) PyDateTime_DELTA_GET_DAYS(offset.ptr()) * 86400000000LL +
                       (long long) PyDateTime_DELTA_GET_SECONDS(offset.ptr()) * 1000000LL +
                       PyDateTime_DELTA_GET_MICROSECONDS(offset.ptr());
    char sign = '+';
    if (micros < 0) {
        sign = '-';
        micros = -micros;
    }
    long long seconds = micros / 1000000, fraction = micros % 1000000;
    int hours = (int) (seconds / 3600), minutes = (int) (seconds / 60 % 60), secs = (int) (seconds % 60);
    int n;
    if (fraction)
        n = std::snprintf(out, room, "%c%02d:%02d:%02d.%06d", sign, hours, minutes, secs, (int) fraction);
    else if (secs)
        n = std::snprintf(out, room, "%c%02d:%02d:%02d", sign, hours, minutes, secs);
    else
        n = std::snprintf(out, room, "%c%02d:%02d", sign, hours, minutes);
    return n > 0 ? (std::size_t) n : 0;
}

}  // namespace

// Derived classes fail this test but pass is_timestamp().
bool is_exact_timestamp(nb::handle value) {
    return Py_TYPE(value.ptr()) == datetime_api()->DateTimeType;
}

bool is_timestamp(nb::handle value) {
    datetime_api();
    return PyDateTime_Check(value.ptr());
}

// The value must already be known to be a datetime: the macros read its fields unchecked.
std::size_t format_timestamp(nb::handle value, char (&out)[timestamp_text_capacity]) {
    datetime_api();
    PyObject *v = value.ptr();
    int n = std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d",
                          PyDateTime_GET_YEAR(v), PyDateTime_GET_MONTH(v), PyDateTime_GET_DAY(v),
                          PyDateTime_DATE_GET_HOUR(v), PyDateTime_DATE_GET_MINUTE(v),
                          PyDateTime_DATE_GET_SECOND(v));
    std::size_t size = (std::size_t) n;
    // Padded to six digits: 5 microseconds give ".000005".
    if (int micros = PyDateTime_DATE_GET_MICROSECOND(v))
        size += (std::size_t) std::snprintf(out + size, sizeof out - size, ".%06d", micros);
    if (PyDateTime_DATE_GET_TZINFO(v) != Py_None) {
        PyObject *offset = PyObject_CallMethod(v, "utcoffset", nullptr);
        if (!offset)
            throw nb::python_error();
        nb::object owned = nb::steal(offset);
        // A tzinfo may answer None, and the text then ends like that of a naive datetime.
        if (offset != Py_None) {
            // Checked because format_offset() reads the timedelta's fields directly.
            if (!PyDelta_Check(offset))
                throw nb::type_error("utcoffset() must return a timedelta or None");
            size += format_offset(owned, out + size, sizeof out - size);
        }
    }
    return size;
}

nb::str timestamp_text(nb::handle value) {
    char text[timestamp_text_capacity];
    std::size_t size = format_timestamp(value, text);
    return nb::str(text, size);
}

}  // namespace runfold
