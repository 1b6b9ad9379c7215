#include "xml_pretty.h"

#include "common/depth_guard.h"
#include "common/out_buffer.h"
#include "expat_capi.h"
#include "xml_dom_layout.h"
#include "xml_escape.h"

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

}  // namespace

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
    const orvex::OutBuffer &text = writer.text();
    PyObject *result = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!result)
        throw nb::python_error();
    return nb::steal(result);
}

}  // namespace vestrel
