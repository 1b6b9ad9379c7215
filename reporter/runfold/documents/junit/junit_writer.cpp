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
// counts stay true whatever code the writing runs.  A task's testcases are its
// children; a run-level plugin is the one testcase of its suite, so that its
// own result shows even when it has no sections.
void JunitWriter::gather(nb::handle run) {
    const FieldNames &n = names();
    for_each_child(FieldsOf(run).get(n.tasks), [&](const nb::object &entry) {
        Suite suite;
        suite.node = entry;
        suite.first_case = cases_.size();
        auto add_case = [&](const nb::object &node) {
            Outcome outcome = outcomes_.of(FieldsOf(node).get(n.result));
            suite.counts.count(outcome.verdict);
            cases_.push_back({node, std::move(outcome)});
        };
        suite.plugin = is_plugin(entry);
        if (suite.plugin)
            add_case(entry);
        else
            for_each_child(FieldsOf(entry).get(n.sections), add_case);
        suite.end_case = cases_.size();
        totals_.add(suite.counts);
        suites_.push_back(std::move(suite));
    });
}

void JunitWriter::write_run(nb::handle run) {
    const FieldNames &n = names();
    gather(run);
    FieldsOf fields(run);
    nb::object host = fields.get(n.host);
    if (!orvex::present_and_truthy(host))
        host = nb::object();

    out_.write("<?xml version=\"1.0\"?>\n<testsuites");
    write_attribute("name", fields.name());
    write_counts(totals_);
    write_time_attribute(fields.get(n.runtime));
    if (suites_.empty())
        return out_.write("/>\n");
    out_.write(">\n");
    for (const Suite &suite : suites_)
        write_suite(suite, host);
    out_.write("</testsuites>\n");
}

void JunitWriter::write_suite(const Suite &suite, nb::handle host) {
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
    for (std::size_t i = suite.first_case; i < suite.end_case; ++i)
        write_case(cases_[i], classname);
    if (!suite.plugin)
        write_suite_output(fields);
    if (suite.first_case == suite.end_case && out_.size() == open_end + 2) {
        out_.truncate(open_end);
        return out_.write("/>\n");
    }
    out_.write("  </testsuite>\n");
}

void JunitWriter::write_case(const Case &testcase, nb::handle classname) {
    FieldsOf fields(testcase.node);
    out_.write("    <testcase");
    write_attribute("classname", classname);
    write_attribute("name", fields.name());
    write_time_attribute(fields.get(names().runtime));
    out_.write(">\n");
    write_outcome_element(testcase.outcome);
    out_.write("      <system-out>");
    write_node_lines(fields, testcase.outcome, 0);
    out_.write("</system-out>\n    </testcase>\n");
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

// The suite node's own description, details and log file, when it has any.
void JunitWriter::write_suite_output(const FieldsOf &fields) {
    const FieldNames &n = names();
    std::size_t start = out_.size();
    out_.write("    <system-out>");
    std::size_t text_start = out_.size();
    write_about_lines(fields, 0);
    nb::object logfile = fields.get(n.logfile);
    if (orvex::present_and_truthy(logfile))
        write_labelled("log", logfile, 0);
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
    out_.put(' ');
    out_.write(name);
    out_.write("=\"", 2);
    write_number(out_, count);
    out_.put('"');
}

void JunitWriter::write_counts(const Counts &counts) {
    write_count_attribute("tests", counts.tests);
    write_count_attribute("failures", counts.failures);
    write_count_attribute("errors", counts.errors);
    write_count_attribute("skipped", counts.skipped);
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

}  // namespace runfold::junit
