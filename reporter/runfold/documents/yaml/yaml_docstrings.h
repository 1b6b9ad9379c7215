// The user documentation of the YAML document: dump_yaml(), the node classes'
// to_yaml(), YAMLDumper and the representers it holds.
#pragma once

#include "common/documented.h"

namespace runfold::docs {

using orvex::MemberDoc;

// Holds the documentation texts as compile-time constants, with tables that pair a member's name
// with its text. The texts of callables open with a signature line, then "--" and a blank line:
// the CPython convention by which a leading signature that names the object is split off as its
// text signature and the rest becomes the visible doc. A changed name, parameter list or separator
// therefore alters what introspection shows, not just the wording.
inline constexpr char dump_yaml[] =
    "dump_yaml($self, /)\n--\n\n"
    "The YAML report document of this node and its subtree, as text.\n"
    "\n"
    "The same header and fields as dump_json(), in block style: floats rounded to\n"
    "FLOAT_PRECISION decimals, multi-line texts as literal blocks, results and\n"
    "tallies as maps, and a value of a type without a representer as a map of its\n"
    "repr and its type.  No anchors or aliases.  The tree is not changed.";

// The name here and the name that opens the text have to stay equal, so a rename touches both.
inline constexpr MemberDoc yaml_document[] = {{"dump_yaml", dump_yaml}};

// `$cls` marks the parameter that is already bound when the method is reached through its class,
// and the slash makes it positional-only; `dumper` and `data` are what a caller passes.
inline constexpr char to_yaml[] =
    "to_yaml($cls, /, dumper, data)\n--\n\n"
    "The YAML mapping node of the report node `data`, written by `dumper`.\n"
    "\n"
    "The representer YAMLDumper holds for every node class: the fields of\n"
    "_ARG_ORDER in that order, ignorable values (VALUE_IGNORE) left out.";

// Attached before the representers are registered, which hold them.
inline constexpr MemberDoc node_representer[] = {{"to_yaml", to_yaml}};

inline constexpr char YAMLDumper[] =
    "YAML dumper of the report documents: the safe dumper with representers for\n"
    "report nodes, results, tallies and attribute maps, rounded floats, literal\n"
    "blocks for multi-line texts, block sequences indented under their keys and\n"
    "no anchors or aliases.";

// With EmitterCore's steps the root mapping sits at indent 0 and a sequence under one of its keys
// at 2, so the dashes start in column 2.
inline constexpr char YAMLDumper_increase_indent[] =
    "increase_indent($self, /, flow=False, indentless=False)\n--\n\n"
    "Indent one level, always: a block sequence under a key sits deeper than the\n"
    "key (`indentless` is not passed on).";

inline constexpr char YAMLDumper_ignore_aliases[] =
    "ignore_aliases($self, /, data)\n--\n\n"
    "True: a value met twice is written twice, never as an anchor and alias.";

inline constexpr MemberDoc yaml_dumper[] = {
    {"increase_indent", YAMLDumper_increase_indent},
    {"ignore_aliases", YAMLDumper_ignore_aliases},
};

// These signatures have no `$self` or `$cls`: they describe plain functions that take the dumper
// as an ordinary first argument.
inline constexpr MemberDoc representers[] = {
    {"str_representer",
     "str_representer(dumper, data)\n--\n\n"
     "The YAML scalar of the text `data`: a multi-line text as a literal block with\n"
     "the trailing whitespace of its lines removed, any other as the safe dumper\n"
     "writes it."},
    {"float_representer",
     "float_representer(dumper, data)\n--\n\n"
     "The YAML scalar of the float `data`, rounded to FLOAT_PRECISION decimals."},
    {"type_representer",
     "type_representer(dumper, data)\n--\n\n"
     "The YAML scalar of the class `data`: its repr text."},
    {"unknown_representer",
     "unknown_representer(dumper, data)\n--\n\n"
     "The YAML mapping of a value whose type has no representer: its repr and the\n"
     "repr of its type."},
    {"ResultCounter_representer",
     "ResultCounter_representer(dumper, data)\n--\n\n"
     "The YAML mapping of the tally `data`: its counts in their order, then total\n"
     "and success_rate."},
    {"TestResult_representer",
     "TestResult_representer(dumper, data)\n--\n\n"
     "The YAML mapping of the result `data`: value, then reason and data when they\n"
     "are set."},
    {"AttrDict_representer",
     "AttrDict_representer(dumper, data)\n--\n\n"
     "The YAML mapping of an attribute map: a plain map with sorted keys."},
};

}  // namespace runfold::docs
