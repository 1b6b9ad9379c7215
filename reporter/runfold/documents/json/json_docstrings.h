// The user documentation of the JSON document: dump_json() and JSONDumper.
#pragma once

#include "common/documented.h"

namespace runfold::docs {

using orvex::MemberDoc;

inline constexpr char dump_json[] =
    "dump_json($self, /)\n--\n\n"
    "The JSON report document of this node and its subtree, as one line of text.\n"
    "\n"
    "The document is {\"version\": VERSION, \"report\": node}, the node a map of its\n"
    "fields in _ARG_ORDER order with None, empty lists and empty maps left out and\n"
    "its children nested; results, tallies, timestamps and errors are written as\n"
    "JSONDumper.default writes them.  ASCII only, floats unrounded.\n"
    "\n"
    "Raises TypeError for a value JSON cannot hold (naming its type) and ValueError\n"
    "for a value that contains itself.  The tree is not changed.";

inline constexpr MemberDoc json_document[] = {{"dump_json", dump_json}};

inline constexpr char JSONDumper[] =
    "JSON encoder of the report documents: report nodes, results, result tallies,\n"
    "timestamps and errors are handed to `default`, which turns them into maps and\n"
    "texts; any other value the encoder cannot write raises the standard TypeError.";

inline constexpr char JSONDumper_default[] =
    "default($self, /, obj)\n--\n\n"
    "The JSON-ready stand-in for `obj`, a value the encoder cannot write itself.\n"
    "\n"
    "A report node: a map of its fields in _ARG_ORDER order, ignorable values left\n"
    "out.  A result: {\"value\", then \"reason\" and \"data\" when true}.  A tally: its\n"
    "counts, then \"total\" and \"success_rate\".  A timestamp: its ISO text with a\n"
    "space.  An Exception: its repr.  Raises the encoder's TypeError for anything\n"
    "else, and for a node whose every field is ignorable.";

inline constexpr MemberDoc json_dumper[] = {{"default", JSONDumper_default}};

}  // namespace runfold::docs
