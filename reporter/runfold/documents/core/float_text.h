// The text of a float in every report document: the shortest digits that read
// back to the same double, spelled as the interpreter's repr spells them, and
// the rounding the YAML documents apply first.
#pragma once

#include <nanobind/nanobind.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace runfold {

namespace nb = nanobind;

// Decimals a YAML document keeps of a float.
constexpr int float_precision = 2;

// Room for any text format_finite_double() writes.
constexpr std::size_t float_text_capacity = 32;

// A finite double as the interpreter's repr writes it: the shortest digits that
// read back to the same value, positional from 1e-4 up to below 1e16 (with
// ".0" when integral), otherwise d[.ddd]e+XX with at least two exponent digits.
inline std::size_t format_finite_double(double value, char (&out)[float_text_capacity]) {
    char scientific[float_text_capacity];
    auto converted = std::to_chars(scientific, scientific + sizeof scientific, value,
                                   std::chars_format::scientific);
    const char *p = scientific;
    const char *end = converted.ptr;
    char *o = out;
    if (*p == '-')
        *o++ = *p++;
    char digits[20];
    int count = 0;
    digits[count++] = *p++;
    if (*p == '.')
        for (++p; *p != 'e'; ++p)
            digits[count++] = *p;
    ++p;  // the 'e'
    bool negative_exponent = *p == '-';
    ++p;  // its sign
    int exponent = 0;
    std::from_chars(p, end, exponent);
    if (negative_exponent)
        exponent = -exponent;

    int point = exponent + 1;  // digits before the decimal point
    if (point <= -4 || point > 16) {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, count - 1);
            o += count - 1;
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            *o++ = '0';
        o = std::to_chars(o, out + sizeof out, magnitude).ptr;
    } else if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', -point);
        o += -point;
        std::memcpy(o, digits, count);
        o += count;
    } else if (point >= count) {
        std::memcpy(o, digits, count);
        o += count;
        std::memset(o, '0', point - count);
        o += point - count;
        *o++ = '.';
        *o++ = '0';
    } else {
        std::memcpy(o, digits, point);
        o += point;
        *o++ = '.';
        std::memcpy(o, digits + point, count - point);
        o += count - point;
    }
    return static_cast<std::size_t>(o - out);
}

// Any double as repr() writes it: "nan", "inf" and "-inf" besides the finite
// forms above.
inline std::size_t format_float_repr(double value, char (&out)[float_text_capacity]) {
    if (std::isfinite(value))
        return format_finite_double(value, out);
    const char *word = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    std::size_t length = std::strlen(word);
    std::memcpy(out, word, length);
    return length;
}

// round(value, float_precision): the correctly rounded decimal text, read back.
inline double rounded_to_precision(double value) {
    if (!std::isfinite(value))
        return value;
    char *text = PyOS_double_to_string(value, 'f', float_precision, 0, nullptr);
    if (!text)
        throw nb::python_error();
    double rounded = PyOS_string_to_double(text, nullptr, nullptr);
    PyMem_Free(text);
    if (rounded == -1.0 && PyErr_Occurred())
        throw nb::python_error();
    return rounded;
}

}  // namespace runfold
