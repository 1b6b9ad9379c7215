#include "names.h"

namespace vestrel {

namespace {

// Deliberately never destroyed: the module's objects may outlive static
// destruction at interpreter exit.
Names *bound_names = new Names();

nb::object intern(const char *text) {
    PyObject *s = PyUnicode_InternFromString(text);
    if (!s)
        throw nb::python_error();
    return nb::steal(s);
}

nb::object name_tuple(std::initializer_list<nb::handle> items) {
    PyObject *t = PyTuple_New((Py_ssize_t) items.size());
    if (!t)
        throw nb::python_error();
    Py_ssize_t i = 0;
    for (nb::handle item : items)
        PyTuple_SET_ITEM(t, i++, nb::borrow(item).release().ptr());
    return nb::steal(t);
}

}  // namespace

const Names &names() { return *bound_names; }

void bind_names() {
    Names &n = *bound_names;
#define VESTREL_NAME_INIT(member, text) n.member = intern(text);
    VESTREL_NAMES(VESTREL_NAME_INIT)
#undef VESTREL_NAME_INIT
    n.kw_diag = name_tuple({n.diag});
    n.kw_sectionid = name_tuple({n.sectionid});
    n.kw_tcid_logfile = name_tuple({n.tcid, n.logfilepath});
    n.kw_name = name_tuple({n.name});
    n.kw_id_name = name_tuple({n.id, n.name});
    n.kw_microsecond = name_tuple({n.microsecond});
    n.minus_one = nb::int_(-1);
    n.int_zero = nb::int_(0);
}

}  // namespace vestrel
