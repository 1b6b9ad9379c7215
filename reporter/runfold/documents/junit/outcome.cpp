/*
 * Turns the value in a result field into an Outcome: a name, a verdict for the counts, and an
 * optional reason and data. A null or None value gives a default Outcome. What facts_ recognises
 * as a result is read through it, and everything else goes through of_other. Both paths end in
 * verdict_of, so they share one table of names.
 */
#include "runfold/documents/junit/outcome.h"

#include "runfold/documents/core/document_refs.h"

#include "common/py_api.h"

namespace runfold::junit {

namespace {

// `name` must be a str; the comparison is exact and case-sensitive, so "Passed" matches no entry.
Verdict verdict_of(nb::handle name) {
    struct Known {
        const char *text;
        Verdict verdict;
    };
    // Most frequent first.
    static constexpr Known known[] = {
        {"passed", Verdict::passed},   {"failed", Verdict::failure}, {"skipped", Verdict::skipped},
        {"errored", Verdict::error},   {"blocked", Verdict::skipped}, {"passx", Verdict::passed},
        {"aborted", Verdict::error},
    };
    for (const Known &entry : known)
        if (PyUnicode_CompareWithASCIIString(name.ptr(), entry.text) == 0)
            return entry.verdict;
    // A name outside the table counts as an error, so an unknown result is not taken for a pass.
    return Verdict::error;
}

// The text form of `value` as a str.
nb::object text_of(nb::handle value) {
    if (PyUnicode_Check(value.ptr()))
        return nb::borrow(value);
    return orvex::checked(PyObject_Str(value.ptr()));
}

nb::object lower_case(nb::handle text) {
    return orvex::checked(PyObject_CallMethod(text.ptr(), "lower", nullptr));
}

// Falsy values such as None, "" or {} become a null object, which leaves the Outcome field unset.
nb::object if_truthy(nb::object value) { return orvex::truthy(value) ? value : nb::object(); }

}  // namespace

OutcomeReader::OutcomeReader()
    : facts_(document_refs().testresult_type, document_refs().value, document_refs().reason,
             document_refs().data) {}

Outcome OutcomeReader::of(nb::handle result) {
    if (!result.is_valid() || result.is_none())
        return {};
    if (!facts_.is_result(result))
        return of_other(result);
    ResultMeeting met = facts_.meet(result);
    Outcome outcome;
    outcome.name = text_of(met.fields.value);
    outcome.verdict = verdict_of(outcome.name);
    // Without its flag, reason or data stays at its default, so test it before use.
    if (met.with_reason)
        outcome.reason = met.fields.reason;
    if (met.with_data)
        outcome.data = met.fields.data;
    return outcome;
}

// A result of a derived class, read afresh, or any other value standing in a
// result field, read by its text form as the tallies count it.
[[gnu::noinline]] Outcome OutcomeReader::of_other(nb::handle result) {
    const DocumentRefs &refs = document_refs();
    Outcome outcome;
    if (PyObject_TypeCheck(result.ptr(), refs.testresult_type)) {
        outcome.name = lower_case(text_of(orvex::get_attribute(result, refs.value)));
        outcome.reason = if_truthy(orvex::get_attribute(result, refs.reason));
        outcome.data = if_truthy(orvex::get_attribute(result, refs.data));
    } else {
        outcome.name = lower_case(text_of(result));
    }
    // Needs the lower-cased name: the plain string "FAILED" becomes "failed" and gives
    // Verdict::failure, where the original spelling would fall through to error.
    outcome.verdict = verdict_of(outcome.name);
    return outcome;
}

}  // namespace runfold::junit
