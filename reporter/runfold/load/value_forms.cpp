/*
 * Recognises result and tally maps by their keys and builds the matching Python objects. Both
 * conversions test the shape first, and a map that does not fit gives a null object or an empty
 * TallyRead, not an error. Once the shape fits, bad content is reported: a result name goes
 * through from_str, whose exception propagates, while a tally comes back null with `problem` set.
 * Only name-only results are remembered between calls, for the life of the ValueForms object.
 */
#include "runfold/load/value_forms.h"

#include "runfold/model/field_names.h"
#include "runfold/imports.h"
#include "runfold/model/node_access.h"
#include "runfold/model/nodes.h"

namespace runfold::load {

namespace {

// Python's bool is a subclass of int, so True would otherwise pass as a count of 1.
bool is_integer(PyObject *value) { return PyLong_Check(value) && !PyBool_Check(value); }

// Identity settles the common interned case; the exact type check keeps non-string keys away from
// PyUnicode_Compare, which would raise on them.
bool same_text(PyObject *key, const nb::object &name) {
    if (key == name.ptr())
        return true;
    return PyUnicode_CheckExact(key) && PyUnicode_Compare(key, name.ptr()) == 0;
}

}  // namespace

ValueForms::ValueForms()
    : value_(orvex::interned("value")), reason_(orvex::interned("reason")), data_(orvex::interned("data")),
      total_(orvex::interned("total")), success_rate_(orvex::interned("success_rate")) {}

nb::object ValueForms::result_of(nb::handle value) {
    if (!PyDict_Check(value.ptr()))
        return {};
    PyObject *map = value.ptr();
    Py_ssize_t size = PyDict_GET_SIZE(map);
    if (size < 1 || size > 3)
        return {};
    nb::object name = dict_get(value, value_);
    if (!name.is_valid() || !PyUnicode_Check(name.ptr()))
        return {};
    nb::object reason = dict_get(value, reason_), data = dict_get(value, data_);
    // With "value" and "reason" the sum is 1 + 1 + 0 = 2, matching size 2; with "value" and "note"
    // it is 1, so the map is refused.
    if (1 + reason.is_valid() + data.is_valid() != size)
        return {};  // a key of its own: a map that only looks like a result
    if (size == 1) {
        // A str subclass may define its own hash and equality, so only exact strings serve as
        // cache keys.
        if (PyUnicode_CheckExact(name.ptr())) {
            nb::object known = dict_get(named_results_, name);
            if (known.is_valid())
                return known;
        }
        nb::object result = call_method(outside().TestResult, names().from_str, {name});
        if (PyUnicode_CheckExact(name.ptr()))
            dict_set(named_results_, name, result);
        return result;
    }
    // Validate the name the way a result read from text is validated, then
    // build the result with its reason and data.
    call_method(outside().TestResult, names().from_str, {name});
    PyObject *args[] = {name.ptr(), reason.is_valid() ? reason.ptr() : Py_None,
                        data.is_valid() ? data.ptr() : Py_None};
    return orvex::checked(PyObject_Vectorcall(outside().TestResult.ptr(), args, 3, nullptr));
}

ValueForms::TallyRead ValueForms::tally_of(nb::handle value) {
    TallyRead read;
    if (!PyDict_Check(value.ptr()))
        return read;
    PyObject *map = value.ptr();
    Py_ssize_t size = PyDict_GET_SIZE(map);
    if (size < 2)
        return read;
    // The last two keys decide the shape; the counts come before them.
    PyObject *key, *count;
    Py_ssize_t position = 0, index = 0;
    PyObject *total = nullptr, *total_key = nullptr, *last_key = nullptr;
    while (PyDict_Next(map, &position, &key, &count)) {
        // For keys passed, failed, total, success_rate the size is 4, so index 2 must be the total
        // and index 3 the rate.
        if (index == size - 2) {
            total_key = key;
            total = count;
        } else if (index == size - 1) {
            last_key = key;
        }
        ++index;
    }
    if (!total_key || !last_key || !same_text(total_key, total_) || !same_text(last_key, success_rate_))
        return read;

    // The sum is a Python integer, so large counts cannot overflow; with no counts it stays 0 and
    // the total must equal 0.
    nb::object sum = nb::int_(0);
    position = 0;
    for (Py_ssize_t i = 0; i < size - 2 && PyDict_Next(map, &position, &key, &count); ++i) {
        if (!is_integer(count)) {
            read.problem = "a count that is not an integer";
            return read;
        }
        sum = add(sum, count);
    }
    if (!is_integer(total)) {
        read.problem = "a total that is not an integer";
        return read;
    }
    int equal = PyObject_RichCompareBool(sum.ptr(), total, Py_EQ);
    if (equal < 0)
        throw nb::python_error();
    if (!equal) {
        read.problem = "a total that is not the sum of its counts";
        return read;
    }
    nb::object tally = new_tally();
    nb::object held = nb::borrow(value);  // the tally's own code could drop the map meanwhile
    position = 0;
    for (Py_ssize_t i = 0; i < size - 2 && PyDict_Next(map, &position, &key, &count); ++i) {
        nb::object k = nb::borrow(key), c = nb::borrow(count);
        set_item(tally, k, c);
    }
    // The value under "success_rate" is neither checked nor copied; only its key matters here.
    read.tally = std::move(tally);
    return read;
}

}  // namespace runfold::load
