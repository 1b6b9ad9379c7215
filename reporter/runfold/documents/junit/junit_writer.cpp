#include "runfold/documents/junit/junit_writer.h"

#include "runfold/documents/junit/xml_text.h"

#include "runfold/documents/core/float_text.h"
#include "runfold/documents/core/timestamp_text.h"

#include "common/depth_guard.h"
#include "common/py_api.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace runfold::junit {

namespace {

// Where a nested section list is entered: the shared depth guard bounds the
// depth, so a tree too deep (or holding itself) raises RecursionError instead
// of exhausting the C stack.
constexpr const char *nesting_level = " while writing a JUnit document";

// Calls fn(item) for each item of a child list, each held while fn runs.  A
// list is read by index with a fresh size each round, so one changed
// meanwhile is never read past its end.  Absent or None: no children.
template <typename Fn>
void for_each_child(const nb::object &children, Fn &&fn) {
    if (!children.is_valid() || children.is_none())
        return;
    PyObject *list = children.ptr();
    if (PyList_CheckExact(list)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            nb::object item = nb::borrow(PyList_GET_ITEM(list, i));
            fn(item);
        }
        return;
    }
    for (nb::handle each : nb::iter(children)) {
        nb::object item = nb::borrow(each);
        fn(item);
    }
}

// Seconds for a `time` attribute: a real number that is finite.
bool seconds_of(nb::handle runtime, double &seconds) {
    PyObject *value = runtime.ptr();
    if (!value)
        return false;
    if (PyFloat_Check(value))
        seconds = PyFloat_AS_DOUBLE(value);
    else if (PyLong_Check(value) && !PyBool_Check(value)) {
        seconds = PyLong_AsDouble(value);
        if (seconds == -1.0 && PyErr_Occurred()) {
            // Too large for a double: no time is better than a wrong one.
            PyErr_Clear();
            return false;
        }
    } else
        return false;
    return std::isfinite(seconds);
}

// Seconds to the millisecond, as CI servers write them: no exponent.
void write_seconds(orvex::OutBuffer &out, double seconds) {
    char text[400];  // room for the largest finite double in fixed form
    auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    if (written.ec == std::errc())
        out.write(text, static_cast<std::size_t>(written.ptr - text));
}

template <typename Number>
void write_number(orvex::OutBuffer &out, Number number) {
    char text[24];
    out.write(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, number).ptr - text));
}

// The text form of any value: a str by its characters, an int in decimal, a
// float as repr() writes it, anything else through str().
template <XmlContext context>
void write_value_text(orvex::OutBuffer &out, nb::handle value, std::size_t indent) {
    PyObject *v = value.ptr();
    if (PyUnicode_Check(v))
        return write_str<context>(out, v, indent);
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long number = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (!overflow) {
            if (number == -1 && PyErr_Occurred())
                throw nb::python_error();
            return write_number(out, number);
        }
    }
    if (PyFloat_CheckExact(v)) {
        // str() of a float is its repr: written without a str in between.
        char text[float_text_capacity];
        out.write(text, format_float_repr(PyFloat_AS_DOUBLE(v), text));
        return;
    }
    nb::object text = orvex::checked(PyObject_Str(v));
    write_str<context>(out, text.ptr(), indent);
}

void write_count_into(orvex::OutBuffer &out, const char *name, std::size_t count) {
    out.put(' ');
    out.write(name);
    out.write("=\"", 2);
    write_number(out, count);
    out.put('"');
}

void write_counts_into(orvex::OutBuffer &out, const Counts &counts) {
    write_count_into(out, "tests", counts.tests);
    write_count_into(out, "failures", counts.failures);
    write_count_into(out, "errors", counts.errors);
    write_count_into(out, "skipped", counts.skipped);
}

// The run's host for the suites' hostname; null when it has none worth naming.
nb::object host_of(const FieldsOf &run_fields) {
    nb::object host = run_fields.get(names().host);
    return orvex::present_and_truthy(host) ? host : nb::object();
}

// A text an errored result's data keeps about the exception that stopped the
// node ("exception": its class, "traceback"); null when it has none.
nb::object exception_fact(const Outcome &outcome, const char *key) {
    if (!outcome.data.is_valid() || !PyDict_Check(outcome.data.ptr()))
        return {};
    PyObject *value = PyDict_GetItemString(outcome.data.ptr(), key);
    if (!value || !PyUnicode_Check(value))
        return {};
    return nb::borrow(value);
}

bool is_minus_one(nb::handle value) {
    if (!PyLong_CheckExact(value.ptr()))
        return false;
    int overflow = 0;
    return PyLong_AsLongLongAndOverflow(value.ptr(), &overflow) == -1 && !overflow &&
           !PyErr_Occurred();
}

}  // namespace

void Counts::count(Verdict verdict) {
    ++tests;
    switch (verdict) {
    case Verdict::passed: break;
    case Verdict::failure: ++failures; break;
    case Verdict::error: ++errors; break;
    case Verdict::skipped: ++skipped; break;
    }
}

void Counts::add(const Counts &other) {
    tests += other.tests;
    failures += other.failures;
    errors += other.errors;
    skipped += other.skipped;
}

JunitWriter::JunitWriter() : out_(16384) {}

// Every suite and its testcases with their outcomes, each held, so that the
// counts stay true whatever code the writing runs.  A task's testcases are the
// children its summary counts: its sections with a result.  Its plugins (whose
// results its pluginsummary counts) and its sections without a result are
// written in the suite's output instead, as a run-level plugin is.
void JunitWriter::gather(nb::handle run) {
    const FieldNames &n = names();
    for_each_child(FieldsOf(run).get(n.tasks), [&](const nb::object &entry) {
        Suite suite;
        suite.node = entry;
        suite.first_case = cases_.size();
        suite.plugin = is_plugin(entry);
        if (!suite.plugin)
            for_each_child(FieldsOf(entry).get(n.sections), [&](const nb::object &node) {
                nb::object result = FieldsOf(node).get(n.result);
                if (is_plugin(node) || !result.is_valid() || result.is_none())
                    return suite.uncounted.push_back(node);
                Outcome outcome = outcomes_.of(result);
                suite.counts.count(outcome.verdict);
                cases_.push_back({node, std::move(outcome)});
            });
        suite.end_case = cases_.size();
        totals_.add(suite.counts);
        suites_.push_back(std::move(suite));
    });
}

void JunitWriter::write_run(nb::handle run) {
    const FieldNames &n = names();
    gather(run);
    FieldsOf fields(run);
    nb::object host = host_of(fields);

    out_.write("<?xml version=\"1.0\"?>\n<testsuites");
    write_attribute("name", fields.name());
    write_counts(totals_);
    write_time_attribute(fields.get(n.runtime));
    write_timestamp_attribute(fields.get(n.starttime));
    if (suites_.empty())
        return out_.write("/>\n");
    out_.write(">\n");
    nb::object extra = fields.get(n.extra);
    for (const Suite &suite : suites_)
        write_suite(suite, host, extra);
    out_.write("</testsuites>\n");
}

void JunitWriter::write_suite(const Suite &suite, nb::handle host, nb::handle run_extra) {
    const FieldNames &n = names();
    FieldsOf fields(suite.node);
    out_.write("  <testsuite");
    write_attribute("name", fields.name());
    write_counts(suite.counts);
    write_time_attribute(fields.get(n.runtime));
    write_timestamp_attribute(fields.get(n.starttime));
    write_attribute("hostname", host);
    nb::object classname = fields.require(n.id);

    std::size_t open_end = out_.size();
    out_.write(">\n");
    write_properties(run_extra, fields.get(parameters_));
    for (std::size_t i = suite.first_case; i < suite.end_case; ++i)
        write_case(cases_[i], classname);
    write_suite_output(suite, fields);
    if (out_.size() == open_end + 2) {
        out_.truncate(open_end);
        return out_.write("/>\n");
    }
    out_.write("  </testsuite>\n");
}

// <properties>: the run's extra entries, then the suite's parameters, each
// value as text; nothing when both are empty.
void JunitWriter::write_properties(nb::handle run_extra, nb::handle parameters) {
    auto is_full_map = [](nb::handle map) {
        return map.is_valid() && PyDict_Check(map.ptr()) && PyDict_GET_SIZE(map.ptr()) > 0;
    };
    if (!is_full_map(run_extra) && !is_full_map(parameters))
        return;
    out_.write("    <properties>\n");
    if (is_full_map(run_extra))
        write_property_map(run_extra);
    if (is_full_map(parameters))
        write_property_map(parameters);
    out_.write("    </properties>\n");
}

void JunitWriter::write_property_map(nb::handle map) {
    // A copy of the items, so that code run by str() cannot change what is walked.
    nb::object items = orvex::checked(PyDict_Items(map.ptr()));
    for (nb::handle item : items) {
        nb::object key = nb::borrow(PyTuple_GET_ITEM(item.ptr(), 0));
        nb::object value = nb::borrow(PyTuple_GET_ITEM(item.ptr(), 1));
        out_.write("      <property");
        write_attribute("name", key);
        write_attribute("value", value);
        out_.write("/>\n");
    }
}

void JunitWriter::write_case(const Case &testcase, nb::handle classname) {
    FieldsOf fields(testcase.node);
    out_.write("    <testcase");
    write_attribute("classname", classname);
    write_attribute("name", fields.name());
    write_time_attribute(fields.get(names().runtime));
    write_source_attributes(fields.get(xref_));
    out_.write(">\n");
    write_outcome_element(testcase.outcome);
    out_.write("      <system-out>");
    write_node_lines(fields, testcase.outcome, 0);
    out_.write("</system-out>\n    </testcase>\n");
}

// `file` and `line` from the node's xref map: a file that is a non-empty
// text, a line that is a whole number from 1.
void JunitWriter::write_source_attributes(nb::handle xref) {
    if (!xref.is_valid() || !PyDict_Check(xref.ptr()))
        return;
    nb::object file = dict_get(xref, names().file);
    if (!file.is_valid() || !PyUnicode_Check(file.ptr()) || PyUnicode_GET_LENGTH(file.ptr()) == 0)
        return;
    write_attribute("file", file);
    nb::object line = dict_get(xref, line_);
    if (!line.is_valid() || !PyLong_CheckExact(line.ptr()))
        return;
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(line.ptr(), &overflow);
    if (number >= 1 && !overflow)
        write_count_attribute("line", static_cast<std::size_t>(number));
}

// <failure>, <error> or <skipped>, its message the reason, or the result's
// name when there is no reason; nothing for a pass.
void JunitWriter::write_outcome_element(const Outcome &outcome) {
    if (outcome.verdict == Verdict::passed)
        return;
    out_.write(outcome.verdict == Verdict::failure ? "      <failure"
               : outcome.verdict == Verdict::error ? "      <error"
                                                   : "      <skipped");
    out_.write(" message=\"");
    if (outcome.reason.is_valid())
        write_value_text<XmlContext::attribute>(out_, outcome.reason, 0);
    else if (outcome.name.is_valid())
        write_str<XmlContext::attribute>(out_, outcome.name.ptr());
    else
        out_.write("no result");
    out_.put('"');
    // The schemas CI servers document give a type to failures and errors only:
    // the exception's class where the result keeps one, else the result's name.
    nb::object exception = exception_fact(outcome, "exception");
    nb::object type = exception.is_valid() ? exception : outcome.name;
    if (outcome.verdict != Verdict::skipped && type.is_valid()) {
        out_.write(" type=\"");
        write_str<XmlContext::attribute>(out_, type.ptr());
        out_.put('"');
    }
    nb::object traceback = exception_fact(outcome, "traceback");
    if (outcome.verdict == Verdict::skipped || !traceback.is_valid()) {
        out_.write("/>\n");
        return;
    }
    out_.put('>');
    write_str<XmlContext::text>(out_, traceback.ptr(), 0);
    out_.write(outcome.verdict == Verdict::failure ? "</failure>\n" : "</error>\n");
}

// The suite node's own description, details and log file, then its plugins
// and its sections without a result (a run-level plugin: the plugin itself),
// when there is any of these.
void JunitWriter::write_suite_output(const Suite &suite, const FieldsOf &fields) {
    const FieldNames &n = names();
    std::size_t start = out_.size();
    out_.write("    <system-out>");
    std::size_t text_start = out_.size();
    auto write_uncounted = [&](nb::handle node) {
        FieldsOf node_fields(node);
        write_node_lines(node_fields, outcomes_.of(node_fields.get(n.result)), 0);
    };
    if (suite.plugin) {
        write_uncounted(suite.node);
    } else {
        write_about_lines(fields, 0);
        nb::object logfile = fields.get(n.logfile);
        if (orvex::present_and_truthy(logfile))
            write_labelled("log", logfile, 0);
        for (const nb::object &node : suite.uncounted)
            write_uncounted(node);
    }
    if (out_.size() == text_start)
        return out_.truncate(start);
    out_.write("</system-out>\n");
}

// A node and the sections below it, one header line each with the lines
// about it indented beneath.
void JunitWriter::write_node_lines(const FieldsOf &fields, const Outcome &outcome,
                                   std::size_t indent) {
    write_header_line(fields, outcome, indent);
    write_about_lines(fields, indent + 2);
    if (outcome.data.is_valid())
        write_labelled("result data", outcome.data, indent + 2);
    nb::object logs = fields.get(names().logs);
    if (orvex::present_and_truthy(logs))
        write_log_line(logs, indent + 2);
    write_children_lines(fields, indent + 2);
}

void JunitWriter::write_children_lines(const FieldsOf &fields, std::size_t indent) {
    const FieldNames &n = names();
    nb::object sections = fields.get(n.sections);
    if (!orvex::present_and_truthy(sections))
        return;
    orvex::DepthGuard level(nesting_level);
    for_each_child(sections, [&](const nb::object &child) {
        FieldsOf child_fields(child);
        Outcome outcome = outcomes_.of(child_fields.get(n.result));
        write_node_lines(child_fields, outcome, indent);
    });
}

// "Step step1: failed: timeout, 0.250 s"
void JunitWriter::write_header_line(const FieldsOf &fields, const Outcome &outcome,
                                    std::size_t indent) {
    const FieldNames &n = names();
    out_.repeat(' ', indent);
    nb::object type = fields.get(n.type);
    if (orvex::present_and_truthy(type)) {
        write_line_text(type, indent);
        out_.put(' ');
    }
    write_line_text(fields.name(), indent);
    out_.write(": ", 2);
    if (outcome.name.is_valid())
        write_line_text(outcome.name, indent);
    else
        out_.write("no result");
    if (outcome.reason.is_valid()) {
        out_.write(": ", 2);
        write_line_text(outcome.reason, indent + 4);
    }
    double seconds;
    if (seconds_of(fields.get(n.runtime), seconds)) {
        out_.write(", ", 2);
        write_seconds(out_, seconds);
        out_.write(" s");
    }
    out_.put('\n');
}

// The node's description and details.
void JunitWriter::write_about_lines(const FieldsOf &fields, std::size_t indent) {
    const FieldNames &n = names();
    nb::object description = fields.get(n.description);
    if (orvex::present_and_truthy(description))
        write_labelled("description", description, indent);
    nb::object details = fields.get(n.details);
    if (orvex::present_and_truthy(details)) {
        if (PyList_Check(details.ptr()) || PyTuple_Check(details.ptr()))
            for_each_child(details, [&](const nb::object &detail) { write_labelled("detail", detail, indent); });
        else
            write_labelled("detail", details, indent);
    }
}

// "log: suite.log, from byte 1000, 500 bytes"; a size of -1 reads "to its end".
void JunitWriter::write_log_line(nb::handle logs, std::size_t indent) {
    if (!PyDict_Check(logs.ptr()))
        return write_labelled("log", logs, indent);
    const FieldNames &n = names();
    nb::object file = dict_get(logs, n.file), begin = dict_get(logs, n.begin),
               size = dict_get(logs, n.size);
    out_.repeat(' ', indent);
    out_.write("log:");
    if (file.is_valid()) {
        out_.put(' ');
        write_line_text(file, indent + 4);
    }
    if (begin.is_valid()) {
        out_.write(", from byte ");
        write_line_text(begin, indent + 4);
    }
    if (size.is_valid()) {
        if (is_minus_one(size))
            out_.write(", to its end");
        else {
            out_.write(", ");
            write_line_text(size, indent + 4);
            out_.write(" bytes");
        }
    }
    out_.put('\n');
}

// "label: value", a value of several lines continued beneath its first.
void JunitWriter::write_labelled(const char *label, nb::handle value, std::size_t indent) {
    std::size_t label_length = std::strlen(label);
    out_.repeat(' ', indent);
    out_.write(label, label_length);
    out_.write(": ", 2);
    write_line_text(value, indent + label_length + 2);
    out_.put('\n');
}

void JunitWriter::write_line_text(nb::handle value, std::size_t indent) {
    write_value_text<XmlContext::text>(out_, value, indent);
}

void JunitWriter::write_attribute(const char *name, nb::handle value) {
    if (!value.is_valid())
        return;
    out_.put(' ');
    out_.write(name);
    out_.write("=\"", 2);
    write_value_text<XmlContext::attribute>(out_, value, 0);
    out_.put('"');
}

void JunitWriter::write_count_attribute(const char *name, std::size_t count) {
    write_count_into(out_, name, count);
}

void JunitWriter::write_counts(const Counts &counts) {
    write_counts_into(out_, counts);
}

void JunitWriter::write_time_attribute(nb::handle runtime) {
    double seconds;
    if (!seconds_of(runtime, seconds))
        return;
    out_.write(" time=\"");
    write_seconds(out_, seconds);
    out_.put('"');
}

// ISO 8601 to the second, "T" between date and time, and the UTC offset in
// hours and minutes when the timestamp carries a zone.
void JunitWriter::write_timestamp_attribute(nb::handle timestamp) {
    if (!timestamp.is_valid() || !is_timestamp(timestamp))
        return;
    char text[timestamp_text_capacity];
    std::size_t size = format_timestamp(timestamp, text);
    constexpr std::size_t seconds_end = 19;  // "YYYY-MM-DD HH:MM:SS"
    text[10] = 'T';
    std::size_t zone = seconds_end;
    if (zone < size && text[zone] == '.')
        zone += 7;  // ".ffffff"
    std::size_t zone_length = zone < size ? std::min<std::size_t>(size - zone, 6) : 0;
    out_.write(" timestamp=\"");
    out_.write(text, seconds_end);
    out_.write(text + zone, zone_length);
    out_.put('"');
}

// --- documents split for CI limits ---------------------------------------------------------

namespace {

// The most bytes a counts attribute set takes (four counts of up to 20 digits).
constexpr std::size_t counts_room = sizeof(" tests=\"\" failures=\"\" errors=\"\" skipped=\"\"") + 4 * 20;
constexpr std::string_view suite_open = "  <testsuite", suite_close = "  </testsuite>\n",
                           document_head = "<?xml version=\"1.0\"?>\n<testsuites",
                           document_end = "</testsuites>\n";

}  // namespace

template <typename Fn>
JunitWriter::Span JunitWriter::span_of(Fn &&write) {
    Span span{out_.size(), 0};
    write();
    span.end = out_.size();
    return span;
}

void JunitWriter::copy(orvex::OutBuffer &to, Span span) const {
    to.write(out_.data() + span.begin, span.size());
}

Counts JunitWriter::counts_of(const Part &part) const {
    Counts counts;
    for (std::size_t i = part.first; i < part.end; ++i)
        counts.count(cases_[i].outcome.verdict);
    return counts;
}

// Which testcases go into which document: in order, a document closed when
// the next testcase (or a suite's output) would pass a bound and it already
// holds something besides its head.
std::vector<std::vector<JunitWriter::Part>> JunitWriter::plan_parts(
    const std::vector<SuiteText> &texts, std::size_t header, std::size_t max_cases,
    std::size_t max_bytes) const {
    std::vector<std::vector<Part>> documents(1);
    std::size_t bytes = header, cases = 0, items = 0;
    auto over = [&](std::size_t more_bytes, std::size_t more_cases) {
        return items > 0 && ((max_cases && cases + more_cases > max_cases) ||
                             (max_bytes && bytes + more_bytes > max_bytes));
    };
    for (std::size_t s = 0; s < suites_.size(); ++s) {
        const SuiteText &text = texts[s];
        const std::size_t overhead = suite_open.size() + text.name.size() + counts_room +
                                     text.tail.size() + 2 + text.properties.size() + suite_close.size();
        // A part of the suite in a new document when `over` says so.
        auto open_part = [&](std::size_t first, bool over) {
            if (over) {
                documents.emplace_back();
                bytes = header;
                cases = items = 0;
            }
            documents.back().push_back({s, first, first, false});
            bytes += overhead;
        };
        const Suite &suite = suites_[s];
        open_part(suite.first_case, over(overhead, 0));
        for (std::size_t i = suite.first_case; i < suite.end_case; ++i) {
            std::size_t size = text.cases[i - suite.first_case].size();
            if (over(size, 1))
                open_part(i, true);
            documents.back().back().end = i + 1;
            bytes += size;
            cases += 1;
            items += 1;
        }
        if (text.output.size()) {
            if (over(text.output.size(), 0))
                open_part(suite.end_case, true);
            documents.back().back().output = true;
            bytes += text.output.size();
            items += 1;
        }
    }
    return documents;
}

nb::list JunitWriter::write_parts(nb::handle run, std::size_t max_cases, std::size_t max_bytes) {
    const FieldNames &n = names();
    gather(run);
    FieldsOf fields(run);
    nb::object host = host_of(fields);
    nb::object extra = fields.get(n.extra);

    // Every piece written once, into out_; the documents are copies of them.
    Span run_name = span_of([&] { write_attribute("name", fields.name()); });
    Span run_tail = span_of([&] {
        write_time_attribute(fields.get(n.runtime));
        write_timestamp_attribute(fields.get(n.starttime));
    });
    std::vector<SuiteText> texts(suites_.size());
    for (std::size_t s = 0; s < suites_.size(); ++s) {
        const Suite &suite = suites_[s];
        FieldsOf suite_fields(suite.node);
        SuiteText &text = texts[s];
        text.name = span_of([&] { write_attribute("name", suite_fields.name()); });
        text.tail = span_of([&] {
            write_time_attribute(suite_fields.get(n.runtime));
            write_timestamp_attribute(suite_fields.get(n.starttime));
            write_attribute("hostname", host);
        });
        nb::object classname = suite_fields.require(n.id);
        text.properties = span_of([&] { write_properties(extra, suite_fields.get(parameters_)); });
        for (std::size_t i = suite.first_case; i < suite.end_case; ++i)
            text.cases.push_back(span_of([&] { write_case(cases_[i], classname); }));
        text.output = span_of([&] { write_suite_output(suite, suite_fields); });
    }

    const std::size_t header = document_head.size() + run_name.size() + counts_room + run_tail.size() +
                               2 + document_end.size();
    nb::list documents;
    for (const std::vector<Part> &parts : plan_parts(texts, header, max_cases, max_bytes)) {
        orvex::OutBuffer doc(4096);
        Counts totals;
        for (const Part &part : parts)
            totals.add(counts_of(part));
        doc.write(document_head);
        copy(doc, run_name);
        write_counts_into(doc, totals);
        copy(doc, run_tail);
        if (parts.empty()) {
            doc.write("/>\n");
        } else {
            doc.write(">\n");
            for (const Part &part : parts) {
                const SuiteText &text = texts[part.suite];
                doc.write(suite_open);
                copy(doc, text.name);
                write_counts_into(doc, counts_of(part));
                copy(doc, text.tail);
                std::size_t body = text.properties.size() + (part.output ? text.output.size() : 0);
                const std::size_t first = suites_[part.suite].first_case;
                for (std::size_t i = part.first; i < part.end; ++i)
                    body += text.cases[i - first].size();
                if (body == 0) {
                    doc.write("/>\n");
                    continue;
                }
                doc.write(">\n");
                copy(doc, text.properties);
                for (std::size_t i = part.first; i < part.end; ++i)
                    copy(doc, text.cases[i - first]);
                if (part.output)
                    copy(doc, text.output);
                doc.write(suite_close);
            }
            doc.write(document_end);
        }
        PyObject *text = PyUnicode_DecodeUTF8(doc.data(), static_cast<Py_ssize_t>(doc.size()), "strict");
        if (!text)
            throw nb::python_error();
        documents.append(nb::steal(text));
    }
    return documents;
}

nb::str JunitWriter::finish() const {
    PyObject *text = PyUnicode_DecodeUTF8(out_.data(), static_cast<Py_ssize_t>(out_.size()), "strict");
    if (!text)
        throw nb::python_error();
    return nb::steal<nb::str>(text);
}

nb::str junit_document(nb::handle run) {
    JunitWriter writer;
    writer.write_run(run);
    return writer.finish();
}

nb::list junit_documents(nb::handle run, std::size_t max_cases, std::size_t max_bytes) {
    JunitWriter writer;
    return writer.write_parts(run, max_cases, max_bytes);
}

}  // namespace runfold::junit
