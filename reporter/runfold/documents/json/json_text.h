// Text rules of the JSON report document, written straight into the output
// buffer: strings with ASCII-only escapes (surrogate pairs above U+FFFF),
// integers in decimal, floats in the shortest form that reads back to the same
// double (float_text.h).
#pragma once

#include "common/out_buffer.h"
#include "runfold/documents/core/float_text.h"

#include <nanobind/nanobind.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace runfold::json_text {

// For each ASCII code: 0 when the character is written as it is, otherwise the
// letter after the backslash ('u' for the \u00XX form).
inline constexpr std::array<char, 128> escape_letters = [] {
    std::array<char, 128> letters{};
    for (int c = 0; c < 0x20; ++c)
        letters[c] = 'u';
    letters['\b'] = 'b';
    letters['\f'] = 'f';
    letters['\n'] = 'n';
    letters['\r'] = 'r';
    letters['\t'] = 't';
    letters['"'] = '"';
    letters['\\'] = '\\';
    letters[0x7f] = 'u';
    return letters;
}();

template <typename Char>
inline bool stands_as_is(Char c) {
    return c < 128 && !escape_letters[static_cast<unsigned>(c)];
}

inline char *put_u_escape(char *p, unsigned unit) {
    static constexpr char hex[] = "0123456789abcdef";
    p[0] = '\\';
    p[1] = 'u';
    p[2] = hex[(unit >> 12) & 0xf];
    p[3] = hex[(unit >> 8) & 0xf];
    p[4] = hex[(unit >> 4) & 0xf];
    p[5] = hex[unit & 0xf];
    return p + 6;
}

// The escape of one character that does not stand as it is; returns its length.
[[gnu::noinline]] inline std::size_t escape_char(Py_UCS4 c, char (&out)[12]) {
    if (c < 128 && escape_letters[c] != 'u') {
        out[0] = '\\';
        out[1] = escape_letters[c];
        return 2;
    }
    if (c >= 0x10000) {
        char *p = put_u_escape(out, 0xd800 | ((c - 0x10000) >> 10));
        put_u_escape(p, 0xdc00 | ((c - 0x10000) & 0x3ff));
        return 12;
    }
    put_u_escape(out, c);
    return 6;
}

// A run of characters that stand as they are, narrowed to bytes.
template <typename Char>
inline void write_plain_run(orvex::OutBuffer &out, const Char *text, std::size_t length) {
    if constexpr (sizeof(Char) == 1) {
        out.write(reinterpret_cast<const char *>(text), length);
    } else {
        char staged[256];
        while (length) {
            std::size_t n = length < sizeof staged ? length : sizeof staged;
            for (std::size_t i = 0; i < n; ++i)
                staged[i] = static_cast<char>(text[i]);
            out.write(staged, n);
            text += n;
            length -= n;
        }
    }
}

// The characters of a string between its quotes.
template <typename Char>
inline void write_escaped(orvex::OutBuffer &out, const Char *text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        std::size_t run = i;
        while (run < length && stands_as_is(text[run]))
            ++run;
        if (run > i) {
            write_plain_run(out, text + i, run - i);
            i = run;
            if (i == length)
                break;
        }
        char escaped[12];
        out.write(escaped, escape_char(static_cast<Py_UCS4>(text[i]), escaped));
        ++i;
    }
}

// True when one of the eight ASCII bytes in `word` needs an escape: a control
// character, the quote, the backslash or DEL.  With every byte below 0x80 the
// classic zero-byte and less-than tests are exact about whether one matches.
inline bool word_needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\')) |
           has_zero(word ^ (ones * 0x7f));
}

// True when no character of the ASCII text needs an escape, tested eight
// characters at a time; the last word overlaps the one before it.
inline bool ascii_stands_as_is(const unsigned char *text, std::size_t length) {
    if (length >= 8) {
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 < length; i += 8) {
            std::memcpy(&word, text + i, 8);
            if (word_needs_escape(word))
                return false;
        }
        std::memcpy(&word, text + length - 8, 8);
        return !word_needs_escape(word);
    }
    for (std::size_t i = 0; i < length; ++i)
        if (escape_letters[text[i]])
            return false;
    return true;
}

[[gnu::noinline]] inline void write_string_escaped(orvex::OutBuffer &out, PyObject *text) {
    std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    out.put('"');
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
        write_escaped(out, PyUnicode_1BYTE_DATA(text), length);
        break;
    case PyUnicode_2BYTE_KIND:
        write_escaped(out, PyUnicode_2BYTE_DATA(text), length);
        break;
    default:
        write_escaped(out, PyUnicode_4BYTE_DATA(text), length);
        break;
    }
    out.put('"');
}

// A str (or a str subclass, by its characters) as a quoted JSON string.
inline void write_string(orvex::OutBuffer &out, PyObject *text) {
    if (PyUnicode_READY(text) < 0)
        throw nanobind::python_error();
    if (PyUnicode_IS_ASCII(text)) {
        // The common case: plain ASCII, copied in one piece.
        const unsigned char *data = PyUnicode_1BYTE_DATA(text);
        std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
        if (ascii_stands_as_is(data, length)) {
            out.ensure(length + 2);
            out.put_unchecked('"');
            out.write_unchecked(reinterpret_cast<const char *>(data), length);
            out.put_unchecked('"');
            return;
        }
    }
    write_string_escaped(out, text);
}

// A float value, NaN and the infinities included.
inline void write_double(orvex::OutBuffer &out, double value) {
    if (!std::isfinite(value)) {
        if (std::isnan(value))
            out.write("NaN", 3);
        else if (value > 0)
            out.write("Infinity", 8);
        else
            out.write("-Infinity", 9);
        return;
    }
    char text[float_text_capacity];
    out.write(text, format_finite_double(value, text));
}

inline void write_int64(orvex::OutBuffer &out, long long value) {
    char text[24];
    out.write(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
}

}  // namespace runfold::json_text
