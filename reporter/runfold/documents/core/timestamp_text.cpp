/*
 * Converts Python dates and datetimes to the report documents' fixed text and reads that text
 * back. Writing takes the value's fields directly, places digits through put_date() and
 * put_two_digits(), and lets format_offset() add the zone. Reading checks the fixed positions,
 * builds a datetime and formats it again, accepting only an identical text. The type tests and the
 * parser rely on the C API pointer that datetime_api() fills on first use. The formatters do not
 * check their argument's type, so callers must know it beforehand.
 */
#include "runfold/documents/core/timestamp_text.h"

#include <datetime.h>

#include <cstdio>
#include <cstring>

namespace runfold {

namespace {

// PyDateTimeAPI starts null in a source file that includes datetime.h, and the type tests read
// through it. A failed import leaves it null with a Python error set, which is thrown here.
PyDateTime_CAPI *datetime_api() {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI)
            throw nb::python_error();
    }
    return PyDateTimeAPI;
}

// Two digits of a number below 100.
char *put_two_digits(char *p, int value) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

// YYYY-MM-DD of a date or timestamp (years 1 to 9999).
char *put_date(char *p, PyObject *date) {
    int year = PyDateTime_GET_YEAR(date);
    p = put_two_digits(p, year / 100);
    p = put_two_digits(p, year % 100);
    *p++ = '-';
    p = put_two_digits(p, PyDateTime_GET_MONTH(date));
    *p++ = '-';
    return put_two_digits(p, PyDateTime_GET_DAY(date));
}

// "+HH:MM", with ":SS" and ".ffffff" only when they are non-zero.
[[gnu::noinline]] std::size_t format_offset(nb::handle offset, char *out, std::size_t room) {
    // Summed to one signed count because a negative timedelta has negative days but positive
    // seconds: -05:30 is stored as days=-1, seconds=66600, which sums to -19800 seconds and prints
    // as "-05:30".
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

bool is_exact_timestamp(nb::handle value) {
    return Py_TYPE(value.ptr()) == datetime_api()->DateTimeType;
}

bool is_exact_date_or_timestamp(nb::handle value) {
    PyDateTime_CAPI *api = datetime_api();
    PyTypeObject *type = Py_TYPE(value.ptr());
    return type == api->DateTimeType || type == api->DateType;
}

bool is_timestamp(nb::handle value) {
    // Called only to fill the pointer, which PyDateTime_Check() dereferences.
    datetime_api();
    return PyDateTime_Check(value.ptr());
}

bool timestamp_has_zone(nb::handle value) {
    return PyDateTime_DATE_GET_TZINFO(value.ptr()) != Py_None;
}

std::size_t format_date(nb::handle value, char (&out)[timestamp_text_capacity]) {
    return static_cast<std::size_t>(put_date(out, value.ptr()) - out);
}

std::size_t format_timestamp(nb::handle value, char (&out)[timestamp_text_capacity]) {
    PyObject *v = value.ptr();
    char *p = put_date(out, v);
    *p++ = ' ';
    p = put_two_digits(p, PyDateTime_DATE_GET_HOUR(v));
    *p++ = ':';
    p = put_two_digits(p, PyDateTime_DATE_GET_MINUTE(v));
    *p++ = ':';
    p = put_two_digits(p, PyDateTime_DATE_GET_SECOND(v));
    if (int micros = PyDateTime_DATE_GET_MICROSECOND(v)) {
        *p++ = '.';
        // Three pairs keep the leading zeros: 4205 gives 00, 42 and 05, so ".004205".
        p = put_two_digits(p, micros / 10000);
        p = put_two_digits(p, micros / 100 % 100);
        p = put_two_digits(p, micros % 100);
    }
    std::size_t size = static_cast<std::size_t>(p - out);
    if (PyDateTime_DATE_GET_TZINFO(v) != Py_None) {
        // Asked through the method, so a derived class's own utcoffset() counts. A zone may answer
        // None, and the text then has no offset.
        PyObject *offset = PyObject_CallMethod(v, "utcoffset", nullptr);
        if (!offset)
            throw nb::python_error();
        nb::object owned = nb::steal(offset);
        if (offset != Py_None) {
            datetime_api();
            if (!PyDelta_Check(offset))
                throw nb::type_error("utcoffset() must return a timedelta or None");
            // At least 22 bytes remain after the date and time, room for the 16 characters of an
            // offset under a day and the terminator snprintf adds.
            size += format_offset(owned, out + size, sizeof out - size);
        }
    }
    return size;
}

nb::str timestamp_text(nb::handle value) {
    char text[timestamp_text_capacity];
    std::size_t size = format_timestamp(value, text);
    // The size is passed because a text without an offset has no terminator.
    return nb::str(text, size);
}


namespace {

// Reads `count` decimal digits at `s`; -1 when one of them is not a digit.
int read_digits(const char *s, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// The zone of an offset text "+HH:MM[:SS[.ffffff]]", or a null object.
nb::object zone_of(const char *s, std::size_t n) {
    // Checked first: these three lengths are the only forms, and they keep the fixed indexes below
    // inside the text.
    if (n != 6 && n != 9 && n != 16)
        return {};
    if ((s[0] != '+' && s[0] != '-') || s[3] != ':' || (n > 6 && s[6] != ':') ||
        (n > 9 && s[9] != '.'))
        return {};
    int hours = read_digits(s + 1, 2), minutes = read_digits(s + 4, 2);
    int seconds = n > 6 ? read_digits(s + 7, 2) : 0, micros = n > 9 ? read_digits(s + 10, 6) : 0;
    if (hours < 0 || minutes < 0 || seconds < 0 || micros < 0 || minutes > 59 || seconds > 59)
        return {};
    int sign = s[0] == '-' ? -1 : 1;
    // Hours are not limited here: "+24:00" gives 86400 seconds, which PyTimeZone_FromOffset()
    // refuses below.
    int total_seconds = hours * 3600 + minutes * 60 + seconds;
    // Normalised by the delta: a negative offset is days=-1 plus positive parts.
    PyObject *delta = PyDelta_FromDSU(0, sign * total_seconds, sign * micros);
    if (!delta) {
        PyErr_Clear();
        return {};
    }
    nb::object owned_delta = nb::steal(delta);
    PyObject *zone = PyTimeZone_FromOffset(delta);
    if (!zone) {  // beyond a day either way
        PyErr_Clear();
        return {};
    }
    return nb::steal(zone);
}

}  // namespace

nb::object parse_timestamp_text(nb::handle text) {
    Py_ssize_t length;
    const char *s = PyUnicode_AsUTF8AndSize(text.ptr(), &length);
    if (!s) {  // a lone surrogate has no UTF-8 form, and no timestamp holds one
        PyErr_Clear();
        return {};
    }
    std::size_t n = (std::size_t) length;
    // The lower bound comes first so that the fixed positions exist before they are read; 19 is
    // the length of "YYYY-MM-DD HH:MM:SS".
    if (n < 19 || n >= timestamp_text_capacity || s[4] != '-' || s[7] != '-' || s[10] != ' ' ||
        s[13] != ':' || s[16] != ':')
        return {};
    int year = read_digits(s, 4), month = read_digits(s + 5, 2), day = read_digits(s + 8, 2);
    int hour = read_digits(s + 11, 2), minute = read_digits(s + 14, 2), second = read_digits(s + 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    std::size_t at = 19;
    int micros = 0;
    // A fraction needs the point and exactly six digits, hence seven more characters.
    if (at < n && s[at] == '.') {
        if (n < at + 7 || (micros = read_digits(s + at + 1, 6)) < 0)
            return {};
        at += 7;
    }
    nb::object zone;
    // The whole remainder must be one offset, so a trailing "Z" or space is refused.
    if (at < n && !(zone = zone_of(s + at, n - at)).is_valid())
        return {};
    PyDateTime_CAPI *api = datetime_api();
    PyObject *stamp = api->DateTime_FromDateAndTime(year, month, day, hour, minute, second, micros,
                                                    zone.is_valid() ? zone.ptr() : Py_None,
                                                    api->DateTimeType);
    if (!stamp) {  // out of range: a day 31 in June, say
        PyErr_Clear();
        return {};
    }
    nb::object parsed = nb::steal(stamp);
    // Only the text this writer would write back: no ".000000", no ":00" seconds
    // of an offset, no other spelling of the same instant.
    char again[timestamp_text_capacity];
    // "+00:00:00" comes back as the shorter "+00:00" and fails on size; "-00:00" comes back as
    // "+00:00", the same size, and fails on the bytes.
    std::size_t size = format_timestamp(parsed, again);
    if (size != n || std::memcmp(again, s, n) != 0)
        return {};
    return parsed;
}

}  // namespace runfold
