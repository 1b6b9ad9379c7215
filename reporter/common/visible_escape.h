// The visible escapes that stand in a written document for characters it must
// not carry: "\xNN" for a control character, "\uNNNN" for a code point that
// has no UTF-8 form (a lone surrogate) or that XML cannot hold.  The legacy
// XML files and the JUnit document escape the same way; they differ only in
// which characters they escape.
#pragma once

#include <Python.h>

#include <cstddef>

namespace orvex {

// The ten control characters the legacy files replace: U+0000..U+0008, U+001B.
inline constexpr bool is_legacy_control(Py_UCS4 ch) { return ch <= 0x08 || ch == 0x1b; }

inline constexpr bool is_surrogate(Py_UCS4 ch) { return ch >= 0xd800 && ch <= 0xdfff; }

// What XML 1.0 cannot hold: the control characters other than tab, line feed
// and carriage return, the surrogates, and U+FFFE and U+FFFF.
inline constexpr bool xml_cannot_hold(Py_UCS4 ch) {
    if (ch < 0x20)
        return ch != 0x09 && ch != 0x0a && ch != 0x0d;
    return is_surrogate(ch) || ch == 0xfffe || ch == 0xffff;
}

// Characters of the escape of `ch`: "\x" and two hex digits below U+0100,
// "\u" and four above.
inline constexpr std::size_t visible_escape_length(Py_UCS4 ch) { return ch <= 0xff ? 4 : 6; }

// Writes the escape of `ch` (below U+10000) at `out`; returns the end.
template <typename Unit>
inline Unit *write_visible_escape(Unit *out, Py_UCS4 ch) {
    static constexpr char hex[] = "0123456789abcdef";
    int digits = ch <= 0xff ? 2 : 4;
    *out++ = static_cast<Unit>('\\');
    *out++ = static_cast<Unit>(digits == 2 ? 'x' : 'u');
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        *out++ = static_cast<Unit>(hex[(ch >> shift) & 0xf]);
    return out;
}

}  // namespace orvex
