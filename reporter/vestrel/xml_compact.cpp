#include "xml_compact.h"

#include "common/depth_guard.h"
#include "common/out_buffer.h"
#include "common/utf8_out.h"
#include "imports.h"

#include <cstdio>
#include <vector>

namespace vestrel {

namespace {

// Nesting levels the host's serialiser needs besides one per element.
constexpr std::size_t host_frames_besides_depth = 16;

enum class Escapes { none, text, attribute };

// The entity a character becomes, or null when it is written as it is.
// Names are written unescaped; text escapes & < >; an attribute value also "
// and the three white-space characters a parser would otherwise normalise.
template <Escapes mode>
inline const char *entity_for(Py_UCS4 ch) {
    if constexpr (mode == Escapes::none)
        return nullptr;
    switch (ch) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: break;
    }
    if constexpr (mode == Escapes::attribute) {
        switch (ch) {
        case '"': return "&quot;";
        case '\r': return "&#13;";
        case '\n': return "&#10;";
        case '\t': return "&#09;";
        default: break;
        }
    }
    return nullptr;
}

// ASCII text: runs of plain characters are copied whole.
template <Escapes mode>
void write_ascii(orvex::OutBuffer &out, const char *in, std::size_t length) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char *entity = entity_for<mode>(static_cast<unsigned char>(in[i]));
        if (!entity)
            continue;
        out.write(in + run, i - run);
        out.write(entity);
        run = i + 1;
    }
    out.write(in + run, length - run);
}

// Any other text, encoded to UTF-8 on the way. A lone surrogate has no UTF-8
// form; like the host's writer (errors="xmlcharrefreplace") it becomes a
// decimal character reference.
template <Escapes mode, typename Unit>
void write_wide(orvex::OutBuffer &out, const Unit *in, Py_ssize_t length) {
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 ch = in[i];
        out.ensure(12);
        const char *entity = ch < 0x80 ? entity_for<mode>(ch) : nullptr;
        if (entity) {
            out.write(entity);
        } else if (ch >= 0xd800 && ch <= 0xdfff) {
            char reference[12];
            int n = std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(ch));
            out.write_unchecked(reference, static_cast<std::size_t>(n));
        } else {
            orvex::put_utf8_unchecked(out, ch);
        }
    }
}

// `text` is an exact str.
template <Escapes mode>
void write_escaped(orvex::OutBuffer &out, PyObject *text) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    void *data = PyUnicode_DATA(text);
    if (PyUnicode_IS_ASCII(text))
        write_ascii<mode>(out, static_cast<const char *>(data), static_cast<std::size_t>(length));
    else if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND)
        write_wide<mode>(out, static_cast<const Py_UCS1 *>(data), length);
    else if (PyUnicode_KIND(text) == PyUnicode_2BYTE_KIND)
        write_wide<mode>(out, static_cast<const Py_UCS2 *>(data), length);
    else
        write_wide<mode>(out, static_cast<const Py_UCS4 *>(data), length);
}

// A tag or attribute name as the host writes it: a plain str not naming a
// namespace ("{uri}local"), written unchanged.
bool plain_name(PyObject *name) {
    return PyUnicode_CheckExact(name) &&
           !(PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '{');
}

// Names are written unescaped, as the host does.
void write_name(orvex::OutBuffer &out, PyObject *name) {
    if (PyUnicode_IS_ASCII(name))
        out.write(static_cast<const char *>(PyUnicode_DATA(name)),
                  static_cast<std::size_t>(PyUnicode_GET_LENGTH(name)));
    else
        write_escaped<Escapes::none>(out, name);
}

// Character data the host writes: a non-empty str (None and "" write
// nothing). Anything else is the host's to judge.
enum class Text { absent, present, unusual };

Text read_text(PyObject *value) {
    if (value == Py_None)
        return Text::absent;
    if (!PyUnicode_CheckExact(value))
        return Text::unusual;
    return PyUnicode_GET_LENGTH(value) ? Text::present : Text::absent;
}

nb::object field(nb::handle element, nb::handle descriptor) {
    PyObject *value = Py_TYPE(descriptor.ptr())->tp_descr_get(
        descriptor.ptr(), element.ptr(), reinterpret_cast<PyObject *>(compact_element().type));
    if (!value)
        throw nb::python_error();
    return nb::steal(value);
}

// element.items(): the attributes in their order, as a new list.
nb::object attribute_items(nb::handle element) {
    PyObject *args[] = {element.ptr()};
    PyObject *value = PyObject_Vectorcall(compact_element().items.ptr(), args, 1, nullptr);
    if (!value)
        throw nb::python_error();
    return nb::steal(value);
}

// The descriptors into `found`; false when the type does not have them in the
// form expected.
bool find_fields(PyTypeObject *type, CompactElement &found) {
    // Read from the class, a descriptor gives itself.
    auto own = [type](const char *name, PyTypeObject *kind) -> nb::object {
        nb::object descriptor =
            nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), name));
        if (!descriptor.is_valid())
            PyErr_Clear();
        else if (!PyObject_TypeCheck(descriptor.ptr(), kind))
            descriptor = nb::object();
        return descriptor;
    };
    found.tag = own("tag", &PyGetSetDescr_Type);
    found.text = own("text", &PyGetSetDescr_Type);
    found.tail = own("tail", &PyGetSetDescr_Type);
    found.items = own("items", &PyMethodDescr_Type);
    return found.tag.is_valid() && found.text.is_valid() && found.tail.is_valid() &&
           found.items.is_valid();
}

struct OpenElement {
    nb::object element, tag;
    Py_ssize_t next_child, child_count;
};

class CompactWriter {
public:
    // False when the tree needs the host's serialiser.
    bool write_tree(nb::handle root) {
        if (!open(root))
            return false;
        while (!stack_.empty()) {
            OpenElement &top = stack_.back();
            if (top.next_child < top.child_count) {
                PyObject *child = PySequence_GetItem(top.element.ptr(), top.next_child++);
                if (!child)
                    throw nb::python_error();
                if (!open(nb::steal(child)))
                    return false;
                continue;
            }
            out_.write("</");
            write_name(out_, top.tag.ptr());
            out_.put('>');
            nb::object finished = std::move(top.element);
            stack_.pop_back();
            if (!write_tail(finished))
                return false;
        }
        return true;
    }

    std::size_t max_depth() const { return max_depth_; }
    const orvex::OutBuffer &bytes() const { return out_; }

private:
    // Writes the start tag, its attributes and text; a childless element
    // without text is closed at once in the short form "<tag />".
    bool open(nb::handle element) {
        PlainElement parts;
        if (!read_plain_element(element, parts))
            return false;
        PyObject *items = parts.items.ptr();
        Py_ssize_t attribute_count = PyList_GET_SIZE(items);
        out_.put('<');
        write_name(out_, parts.tag.ptr());
        for (Py_ssize_t i = 0; i < attribute_count; ++i) {
            PyObject *pair = PyList_GET_ITEM(items, i);
            out_.put(' ');
            write_name(out_, PyTuple_GET_ITEM(pair, 0));
            out_.write("=\"");
            write_escaped<Escapes::attribute>(out_, PyTuple_GET_ITEM(pair, 1));
            out_.put('"');
        }
        if (!parts.text.is_valid() && parts.child_count == 0) {
            out_.write(" />");
            return write_tail(element);
        }
        out_.put('>');
        if (parts.text.is_valid())
            write_escaped<Escapes::text>(out_, parts.text.ptr());
        // Deeper than the recursion limit the host's serialiser fails for
        // certain, and raises the same. An element that holds itself ends
        // here too, where the host would walk the loop without end.
        if (stack_.size() >= depth_cap_) {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
            throw nb::python_error();
        }
        stack_.push_back({nb::borrow(element), std::move(parts.tag), 0, parts.child_count});
        if (stack_.size() > max_depth_)
            max_depth_ = stack_.size();
        return true;
    }

    bool write_tail(nb::handle element) {
        // The root's tail is written too, as the host does.
        nb::object tail;
        if (!read_plain_tail(element, tail))
            return false;
        if (tail.is_valid())
            write_escaped<Escapes::text>(out_, tail.ptr());
        return true;
    }

    orvex::OutBuffer out_{1 << 16};
    std::vector<OpenElement> stack_;
    std::size_t max_depth_ = 0;
    const std::size_t depth_cap_ = static_cast<std::size_t>(Py_GetRecursionLimit());
};

}  // namespace

void bind_compact() {
    // Without its accelerator the host's Element is a Python class whose
    // fields and children would run Python code: leave those trees to the host.
    nb::object module = nb::module_::import_("xml.etree.ElementTree");
    nb::handle element = outside().Element;
    nb::object python_class = nb::steal(PyObject_GetAttrString(module.ptr(), "_Element_Py"));
    if (!python_class.is_valid())
        PyErr_Clear();
    bool accelerated = PyType_Check(element.ptr()) && python_class.is_valid() &&
                       !python_class.is(element);
    if (!accelerated)
        return;
    auto *type = reinterpret_cast<PyTypeObject *>(element.ptr());
    if (!PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE))
        return;
    CompactElement &element_state = compact_element();
    if (find_fields(type, element_state))
        element_state.type = type;
}

bool read_plain_element(nb::handle element, PlainElement &parts) {
    if (!compact_element().type || Py_TYPE(element.ptr()) != compact_element().type)
        return false;
    parts.tag = field(element, compact_element().tag);
    if (!plain_name(parts.tag.ptr()))
        return false;
    parts.items = attribute_items(element);
    if (!PyList_CheckExact(parts.items.ptr()))
        return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.items.ptr()); ++i) {
        PyObject *pair = PyList_GET_ITEM(parts.items.ptr(), i);
        if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2 || !plain_name(PyTuple_GET_ITEM(pair, 0)) ||
            !PyUnicode_CheckExact(PyTuple_GET_ITEM(pair, 1)))
            return false;
    }
    nb::object text = field(element, compact_element().text);
    Text text_kind = read_text(text.ptr());
    if (text_kind == Text::unusual)
        return false;
    parts.text = text_kind == Text::present ? std::move(text) : nb::object();
    parts.child_count = PyObject_Length(element.ptr());
    if (parts.child_count < 0)
        throw nb::python_error();
    return true;
}

bool read_plain_tail(nb::handle element, nb::object &tail) {
    nb::object value = field(element, compact_element().tail);
    Text kind = read_text(value.ptr());
    tail = kind == Text::present ? std::move(value) : nb::object();
    return kind != Text::unusual;
}

nb::object native_compact_bytes(nb::handle element) {
    if (!compact_element().type)
        return {};
    CompactWriter writer;
    if (!writer.write_tree(element))
        return {};
    if (!orvex::python_frames_fit(writer.max_depth() + host_frames_besides_depth))
        return {};
    const orvex::OutBuffer &bytes = writer.bytes();
    PyObject *result = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (!result)
        throw nb::python_error();
    return nb::steal(result);
}

}  // namespace vestrel
