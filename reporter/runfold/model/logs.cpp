// Log-file positions of plugins and sections, and the base name of a log file.

#include "runfold/model/logs.h"

#include "runfold/model/field_names.h"
#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"

#include <cerrno>
#include <sys/stat.h>

namespace runfold {

// Keeps the kind of the path: text gives text and bytes give bytes. A path without a slash comes
// back whole, and one that ends in a slash gives an empty name.
nb::object base_name(nb::handle path) {
    if (PyUnicode_Check(path.ptr())) {
        Py_ssize_t length = PyUnicode_GET_LENGTH(path.ptr());
        Py_ssize_t slash = PyUnicode_FindChar(path.ptr(), '/', 0, length, -1);
        // -2 is an error with an exception set and -1 means not found, so the two need separate
        // tests.
        if (slash == -2)
            throw nb::python_error();
        if (slash == -1)
            return nb::borrow(path);
        PyObject *tail = PyUnicode_Substring(path.ptr(), slash + 1, length);
        if (!tail)
            throw nb::python_error();
        return nb::steal(tail);
    }
    // Yields str or bytes, or fails with TypeError, so whatever is not str below can be read with
    // the bytes macros.
    nb::object fspath = nb::steal(PyOS_FSPath(path.ptr()));
    if (!fspath.is_valid())
        throw nb::python_error();
    if (PyUnicode_Check(fspath.ptr()))
        return base_name(fspath);
    const char *bytes = PyBytes_AS_STRING(fspath.ptr());
    Py_ssize_t length = PyBytes_GET_SIZE(fspath.ptr());
    Py_ssize_t start = length;
    // Stops just after the last slash: for b"a/b.log" start falls from 7 to 2, leaving b"b.log".
    while (start > 0 && bytes[start - 1] != '/')
        --start;
    if (start == 0)
        return fspath;
    PyObject *tail = PyBytes_FromStringAndSize(bytes + start, length - start);
    if (!tail)
        throw nb::python_error();
    return nb::steal(tail);
}

nb::object file_size(nb::handle path) {
    PyObject *encoded_raw = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded_raw))
        throw nb::python_error();
    nb::object encoded = nb::steal(encoded_raw);
    struct stat info;
    int status, error;
    // Other Python threads may run during the stat, so no Python API is used until the lock is
    // back; `encoded` keeps the path bytes alive.
    Py_BEGIN_ALLOW_THREADS
    status = stat(PyBytes_AS_STRING(encoded.ptr()), &info);
    // Saved at once, because taking the lock back may overwrite errno.
    error = errno;
    Py_END_ALLOW_THREADS
    if (status != 0) {
        errno = error;
        // Reads the errno just restored to choose the OSError subclass, such as FileNotFoundError,
        // and reports the caller's path rather than the encoded bytes.
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
        throw nb::python_error();
    }
    PyObject *size = PyLong_FromLongLong((long long) info.st_size);
    if (!size)
        throw nb::python_error();
    return nb::steal(size);
}

// logs["begin"] <- where the log file ends now, logs["file"] <- its base name.
void record_log_begin(nb::handle self, nb::handle dict, nb::handle logfile) {
    FieldNames &n = names();
    nb::object logs = dict_require(dict, n.logs, self);
    set_item(logs, n.file, base_name(logfile));
    set_item(logs, n.begin, file_size(logfile));
}

// logs["size"] <- how much the log file grew since logs["begin"] was recorded.
void record_log_size(nb::handle self, nb::handle dict, nb::handle logfile) {
    FieldNames &n = names();
    nb::object logs = dict_require(dict, n.logs, self);
    // An empty map holds no "begin" to subtract, so the file is not even looked at.
    if (!truthy(logs))
        return;
    nb::object size = file_size(logfile);
    // With "begin" at 1200 and the file now 1500 bytes long, "size" becomes 300.
    set_item(logs, n.size, subtract(size, get_item(logs, n.begin)));
}

}  // namespace runfold
