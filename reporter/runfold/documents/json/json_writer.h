// The native JSON writer: produces the text that json.dumps(value, cls=JSONDumper)
// produces, written in one pass into one growable buffer.
//
// It follows the standard encoder with its default settings step for step:
// which kinds it writes itself (str, int, float, list, tuple, dict and their
// subclasses, in that order of tests), how subclasses are read, when it enters
// a recursion level, which containers it marks for the circular-reference
// check, and when it reads a map's entries.  Everything else takes the
// conversions of JSONDumper.default; report nodes, results and timestamps are
// written from their fields directly instead of through a converted map.
#pragma once

#include "runfold/documents/core/result_facts.h"

#include "common/out_buffer.h"

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace runfold {

namespace nb = nanobind;

class JsonWriter {
public:
    JsonWriter();
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    // Any value.  The caller keeps `value` alive while it is written.
    void write_value(PyObject *value);
    // The report header map {"version": version, "report": node}.
    void write_report_header(PyObject *version, PyObject *node);
    // The text written so far, as a str (the output is ASCII).
    nb::str finish() const;

private:
    void write_other(PyObject *value);
    void write_int(PyObject *value);
    void write_big_int(PyObject *value);
    void write_key(PyObject *key);
    void write_text_key(PyObject *key);
    void write_list(PyObject *list);
    void write_tuple(PyObject *tuple);
    void write_sequence(PyObject *sequence);
    void write_dict(PyObject *dict);
    void write_dict_subclass(PyObject *dict);
    void write_entry(PyObject *key, PyObject *value, bool first);
    void write_held_entries(std::size_t begin, std::size_t end, bool first);
    void hold_entries(PyObject *dict, Py_ssize_t position);
    void write_converted(PyObject *value);
    void write_node(PyObject *node);
    void write_node_as_map(std::size_t begin, std::size_t end);
    void write_result(PyObject *result);
    void write_timestamp(PyObject *timestamp);
    nb::object encoder_fallback(PyObject *value);

    bool fields_have_distinct_text_names(std::size_t begin, std::size_t end);

    friend class MarkScope;
    friend class HeldScope;

    orvex::OutBuffer out_;
    // The lowest the writing thread's C stack may reach.
    std::uintptr_t stack_floor_;
    // Containers and converted values being written, for the circular check.
    std::vector<PyObject *> marked_;
    // Map entries and node fields read ahead of writing them, as (key, value)
    // pairs; a stack shared by all nesting levels.
    std::vector<nb::object> held_;
    // Results met in this document, compared and read once each.
    ResultFacts results_;
    // The text written for a result whose members are plain scalars.
    std::unordered_map<const ResultFields *, std::string> result_texts_;
    // The text of recently written str keys with their colon, by address.
    struct KeyText {
        nb::object key;
        std::string text;
    };
    static constexpr unsigned key_text_bits = 8;
    std::array<KeyText, std::size_t{1} << key_text_bits> key_texts_;
    // Sequences of node field names already found distinct, for the node
    // classes met so far.
    using NameSequence = std::vector<nb::object>;
    static constexpr std::size_t max_known_name_sequences = 8;
    std::vector<NameSequence> distinct_names_;
    // A JSONDumper, made on first need for the encoder's own fallback.
    nb::object encoder_;
};

// json.dumps(value, cls=JSONDumper), written natively.  `reserved_levels` are
// the recursion levels the reference path's own frames take, so that the same
// depth of data fails on both.
nb::str native_json_text(nb::handle value, int reserved_levels);

// The JSON report document of `node`, written natively.
nb::str native_json_document(nb::handle node, nb::handle version, int reserved_levels);

}  // namespace runfold
