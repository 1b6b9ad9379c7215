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

#include <nanobind/nanobind.h>

#include <memory>
#include <string_view>

namespace runfold {

namespace nb = nanobind;

// json.dumps(value, cls=JSONDumper), written natively.  `reserved_levels` are
// the recursion levels the reference path's own frames take, so that the same
// depth of data fails on both.
nb::str native_json_text(nb::handle value, int reserved_levels);

class JsonWriter;

// Writes value after value as native_json_text() does, with one writer kept
// between them (a run journal writes one small value per event).  Results of
// the exact result class cannot change, so what was read of them is kept from
// one value to the next, up to a bound.
class JsonValueWriter {
public:
    JsonValueWriter();
    ~JsonValueWriter();
    // The text of `value`, valid until the next write.
    std::string_view write(nb::handle value);
    // is_ignorable(value), through the results kept.
    bool is_ignorable(nb::handle value);

private:
    std::unique_ptr<JsonWriter> writer_;
};

// The JSON report document of `node`, written natively.
nb::str native_json_document(nb::handle node, nb::handle version, int reserved_levels);

}  // namespace runfold
