// The block emitter's position state and its three primitive writers.
//
// The document is laid out by the same rules as the reader-compatible emitter
// the reference dump uses: every decision (a line break before a key, a space
// before an indicator, where a long scalar folds) depends only on the current
// column, the current indentation and two flags, `whitespace` (the last
// character written was a space or a break) and `indention` (nothing but
// indentation and indicators since the last break).
#pragma once

#include "common/out_buffer.h"

#include <string_view>

namespace runfold::yaml {

// Indentation of one nesting level and the column after which scalars fold.
inline constexpr int kBestIndent = 2;
inline constexpr int kBestWidth = 80;
// The "no indentation yet" state of the emitter, before the root node.
inline constexpr int kNoIndent = -1;

struct EmitterCore {
    orvex::OutBuffer out;
    int column = 0;
    int indent = kNoIndent;
    bool whitespace = true;
    bool indention = true;
    // The document needs an explicit end marker: set after a root plain scalar
    // or a keep-chomped literal, cleared by any indicator.
    bool open_ended = false;

    void write_indicator(std::string_view indicator, bool need_whitespace,
                         bool is_whitespace = false, bool is_indention = false) {
        if (!whitespace && need_whitespace) {
            out.put(' ');
            ++column;
        }
        out.write(indicator);
        column += static_cast<int>(indicator.size());
        whitespace = is_whitespace;
        indention = indention && is_indention;
        open_ended = false;
    }

    void write_line_break() {
        out.put('\n');
        whitespace = true;
        indention = true;
        column = 0;
    }

    void write_indent() {
        int target = indent < 0 ? 0 : indent;
        if (!indention || column > target || (column == target && !whitespace))
            write_line_break();
        if (column < target) {
            whitespace = true;
            out.repeat(' ', static_cast<std::size_t>(target - column));
            column = target;
        }
    }

    // Indentation for a nested block collection or scalar. Block sequences are
    // never indentless: the dashes sit two columns right of their key.
    void increase_indent(bool flow) {
        if (indent == kNoIndent)
            indent = flow ? kBestIndent : 0;
        else
            indent += kBestIndent;
    }
};

}  // namespace runfold::yaml
