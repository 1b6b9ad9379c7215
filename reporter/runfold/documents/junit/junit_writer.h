// The JUnit XML document of a run, as CI servers read it.
//
// Its totals are the run's tallies: a testcase is a section whose result the
// task's summary counts, a direct child of a task with a result.  Each entry
// of the run's `tasks` is a <testsuite>, whose classname is the entry's id and
// whose <properties> are the run's `extra` and the entry's `parameters`.
// Plugins and sections without a result are no testcases: they are written,
// with their results, in the <system-out> of their suite, and a run-level
// plugin is a suite of its own without testcases.  Deeper sections (steps,
// subsections, processors, a plugin's sections) are written with their
// results, details and log positions as readable text in the <system-out> of
// their testcase.
#pragma once

#include "runfold/documents/junit/fields_of.h"
#include "runfold/documents/junit/outcome.h"

#include "common/out_buffer.h"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <vector>

namespace runfold::junit {

namespace nb = nanobind;

struct Counts {
    std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;

    void count(Verdict verdict);
    void add(const Counts &other);
};

class JunitWriter {
public:
    JunitWriter();
    JunitWriter(const JunitWriter &) = delete;
    JunitWriter &operator=(const JunitWriter &) = delete;

    // The whole document of `run`.  The caller keeps `run` alive.
    void write_run(nb::handle run);
    nb::str finish() const;

    // The documents of `run` split for CI servers that limit a file: each
    // holds at most `max_cases` testcases and at most `max_bytes` bytes (0: no
    // bound), a suite's testcases spread over several documents where they do
    // not fit in one.  A document holds at least one testcase, so only one
    // whose own text is over `max_bytes` makes a document larger.
    nb::list write_parts(nb::handle run, std::size_t max_cases, std::size_t max_bytes);

private:
    struct Case {
        nb::object node;
        Outcome outcome;
    };
    struct Suite {
        nb::object node;
        std::size_t first_case = 0, end_case = 0;
        Counts counts;
        bool plugin = false;  // a run-level plugin: a suite without testcases
        // Its plugins and sections without a result, in its <system-out>.
        std::vector<nb::object> uncounted;
    };

    // A written piece of text, as offsets into out_.
    struct Span {
        std::size_t begin = 0, end = 0;
        std::size_t size() const { return end - begin; }
    };
    // A suite's text in pieces, for documents that each hold part of it.
    struct SuiteText {
        Span name, tail, properties, output;
        std::vector<Span> cases;
    };
    // Part of a suite in one document: its testcases [first, end), and its
    // output when it is the suite's last part.
    struct Part {
        std::size_t suite = 0, first = 0, end = 0;
        bool output = false;
    };

    void gather(nb::handle run);
    template <typename Fn>
    Span span_of(Fn &&write);
    void copy(orvex::OutBuffer &to, Span span) const;
    std::vector<std::vector<Part>> plan_parts(const std::vector<SuiteText> &texts, std::size_t header,
                                              std::size_t max_cases, std::size_t max_bytes) const;
    Counts counts_of(const Part &part) const;
    void write_suite(const Suite &suite, nb::handle host, nb::handle run_extra);
    void write_properties(nb::handle run_extra, nb::handle parameters);
    void write_property_map(nb::handle map);
    void write_case(const Case &testcase, nb::handle classname);
    void write_source_attributes(nb::handle xref);
    void write_outcome_element(const Outcome &outcome);
    void write_suite_output(const Suite &suite, const FieldsOf &fields);
    void write_node_lines(const FieldsOf &fields, const Outcome &outcome, std::size_t indent);
    void write_children_lines(const FieldsOf &fields, std::size_t indent);
    void write_header_line(const FieldsOf &fields, const Outcome &outcome, std::size_t indent);
    void write_about_lines(const FieldsOf &fields, std::size_t indent);
    void write_log_line(nb::handle logs, std::size_t indent);
    void write_labelled(const char *label, nb::handle value, std::size_t indent);

    void write_attribute(const char *name, nb::handle value);
    void write_count_attribute(const char *name, std::size_t count);
    void write_counts(const Counts &counts);
    void write_time_attribute(nb::handle runtime);
    void write_timestamp_attribute(nb::handle timestamp);
    void write_line_text(nb::handle value, std::size_t indent);

    orvex::OutBuffer out_;
    OutcomeReader outcomes_;
    // Every suite and testcase, read before the first is written so that the
    // counts written before them describe exactly what follows.
    std::vector<Suite> suites_;
    std::vector<Case> cases_;
    Counts totals_;
    nb::str xref_ = nb::str("xref"), parameters_ = nb::str("parameters"), line_ = nb::str("line");
};

// The JUnit document of the run `run`.
nb::str junit_document(nb::handle run);
// The JUnit documents of `run` within the bounds (0: none); see write_parts.
nb::list junit_documents(nb::handle run, std::size_t max_cases, std::size_t max_bytes);

}  // namespace runfold::junit
