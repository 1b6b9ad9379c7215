// repr() of an Explorer and of its child lists: the node's identifier path and
// what the fetched data says of it.  Nothing is fetched; every value read is
// held first, since an id's str() or the data's own methods may run any code.

#include "bindings.h"
#include "explorer_types.h"
#include "slot_support.h"

#include "common/py_api.h"

#include <string>

namespace explorer {

namespace {

using orvex::checked;
using orvex::utf8_of;

// "t1.s2" for the path [t1, s2]; "run root" for an empty one.  A path that is
// not a sequence is shown as its repr.
std::string id_list_text(nb::handle id_list) {
    PyObject *items = PySequence_Tuple(id_list.ptr());
    if (!items) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            throw nb::python_error();
        PyErr_Clear();
        return utf8_of(checked(PyObject_Repr(id_list.ptr())));
    }
    nb::object held = nb::steal(items);
    if (PyTuple_GET_SIZE(items) == 0)
        return "run root";
    std::string text;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items); ++i) {
        nb::handle id = PyTuple_GET_ITEM(items, i);
        PyObject *shown = PyUnicode_CheckExact(id.ptr()) ? PyObject_Str(id.ptr())
                                                         : PyObject_Repr(id.ptr());
        text += (i ? "." : "") + utf8_of(checked(shown));
    }
    return text;
}

// The result the data names: a text, or the "value" of a result map, as a
// report server sends them.  Only a plain dict is read, so no method of the
// data runs.
std::string result_text(nb::handle data) {
    if (!PyDict_CheckExact(data.ptr()))
        return "";
    nb::object result = nb::borrow(PyDict_GetItemString(data.ptr(), "result"));
    if (result.is_valid() && PyDict_CheckExact(result.ptr()))
        result = nb::borrow(PyDict_GetItemString(result.ptr(), "value"));
    if (result.is_valid() && PyUnicode_CheckExact(result.ptr()))
        return utf8_of(result);
    return "";
}

nb::object explorer_repr(nb::handle self) {
    if (!nb::inst_ready(self))
        return nb::str("<Explorer (not initialized)>");
    const Explorer &explorer = *nb::inst_ptr<Explorer>(self);
    nb::object id_list = explorer.id_list, data = explorer.data;
    std::string text = "<Explorer " + id_list_text(id_list);
    if (!data.is_valid() || !is_true(data))
        text += ": no data";
    else if (std::string result = result_text(data); !result.empty())
        text += ": " + result;
    text += ">";
    return checked(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
}

nb::object sections_repr(nb::handle self) {
    if (!nb::inst_ready(self))
        return nb::str("<ExplorerSections (not initialized)>");
    const ExplorerSections &list = *nb::inst_ptr<ExplorerSections>(self);
    nb::object parent = list.parent, ids = list.ids;
    std::string of;
    if (nb::isinstance<Explorer>(parent) && nb::inst_ready(parent)) {
        nb::object parent_id_list = nb::inst_ptr<Explorer>(parent)->id_list;  // held: iterating may run code
        of = " of " + id_list_text(parent_id_list);
    }
    Py_ssize_t count = PyObject_Length(ids.ptr());
    if (count < 0) {
        PyErr_Clear();
        return checked(PyUnicode_FromFormat("<ExplorerSections%s: %R>", of.c_str(), ids.ptr()));
    }
    return checked(PyUnicode_FromFormat("<ExplorerSections%s: %zd %s>", of.c_str(), count,
                                        count == 1 ? "child" : "children"));
}

}  // namespace

void bind_reprs(nb::module_ &m) {
    nb::object explorer_class = m.attr("Explorer"), sections_class = m.attr("ExplorerSections");
    nb::setattr(explorer_class, "__repr__",
                nb::cpp_function(&explorer_repr, nb::is_method(), nb::name("__repr__")));
    nb::setattr(sections_class, "__repr__",
                nb::cpp_function(&sections_repr, nb::is_method(), nb::name("__repr__")));
}

}  // namespace explorer
