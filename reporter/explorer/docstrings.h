// The user documentation of the explorer module: one constant per class and
// function, each function's text opening with its signature as
// inspect.signature() reads it, then the tables that attach them.
#pragma once

#include "common/documented.h"

namespace explorer::docs {

using orvex::MemberDoc;

// Attached as the module's own doc by bind_docs. The sample's fetch counts follow the code: making
// the root is one client call, each index is another, and a second root.tasks[0] fetches that task
// again.
inline constexpr char module_doc[] =
    "Lazy, read-only walk of a report held by a report server.\n"
    "\n"
    "    root = Explorer(client)            # fetches the run root\n"
    "    task = root.tasks[0]               # fetches that task\n"
    "    for section in task.sections:      # fetches each section when reached\n"
    "        print(section.id, section.result)\n"
    "\n"
    "The client is the caller's report-server client: get_runfold() returns the\n"
    "run root's data and get_section(id_list=[...]) that of the node at an\n"
    "identifier path, each a map in the shape of Runfold.to_dict(), children as\n"
    "lists of ids under \"tasks\" and \"sections\".  Each node is fetched once, when\n"
    "its Explorer is made; nothing is cached across explorers.";

// Class text carries no signature, since the constructor's stands in the __init__ entry. False and
// unreadable differ: data of {} tests false yet still answers each key with None, while None has
// no get() and raises.
inline constexpr char Explorer[] =
    "A read-only view of one report node held by a report server.\n"
    "\n"
    "Any attribute it does not hold itself, and any key (explorer[\"result\"]), is\n"
    "read from the node's data, None when the data has no such entry.  `tasks` and\n"
    "`sections` are ExplorerSections when the data holds them.  An explorer whose\n"
    "server had nothing tests false; when that was None, every read of the data\n"
    "raises AttributeError.  It has no length and no iteration of its own.";

// CPython takes the text before the "--" line as the signature and shows only what follows as the
// doc, so the opening name, parentheses and blank line must keep this exact form.
inline constexpr char Explorer_init[] =
    "__init__($self, /, client, id_list=None)\n--\n\n"
    "Fetch the node at `id_list` from `client`: the run root through\n"
    "client.get_runfold() when id_list is empty or None, otherwise that node through\n"
    "client.get_section(id_list=id_list).  The client's errors pass through and no\n"
    "explorer is made.";

// For id_list ["t1", "s2"] and data {"result": "passed"} the code gives <Explorer t1.s2: passed>,
// and the same for a result of {"value": "passed"}. Data that holds entries but no result leaves
// just the path.
inline constexpr char Explorer_repr[] =
    "__repr__($self, /)\n--\n\n"
    "<Explorer path: result>, the identifier path joined by \".\" (\"run root\" for\n"
    "the root), then the node's result when its data holds one, or \"no data\".";

inline constexpr MemberDoc explorer_members[] = {
    {"__init__", Explorer_init},
    {"__repr__", Explorer_repr},
};

// Only the identifiers count for equality, not the parent.
inline constexpr char ExplorerSections[] =
    "The child list of an explorer: a child is fetched when it is indexed or\n"
    "reached by iteration.\n"
    "\n"
    "len() is the number of child ids; indexing (negative from the end) returns a\n"
    "new Explorer of that child, fetched now (IndexError outside the list);\n"
    "iterating fetches each child when it is reached.  It equals another\n"
    "ExplorerSections over equal ids, or a plain sequence of those ids.";

// Because the ids are not copied, later changes to that object show in the length and in indexing.
inline constexpr char ExplorerSections_init[] =
    "__init__($self, /, parent, sections)\n--\n\n"
    "Store the parent Explorer and its child ids (not copied); fetch nothing.";

// One id under t1 reads <ExplorerSections of t1: 1 child>. Ids without a length are shown by their
// own repr.
inline constexpr char ExplorerSections_repr[] =
    "__repr__($self, /)\n--\n\n"
    "<ExplorerSections of path: n children>; fetches nothing.";

inline constexpr MemberDoc sections_members[] = {
    {"__init__", ExplorerSections_init},
    {"__repr__", ExplorerSections_repr},
};

}  // namespace explorer::docs
