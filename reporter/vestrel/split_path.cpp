/*
 * Cuts a path at its last slash by a backward scan that str and bytes share through a character
 * accessor, then builds both parts as new objects of the same type.
 */
#include "split_path.h"

#include "access.h"

namespace vestrel {

namespace {

// Positions within a path of `length` characters read by `at`.
template <typename At>
void split_positions(Py_ssize_t length, At at, Py_ssize_t &name_start, Py_ssize_t &dir_end) {
    Py_ssize_t last = length - 1;
    while (last >= 0 && at(last) != '/')
        --last;
    name_start = last + 1;
    // Without a slash the name starts at 0 and the directory is empty.
    if (last < 0) {
        dir_end = 0;
        return;
    }
    // For "a//b", `last` is 2 and `end` drops to 1, giving "b" and "a"; for "//b" `end` reaches 0,
    // so the directory stays "//".
    Py_ssize_t end = last;
    while (end > 0 && at(end - 1) == '/')
        --end;
    // A head made of slashes only is kept as it is.
    dir_end = end == 0 ? last + 1 : end;
}

}  // namespace

SplitPath split_slash_path(nb::handle path) {
    // `fs` must outlive the scan, which reads its character buffer directly.
    nb::object fs = checked(PyOS_FSPath(path.ptr()));
    Py_ssize_t name_start, dir_end;
    if (PyUnicode_Check(fs.ptr())) {
        PyObject *s = fs.ptr();
        Py_ssize_t length = PyUnicode_GET_LENGTH(s);
        int kind = PyUnicode_KIND(s);
        const void *data = PyUnicode_DATA(s);
        split_positions(length, [&](Py_ssize_t i) { return PyUnicode_READ(kind, data, i); },
                        name_start, dir_end);
        return {checked(PyUnicode_Substring(s, name_start, length)),
                checked(PyUnicode_Substring(s, 0, dir_end))};
    }
    // PyOS_FSPath gives str or bytes.
    const char *bytes = PyBytes_AS_STRING(fs.ptr());
    Py_ssize_t length = PyBytes_GET_SIZE(fs.ptr());
    split_positions(length, [&](Py_ssize_t i) { return (Py_UCS4) (unsigned char) bytes[i]; },
                    name_start, dir_end);
    return {checked(PyBytes_FromStringAndSize(bytes + name_start, length - name_start)),
            checked(PyBytes_FromStringAndSize(bytes, dir_end))};
}

}  // namespace vestrel
