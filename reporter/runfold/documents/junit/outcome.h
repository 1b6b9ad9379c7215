// How a CI server is to read a node's result: a pass, a failure, an error or a
// skip, with the result's name, reason and data for the message and the
// readable output.
#pragma once

#include "runfold/documents/core/result_facts.h"

#include <nanobind/nanobind.h>

#include <cstdint>

namespace runfold::junit {

namespace nb = nanobind;

// passed and passx pass; failed fails; errored, aborted and a name the results
// library does not define are errors (an unknown outcome never passes);
// skipped, blocked and no result at all are skips.
enum class Verdict : std::uint8_t { passed, failure, error, skipped };

struct Outcome {
    Verdict verdict = Verdict::skipped;
    nb::object name;    // the result's text form, a str; null when there is no result
    nb::object reason;  // set only when truthy
    nb::object data;    // set only when truthy
};

// Reads results for one document; a result of the exact result class is read
// once however many nodes share it.
class OutcomeReader {
public:
    OutcomeReader();
    OutcomeReader(const OutcomeReader &) = delete;
    OutcomeReader &operator=(const OutcomeReader &) = delete;

    // `result` may be a null handle (an absent field) or None.
    Outcome of(nb::handle result);

private:
    Outcome of_other(nb::handle result);

    ResultFacts facts_;
};

}  // namespace runfold::junit
