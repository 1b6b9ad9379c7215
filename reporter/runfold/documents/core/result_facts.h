// What one document has read from each result value it met.  Results are
// immutable values shared by many nodes (the module's Passed, say), so a
// document writer compares each result of the exact result class with the
// ignorable values, and reads its value, reason and data, once per document.
// A member itself may still change while the document is written (code run
// by the writer fills an empty data list), so whether it is written is kept
// only for members whose truth cannot change and asked again at every
// meeting for the others.  Results of a derived class are asked afresh every
// time: their equality or members may be their own.
#pragma once

#include "runfold/documents/core/node_fields.h"

#include "common/py_api.h"

#include <nanobind/nanobind.h>

#include <unordered_map>

namespace runfold {

namespace nb = nanobind;

// The truth of a member when it cannot change, or `ask` when it may.
enum class MemberTruth : unsigned char { ask, yes, no };

// The members a document writes of one result, read in this order: value,
// reason, data; reason and data are written only when truthy.
struct ResultFields {
    nb::object value, reason, data;
    MemberTruth reason_truth = MemberTruth::ask, data_truth = MemberTruth::ask;
};

// One meeting of a result: its members, and whether reason and data are
// written this time.
struct ResultMeeting {
    const ResultFields &fields;
    bool with_reason, with_data;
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

    // The members of `result`, which must be of the exact result class, asked
    // in the conversion's order: value, reason, its truth, data, its truth.  A
    // read that raises is not remembered, so the next meeting raises again.
    ResultMeeting meet(nb::handle result) {
        Entry &entry = entry_of(result);
        ResultFields &f = entry.fields;
        if (entry.fields_read)
            return {f, written(f.reason, f.reason_truth), written(f.data, f.data_truth)};
        f.value = orvex::get_attribute(result, value_);
        f.reason = orvex::get_attribute(result, reason_);
        bool with_reason = orvex::truthy(f.reason);
        f.reason_truth = truth_to_keep(f.reason, with_reason);
        f.data = orvex::get_attribute(result, data_);
        bool with_data = orvex::truthy(f.data);
        f.data_truth = truth_to_keep(f.data, with_data);
        entry.fields_read = true;
        return {f, with_reason, with_data};
    }

    // Forgets every result met: the next document may meet them changed.
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        nb::object result;  // held, so the address stays this result's
        bool compared = false, ignorable = false;
        bool fields_read = false;
        ResultFields fields;
    };

    // A member of an immutable kind keeps its truth for good.
    static MemberTruth truth_to_keep(const nb::object &member, bool truth) {
        PyTypeObject *kind = Py_TYPE(member.ptr());
        bool fixed = member.is_none() || kind == &PyUnicode_Type || kind == &PyLong_Type ||
                     kind == &PyBool_Type || kind == &PyFloat_Type || kind == &PyTuple_Type ||
                     kind == &PyBytes_Type;
        if (!fixed)
            return MemberTruth::ask;
        return truth ? MemberTruth::yes : MemberTruth::no;
    }

    static bool written(const nb::object &member, MemberTruth truth) {
        if (truth == MemberTruth::ask)
            return orvex::truthy(member);
        return truth == MemberTruth::yes;
    }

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
