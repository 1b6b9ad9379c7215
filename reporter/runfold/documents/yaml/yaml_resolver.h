// The YAML 1.1 implicit tags: which tag a reader gives a plain scalar text.
//
// The matchers mirror the reader's implicit-resolver patterns one for one (bool,
// float, int, merge, null, timestamp, value, and the indicator words), tried in
// that order among those registered for the text's first character.  Every
// pattern is anchored with `^...$` in the reader's regular-expression dialect,
// where `$` also matches just before a final line feed, so a text ending in one
// line feed is tried with and without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace runfold::yaml {

// Decides which implicit tag a plain scalar text would be read back with, so that a writer can
// tell whether the text keeps its meaning without quotes. resolve_plain() takes the first
// character, resolve_exact() picks the matchers that can start with it, and these walk the text
// with a Cursor and accept it only as a whole. The matchers check shape, not value ranges, and
// keep no state between calls. Binary, Seq, Map and Set are never results of resolving; they exist
// for short_tag().
enum class Tag : std::uint8_t {
    Str, Float, Int, Bool, Null, Timestamp, Binary, Merge, Value, Indicator,
    Seq, Map, Set,
};

// The short form written before a node whose tag does not resolve implicitly.
inline const char *short_tag(Tag tag) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a Tag added without a short form. The return after the switch covers only values outside
    // the enumeration.
    switch (tag) {
    case Tag::Str: return "!!str";
    case Tag::Float: return "!!float";
    case Tag::Int: return "!!int";
    case Tag::Bool: return "!!bool";
    case Tag::Null: return "!!null";
    case Tag::Timestamp: return "!!timestamp";
    case Tag::Binary: return "!!binary";
    case Tag::Merge: return "!!merge";
    case Tag::Value: return "!!value";
    case Tag::Indicator: return "!!yaml";
    case Tag::Seq: return "!!seq";
    case Tag::Map: return "!!map";
    case Tag::Set: return "!!set";
    }
    return "!!str";
}

namespace resolve_detail {

// A code-point cursor over [s, s + n); reading past the end yields 0, which no
// pattern accepts.
template <class Ch>
struct Cursor {
    // Borrowed, not owned: the text has to outlive the cursor. Copying a cursor is cheap and gives
    // an independent position, which the matchers use to try an alternative without losing their
    // place.
    const Ch *s;
    std::size_t n;
    std::size_t i = 0;

    // The bounds check lets matchers look several characters ahead without testing the length
    // first.
    std::uint32_t peek(std::size_t ahead = 0) const {
        return i + ahead < n ? static_cast<std::uint32_t>(s[i + ahead]) : 0;
    }
    // Compares positions instead of testing for a 0 from peek(), since a text may itself contain a
    // NUL character.
    bool at_end() const { return i == n; }
    // `c` must not be 0: past the end peek() returns 0 too, so the cursor would step beyond n and
    // at_end() would no longer hold.
    bool eat(std::uint32_t c) {
        if (peek() != c)
            return false;
        ++i;
        return true;
    }
    // Takes one sign at most, so "--1" still has a '-' where a digit is needed and matches no
    // number.
    bool eat_sign() { return eat('-') || eat('+'); }
};

inline bool is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }
inline bool is_digit_or_sep(std::uint32_t c) { return is_digit(c) || c == '_'; }

template <class Ch>
bool equals(const Ch *s, std::size_t n, const char *word) {
    // The index is checked against n before s[i] is read, and the final comparison rejects a
    // longer text: "<<a" does not equal "<<".
    std::size_t i = 0;
    for (; word[i]; ++i)
        if (i >= n || static_cast<std::uint32_t>(s[i]) != static_cast<unsigned char>(word[i]))
            return false;
    return i == n;
}

template <class Ch>
bool equals_any(const Ch *s, std::size_t n, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (equals(s, n, word))
            return true;
    return false;
}

// `word` (lower case) in one of the casings a reader accepts: word, Word, WORD.
template <class Ch>
bool equals_in_casing(const Ch *s, std::size_t n, const char *word) {
    std::size_t length = std::char_traits<char>::length(word);
    if (n != length)
        return false;
    // Valid only for 'a' to 'z', which is why `word` has to be lower case.
    auto upper = [](char c) { return static_cast<std::uint32_t>(c - 'a' + 'A'); };
    // Both tails are followed in one pass. For "yes", the text "YES" keeps upper_tail, "Yes" keeps
    // lower_tail, and "YeS" loses both.
    bool lower_tail = true, upper_tail = true;
    for (std::size_t i = 1; i < n; ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(s[i]);
        lower_tail = lower_tail && c == static_cast<unsigned char>(word[i]);
        upper_tail = upper_tail && c == upper(word[i]);
    }
    std::uint32_t first = static_cast<std::uint32_t>(s[0]);
    // A lower-case first letter allows only a lower-case tail, so "yES" is refused.
    if (first == static_cast<unsigned char>(word[0]))
        return lower_tail;
    return first == upper(word[0]) && (lower_tail || upper_tail);
}

template <class Ch>
bool is_bool(const Ch *s, std::size_t n) {
    // Setting bit 0x20 folds an ASCII capital to lower case ('Y' 0x59 becomes 'y' 0x79). Reads
    // s[0], so n must be at least 1. The single letters "y" and "n" fail the length test and stay
    // strings.
    switch (s[0] | 0x20) {
    case 'y': return equals_in_casing(s, n, "yes");
    case 'n': return equals_in_casing(s, n, "no");
    case 't': return equals_in_casing(s, n, "true");
    case 'f': return equals_in_casing(s, n, "false");
    case 'o': return equals_in_casing(s, n, "on") || equals_in_casing(s, n, "off");
    default: return false;
    }
}

template <class Ch>
bool is_null(const Ch *s, std::size_t n) {
    if (n > 4)
        return false;
    return n == 0 || equals_any(s, n, {"~", "null", "Null", "NULL"});
}

// `[0-9_]*`
template <class Ch>
void skip_digits_or_seps(Cursor<Ch> &c) {
    while (is_digit_or_sep(c.peek()))
        ++c.i;
}

// `(?:[eE][-+][0-9]+)?` followed by the end of the text.
template <class Ch>
bool exponent_then_end(Cursor<Ch> c) {
    // The cursor is a copy, so the caller's position does not move. The exponent's sign is
    // mandatory: "1.5e+3" is a float, but "1.5e3" is not.
    if (c.at_end())
        return true;
    if (!(c.eat('e') || c.eat('E')))
        return false;
    if (!c.eat_sign() || !is_digit(c.peek()))
        return false;
    while (is_digit(c.peek()))
        ++c.i;
    return c.at_end();
}

// `(?::[0-5]?[0-9])+`: at least one sexagesimal group.
template <class Ch>
bool sexagesimal_groups(Cursor<Ch> &c) {
    // Two digits are taken whenever the first is 0 to 5. No backtracking is needed, because a
    // digit left over could not be followed up by any caller: "1:30" is one group, while "1:75"
    // stops before the 5 and fails the caller's end test.
    int groups = 0;
    while (c.peek() == ':') {
        std::uint32_t first = c.peek(1), second = c.peek(2);
        if (first >= '0' && first <= '5' && is_digit(second))
            c.i += 3;
        else if (is_digit(first))
            c.i += 2;
        else
            break;
        ++groups;
    }
    return groups > 0;
}

template <class Ch>
bool is_float(const Ch *s, std::size_t n) {
    // [-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?
    {
        // The dot is required but digits after it are not: "1." matches, "1e+3" does not.
        Cursor<Ch> c{s, n};
        c.eat_sign();
        if (is_digit(c.peek())) {
            ++c.i;
            skip_digits_or_seps(c);
            if (c.eat('.')) {
                skip_digits_or_seps(c);
                if (exponent_then_end(c))
                    return true;
            }
        }
    }
    // \.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
    {
        Cursor<Ch> c{s, n};
        if (c.eat('.') && is_digit(c.peek())) {
            ++c.i;
            skip_digits_or_seps(c);
            if (exponent_then_end(c))
                return true;
        }
    }
    // [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
    {
        // Example: "12:30.5" reads 12, the group ":30", the dot and 5, and is a float; without the
        // dot, "12:30" is left to is_int().
        Cursor<Ch> c{s, n};
        c.eat_sign();
        if (is_digit(c.peek())) {
            ++c.i;
            skip_digits_or_seps(c);
            if (sexagesimal_groups(c) && c.eat('.')) {
                skip_digits_or_seps(c);
                if (c.at_end())
                    return true;
            }
        }
    }
    // [-+]?\.(?:inf|Inf|INF)   and   \.(?:nan|NaN|NAN)
    std::size_t start = (n > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // The length test comes first because s[start] lies past the end for a lone sign.
    if (n - start != 4 || s[start] != '.')
        return false;
    if (equals_any(s + start, 4, {".inf", ".Inf", ".INF"}))
        return true;
    // Only infinity may carry a sign: "-.inf" is a float, "-.nan" is not.
    return start == 0 && equals_any(s, n, {".nan", ".NaN", ".NAN"});
}

template <class Ch>
bool is_int(const Ch *s, std::size_t n) {
    // The sign is consumed once, and each alternative below starts from its own copy of this
    // position.
    Cursor<Ch> base{s, n};
    base.eat_sign();
    // 0b[0-1_]+
    {
        Cursor<Ch> c = base;
        if (c.eat('0') && c.eat('b')) {
            std::size_t from = c.i;
            while (c.peek() == '0' || c.peek() == '1' || c.peek() == '_')
                ++c.i;
            // Requires at least one character after the prefix, so a bare "0b" is no integer.
            if (c.i > from && c.at_end())
                return true;
        }
    }
    // 0[0-7_]+
    {
        Cursor<Ch> c = base;
        if (c.eat('0')) {
            std::size_t from = c.i;
            while ((c.peek() >= '0' && c.peek() <= '7') || c.peek() == '_')
                ++c.i;
            if (c.i > from && c.at_end())
                return true;
        }
    }
    // (?:0|[1-9][0-9_]*)
    {
        // A leading zero must stand alone here. "007" was already accepted as octal, while "08"
        // fails both there and here and ends up a string.
        Cursor<Ch> c = base;
        if (c.eat('0')) {
            if (c.at_end())
                return true;
        } else if (c.peek() >= '1' && c.peek() <= '9') {
            ++c.i;
            skip_digits_or_seps(c);
            if (c.at_end())
                return true;
        }
    }
    // 0x[0-9a-fA-F_]+
    {
        Cursor<Ch> c = base;
        if (c.eat('0') && c.eat('x')) {
            std::size_t from = c.i;
            for (;;) {
                std::uint32_t ch = c.peek();
                if (is_digit_or_sep(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))
                    ++c.i;
                else
                    break;
            }
            if (c.i > from && c.at_end())
                return true;
        }
    }
    // [1-9][0-9_]*(?::[0-5]?[0-9])+
    {
        // The first digit must be 1 to 9, so "1:30" is an integer but "0:30" is a string.
        Cursor<Ch> c = base;
        if (c.peek() >= '1' && c.peek() <= '9') {
            ++c.i;
            skip_digits_or_seps(c);
            if (sexagesimal_groups(c) && c.at_end())
                return true;
        }
    }
    return false;
}

template <class Ch>
bool is_timestamp(const Ch *s, std::size_t n) {
    Cursor<Ch> c{s, n};
    for (int k = 0; k < 4; ++k)
        if (!is_digit(c.peek(k)))
            return false;
    // The date-only form needs exactly ten characters; one-digit months and days are accepted only
    // when a time follows. "2024-1-2" is a string, "2024-1-2 3:04:05" a timestamp. No ranges are
    // checked, so "2024-99-99" matches too.
    c.i = 4;
    // [0-9]{4}-[0-9]{2}-[0-9]{2}
    if (n == 10 && c.peek() == '-' && is_digit(c.peek(1)) && is_digit(c.peek(2)) &&
        c.peek(3) == '-' && is_digit(c.peek(4)) && is_digit(c.peek(5)))
        return true;
    // -[0-9][0-9]?-[0-9][0-9]?
    if (!c.eat('-') || !is_digit(c.peek()))
        return false;
    ++c.i;
    if (is_digit(c.peek()))
        ++c.i;
    if (!c.eat('-') || !is_digit(c.peek()))
        return false;
    ++c.i;
    if (is_digit(c.peek()))
        ++c.i;
    // (?:[Tt]|[ \t]+)
    if (!(c.eat('T') || c.eat('t'))) {
        if (!(c.peek() == ' ' || c.peek() == '\t'))
            return false;
        while (c.peek() == ' ' || c.peek() == '\t')
            ++c.i;
    }
    // [0-9][0-9]?:[0-9][0-9]:[0-9][0-9]
    if (!is_digit(c.peek()))
        return false;
    ++c.i;
    if (is_digit(c.peek()))
        ++c.i;
    // Minutes, then seconds, both with exactly two digits; only the hour may have one.
    for (int part = 0; part < 2; ++part) {
        if (!c.eat(':') || !is_digit(c.peek()) || !is_digit(c.peek(1)))
            return false;
        c.i += 2;
    }
    // (?:\.[0-9]*)?
    if (c.eat('.'))
        while (is_digit(c.peek()))
            ++c.i;
    if (c.at_end())
        return true;
    // (?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?
    while (c.peek() == ' ' || c.peek() == '\t')
        ++c.i;
    if (c.eat('Z'))
        return c.at_end();
    // Blanks skipped above must lead to a zone, so a time with nothing but trailing blanks is
    // refused.
    if (!c.eat_sign() || !is_digit(c.peek()))
        return false;
    ++c.i;
    if (is_digit(c.peek()))
        ++c.i;
    // Offset minutes are consumed only when complete; otherwise the colon remains and the end test
    // below fails, as for "+05:3".
    if (c.peek() == ':' && is_digit(c.peek(1)) && is_digit(c.peek(2)))
        c.i += 3;
    return c.at_end();
}

// The first pattern, among those registered for the text's first character,
// that matches the whole of s[0, n).
template <class Ch>
Tag resolve_exact(std::uint32_t first, const Ch *s, std::size_t n) {
    // `first` selects the candidates, so a pattern that gains a new starting character needs a
    // case here as well as its matcher.
    switch (first) {
    case 'y': case 'Y': case 't': case 'T': case 'f': case 'F': case 'o': case 'O':
        return is_bool(s, n) ? Tag::Bool : Tag::Str;
    case 'n': case 'N':
        // 'n' starts both "no" and "null", hence the second try.
        if (is_bool(s, n))
            return Tag::Bool;
        return is_null(s, n) ? Tag::Null : Tag::Str;
    case '-': case '+':
        if (is_float(s, n))
            return Tag::Float;
        return is_int(s, n) ? Tag::Int : Tag::Str;
    case '.':
        return is_float(s, n) ? Tag::Float : Tag::Str;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        if (is_float(s, n))
            return Tag::Float;
        if (is_int(s, n))
            return Tag::Int;
        // A date contains '-' after its digits, which neither number matcher accepts, so
        // "2024-01-02" gets this far.
        return is_timestamp(s, n) ? Tag::Timestamp : Tag::Str;
    case '<':
        return equals(s, n, "<<") ? Tag::Merge : Tag::Str;
    case '~':
        return is_null(s, n) ? Tag::Null : Tag::Str;
    case '=':
        return equals(s, n, "=") ? Tag::Value : Tag::Str;
    case '!': case '&': case '*':
        // Only the lone character is an indicator word; "*a" resolves as a string here.
        return n == 1 ? Tag::Indicator : Tag::Str;
    default:
        return Tag::Str;
    }
}

}  // namespace resolve_detail

// The tag a YAML 1.1 reader gives the plain scalar s[0, n): Tag::Str when no
// implicit pattern matches.
template <class Ch>
Tag resolve_plain(const Ch *s, std::size_t n) {
    // Must precede the reads of s[0] and s[n - 1] below.
    if (n == 0)
        return Tag::Null;
    std::uint32_t first = static_cast<std::uint32_t>(s[0]);
    Tag tag = resolve_detail::resolve_exact(first, s, n);
    // "yes\n" fails as four characters and resolves to Bool as three; "yes\n\n" stays Str because
    // one line feed at most is dropped. The shortened length is 0 only for a lone line feed, whose
    // first character goes to the default case, so no matcher sees an empty text.
    if (tag == Tag::Str && s[n - 1] == '\n')
        tag = resolve_detail::resolve_exact(first, s, n - 1);
    return tag;
}

}  // namespace runfold::yaml
