// What one document has read from each result value it met.  Results are
// immutable values shared by many nodes (the module's Passed, say), so a
// document writer compares each result of the exact result class with the
// ignorable values, and reads its value, reason and data, once per document.
// Results of a derived class are asked afresh every time: their equality or
// members may be their own.
#pragma once

#include "node_fields.h"

#include "common/py_api.h"

#include <nanobind/nanobind.h>

#include <unordered_map>

namespace runfold {

namespace nb = nanobind;

// The members a document writes of one result, read in this order: value,
// reason, data; reason and data are written only when truthy.
struct ResultFields {
    nb::object value, reason, data;
    bool with_reason = false, with_data = false;
};

class ResultFacts {
public:
    // `result_type` is the exact result class; `value`, `reason` and `data` are
    // the member names.  The caller keeps them alive while the writer lives.
    ResultFacts(PyTypeObject *result_type, nb::handle value, nb::handle reason, nb::handle data)
        : result_type_(result_type), value_(value), reason_(reason), data_(data) {}
    ResultFacts(const ResultFacts &) = delete;
    ResultFacts &operator=(const ResultFacts &) = delete;

    bool is_result(nb::handle value) const { return Py_TYPE(value.ptr()) == result_type_; }

    // is_ignorable(value), remembered for results of the exact result class.
    bool is_ignorable_value(nb::handle value) {
        if (!is_result(value))
            return is_ignorable(value);
        Entry &entry = entry_of(value);
        if (!entry.compared) {
            entry.ignorable = is_ignorable(value);
            entry.compared = true;
        }
        return entry.ignorable;
    }

    // The members of `result`, which must be of the exact result class.  A read
    // that raises is not remembered, so the next meeting raises again.
    const ResultFields &fields_of(nb::handle result) {
        Entry &entry = entry_of(result);
        if (!entry.fields_read) {
            ResultFields &f = entry.fields;
            f.value = orvex::get_attribute(result, value_);
            f.reason = orvex::get_attribute(result, reason_);
            f.with_reason = orvex::truthy(f.reason);
            f.data = orvex::get_attribute(result, data_);
            f.with_data = orvex::truthy(f.data);
            entry.fields_read = true;
        }
        return entry.fields;
    }

private:
    struct Entry {
        nb::object result;  // held, so the address stays this result's
        bool compared = false, ignorable = false;
        bool fields_read = false;
        ResultFields fields;
    };

    Entry &entry_of(nb::handle result) {
        auto [entry, added] = entries_.try_emplace(result.ptr());
        if (added)
            entry->second.result = nb::borrow(result);
        return entry->second;  // entries stay in place while others are added
    }

    PyTypeObject *result_type_;
    nb::handle value_, reason_, data_;
    std::unordered_map<PyObject *, Entry> entries_;
};

}  // namespace runfold
