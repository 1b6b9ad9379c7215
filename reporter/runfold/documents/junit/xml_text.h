// Character data and attribute values of the JUnit document, written as UTF-8
// into the output buffer.  The markup characters become entities; a character
// XML cannot hold becomes the visible escape the legacy files use ("\x1b",
// "\ud800"), so the reader sees where it stood.  No "]]>" can appear: every
// ">" is written as an entity.
#pragma once

#include "common/out_buffer.h"
#include "common/utf8_out.h"
#include "common/visible_escape.h"

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace runfold::junit {

enum class XmlContext { text, attribute };

// For each ASCII code, whether it is written otherwise than as itself.  In an
// attribute value the quote and the white-space characters a parser would
// normalise are references; in text a line break may carry an indentation.
template <XmlContext context>
inline constexpr std::array<bool, 128> special_ascii = [] {
    std::array<bool, 128> special{};
    for (unsigned c = 0; c < 0x20; ++c)
        special[c] = orvex::xml_cannot_hold(c);
    special['&'] = special['<'] = special['>'] = true;
    special['\r'] = true;
    special['\n'] = true;
    if (context == XmlContext::attribute)
        special['"'] = special['\t'] = true;
    return special;
}();

// One special ASCII character.  `indent` spaces follow a line break in text.
template <XmlContext context>
[[gnu::noinline]] inline void write_special(orvex::OutBuffer &out, Py_UCS4 ch, std::size_t indent) {
    switch (ch) {
    case '&': return out.write("&amp;", 5);
    case '<': return out.write("&lt;", 4);
    case '>': return out.write("&gt;", 4);
    case '"': return out.write("&quot;", 6);
    case '\t': return out.write("&#9;", 4);
    case '\r': return out.write("&#13;", 5);
    case '\n':
        if (context == XmlContext::attribute)
            return out.write("&#10;", 5);
        out.put('\n');
        return out.repeat(' ', indent);
    default: {
        char escape[8];
        out.write(escape, static_cast<std::size_t>(orvex::write_visible_escape(escape, ch) - escape));
    }
    }
}

// An ASCII text: runs of plain characters are copied whole.
template <XmlContext context>
inline void write_ascii(orvex::OutBuffer &out, const char *in, std::size_t length, std::size_t indent) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!special_ascii<context>[static_cast<unsigned char>(in[i])])
            continue;
        out.write(in + run, i - run);
        write_special<context>(out, static_cast<unsigned char>(in[i]), indent);
        run = i + 1;
    }
    out.write(in + run, length - run);
}

// Any other text, encoded to UTF-8 on the way.
template <XmlContext context, typename Unit>
[[gnu::noinline]] void write_wide(orvex::OutBuffer &out, const Unit *in, std::size_t length,
                                  std::size_t indent) {
    for (std::size_t i = 0; i < length; ++i) {
        Py_UCS4 ch = in[i];
        if (ch < 0x80 ? special_ascii<context>[ch] : orvex::xml_cannot_hold(ch)) {
            write_special<context>(out, ch, indent);
            continue;
        }
        out.ensure(4);
        orvex::put_utf8_unchecked(out, ch);
    }
}

// The characters of a str (a subclass by its characters, not its __str__).
template <XmlContext context>
inline void write_str(orvex::OutBuffer &out, PyObject *text, std::size_t indent = 0) {
    if (PyUnicode_READY(text) < 0)
        throw nanobind::python_error();
    std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const void *data = PyUnicode_DATA(text);
    if (PyUnicode_IS_ASCII(text))
        return write_ascii<context>(out, static_cast<const char *>(data), length, indent);
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
        return write_wide<context>(out, static_cast<const Py_UCS1 *>(data), length, indent);
    case PyUnicode_2BYTE_KIND:
        return write_wide<context>(out, static_cast<const Py_UCS2 *>(data), length, indent);
    default:
        return write_wide<context>(out, static_cast<const Py_UCS4 *>(data), length, indent);
    }
}

}  // namespace runfold::junit
