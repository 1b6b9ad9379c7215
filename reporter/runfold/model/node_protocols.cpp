// What every report node offers Python beyond the model's operations: a repr
// that says what the node is, and the context-manager protocol that starts a
// node on entering a `with` block and stops it on leaving.
//
// Both read the node through its instance dictionary and hold every value
// they read: an id's or a result's repr and str may run any code, even code
// that changes the node.

#include "runfold/docstrings.h"
#include "runfold/imports.h"
#include "runfold/model/field_names.h"
#include "runfold/model/node_access.h"
#include "runfold/model/node_types.h"
#include "runfold/model/nodes.h"

#include "common/py_api.h"

#include <string>

namespace runfold {

namespace {

using orvex::checked;

// A text as the repr shows it, in UTF-8: a lone surrogate (a name read with
// surrogateescape, say) is shown as its escape rather than failing the repr.
std::string shown(nb::handle text) {
    nb::object bytes = checked(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    return std::string(PyBytes_AS_STRING(bytes.ptr()), std::size_t(PyBytes_GET_SIZE(bytes.ptr())));
}

// A text that reads well bare: not empty, and nothing that would blur the
// repr's own punctuation.
bool reads_bare(nb::handle value) {
    if (!PyUnicode_CheckExact(value.ptr()) || PyUnicode_GET_LENGTH(value.ptr()) == 0)
        return false;
    for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(value.ptr()); ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(value.ptr(), i);
        if (c <= ' ' || c == '<' || c == '>' || c == ':' || c == 0x7f || !Py_UNICODE_ISPRINTABLE(c))
            return false;
    }
    return true;
}

// An id or a type as the repr shows it: a plain text as it is, anything else
// (None, numbers, odd texts) as its own repr.
std::string label(nb::handle value) {
    if (!value.is_valid())
        return "?";
    if (reads_bare(value))
        return shown(value);
    return shown(checked(PyObject_Repr(value.ptr())));
}

// "3 passed, 1 failed": the non-zero counts of the seven result names.
std::string tally_text(nb::handle tally) {
    std::string text;
    nb::handle keys = names().tally_keys;
    for (Py_ssize_t i = 0; i < 7 && i < PyTuple_GET_SIZE(keys.ptr()); ++i) {
        nb::handle key = PyTuple_GET_ITEM(keys.ptr(), i);
        nb::object count = checked(PyObject_GetItem(tally.ptr(), key.ptr()));
        if (!orvex::truthy(count))
            continue;
        text += (text.empty() ? "" : ", ") + shown(checked(PyObject_Str(count.ptr()))) + " " +
                shown(key);
    }
    return text.empty() ? "no results" : text;
}

bool is_tally(nb::handle value) {
    int is = PyObject_IsInstance(value.ptr(), outside().ResultCounter.ptr());
    if (is < 0)
        throw nb::python_error();
    return is != 0;
}

bool is_set(const nb::object &value) { return value.is_valid() && !value.is_none(); }

std::string node_state(nb::handle self, nb::handle d) {
    FieldNames &n = names();
    nb::object result = dict_get(d, n.result);
    if (is_set(result))
        return shown(checked(PyObject_Str(result.ptr())));
    bool stopped = is_set(dict_get(d, n.stoptime));
    nb::object summary = dict_get(d, n.summary);
    if (stopped && (is_task(self) || is_runfold(self)) && is_set(summary) && is_tally(summary))
        return tally_text(summary);
    if (stopped)
        return "no result";
    return is_set(dict_get(d, n.starttime)) ? "running" : "not started";
}

nb::object node_repr(nb::handle self) {
    require_node(self);
    // Copied: the code an id's repr runs may even change the node's class.
    const std::string class_name = _PyType_Name(Py_TYPE(self.ptr()));
    // A node whose id leads back to the node itself is shown once.
    int entered = Py_ReprEnter(self.ptr());
    if (entered < 0)
        throw nb::python_error();
    if (entered > 0)
        return checked(PyUnicode_FromFormat("<%s ...>", class_name.c_str()));
    try {
        FieldNames &n = names();
        nb::dict d = node_dict(self);
        std::string text = "<" + class_name;
        nb::object type = dict_get(d, n.type);
        bool own_kind = type.is_valid() && PyUnicode_CheckExact(type.ptr()) &&
                        PyUnicode_CompareWithASCIIString(type.ptr(), class_name.c_str()) == 0;
        if (!own_kind)
            text += " " + label(type);
        text += " " + label(dict_get(d, n.id)) + ": " + node_state(self, d) + ">";
        Py_ReprLeave(self.ptr());
        return checked(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
    } catch (...) {
        Py_ReprLeave(self.ptr());
        throw;
    }
}

nb::object node_enter(nb::handle self) {
    require_node(self);
    if (!is_set(dict_get(node_dict(self), names().starttime)))
        checked(PyObject_CallMethod(self.ptr(), "start", nullptr));
    return nb::borrow(self);
}

// The reason an errored node carries: the exception's text, or its class
// name when the text is empty or cannot be had.
nb::object exception_text(nb::handle error) {
    PyObject *text = PyObject_Str(error.ptr());
    if (text && PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 0)
        return nb::steal(text);
    Py_XDECREF(text);
    PyErr_Clear();
    return checked(PyUnicode_FromString(_PyType_Name(Py_TYPE(error.ptr()))));
}

// The exception's class as a reader names it: "TimeoutError" for a builtin,
// "module.QualName" for any other.
nb::object exception_class_name(nb::handle error) {
    nb::handle type = reinterpret_cast<PyObject *>(Py_TYPE(error.ptr()));
    nb::object qualname = orvex::get_attribute(type, nb::str("__qualname__"));
    nb::object module = nb::steal(PyObject_GetAttrString(type.ptr(), "__module__"));
    if (!module.is_valid()) {
        PyErr_Clear();
        return qualname;
    }
    if (!PyUnicode_Check(module.ptr()) ||
        PyUnicode_CompareWithASCIIString(module.ptr(), "builtins") == 0)
        return qualname;
    return checked(PyUnicode_FromFormat("%U.%S", module.ptr(), qualname.ptr()));
}

// What an errored result keeps of the exception beside its text: its class
// and its formatted traceback.  Either is left out when it cannot be had; the
// node is stopped all the same.
nb::object exception_data(nb::handle error) {
    nb::dict data;
    try {
        data["exception"] = exception_class_name(error);
    } catch (nb::python_error &) {
    }
    try {
        nb::object lines = nb::module_::import_("traceback").attr("format_exception")(error);
        data["traceback"] = nb::str("").attr("join")(lines);
    } catch (nb::python_error &) {
    }
    return std::move(data);
}

bool holds_result_field(nb::handle self) {
    int held = PySequence_Contains(node_arg_order(self).ptr(), names().result.ptr());
    if (held < 0)
        throw nb::python_error();
    return held != 0;
}

// Stops the node; an exception leaving the block marks it errored and is
// raised on by the with statement (the result False), never swallowed.
nb::object node_exit(nb::handle self, nb::handle, nb::handle error, nb::handle) {
    require_node(self);
    nb::object stop = orvex::get_attribute(self, nb::str("stop"));
    if (error.is_none()) {
        checked(PyObject_CallNoArgs(stop.ptr()));
        return nb::bool_(false);
    }
    nb::object reason = exception_text(error);
    nb::dict options;
    if (holds_result_field(self)) {
        options["result"] = outside().TestResult("errored", nb::arg("reason") = reason,
                                                 nb::arg("data") = exception_data(error));
    } else {
        nb::list details;
        details.append(checked(PyUnicode_FromFormat("errored: %U", reason.ptr())));
        options["details"] = details;
    }
    nb::object no_args = nb::steal(PyTuple_New(0));
    if (!no_args.is_valid())
        throw nb::python_error();
    checked(PyObject_Call(stop.ptr(), no_args.ptr(), options.ptr()));
    return nb::bool_(false);
}

}  // namespace

void bind_node_protocols(nb::handle base) {
    nb::setattr(base, "__repr__", nb::cpp_function(&node_repr, nb::is_method(), nb::name("__repr__")));
    nb::setattr(base, "__enter__",
                nb::cpp_function(&node_enter, nb::is_method(), nb::name("__enter__")));
    nb::setattr(base, "__exit__",
                nb::cpp_function(&node_exit, nb::is_method(), nb::name("__exit__"),
                                 nb::arg("exc_type").none(), nb::arg("exc_value").none(),
                                 nb::arg("traceback").none()));
    orvex::attach_docs(base, docs::node_protocols);
}

}  // namespace runfold
