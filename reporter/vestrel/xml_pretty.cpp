#include "xml_pretty.h"

#include "xml_compact.h"

#include "common/depth_guard.h"
#include "common/out_buffer.h"
#include "expat_capi.h"
#include "xml_dom_layout.h"
#include "xml_escape.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace vestrel {

namespace {

// The host's parser feeds expat in pieces of this size too.
constexpr std::size_t parse_chunk = 1 << 20;
// The separator the host's namespace-aware parser asks expat for: every
// namespace check expat makes is the same as there.
constexpr expat::Char namespace_separator[] = " ";

// The layout, written as the parser reports elements and text. Adjacent
// character data is one text node, so text is held until the next event
// shows where it goes: inline when it is an element's only child, else on a
// line of its own one level deeper. An element's start tag is finished
// (">" or "/>") once its first child or its end shows.
class PrettyWriter {
public:
    PrettyWriter() { out_.write("<?xml version=\"1.0\" ?>\n"); }

    static void on_start(void *self, const expat::Char *name, const expat::Char **atts) {
        static_cast<PrettyWriter *>(self)->guarded([&](PrettyWriter &w) { w.start(name, atts); });
    }
    static void on_end(void *self, const expat::Char *name) {
        static_cast<PrettyWriter *>(self)->guarded([&](PrettyWriter &w) { w.end(name); });
    }
    static void on_text(void *self, const expat::Char *s, int len) {
        static_cast<PrettyWriter *>(self)->guarded([&](PrettyWriter &w) {
            if (len > 0 && !w.stack_.empty())
                w.text_.append(s, static_cast<std::size_t>(len));
        });
    }
    // Markup the layout has no place for: the host decides on it.
    static void on_other_markup(void *self, const expat::Char *, const expat::Char *) {
        static_cast<PrettyWriter *>(self)->unhandled_ = true;
    }
    static void on_comment(void *self, const expat::Char *) {
        static_cast<PrettyWriter *>(self)->unhandled_ = true;
    }
    static void on_doctype(void *self, const expat::Char *, const expat::Char *,
                           const expat::Char *, int) {
        static_cast<PrettyWriter *>(self)->unhandled_ = true;
    }
    // What no other handler takes: white space around the root element,
    // which the document model drops, and everything else (an XML
    // declaration, CDATA section marks), which the host decides on.
    static void on_default(void *self, const expat::Char *s, int len) {
        auto *w = static_cast<PrettyWriter *>(self);
        for (int i = 0; i < len; ++i)
            if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
                w->unhandled_ = true;
    }

    bool unhandled() const { return unhandled_; }
    std::size_t max_depth() const { return max_depth_; }
    const orvex::OutBuffer &text() const { return out_; }

    // A failure inside a handler is kept, since it cannot cross expat's C
    // frames, and raised once the parse has returned.
    void rethrow_failure() const {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    template <typename Action>
    void guarded(Action action) noexcept {
        if (unhandled_ || failure_)
            return;
        try {
            action(*this);
        } catch (const std::exception &) {
            failure_ = std::current_exception();
        }
    }

    void indent(std::size_t depth) { out_.repeat(' ', 2 * depth); }

    // A text line one level below the innermost open element.
    void write_text_line() {
        indent(stack_.size());
        write_escaped_text(out_, text_.data(), text_.size());
        out_.put('\n');
        text_.clear();
    }

    void start(const expat::Char *name, const expat::Char **atts) {
        // Expat names a namespaced element or attribute "uri local": left to the host.
        if (std::strchr(name, ' ')) {
            unhandled_ = true;
            return;
        }
        for (const expat::Char **att = atts; *att; att += 2)
            if (std::strchr(*att, ' ')) {
                unhandled_ = true;
                return;
            }
        if (!stack_.empty()) {
            std::size_t &children = stack_.back();
            if (children == 0)
                out_.write(">\n");
            if (!text_.empty()) {
                write_text_line();
                ++children;
            }
            ++children;
        }
        indent(stack_.size());
        out_.put('<');
        out_.write(name);
        for (const expat::Char **att = atts; *att; att += 2) {
            out_.put(' ');
            out_.write(att[0]);
            out_.write("=\"");
            write_escaped_attribute(out_, att[1], std::strlen(att[1]));
            out_.put('"');
        }
        stack_.push_back(0);
        if (stack_.size() > max_depth_)
            max_depth_ = stack_.size();
    }

    void end(const expat::Char *name) {
        std::size_t children = stack_.back();
        if (children == 0 && text_.empty()) {
            out_.write("/>\n");
        } else if (children == 0) {
            out_.put('>');
            write_escaped_text(out_, text_.data(), text_.size());
            text_.clear();
            write_end_tag(name);
        } else {
            if (!text_.empty())
                write_text_line();
            indent(stack_.size() - 1);
            write_end_tag(name);
        }
        stack_.pop_back();
    }

    void write_end_tag(const expat::Char *name) {
        out_.write("</");
        out_.write(name);
        out_.write(">\n");
    }

    orvex::OutBuffer out_{1 << 16};
    std::vector<std::size_t> stack_;  // per open element: children placed so far
    std::string text_;                // character data not yet placed
    std::size_t max_depth_ = 0;
    bool unhandled_ = false;
    std::exception_ptr failure_;
};

class ParserHandle {
public:
    explicit ParserHandle(const expat::CapiTable &api)
        : api_(api), parser_(api.ParserCreate_MM(nullptr, nullptr, namespace_separator)) {
        if (!parser_)
            throw std::bad_alloc();
    }
    ~ParserHandle() { api_.ParserFree(parser_); }
    ParserHandle(const ParserHandle &) = delete;
    ParserHandle &operator=(const ParserHandle &) = delete;
    expat::Parser get() const { return parser_; }

private:
    const expat::CapiTable &api_;
    expat::Parser parser_;
};

// False when expat rejects the document.
bool parse(const expat::CapiTable &api, PrettyWriter &writer, const char *data, std::size_t size) {
    ParserHandle parser(api);
    expat::Parser p = parser.get();
    api.SetUserData(p, &writer);
    api.SetElementHandler(p, &PrettyWriter::on_start, &PrettyWriter::on_end);
    api.SetCharacterDataHandler(p, &PrettyWriter::on_text);
    api.SetCommentHandler(p, &PrettyWriter::on_comment);
    api.SetProcessingInstructionHandler(p, &PrettyWriter::on_other_markup);
    api.SetNamespaceDeclHandler(p, &PrettyWriter::on_other_markup, nullptr);
    api.SetStartDoctypeDeclHandler(p, &PrettyWriter::on_doctype);
    api.SetDefaultHandlerExpand(p, &PrettyWriter::on_default);
    while (size > parse_chunk) {
        if (api.Parse(p, data, static_cast<int>(parse_chunk), 0) != expat::status_ok)
            return false;
        data += parse_chunk;
        size -= parse_chunk;
    }
    return api.Parse(p, data, static_cast<int>(size), 1) == expat::status_ok;
}

// Whether a text of the tree reads back from the compact bytes as it is:
// every character one XML allows and, in character data, no carriage return,
// which a parser turns into a line feed (an attribute value holds it as a
// character reference).
bool reads_back(PyObject *text, bool attribute) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= 0x20 ? (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF
                      : !(c == '\t' || c == '\n' || (attribute && c == '\r')))
            return false;
    }
    return true;
}

// A name the parser reads as written and outside any namespace: ASCII
// letters, digits, "_", "." and "-" (no colon), and not "xmlns".
bool simple_name(PyObject *name) {
    if (!PyUnicode_IS_ASCII(name))
        return false;
    const char *text = static_cast<const char *>(PyUnicode_DATA(name));
    Py_ssize_t length = PyUnicode_GET_LENGTH(name);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (length == 0 || !letter(text[0]) || std::strcmp(text, "xmlns") == 0)
        return false;
    for (Py_ssize_t i = 1; i < length; ++i)
        if (!letter(text[i]) && !(text[i] >= '0' && text[i] <= '9') && text[i] != '.' && text[i] != '-')
            return false;
    return true;
}

// `text` holds no surrogate (reads_back() held).
void append_utf8(std::string &out, PyObject *text) {
    if (PyUnicode_IS_ASCII(text)) {
        out.append(static_cast<const char *>(PyUnicode_DATA(text)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
        return;
    }
    nb::object bytes = nb::steal(PyUnicode_AsUTF8String(text));
    if (!bytes.is_valid())
        throw nb::python_error();
    out.append(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The parser's events for the compact bytes of a tree, made from the tree
// itself: start and end of each element, its text, and each child's tail.
// False, part-way, for any tree whose bytes would not read back as the tree
// (see reads_back() and simple_name()), and for one the compact writer
// leaves to the host.
class TreeEvents {
public:
    explicit TreeEvents(PrettyWriter &writer) : writer_(writer) {}

    bool walk(nb::handle root) {
        nb::object tail;
        if (!read_plain_tail(root, tail) || tail.is_valid())
            return false;  // text after the root: the parser's to judge
        if (!open(root))
            return false;
        while (!stack_.empty()) {
            Open &top = stack_.back();
            if (top.next_child < top.child_count) {
                PyObject *child = PySequence_GetItem(top.element.ptr(), top.next_child++);
                if (!child)
                    throw nb::python_error();
                if (!open(nb::steal(child)))
                    return false;
                continue;
            }
            PrettyWriter::on_end(&writer_, top.tag.c_str());
            nb::object finished = std::move(top.element);
            stack_.pop_back();
            if (stack_.empty())
                break;
            if (!read_plain_tail(finished, tail))
                return false;
            if (tail.is_valid() && !text(tail.ptr()))
                return false;
        }
        return true;
    }

    std::size_t max_depth() const { return max_depth_; }

private:
    struct Open {
        nb::object element;
        std::string tag;
        Py_ssize_t next_child, child_count;
    };

    bool open(nb::handle element) {
        PlainElement parts;
        if (!read_plain_element(element, parts) || !simple_name(parts.tag.ptr()))
            return false;
        if (stack_.size() >= depth_cap_)
            return false;  // the compact writer raises there
        Py_ssize_t count = PyList_GET_SIZE(parts.items.ptr());
        values_.resize(static_cast<std::size_t>(2 * count));
        atts_.clear();
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject *pair = PyList_GET_ITEM(parts.items.ptr(), i);
            PyObject *name = PyTuple_GET_ITEM(pair, 0), *value = PyTuple_GET_ITEM(pair, 1);
            if (!simple_name(name) || !reads_back(value, true))
                return false;
            std::string &name_text = values_[2 * i], &value_text = values_[2 * i + 1];
            name_text.clear();
            value_text.clear();
            append_utf8(name_text, name);
            append_utf8(value_text, value);
        }
        for (const std::string &each : values_)
            atts_.push_back(each.c_str());
        atts_.push_back(nullptr);
        std::string tag;
        append_utf8(tag, parts.tag.ptr());
        PrettyWriter::on_start(&writer_, tag.c_str(), atts_.data());
        if (parts.text.is_valid() && !text(parts.text.ptr()))
            return false;
        stack_.push_back({nb::borrow(element), std::move(tag), 0, parts.child_count});
        max_depth_ = std::max(max_depth_, stack_.size());
        return true;
    }

    bool text(PyObject *value) {
        if (!reads_back(value, false))
            return false;
        text_.clear();
        append_utf8(text_, value);
        PrettyWriter::on_text(&writer_, text_.data(), static_cast<int>(text_.size()));
        return true;
    }

    PrettyWriter &writer_;
    std::vector<Open> stack_;
    std::vector<std::string> values_;
    std::vector<const expat::Char *> atts_;
    std::string text_;
    std::size_t max_depth_ = 0;
    const std::size_t depth_cap_ = static_cast<std::size_t>(Py_GetRecursionLimit());
};

nb::object text_of(const PrettyWriter &writer) {
    const orvex::OutBuffer &text = writer.text();
    PyObject *result = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!result)
        throw nb::python_error();
    return nb::steal(result);
}

}  // namespace

nb::object native_pretty_text_of_tree(nb::handle element) {
    if (!expat_table())
        return {};
    PrettyWriter writer;
    TreeEvents events(writer);
    bool walked = events.walk(element);
    writer.rethrow_failure();
    if (!walked || writer.unhandled())
        return {};
    if (!orvex::python_frames_fit(events.max_depth() + pretty_print_frames_besides_depth))
        return {};
    return text_of(writer);
}

nb::object native_pretty_text(nb::handle compact) {
    const expat::CapiTable *api = expat_table();
    if (!api || !PyBytes_CheckExact(compact.ptr()))
        return {};
    PrettyWriter writer;
    bool parsed = parse(*api, writer, PyBytes_AS_STRING(compact.ptr()),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(compact.ptr())));
    writer.rethrow_failure();
    if (!parsed || writer.unhandled())
        return {};
    if (!orvex::python_frames_fit(writer.max_depth() + pretty_print_frames_besides_depth))
        return {};
    return text_of(writer);
}

}  // namespace vestrel
