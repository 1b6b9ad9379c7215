// The report's own value kinds as a parsed document holds them: a result is a
// map of "value" and, when set, "reason" and "data"; a tally is its counts
// followed by "total" and "success_rate".  These turn such maps back into
// TestResult and ResultCounter values.
#pragma once

#include <nanobind/nanobind.h>

namespace runfold::load {

namespace nb = nanobind;

class ValueForms {
public:
    ValueForms();
    ValueForms(const ValueForms &) = delete;
    ValueForms &operator=(const ValueForms &) = delete;

    // The result a result-shaped map stands for (keys "value", "reason" and
    // "data" only, "value" a text), or a null object for any other value.  An
    // unknown result name raises the results library's error.  Results with a
    // name only are shared within one document, as the model shares `Passed`.
    nb::object result_of(nb::handle value);

    // What a tally-shaped map (at least "total" and "success_rate", those two
    // last and in this order) stands for.  `problem` is set when the map has the
    // shape but cannot be a tally: a count that is not an integer, or a total
    // that is not the sum of the counts.
    struct TallyRead {
        nb::object tally;               // the new tally, or null
        const char *problem = nullptr;  // why a tally-shaped map is no tally
    };
    TallyRead tally_of(nb::handle value);

private:
    nb::object value_, reason_, data_, total_, success_rate_;
    nb::dict named_results_;  // result name -> the one result of that name
};

}  // namespace runfold::load
