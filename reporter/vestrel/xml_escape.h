// How the result files escape texts and attribute values, the same on every
// interpreter. Both escape & < " > (the pretty-printer's escaping up to
// Python 3.12). Attribute values also have tab, line feed and carriage return
// written as character references, as the pretty-printer does from 3.13 on:
// raw, a reader would turn each of them into a space. Texts keep them raw,
// since they read back unchanged, and keep &quot; for ", which 3.13 no longer
// writes, so that the files hold the same bytes whatever the interpreter.
#pragma once

#include "common/out_buffer.h"

#include <cstddef>

namespace vestrel {

namespace detail {

template <bool Attribute>
void write_escaped(orvex::OutBuffer &out, const char *in, std::size_t length) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char *entity;
        switch (in[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '"': entity = "&quot;"; break;
        case '>': entity = "&gt;"; break;
        case '\r': if (!Attribute) continue; entity = "&#13;"; break;
        case '\n': if (!Attribute) continue; entity = "&#10;"; break;
        case '\t': if (!Attribute) continue; entity = "&#9;"; break;
        default: continue;
        }
        out.write(in + run, i - run);
        out.write(entity);
        run = i + 1;
    }
    out.write(in + run, length - run);
}

}  // namespace detail

// A text node's character data, as the result files hold it.
inline void write_escaped_text(orvex::OutBuffer &out, const char *in, std::size_t length) {
    detail::write_escaped<false>(out, in, length);
}

// An attribute value (without its quotes), as the result files hold it.
inline void write_escaped_attribute(orvex::OutBuffer &out, const char *in, std::size_t length) {
    detail::write_escaped<true>(out, in, length);
}

}  // namespace vestrel
