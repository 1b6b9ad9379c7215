// Scalars of the YAML document: what a text allows, which style it gets, and
// the four writers (plain, single-quoted, double-quoted, literal block) with
// their folding at the line width.
//
// Unicode output is off, so every character outside printable ASCII (other than
// the line feed) forces double quotes and is escaped there; the other three
// writers therefore only ever see printable ASCII and line feeds, and the
// document is pure ASCII.
#pragma once

#include "runfold/documents/yaml/yaml_emitter.h"
#include "runfold/documents/yaml/yaml_resolver.h"

#include <cstddef>
#include <cstdint>

namespace runfold::yaml {

// A read-only view of a text in one of the interpreter's three storage widths.
struct Text {
    const void *data = nullptr;
    int kind = 1;  // bytes per character: 1, 2 or 4
    std::size_t size = 0;
};

// Calls fn with the text as a typed character pointer.
template <class Fn>
decltype(auto) visit_text(const Text &text, Fn &&fn) {
    switch (text.kind) {
    case 2: return fn(static_cast<const std::uint16_t *>(text.data));
    case 4: return fn(static_cast<const std::uint32_t *>(text.data));
    default: return fn(static_cast<const std::uint8_t *>(text.data));
    }
}

inline bool is_break(std::uint32_t c) {
    return c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029;
}
inline bool is_blank_or_break(std::uint32_t c) {
    return c == 0 || c == ' ' || c == '\t' || c == '\r' || is_break(c);
}
inline bool is_printable_ascii(std::uint32_t c) { return c >= 0x20 && c <= 0x7E; }

struct ScalarAnalysis {
    bool empty = false;
    bool multiline = false;
    bool allow_block_plain = true;
    bool allow_single_quoted = true;
    bool allow_block = true;
};

namespace scalar_detail {

// Printable ASCII other than ':' and '#', the characters that never make a
// text need quotes on their own.
struct QuietCharacters {
    bool ok[256] = {};
    constexpr QuietCharacters() {
        for (int c = 0x20; c <= 0x7E; ++c)
            ok[c] = c != ':' && c != '#';
    }
};
inline constexpr QuietCharacters quiet_characters{};

// True for a one-line text of printable ASCII that every style allows: no
// leading indicator, no leading or trailing space, no ': ' or final ':', no
// ' #' (the only indicators inside a text), no document marker. Most report
// texts (words, sentences, timestamps) are such texts.
template <class Ch>
bool is_quiet_text(const Ch *s, std::size_t n) {
    if constexpr (sizeof(Ch) != 1) {
        return false;
    } else {
        switch (s[0]) {
        case ' ': case '#': case ',': case '[': case ']': case '{': case '}': case '&':
        case '*': case '!': case '|': case '>': case '\'': case '"': case '%': case '@':
        case '`': case '?': case ':': case '-': case '.':
            return false;
        default:
            break;
        }
        if (s[n - 1] == ' ')
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            Ch c = s[i];
            if (quiet_characters.ok[c])
                continue;
            if (c == ':' && i + 1 < n && s[i + 1] != ' ')
                continue;
            if (c == '#' && s[i - 1] != ' ')  // i > 0: a leading '#' was refused above
                continue;
            return false;
        }
        return true;
    }
}

}  // namespace scalar_detail

template <class Ch>
ScalarAnalysis analyze_scalar(const Ch *s, std::size_t n) {
    ScalarAnalysis a;
    if (n == 0) {
        a.empty = true;
        a.allow_block = false;
        return a;
    }
    if (scalar_detail::is_quiet_text(s, n))
        return a;
    bool block_indicators = false, line_breaks = false, special_characters = false;
    bool leading_space = false, leading_break = false;
    bool trailing_space = false, trailing_break = false;
    bool break_space = false, space_break = false;

    auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(s[i]); };
    if (n >= 3 && ((at(0) == '-' && at(1) == '-' && at(2) == '-') ||
                   (at(0) == '.' && at(1) == '.' && at(2) == '.')))
        block_indicators = true;

    bool preceded_by_whitespace = true;
    bool followed_by_whitespace = n == 1 || is_blank_or_break(at(1));
    bool previous_space = false, previous_break = false;

    for (std::size_t index = 0; index < n; ++index) {
        std::uint32_t ch = at(index);
        if (index == 0) {
            switch (ch) {
            case '#': case ',': case '[': case ']': case '{': case '}': case '&':
            case '*': case '!': case '|': case '>': case '\'': case '"': case '%':
            case '@': case '`':
                block_indicators = true;
                break;
            case '?': case ':': case '-':
                if (followed_by_whitespace)
                    block_indicators = true;
                break;
            default:
                break;
            }
        } else {
            if (ch == ':' && followed_by_whitespace)
                block_indicators = true;
            if (ch == '#' && preceded_by_whitespace)
                block_indicators = true;
        }

        if (is_break(ch))
            line_breaks = true;
        if (!(ch == '\n' || is_printable_ascii(ch)))
            special_characters = true;

        if (ch == ' ') {
            if (index == 0)
                leading_space = true;
            if (index == n - 1)
                trailing_space = true;
            if (previous_break)
                break_space = true;
            previous_space = true;
            previous_break = false;
        } else if (is_break(ch)) {
            if (index == 0)
                leading_break = true;
            if (index == n - 1)
                trailing_break = true;
            if (previous_space)
                space_break = true;
            previous_space = false;
            previous_break = true;
        } else {
            previous_space = false;
            previous_break = false;
        }

        preceded_by_whitespace = is_blank_or_break(ch);
        followed_by_whitespace = index + 2 >= n || is_blank_or_break(at(index + 2));
    }

    if (leading_space || leading_break || trailing_space || trailing_break)
        a.allow_block_plain = false;
    if (trailing_space)
        a.allow_block = false;
    if (break_space)
        a.allow_block_plain = a.allow_single_quoted = false;
    if (space_break || special_characters)
        a.allow_block_plain = a.allow_single_quoted = a.allow_block = false;
    if (line_breaks)
        a.allow_block_plain = false;
    if (block_indicators)
        a.allow_block_plain = false;
    a.multiline = line_breaks;
    return a;
}

enum class Style : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal };

// The style the emitter picks for a scalar in block context. `plain_resolves`
// says whether the text read back as a plain scalar keeps the scalar's tag; it
// is asked only when plain style is otherwise allowed.
template <class ResolvesFn>
Style choose_scalar_style(const ScalarAnalysis &a, bool literal_requested, bool simple_key,
                          ResolvesFn &&plain_resolves) {
    if (!literal_requested && !(simple_key && (a.empty || a.multiline)) && a.allow_block_plain &&
        plain_resolves())
        return Style::Plain;
    if (literal_requested) {
        if (!simple_key && a.allow_block)
            return Style::Literal;
        return Style::DoubleQuoted;
    }
    if (a.allow_single_quoted && !(simple_key && a.multiline))
        return Style::SingleQuoted;
    return Style::DoubleQuoted;
}

namespace scalar_detail {

// Writes s[start, end) of a text that the caller knows to be printable ASCII.
template <class Ch>
inline void put_run(orvex::OutBuffer &out, const Ch *s, std::size_t start, std::size_t end) {
    if (start >= end)
        return;
    if constexpr (sizeof(Ch) == 1) {
        out.write(reinterpret_cast<const char *>(s + start), end - start);
    } else {
        out.ensure(end - start);
        for (std::size_t i = start; i < end; ++i)
            out.put_unchecked(static_cast<char>(s[i]));
    }
}

// Line breaks other than the line feed are not ASCII and never reach the
// plain, single-quoted or literal writers; each break is written as a line feed.
template <class Ch>
inline void write_breaks(EmitterCore &e, const Ch *s, std::size_t start, std::size_t end) {
    for (std::size_t i = start; i < end; ++i)
        e.write_line_break();
}

}  // namespace scalar_detail

template <class Ch>
void write_plain(EmitterCore &e, const Ch *s, std::size_t n, bool split, bool root_context) {
    using namespace scalar_detail;
    if (root_context)
        e.open_ended = true;
    if (n == 0)
        return;
    if (!e.whitespace) {
        e.out.put(' ');
        ++e.column;
    }
    e.whitespace = false;
    e.indention = false;
    // Folding happens only past the line width: a text that ends before it is
    // written as it stands (plain texts hold no line breaks).
    if (e.column + static_cast<long>(n) <= kBestWidth) {
        put_run(e.out, s, 0, n);
        e.column += static_cast<int>(n);
        return;
    }
    bool spaces = false, breaks = false;
    std::size_t start = 0;
    for (std::size_t end = 0; end <= n; ++end) {
        bool has = end < n;
        std::uint32_t ch = has ? static_cast<std::uint32_t>(s[end]) : 0;
        if (spaces) {
            if (!has || ch != ' ') {
                if (start + 1 == end && e.column > kBestWidth && split) {
                    e.write_indent();
                    e.whitespace = false;
                    e.indention = false;
                } else {
                    put_run(e.out, s, start, end);
                    e.column += static_cast<int>(end - start);
                }
                start = end;
            }
        } else if (breaks) {
            if (!has || !is_break(ch)) {
                if (s[start] == '\n')
                    e.write_line_break();
                write_breaks(e, s, start, end);
                e.write_indent();
                e.whitespace = false;
                e.indention = false;
                start = end;
            }
        } else {
            if (!has || ch == ' ' || is_break(ch)) {
                put_run(e.out, s, start, end);
                e.column += static_cast<int>(end - start);
                start = end;
            }
        }
        if (has) {
            spaces = ch == ' ';
            breaks = is_break(ch);
        }
    }
}

template <class Ch>
void write_single_quoted(EmitterCore &e, const Ch *s, std::size_t n, bool split) {
    using namespace scalar_detail;
    e.write_indicator("'", true);
    bool spaces = false, breaks = false;
    std::size_t start = 0;
    for (std::size_t end = 0; end <= n; ++end) {
        bool has = end < n;
        std::uint32_t ch = has ? static_cast<std::uint32_t>(s[end]) : 0;
        if (spaces) {
            if (!has || ch != ' ') {
                if (start + 1 == end && e.column > kBestWidth && split && start != 0 && end != n) {
                    e.write_indent();
                } else {
                    put_run(e.out, s, start, end);
                    e.column += static_cast<int>(end - start);
                }
                start = end;
            }
        } else if (breaks) {
            if (!has || !is_break(ch)) {
                if (s[start] == '\n')
                    e.write_line_break();
                write_breaks(e, s, start, end);
                e.write_indent();
                start = end;
            }
        } else {
            if (!has || ch == ' ' || is_break(ch) || ch == '\'') {
                if (start < end) {
                    put_run(e.out, s, start, end);
                    e.column += static_cast<int>(end - start);
                    start = end;
                }
            }
        }
        if (has && ch == '\'') {
            e.out.write("''", 2);
            e.column += 2;
            start = end + 1;
        }
        if (has) {
            spaces = ch == ' ';
            breaks = is_break(ch);
        }
    }
    e.write_indicator("'", false);
}

namespace scalar_detail {

inline char short_escape(std::uint32_t ch) {
    switch (ch) {
    case 0x00: return '0';
    case 0x07: return 'a';
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0B: return 'v';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    case 0x1B: return 'e';
    case '"': return '"';
    case '\\': return '\\';
    case 0x85: return 'N';
    case 0xA0: return '_';
    case 0x2028: return 'L';
    case 0x2029: return 'P';
    default: return 0;
    }
}

// Writes the escape of ch and returns its length.
inline int write_escape(orvex::OutBuffer &out, std::uint32_t ch) {
    static const char hex[] = "0123456789ABCDEF";
    char buf[10];
    int len;
    buf[0] = '\\';
    if (char c = short_escape(ch)) {
        buf[1] = c;
        len = 2;
    } else {
        int digits;
        if (ch <= 0xFF) {
            buf[1] = 'x';
            digits = 2;
        } else if (ch <= 0xFFFF) {
            buf[1] = 'u';
            digits = 4;
        } else {
            buf[1] = 'U';
            digits = 8;
        }
        for (int k = 0; k < digits; ++k)
            buf[2 + k] = hex[(ch >> (4 * (digits - 1 - k))) & 0xF];
        len = 2 + digits;
    }
    out.write(buf, static_cast<std::size_t>(len));
    return len;
}

inline bool needs_escape(std::uint32_t ch) {
    return ch == '"' || ch == '\\' || ch == 0xFEFF || !is_printable_ascii(ch);
}

}  // namespace scalar_detail

template <class Ch>
void write_double_quoted(EmitterCore &e, const Ch *s, std::size_t n, bool split) {
    using namespace scalar_detail;
    e.write_indicator("\"", true);
    std::size_t start = 0;
    for (std::size_t end = 0; end <= n; ++end) {
        bool has = end < n;
        std::uint32_t ch = has ? static_cast<std::uint32_t>(s[end]) : 0;
        if (!has || needs_escape(ch)) {
            if (start < end) {
                put_run(e.out, s, start, end);
                e.column += static_cast<int>(end - start);
                start = end;
            }
            if (has) {
                e.column += write_escape(e.out, ch);
                start = end + 1;
            }
        }
        // Fold at a space, or right after an escape, once past the line width;
        // the trailing backslash hides the break from a reader.
        if (end > 0 && end + 1 < n && (ch == ' ' || start >= end) &&
            e.column + (static_cast<long>(end) - static_cast<long>(start)) > kBestWidth && split) {
            if (start < end) {
                put_run(e.out, s, start, end);
                e.column += static_cast<int>(end - start);
                start = end;
            }
            e.out.put('\\');
            ++e.column;
            e.write_indent();
            e.whitespace = false;
            e.indention = false;
            if (s[start] == ' ') {
                e.out.put('\\');
                ++e.column;
            }
        }
    }
    e.write_indicator("\"", false);
}

// Indentation and chomping indicators of a literal block.
template <class Ch>
void block_hints(const Ch *s, std::size_t n, char *hints, std::size_t &len) {
    len = 0;
    if (n == 0)
        return;
    if (s[0] == ' ' || is_break(static_cast<std::uint32_t>(s[0])))
        hints[len++] = static_cast<char>('0' + kBestIndent);
    if (!is_break(static_cast<std::uint32_t>(s[n - 1])))
        hints[len++] = '-';
    else if (n == 1 || is_break(static_cast<std::uint32_t>(s[n - 2])))
        hints[len++] = '+';
}

template <class Ch>
void write_literal(EmitterCore &e, const Ch *s, std::size_t n) {
    using namespace scalar_detail;
    char indicator[4] = {'|'};
    std::size_t hint_len = 0;
    block_hints(s, n, indicator + 1, hint_len);
    e.write_indicator(std::string_view(indicator, 1 + hint_len), true);
    if (hint_len && indicator[hint_len] == '+')
        e.open_ended = true;
    e.write_line_break();
    bool breaks = true;
    std::size_t start = 0;
    for (std::size_t end = 0; end <= n; ++end) {
        bool has = end < n;
        std::uint32_t ch = has ? static_cast<std::uint32_t>(s[end]) : 0;
        if (breaks) {
            if (!has || !is_break(ch)) {
                write_breaks(e, s, start, end);
                if (has)
                    e.write_indent();
                start = end;
            }
        } else {
            if (!has || is_break(ch)) {
                // Content runs leave the column alone, as the reference emitter does.
                put_run(e.out, s, start, end);
                if (!has)
                    e.write_line_break();
                start = end;
            }
        }
        if (has)
            breaks = is_break(ch);
    }
}

}  // namespace runfold::yaml
