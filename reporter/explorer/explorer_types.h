// The two explorer classes as the C++ side holds them.
//
// An explorer stands for one node of a report kept by a report server; it owns
// the node's data as the server returned it and the child lists built from it.
// A child list refers back to its explorer, so both types take part in cyclic
// garbage collection (their traverse and clear slots sit beside each class).
#pragma once

#include <nanobind/nanobind.h>

namespace explorer {

namespace nb = nanobind;

struct Explorer {
    nb::object client;    // the report-server client, shared by every derived explorer
    nb::object id_list;   // identifier path of the node; empty for the run root
    nb::object data;      // the node's data as fetched (`_obj`)
    nb::object tasks;     // unset unless the data holds "tasks"
    nb::object sections;  // unset unless the data holds "sections"
};

struct ExplorerSections {
    nb::object parent;    // the explorer whose child list this is
    nb::object ids;       // the child identifiers, as stored in the parent's data
};

// Walks an ExplorerSections position by position, fetching each child on demand.
struct SectionsIterator {
    nb::object sections;  // released once the walk is over
    Py_ssize_t position = 0;
    Py_ssize_t length = 0;
};

// Builds and fetches a new explorer (one server call).
nb::object make_explorer(nb::handle client, nb::handle id_list);

// A child list over `ids`; fetches nothing.
nb::object make_sections(nb::handle parent, nb::handle ids);

// The data's entry under `key`, or None when it has none (the map's get()).
nb::object read_entry(nb::handle data, nb::handle key);

}  // namespace explorer
