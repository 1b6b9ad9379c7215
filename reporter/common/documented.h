// Docstrings and signatures for the functions a module binds.
//
// A bound function's text is written as CPython's own builtins write theirs:
// "name(signature)\n--\n\n" followed by the documentation, so that one
// constant holds both.  attach_docs() replaces each named function of a class
// or module by a `documented` function: a thin method descriptor that forwards
// every call unchanged and answers __doc__ and __text_signature__, which
// inspect.signature(), help() and IDEs read.  A call through it costs one
// forwarding vectorcall; the descriptor binds as a plain Python method does.
//
// Header-only: each module creates its own type when it loads.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <structmember.h>

namespace orvex {

namespace nb = nanobind;

// One documented member: its name and its clinic-style text.
struct MemberDoc {
    const char *name;
    const char *text;
};

namespace documented_detail {

struct Documented {
    PyObject_HEAD
    PyObject *function;        // the bound function every call goes to
    PyObject *doc;             // the documentation, without the signature
    PyObject *text_signature;  // "(...)" as inspect reads it, or None
    vectorcallfunc vectorcall;
};

inline Documented *as_documented(PyObject *self) { return reinterpret_cast<Documented *>(self); }

inline PyObject *forward_call(PyObject *self, PyObject *const *args, size_t nargsf,
                              PyObject *kwnames) {
    return PyObject_Vectorcall(as_documented(self)->function, args, nargsf, kwnames);
}

// Binds like a Python function: on an instance, a method of that instance.
inline PyObject *bind_to(PyObject *self, PyObject *instance, PyObject *) {
    if (!instance || instance == Py_None)
        return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

inline PyObject *get_doc(PyObject *self, void *) { return Py_NewRef(as_documented(self)->doc); }

inline PyObject *get_text_signature(PyObject *self, void *) {
    return Py_NewRef(as_documented(self)->text_signature);
}

// The type's own __module__ would hide the function's.
inline PyObject *get_module(PyObject *self, void *) {
    return PyObject_GetAttrString(as_documented(self)->function, "__module__");
}

// __name__, __qualname__, __module__ and the rest are the bound function's.
inline PyObject *get_attribute(PyObject *self, PyObject *name) {
    PyObject *found = PyObject_GenericGetAttr(self, name);
    if (found || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return found;
    PyErr_Clear();
    return PyObject_GetAttr(as_documented(self)->function, name);
}

inline PyObject *represent(PyObject *self) {
    PyObject *name = PyObject_GetAttrString(as_documented(self)->function, "__qualname__");
    if (!name || !PyUnicode_Check(name)) {
        Py_XDECREF(name);
        PyErr_Clear();
        return PyUnicode_FromFormat("<function %R>", as_documented(self)->function);
    }
    PyObject *text = PyUnicode_FromFormat("<function %U>", name);
    Py_DECREF(name);
    return text;
}

inline int traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_documented(self)->function);
    return 0;
}

inline int clear(PyObject *self) {
    Documented *d = as_documented(self);
    Py_CLEAR(d->function);
    Py_CLEAR(d->doc);
    Py_CLEAR(d->text_signature);
    return 0;
}

inline void dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

inline PyMemberDef members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Documented, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

inline PyGetSetDef fields[] = {
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline PyType_Slot slots[] = {
    {Py_tp_dealloc, (void *) dealloc},
    {Py_tp_traverse, (void *) traverse},
    {Py_tp_clear, (void *) clear},
    {Py_tp_call, (void *) PyVectorcall_Call},
    {Py_tp_descr_get, (void *) bind_to},
    {Py_tp_getattro, (void *) get_attribute},
    {Py_tp_repr, (void *) represent},
    {Py_tp_members, (void *) members},
    {Py_tp_getset, (void *) fields},
    {0, nullptr},
};

// The type of this module's documented functions, made when it is first needed.
inline PyTypeObject *documented_type() {
    static PyTypeObject *type = [] {
        static PyType_Spec spec = {
            "orvex.reporter.documented_function", (int) sizeof(Documented), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                Py_TPFLAGS_DISALLOW_INSTANTIATION,
            slots};
        PyObject *made = PyType_FromSpec(&spec);
        if (!made)
            throw nb::python_error();
        return reinterpret_cast<PyTypeObject *>(made);  // kept for the process's life
    }();
    return type;
}

// The text a function is bound with, its generated signature line left out:
// a clinic text with an empty body keeps it.
inline nb::object own_text(nb::handle function) {
    nb::object doc = nb::getattr(function, "__doc__", nb::none());
    if (!PyUnicode_Check(doc.ptr()))
        return nb::str("");
    nb::object paragraphs = doc.attr("split")("\n\n", 1);
    return nb::len(paragraphs) == 2 ? nb::object(paragraphs[1]) : doc;
}

// `function` answering the clinic-style `text`.
inline nb::object make_documented(nb::handle function, const std::string &text) {
    static const std::string marker = ")\n--\n\n";
    std::size_t open = text.find('(');
    std::size_t end = text.find(marker);
    nb::object signature = nb::none(), doc;
    if (open != std::string::npos && end != std::string::npos && open < end) {
        signature = nb::str(text.c_str() + open, end + 1 - open);
        doc = nb::str(text.c_str() + end + marker.size());
    } else {
        doc = nb::str(text.c_str(), text.size());
    }
    if (PyUnicode_GET_LENGTH(doc.ptr()) == 0)
        doc = own_text(function);
    PyTypeObject *type = documented_type();
    Documented *made = PyObject_GC_New(Documented, type);
    if (!made)
        throw nb::python_error();
    made->function = Py_NewRef(function.ptr());
    made->doc = doc.release().ptr();
    made->text_signature = signature.release().ptr();
    made->vectorcall = forward_call;
    PyObject_GC_Track(made);
    return nb::steal(reinterpret_cast<PyObject *>(made));
}

// "{fields}" in a signature stands for every name of the class's field list
// (bar the computed fullid and idlist) as an optional keyword.
inline std::string expand_fields(nb::handle scope, std::string text) {
    static const std::string placeholder = "{fields}";
    std::size_t at = text.find(placeholder);
    if (at == std::string::npos)
        return text;
    std::string options;
    nb::object fields = nb::getattr(scope, "_ARG_ORDER");
    for (nb::handle field : fields) {
        nb::str text(field);
        const char *name = PyUnicode_AsUTF8(text.ptr());
        if (!name)
            throw nb::python_error();
        if (std::strcmp(name, "fullid") == 0 || std::strcmp(name, "idlist") == 0)
            continue;
        options += (options.empty() ? "" : ", ") + std::string(name) + "=...";
    }
    return text.replace(at, placeholder.size(), options);
}

// The member `name` as the class or module holds it, or as a class inherits
// it: an inherited documented function gives the function it forwards to, so
// that a subclass can answer its own signature (a new reference).
inline nb::object member_of(nb::handle scope, const char *name) {
    nb::object own = nb::getattr(scope, "__dict__");
    PyObject *found = PyMapping_GetItemString(own.ptr(), name);
    if (found)
        return nb::steal(found);
    if (!PyType_Check(scope.ptr()) || !PyErr_ExceptionMatches(PyExc_KeyError))
        throw nb::python_error();
    PyErr_Clear();
    PyObject *inherited = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(scope.ptr()),
                                         nb::str(name).ptr());
    if (!inherited) {
        PyErr_Format(PyExc_AttributeError, "%R has no member %s to document", scope.ptr(), name);
        throw nb::python_error();
    }
    if (Py_IS_TYPE(inherited, documented_type()))
        inherited = as_documented(inherited)->function;
    return nb::borrow(inherited);
}

}  // namespace documented_detail

// The function a member forwards to when attach_docs() documented it, else the
// member itself (borrowed).
inline PyObject *undocumented(PyObject *member) {
    if (Py_IS_TYPE(member, documented_detail::documented_type()))
        return documented_detail::as_documented(member)->function;
    return member;
}

// Replaces each named function of `scope` (a class or a module) by its
// documented form; a classmethod keeps its kind, and a method a class
// inherits gets a documented form of its own there.  A name the scope does
// not have is a fault of the bindings and fails the module's load.
inline void attach_docs(nb::handle scope, std::span<const MemberDoc> docs) {
    using namespace documented_detail;
    for (const MemberDoc &entry : docs) {
        nb::object member = member_of(scope, entry.name);
        std::string text = expand_fields(scope, entry.text);
        nb::object replacement;
        if (PyObject_TypeCheck(member.ptr(), &PyClassMethod_Type)) {
            nb::object inner = nb::steal(PyObject_GetAttrString(member.ptr(), "__func__"));
            if (!inner.is_valid())
                throw nb::python_error();
            PyObject *wrapped = PyClassMethod_New(make_documented(inner, text).ptr());
            if (!wrapped)
                throw nb::python_error();
            replacement = nb::steal(wrapped);
        } else if (PyCallable_Check(member.ptr())) {
            replacement = make_documented(member, text);
        } else {
            throw std::logic_error(std::string("not a function: ") + entry.name);
        }
        nb::setattr(scope, entry.name, replacement);
    }
}

// The module's __all__: the names `from module import *` gives, its public
// interface.
inline void set_all(nb::module_ &m, std::initializer_list<const char *> names) {
    nb::list all;
    for (const char *name : names)
        all.append(nb::str(name));
    m.attr("__all__") = all;
}

// Appends to the __all__ set_all() made, for the parts that bind names of their own.
inline void add_to_all(nb::module_ &m, std::span<const char *const> names) {
    nb::list all = nb::borrow<nb::list>(m.attr("__all__"));
    for (const char *name : names)
        all.append(nb::str(name));
}

// The class's own docstring, as help() shows it first.
inline void attach_class_doc(nb::handle cls, const char *text) { nb::setattr(cls, "__doc__", nb::str(text)); }

}  // namespace orvex
