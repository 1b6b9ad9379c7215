#include "xml_dom_layout.h"

#include "access.h"
#include "common/depth_guard.h"
#include "common/out_buffer.h"
#include "imports.h"
#include "xml_escape.h"

#include <string>
#include <vector>

namespace vestrel {

namespace {

// Node types of the document object model.
constexpr long element_node = 1, text_node = 3, cdata_section_node = 4;

long node_type(nb::handle node) {
    nb::object type = get(node, dom_names().nodeType);
    long value = PyLong_AsLong(type.ptr());
    if (value == -1 && PyErr_Occurred())
        throw nb::python_error();
    return value;
}

Py_ssize_t length(nb::handle sequence) {
    Py_ssize_t n = PyObject_Length(sequence.ptr());
    if (n < 0)
        throw nb::python_error();
    return n;
}

nb::object item(nb::handle sequence, Py_ssize_t index) {
    return checked(PySequence_GetItem(sequence.ptr(), index));
}

void write_text(orvex::OutBuffer &out, nb::handle text) {
    Py_ssize_t size;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8)
        throw nb::python_error();
    out.write(utf8, static_cast<std::size_t>(size));
}

// Nothing for None, as the host's printer writes no data for a false value
// (its parser gives an empty default namespace declaration the value None).
template <void (*Escape)(orvex::OutBuffer &, const char *, std::size_t)>
void write_escaped(orvex::OutBuffer &out, nb::handle text) {
    if (text.is_none())
        return;
    Py_ssize_t size;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8)
        throw nb::python_error();
    Escape(out, utf8, static_cast<std::size_t>(size));
}

// Walks the tree with a list of open elements instead of recursing.
class DomWriter {
public:
    explicit DomWriter(nb::handle document) : document_(document) {
        out_.write("<?xml version=\"1.0\" ?>\n");
    }

    void write_document() {
        // The document itself is the bottom entry: its children sit at depth
        // 0 and it has no end tag.
        open_.push_back(Open{nb::object(), get(document_, dom_names().childNodes), 0, 0});
        while (!open_.empty()) {
            Open &top = open_.back();
            if (top.next < length(top.children)) {
                nb::object child = item(top.children, top.next++);
                write_node(child, top.child_depth);  // may open another element
            } else {
                if (top.tag.is_valid()) {
                    indent(top.child_depth - 1);
                    write_end_tag(top.tag);
                }
                open_.pop_back();
            }
        }
    }

    std::size_t max_depth() const { return max_depth_; }
    const orvex::OutBuffer &text() const { return out_; }

private:
    // An element whose children are being written, one level deeper.
    struct Open {
        nb::object tag, children;
        Py_ssize_t next;
        std::size_t child_depth;
    };

    void indent(std::size_t depth) { out_.repeat(' ', 2 * depth); }

    void write_end_tag(nb::handle tag) {
        out_.write("</");
        write_text(out_, tag);
        out_.write(">\n");
    }

    void write_node(nb::handle node, std::size_t depth) {
        if (depth + 1 > max_depth_)
            max_depth_ = depth + 1;
        long type = node_type(node);
        if (type == element_node)
            return write_element(node, depth);
        if (type == text_node) {
            // Text.writexml: indent, data and line feed, escaped as one text.
            orvex::OutBuffer line;
            line.repeat(' ', 2 * depth);
            write_text(line, get(node, dom_names().data));
            line.put('\n');
            return write_escaped_text(out_, line.data(), line.size());
        }
        std::string indent_text(2 * depth, ' ');
        write_other(node, nb::str(indent_text.c_str(), indent_text.size()), dom_names().indent_step,
                    dom_names().line_feed);
    }

    // A node of another kind, written by its own writexml.
    void write_other(nb::handle node, nb::handle indent_text, nb::handle step, nb::handle newline) {
        nb::object writer = call(outside().StringIO, {});
        call_method(node, dom_names().writexml, {writer, indent_text, step, newline});
        write_text(out_, call_method(writer, dom_names().getvalue, {}));
    }

    void write_element(nb::handle element, std::size_t depth) {
        const DomNames &n = dom_names();
        nb::object tag = get(element, n.tagName);
        indent(depth);
        out_.put('<');
        write_text(out_, tag);
        nb::object pairs = call_method(get(element, n.attributes), n.items, {});
        for (Py_ssize_t i = 0; i < length(pairs); ++i) {
            nb::object pair = item(pairs, i);
            out_.put(' ');
            write_text(out_, item(pair, 0));
            out_.write("=\"");
            write_escaped<write_escaped_attribute>(out_, item(pair, 1));
            out_.put('"');
        }
        nb::object children = get(element, n.childNodes);
        Py_ssize_t count = length(children);
        if (count == 0) {
            out_.write("/>\n");
            return;
        }
        out_.put('>');
        if (count == 1) {
            nb::object only = item(children, 0);
            long type = node_type(only);
            if (type == text_node || type == cdata_section_node) {
                if (type == text_node)
                    write_escaped<write_escaped_text>(out_, get(only, n.data));
                else
                    write_other(only, n.empty, n.empty, n.empty);
                write_end_tag(tag);
                return;
            }
        }
        out_.put('\n');
        open_.push_back(Open{tag, children, 0, depth + 1});
    }

    nb::handle document_;
    orvex::OutBuffer out_{1 << 16};
    std::vector<Open> open_;
    std::size_t max_depth_ = 0;
};

}  // namespace

void bind_dom_layout() {
    DomNames &n = dom_names();
    n.nodeType = nb::str("nodeType");
    n.childNodes = nb::str("childNodes");
    n.tagName = nb::str("tagName");
    n.attributes = nb::str("attributes");
    n.items = nb::str("items");
    n.data = nb::str("data");
    n.writexml = nb::str("writexml");
    n.getvalue = nb::str("getvalue");
    n.indent_step = nb::str("  ");
    n.line_feed = nb::str("\n");
    n.empty = nb::str("");
    n.toprettyxml = nb::str("toprettyxml");
    n.indent = nb::str("indent");
    n.kw_indent = nb::make_tuple(n.indent);
}

nb::object dom_pretty_text(nb::handle document) {
    DomWriter writer(document);
    writer.write_document();
    if (!orvex::python_frames_fit(writer.max_depth() + pretty_print_frames_besides_depth)) {
        // The host's recursive printer would have run out of room here: it
        // decides, raising as it does (its text, should it have one, is not
        // the files' layout and is dropped).
        const DomNames &n = dom_names();
        nb::object toprettyxml = get(document, n.toprettyxml);
        PyObject *argv[] = {n.indent_step.ptr()};
        checked(PyObject_Vectorcall(toprettyxml.ptr(), argv, 0, n.kw_indent.ptr()));
    }
    const orvex::OutBuffer &text = writer.text();
    return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

}  // namespace vestrel
