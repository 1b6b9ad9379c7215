// The standard text form of a timestamp in the report documents:
// "YYYY-MM-DD HH:MM:SS[.ffffff][+HH:MM[:SS[.ffffff]]]".
#pragma once

#include <cstddef>

#include <nanobind/nanobind.h>

namespace runfold {

namespace nb = nanobind;

// Longest text: 26 for the date and time, 16 for the zone offset.
constexpr std::size_t timestamp_text_capacity = 48;

// True for a date-and-time value (derived kinds included).
bool is_timestamp(nb::handle value);

// True for a value of the date-and-time class itself.  Such a value never
// equals null, [] or {}, so no comparison need be made to know it.
bool is_exact_timestamp(nb::handle value);

// True for a value of the date class or the date-and-time class itself.
bool is_exact_date_or_timestamp(nb::handle value);

// True when the timestamp `value` carries a zone.
bool timestamp_has_zone(nb::handle value);

// Writes "YYYY-MM-DD" of the date (or timestamp) `value`; returns its length.
std::size_t format_date(nb::handle value, char (&out)[timestamp_text_capacity]);

// Writes the text of the timestamp `value` into `out`; returns its length.  Asks
// the value for its UTC offset only when it carries a zone.
std::size_t format_timestamp(nb::handle value, char (&out)[timestamp_text_capacity]);

// The same text as a str.
nb::str timestamp_text(nb::handle value);

// The timestamp whose text is exactly `text` (the form above, spelled as
// format_timestamp spells it), or a null object for any other text.
nb::object parse_timestamp_text(nb::handle text);

}  // namespace runfold
