// Small wrappers over the C API shared by the modules: every NULL or -1 result
// becomes a thrown nb::python_error carrying the Python exception unchanged.
// (The depth guard of nested walks is in depth_guard.h.)
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvex {

namespace nb = nanobind;

// Owns a new reference returned by the C API, or raises its error.
inline nb::object checked(PyObject *result) {
    if (!result)
        throw nb::python_error();
    return nb::steal(result);
}

// obj.name; AttributeError when absent.
inline nb::object get_attribute(nb::handle obj, nb::handle name) {
    return checked(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

// The interned str of `text`, so that lookups with it hit the identity fast path.
inline nb::object interned(const char *text) { return checked(PyUnicode_InternFromString(text)); }

// bool(value), with the value's own __bool__/__len__ errors passed on.
inline bool truthy(nb::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0)
        throw nb::python_error();
    return truth != 0;
}

// A value that is present (not a null object) and true.
inline bool present_and_truthy(nb::handle value) { return value.is_valid() && truthy(value); }

// container[key]
inline nb::object get_item(nb::handle container, nb::handle key) {
    return checked(PyObject_GetItem(container.ptr(), key.ptr()));
}

// container[key] = value
inline void set_item(nb::handle container, nb::handle key, nb::handle value) {
    if (PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

inline constexpr std::size_t max_call_args = 6;

// obj.name(*positional, **dict(zip(kwnames, keyword))).
inline nb::object call_method(nb::handle obj, nb::handle name,
                              std::initializer_list<nb::handle> positional,
                              std::initializer_list<nb::handle> keyword = {},
                              nb::handle kwnames = nb::handle()) {
    PyObject *argv[max_call_args + 1];
    if (positional.size() + keyword.size() > max_call_args)
        throw std::length_error("call_method: too many arguments");
    std::size_t n = 0;
    argv[n++] = obj.ptr();
    for (nb::handle h : positional)
        argv[n++] = h.ptr();
    for (nb::handle h : keyword)
        argv[n++] = h.ptr();
    std::size_t npositional = 1 + positional.size();
    return checked(PyObject_VectorcallMethod(name.ptr(), argv, npositional,
                                             keyword.size() ? kwnames.ptr() : nullptr));
}

// The UTF-8 bytes of a str; raises the host's error (a lone surrogate) as a Python error.
inline std::string utf8_of(nb::handle text) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data)
        throw nb::python_error();
    return std::string(data, std::size_t(size));
}

// How import_name() fails a module's load when a piece it needs is missing.
enum class ImportFailure {
    // A std::runtime_error that module initialisation turns into an ImportError:
    // the cause's type and text end the message, and there is no __cause__.
    cause_in_message,
    // An ImportError raised from the cause (its __cause__).
    chained,
};

namespace import_detail {

// The pieces under orvex.* come from the framework, or from its stand-ins where
// it is absent: the error says which distribution brings them.
inline std::string install_hint(const char *module) {
    if (std::string_view(module).starts_with("orvex."))
        return "; install the orvex framework, or where it is absent the stand-ins: "
               "pip install orvex-framework-standins";
    return {};
}

[[noreturn]] inline void fail(const char *needer, const char *module, const std::string &needed,
                              nb::python_error &cause, ImportFailure failure) {
    // Ctrl-C (or an exit) while the piece loads says nothing about the piece:
    // it goes on as it is.
    if (!PyErr_GivenExceptionMatches(cause.type().ptr(), PyExc_Exception))
        throw cause;
    const std::string hint = install_hint(module);
    if (failure == ImportFailure::chained)
        nb::raise_from(cause, PyExc_ImportError, "%s needs %s%s", needer, needed.c_str(), hint.c_str());
    std::string why = nb::type_name(cause.type()).c_str();
    why += ": ";
    why += nb::str(cause.value()).c_str();
    throw std::runtime_error(std::string(needer) + " needs " + needed + " (" + why + ")" + hint);
}

}  // namespace import_detail

// `name` from `module`, or the module itself when `name` is null; `needer` is
// the module that needs it, named in the error.
inline nb::object import_name(const char *needer, const char *module, const char *name,
                              ImportFailure failure) {
    nb::object mod;
    try {
        mod = nb::module_::import_(module);
    } catch (nb::python_error &e) {
        import_detail::fail(needer, module, std::string("the module '") + module + "'", e, failure);
    }
    if (!name)
        return mod;
    PyObject *value = PyObject_GetAttrString(mod.ptr(), name);
    if (!value) {
        nb::python_error e;
        import_detail::fail(needer, module, std::string("'") + name + "' from '" + module + "'", e, failure);
    }
    return nb::steal(value);
}

}  // namespace orvex
