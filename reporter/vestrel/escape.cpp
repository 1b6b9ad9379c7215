/*
 * Replaces control characters and lone surrogates in text with visible escapes, alone or
 * throughout nested lists, dicts and tuples. escape_data() is the recursive entry: it hands
 * strings to escape_text() and containers to a helper that rebuilds them and calls escape_data()
 * on each element. escape_text() picks the scan that fits the string's storage width. The input is
 * not modified; containers come back as new plain ones, and values of other types are passed
 * through.
 */
#include "escape.h"

#include "access.h"
#include "imports.h"

#include "common/visible_escape.h"

#include <cstdio>
#include <type_traits>

namespace vestrel {

namespace {

// What escape() replaces: the characters ESCAPE_SEQUENCE matches, and the
// lone surrogates UTF-8 cannot encode (only a wider kind can hold them).
template <typename In>
inline bool is_replaced(Py_UCS4 ch) {
    return orvex::is_legacy_control(ch) || (sizeof(In) > 1 && orvex::is_surrogate(ch));
}

// Scans `in` once; null when nothing needs replacing, else the escaped copy.
template <typename In>
PyObject *escape_kind(const In *in, Py_ssize_t length) {
    // Counts the extra characters, not the escapes. One ESC becomes the four characters \x1b, so
    // it adds 3: a text of three characters with one ESC gives a result of length 6.
    Py_ssize_t added = 0;
    Py_UCS4 max_kept = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 ch = in[i];
        if (is_replaced<In>(ch))
            added += orvex::visible_escape_length(ch) - 1;
        else if (ch > max_kept)
            max_kept = ch;
    }
    // Null without a Python exception means nothing to replace; null with one set means the
    // allocation below failed. escape_text() tells them apart.
    if (added == 0)
        return nullptr;
    // The escapes are ASCII; the kept characters decide the width, which must
    // be the narrowest that fits (dropped surrogates may narrow it).
    Py_UCS4 max_char = max_kept > 0x7f ? max_kept : 0x7f;
    // A two-byte text of U+00E9 and a lone surrogate keeps just U+00E9, so the result is stored in
    // one byte per character.
    PyObject *result = PyUnicode_New(length + added, max_char);
    if (!result)
        return nullptr;
    int kind = PyUnicode_KIND(result);
    void *data = PyUnicode_DATA(result);
    // Input and output widths may differ, so the copy is generic over the output type. The cast
    // loses nothing, as no kept character exceeds max_kept. Both passes use is_replaced(), so
    // exactly length + added characters are written.
    auto fill = [&](auto *out) {
        Py_ssize_t pos = 0;
        for (Py_ssize_t i = 0; i < length; ++i) {
            Py_UCS4 ch = in[i];
            if (is_replaced<In>(ch))
                pos = orvex::write_visible_escape(out + pos, ch) - out;
            else
                out[pos++] = (std::remove_pointer_t<decltype(out)>) ch;
        }
    };
    if (kind == PyUnicode_1BYTE_KIND)
        fill((Py_UCS1 *) data);
    else if (kind == PyUnicode_2BYTE_KIND)
        fill((Py_UCS2 *) data);
    else
        fill((Py_UCS4 *) data);
    return result;
}

nb::object escape_list_items(nb::handle seq, bool as_tuple) {
    // Read by index with a fresh size each round: escaping an element never
    // runs code for a plain list or tuple, but a key hash further down might.
    nb::object result = checked(PyList_New(0));
    Py_ssize_t i = 0;
    while (true) {
        Py_ssize_t size = as_tuple ? PyTuple_GET_SIZE(seq.ptr()) : PyList_GET_SIZE(seq.ptr());
        if (i >= size)
            break;
        // Held by a reference of its own, so the element survives even if code run further down
        // removes it from the list.
        nb::object item = nb::borrow(as_tuple ? PyTuple_GET_ITEM(seq.ptr(), i)
                                              : PyList_GET_ITEM(seq.ptr(), i));
        nb::object escaped = escape_data(item);
        if (PyList_Append(result.ptr(), escaped.ptr()) < 0)
            throw nb::python_error();
        ++i;
    }
    // The tuple is made at the end because the final count is not assumed beforehand.
    if (as_tuple)
        return checked(PyList_AsTuple(result.ptr()));
    return result;
}

// For classes derived from list or tuple: iterating through the object respects an `__iter__` of
// its own, which reading by index would bypass. The result is still a plain list or tuple.
nb::object escape_iterable(nb::handle iterable, bool as_tuple) {
    nb::object result = checked(PyList_New(0));
    for_each_item(iterable, [&](nb::handle item) {
        nb::object escaped = escape_data(item);
        if (PyList_Append(result.ptr(), escaped.ptr()) < 0)
            throw nb::python_error();
    });
    if (as_tuple)
        return checked(PyList_AsTuple(result.ptr()));
    return result;
}

// Distinct keys can become equal here, because existing backslashes are not doubled: an ESC
// character and the four characters \x1b both end as the latter. The later value then replaces the
// earlier one.
void escape_pair_into(nb::handle result, nb::handle key, nb::handle value) {
    nb::object escaped_key = escape_data(key);
    nb::object escaped_value = escape_data(value);
    if (PyDict_SetItem(result.ptr(), escaped_key.ptr(), escaped_value.ptr()) < 0)
        throw nb::python_error();
}

nb::object escape_dict(nb::handle map) {
    nb::object result = checked(PyDict_New());
    if (PyDict_CheckExact(map.ptr())) {
        Py_ssize_t pos = 0, size = PyDict_GET_SIZE(map.ptr());
        PyObject *key, *value;
        while (PyDict_Next(map.ptr(), &pos, &key, &value)) {
            // Own both before anything can run code that changes the map.
            nb::object k = nb::borrow(key), v = nb::borrow(value);
            escape_pair_into(result, k, v);
            // Checked before the next PyDict_Next, which must not continue over a resized dict.
            // Hashing an escaped key may run Python code that changes the map.
            if (PyDict_GET_SIZE(map.ptr()) != size) {
                PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                throw nb::python_error();
            }
        }
        return result;
    }
    // A derived map is walked through its own items().
    nb::object items = call_method(map, names().items, {});
    for_each_item(items, [&](nb::handle pair) {
        // Accepts any iterable as a pair and owns the resulting tuple, which keeps the borrowed
        // key and value alive during the call below.
        nb::object pair_seq = checked(PySequence_Tuple(pair.ptr()));
        if (PyTuple_GET_SIZE(pair_seq.ptr()) != 2) {
            PyErr_SetString(PyExc_ValueError, "items() must yield (key, value) pairs");
            throw nb::python_error();
        }
        escape_pair_into(result, PyTuple_GET_ITEM(pair_seq.ptr(), 0),
                         PyTuple_GET_ITEM(pair_seq.ptr(), 1));
    });
    return result;
}

// A replacement function for use with re.sub and ESCAPE_SEQUENCE. escape_text() does not go
// through it.
nb::object escape_repl(nb::handle match) {
    nb::object whole = call_method(match, names().group, {names().int_zero});
    if (!PyUnicode_Check(whole.ptr()) || PyUnicode_GET_LENGTH(whole.ptr()) != 1) {
        PyErr_Format(PyExc_TypeError, "_escape_repl() expects a match of one character, got %R",
                     whole.ptr());
        throw nb::python_error();
    }
    Py_UCS4 ch = PyUnicode_READ_CHAR(whole.ptr(), 0);
    char buffer[16];
    // At least two digits, so U+0008 gives \x08. Even the highest code point, 10ffff, needs just 8
    // characters of the buffer.
    int n = std::snprintf(buffer, sizeof buffer, "\\x%02x", (unsigned) ch);
    return checked(PyUnicode_FromStringAndSize(buffer, n));
}

}  // namespace

nb::object escape_text(nb::handle text) {
    PyObject *s = text.ptr();
    if (!PyUnicode_Check(s)) {
        PyErr_Format(PyExc_TypeError, "escape() argument must be str, not %.200s",
                     Py_TYPE(s)->tp_name);
        throw nb::python_error();
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(s);
    PyObject *escaped;
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
        escaped = escape_kind(PyUnicode_1BYTE_DATA(s), length);
        break;
    case PyUnicode_2BYTE_KIND:
        escaped = escape_kind(PyUnicode_2BYTE_DATA(s), length);
        break;
    default:
        escaped = escape_kind(PyUnicode_4BYTE_DATA(s), length);
        break;
    }
    if (escaped)
        return nb::steal(escaped);
    // Has to precede the fallback: a failed allocation would otherwise pass for a text without
    // anything to escape.
    if (PyErr_Occurred())
        throw nb::python_error();
    // Nothing to replace: the same text, as a plain str.
    return checked(PyUnicode_Substring(s, 0, length));
}

nb::object escape_data(nb::handle data) {
    PyObject *d = data.ptr();
    if (PyUnicode_Check(d))
        return escape_text(data);
    // Strings have returned by now, so they take no level. Nested containers come back through
    // this function, which makes it the one place to limit depth, including for a list that
    // contains itself.
    DepthGuard level(" while escaping nested data");
    if (PyList_Check(d))
        return PyList_CheckExact(d) ? escape_list_items(data, false) : escape_iterable(data, false);
    if (PyDict_Check(d))
        return escape_dict(data);
    if (PyTuple_Check(d))
        return PyTuple_CheckExact(d) ? escape_list_items(data, true) : escape_iterable(data, true);
    // The same object, not a copy. Text inside other kinds of value, such as a set, is therefore
    // left unescaped.
    return nb::borrow(data);
}

void bind_escape(nb::module_ &m) {
    // The length is given explicitly because the pattern contains a NUL character, at which a
    // plain C string would end after "[". The 7 counts the bracket expression's five characters,
    // the bar and ESC.
    nb::object pattern = checked(PyUnicode_FromStringAndSize("[\x00-\x08]|\x1b", 7));
    m.attr("ESCAPE_SEQUENCE") = call(outside().re_compile, {pattern});
    // Documented in docstrings.h.
    m.def("_escape_repl", &escape_repl, nb::arg("match").none());
    // none() lets None through to escape_text(), whose own TypeError then names the type it
    // received.
    m.def("escape", &escape_text, nb::arg("string").none());
    m.def("escape_data", &escape_data, nb::arg("data").none());
}

}  // namespace vestrel
