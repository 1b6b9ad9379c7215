// The parser reads the grammar of the host's json module (its strict mode: no
// control characters in strings; NaN and the infinities; integers of any size;
// lone surrogates in \u escapes kept) and makes the same values: dicts with
// their keys shared through a memo, lists, strs, ints, floats, True, False and
// None.  Every node map goes to the reader's steps as it is met, so the map of
// a node's own fields is alive only until its node is made.
//
// Whatever the parser does not take (any error, any shape it leaves alone) it
// hands back untouched: load_json() then takes the host parser's path, which
// gives the same tree or raises its own error.  The nodes already made are
// dropped; making them runs no code with effects outside the new tree.
#include "runfold/load/json_tree_reader.h"

#include "runfold/load/report_reader.h"

#include "runfold/model/field_names.h"
#include "runfold/model/node_access.h"

#include "common/collection_pause.h"
#include "common/py_api.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace runfold::load {

namespace {

// The text goes to the host parser's path.
struct Declined {};

[[noreturn]] void decline() { throw Declined{}; }

// Nesting beyond this many levels of maps and lists goes to the host parser,
// whose own limit (the recursion limit, or a fixed one) decides what is too deep.
constexpr int deepest_level = 400;

class Level {
public:
    explicit Level(int &level) : level_(level) {
        if (++level_ > deepest_level)
            decline();
    }
    ~Level() { --level_; }
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;

private:
    int &level_;
};

bool is_text(nb::handle key, nb::handle text) {
    return key.is(text) || PyUnicode_Compare(key.ptr(), text.ptr()) == 0;
}

bool is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

int hex_value(std::uint32_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// `Unit` is a code unit of the text: a byte of UTF-8 (`utf8`) or a character
// of a str of that width.
template <typename Unit, bool utf8>
class TreeParser {
public:
    TreeParser(const Unit *text, std::size_t size)
        : p_(text), end_(text + size), reader_(DocumentFormat::json) {}

    nb::object document();

private:
    std::uint32_t peek() const { return p_ < end_ ? *p_ : 0; }  // no 0 is taken anywhere
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    void expect(char c) {
        skip_space();
        if (peek() != static_cast<std::uint32_t>(c))
            decline();
        ++p_;
    }
    // After an item of a map or list: true for ',', false for `close`.
    bool more(char close) {
        skip_space();
        std::uint32_t c = peek();
        ++p_;
        if (c == ',')
            return true;
        if (c != static_cast<std::uint32_t>(close))
            decline();
        return false;
    }

    nb::object value();
    nb::object literal(const char *word, nb::handle made);
    nb::object number();
    nb::object string();
    nb::object key();
    nb::object run_text(const Unit *from, const Unit *to);
    void append_run(const Unit *from, const Unit *to);
    std::uint32_t escape();
    nb::object list();
    nb::object map();

    nb::object node(nb::handle parent, Py_ssize_t seq_num, Place place);
    void children(Reader::NodeBuild &build, Py_ssize_t index);

    const Unit *p_, *end_;
    Reader reader_;
    nb::dict keys_;  // every key once, as the host parser's memo keeps them
    std::vector<Py_UCS4> buffer_;
    int level_ = 0;
};

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::value() {
    skip_space();
    switch (peek()) {
    case '"': return string();
    case '{': return map();
    case '[': return list();
    case 'n': return literal("null", Py_None);
    case 't': return literal("true", Py_True);
    case 'f': return literal("false", Py_False);
    case 'N': return literal("NaN", nb::float_(Py_NAN));
    case 'I': return literal("Infinity", nb::float_(Py_HUGE_VAL));
    case '-':
        if (p_ + 1 < end_ && p_[1] == 'I')
            return literal("-Infinity", nb::float_(-Py_HUGE_VAL));
        return number();
    default:
        if (is_digit(peek()))
            return number();
        decline();
    }
}

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::literal(const char *word, nb::handle made) {
    for (; *word; ++word, ++p_)
        if (p_ == end_ || *p_ != static_cast<Unit>(*word))
            decline();
    return nb::borrow(made);
}

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::number() {
    const Unit *start = p_;
    if (*p_ == '-')
        ++p_;
    if (peek() == '0') {
        ++p_;
    } else if (is_digit(peek())) {
        while (is_digit(peek()))
            ++p_;
    } else {
        decline();
    }
    bool is_float = false;
    if (peek() == '.' && p_ + 1 < end_ && is_digit(p_[1])) {
        is_float = true;
        p_ += 2;
        while (is_digit(peek()))
            ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
        const Unit *mark = p_++;
        if (peek() == '+' || peek() == '-')
            ++p_;
        if (is_digit(peek())) {
            is_float = true;
            while (is_digit(peek()))
                ++p_;
        } else {
            p_ = mark;  // not an exponent: the number ends before it
        }
    }
    auto size = static_cast<std::size_t>(p_ - start);
    if (!is_float && size <= 18) {
        bool negative = *start == '-';
        long long n = 0;
        for (const Unit *d = start + negative; d < p_; ++d)
            n = n * 10 + static_cast<long long>(*d - '0');
        return orvex::checked(PyLong_FromLongLong(negative ? -n : n));
    }
    std::string digits(start, p_);  // ASCII only, whatever the unit
    if (is_float) {
        double d = PyOS_string_to_double(digits.c_str(), nullptr, nullptr);
        if (d == -1.0 && PyErr_Occurred())
            throw nb::python_error();
        return orvex::checked(PyFloat_FromDouble(d));
    }
    return orvex::checked(PyLong_FromString(digits.c_str(), nullptr, 10));
}

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::run_text(const Unit *from, const Unit *to) {
    auto size = static_cast<Py_ssize_t>(to - from);
    if constexpr (utf8)
        return orvex::checked(PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(from), size, "surrogatepass"));
    else
        return orvex::checked(PyUnicode_FromKindAndData(sizeof(Unit), from, size));
}

template <typename Unit, bool utf8>
void TreeParser<Unit, utf8>::append_run(const Unit *from, const Unit *to) {
    if constexpr (utf8) {
        nb::object run = run_text(from, to);
        Py_ssize_t size = PyUnicode_GET_LENGTH(run.ptr());
        for (Py_ssize_t i = 0; i < size; ++i)
            buffer_.push_back(PyUnicode_READ_CHAR(run.ptr(), i));
    } else {
        buffer_.insert(buffer_.end(), from, to);
    }
}

// The character of the escape after a backslash; p_ is past it.
template <typename Unit, bool utf8>
std::uint32_t TreeParser<Unit, utf8>::escape() {
    std::uint32_t c = peek();
    ++p_;
    switch (c) {
    case '"': case '\\': case '/': return c;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': break;
    default: decline();
    }
    auto four_hex = [this] {
        if (end_ - p_ < 4)
            decline();
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            int digit = hex_value(*p_);
            if (digit < 0)
                decline();
            code = code << 4 | static_cast<std::uint32_t>(digit);
        }
        return code;
    };
    std::uint32_t code = four_hex();
    // A high surrogate escape followed by a low one is one character; alone,
    // either stays as it is.
    if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        const Unit *mark = p_;
        p_ += 2;
        std::uint32_t low = four_hex();
        if (low >= 0xDC00 && low <= 0xDFFF)
            return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        p_ = mark;
    }
    return code;
}

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::string() {
    ++p_;  // the opening quote
    const Unit *run = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && *p_ >= 0x20)
        ++p_;
    if (p_ == end_ || *p_ < 0x20)
        decline();
    if (*p_ == '"')
        return run_text(run, p_++);
    buffer_.clear();
    for (;;) {
        append_run(run, p_);
        if (p_ == end_ || *p_ < 0x20)
            decline();
        if (*p_ == '"')
            break;
        ++p_;  // the backslash
        buffer_.push_back(escape());
        run = p_;
        while (p_ < end_ && *p_ != '"' && *p_ != '\\' && *p_ >= 0x20)
            ++p_;
    }
    ++p_;
    return orvex::checked(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, buffer_.data(),
                                                    static_cast<Py_ssize_t>(buffer_.size())));
}

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::key() {
    skip_space();
    if (peek() != '"')
        decline();
    nb::object made = string();
    PyObject *kept = PyDict_SetDefault(keys_.ptr(), made.ptr(), made.ptr());
    if (!kept)
        throw nb::python_error();
    nb::object key = nb::borrow(kept);
    expect(':');
    return key;
}

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::list() {
    Level level(level_);
    ++p_;
    nb::object made = orvex::checked(PyList_New(0));
    skip_space();
    if (peek() == ']') {
        ++p_;
        return made;
    }
    do {
        nb::object item = value();
        if (PyList_Append(made.ptr(), item.ptr()) < 0)
            throw nb::python_error();
    } while (more(']'));
    return made;
}

template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::map() {
    Level level(level_);
    ++p_;
    nb::object made = orvex::checked(PyDict_New());
    skip_space();
    if (peek() == '}') {
        ++p_;
        return made;
    }
    do {
        nb::object k = key();
        nb::object item = value();
        if (PyDict_SetItem(made.ptr(), k.ptr(), item.ptr()) < 0)
            throw nb::python_error();
    } while (more('}'));
    return made;
}

// A node map.  Its fields before its children are kept in a map of their own
// until the children's list begins; the node is made then (from the type and
// id seen so far), and everything after goes straight into it.  A node without
// children is read from its map as the parsed document's reader reads it.
template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::node(nb::handle parent, Py_ssize_t seq_num, Place place) {
    Level level(level_);
    skip_space();
    if (peek() != '{')
        decline();
    ++p_;
    const FieldNames &n = names();
    nb::dict before;
    std::optional<Reader::NodeBuild> build;
    std::vector<bool> seen;
    skip_space();
    if (peek() == '}') {
        ++p_;
        return reader_.read_node(before, parent, seq_num, place);
    }
    do {
        nb::object k = key();
        if (build) {
            Py_ssize_t index = reader_.field_index(*build->kind, k);
            if (seen[index])
                decline();
            seen[index] = true;
            if (build->kind->fields[index].action == Action::children)
                children(*build, index);
            else
                reader_.set_field(*build, index, value());
            continue;
        }
        nb::object type = dict_get(before, n.type), id = dict_get(before, n.id);
        skip_space();
        if (peek() == '[' && type.is_valid() && id.is_valid()) {
            reader_.check_identity(type, id);
            const NodeKind &kind = reader_.kind_for(type, place);
            Py_ssize_t index = reader_.field_index(kind, k);
            if (kind.fields[index].action == Action::children) {
                build.emplace(reader_.begin_node(kind, type, id, parent, seq_num, place));
                seen.assign(kind.fields.size(), false);
                PyObject *field, *field_value;
                Py_ssize_t position = 0;
                while (PyDict_Next(before.ptr(), &position, &field, &field_value)) {
                    Py_ssize_t earlier = reader_.field_index(kind, field);
                    if (kind.fields[earlier].action == Action::children)
                        decline();  // a second list of children
                    seen[earlier] = true;
                    reader_.set_field(*build, earlier, field_value);
                }
                before.clear();
                seen[index] = true;
                children(*build, index);
                continue;
            }
        }
        int known = PyDict_Contains(before.ptr(), k.ptr());
        if (known < 0)
            throw nb::python_error();
        if (known)
            decline();
        nb::object item = value();
        dict_set(before, k, item);
    } while (more('}'));
    if (!build)
        return reader_.read_node(before, parent, seq_num, place);
    return reader_.finish_node(*build);
}

template <typename Unit, bool utf8>
void TreeParser<Unit, utf8>::children(Reader::NodeBuild &build, Py_ssize_t index) {
    Level level(level_);
    expect('[');
    nb::object made = reader_.children_of(build, index);
    skip_space();
    if (peek() == ']') {
        ++p_;
        return;
    }
    Py_ssize_t seq_num = 0;
    do {
        nb::object child = node(build.node, seq_num++, build.child_place());
        if (PyList_Append(made.ptr(), child.ptr()) < 0)
            throw nb::python_error();
    } while (more(']'));
}

// The header map: "version" first, as the writer writes it, then "report".
template <typename Unit, bool utf8>
nb::object TreeParser<Unit, utf8>::document() {
    expect('{');
    nb::object k = key();
    if (!is_text(k, reader_.version_key()))
        decline();
    nb::object version = value();
    nb::object expected = nb::module_::import_("orvex.reporter.runfold").attr("VERSION");
    if (!PyUnicode_Check(version.ptr()) || PyUnicode_Compare(version.ptr(), expected.ptr()) != 0)
        decline();
    if (!more('}'))
        decline();
    k = key();
    if (!is_text(k, reader_.report_key()))
        decline();
    nb::object root = node(nb::none(), 0, Place::report);
    if (more('}'))
        decline();
    skip_space();
    if (p_ != end_)
        decline();
    return root;
}

template <typename Unit, bool utf8>
nb::object parse(const void *text, std::size_t size) {
    TreeParser<Unit, utf8> parser(static_cast<const Unit *>(text), size);
    return parser.document();
}

// Bytes the host parser would not read as UTF-8 without a signature: UTF-16
// and UTF-32 (a zero among the first two bytes) and any byte order mark.
bool is_plain_utf8(const unsigned char *bytes, std::size_t size) {
    if (size >= 2 && (bytes[0] == 0 || bytes[1] == 0))
        return false;
    return !(size >= 1 && (bytes[0] == 0xEF || bytes[0] == 0xFE || bytes[0] == 0xFF));
}

}  // namespace

nb::object read_json_tree(nb::handle text) {
    orvex::CollectionPause pause;
    try {
        PyObject *t = text.ptr();
        if (PyUnicode_Check(t)) {
            auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(t));
            switch (PyUnicode_KIND(t)) {
            case PyUnicode_1BYTE_KIND: return parse<Py_UCS1, false>(PyUnicode_DATA(t), size);
            case PyUnicode_2BYTE_KIND: return parse<Py_UCS2, false>(PyUnicode_DATA(t), size);
            default: return parse<Py_UCS4, false>(PyUnicode_DATA(t), size);
            }
        }
        if (!PyBytes_Check(t))
            return {};
        auto bytes = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(t));
        auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(t));
        if (!is_plain_utf8(bytes, size))
            return {};
        return parse<unsigned char, true>(bytes, size);
    } catch (Declined &) {
        return {};
    } catch (nb::python_error &error) {
        // The host parser's path raises what it raises; only a failure of the
        // machine itself is passed on as it is.
        if (error.matches(PyExc_Exception) && !error.matches(PyExc_MemoryError))
            return {};
        throw;
    }
}

}  // namespace runfold::load
