// UTF-8 encoding of one code point into an output buffer, for the native
// writers that turn str data into document bytes.
#pragma once

#include "common/out_buffer.h"

#include <Python.h>

namespace orvex {

// Appends the UTF-8 form of `ch`, which is not a surrogate; the caller has
// made room for four bytes with ensure().
inline void put_utf8_unchecked(OutBuffer &out, Py_UCS4 ch) {
    if (ch < 0x80) {
        out.put_unchecked(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.put_unchecked(static_cast<char>(0xc0 | (ch >> 6)));
        out.put_unchecked(static_cast<char>(0x80 | (ch & 0x3f)));
    } else if (ch < 0x10000) {
        out.put_unchecked(static_cast<char>(0xe0 | (ch >> 12)));
        out.put_unchecked(static_cast<char>(0x80 | ((ch >> 6) & 0x3f)));
        out.put_unchecked(static_cast<char>(0x80 | (ch & 0x3f)));
    } else {
        out.put_unchecked(static_cast<char>(0xf0 | (ch >> 18)));
        out.put_unchecked(static_cast<char>(0x80 | ((ch >> 12) & 0x3f)));
        out.put_unchecked(static_cast<char>(0x80 | ((ch >> 6) & 0x3f)));
        out.put_unchecked(static_cast<char>(0x80 | (ch & 0x3f)));
    }
}

}  // namespace orvex
