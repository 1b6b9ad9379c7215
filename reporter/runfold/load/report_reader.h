// Builds a live report tree from a parsed report document: the header map
// {"version": "3.3", "report": {...}} with plain maps, lists and scalars as
// json.loads or the YAML loader return them.  The node maps become nodes of the
// model's classes, created as add_task()/add_section() create them; results,
// tallies and (in JSON, which has no timestamps) the start and stop times get
// their own kinds back.  Bad input raises ValueError naming the node's place.
#pragma once

#include "runfold/load/value_forms.h"

#include <nanobind/nanobind.h>

#include <functional>

#include <cstdint>
#include <vector>

namespace runfold::load {

namespace nb = nanobind;

enum class DocumentFormat { json, yaml };

// Names a node in an error, from the indexes of its child list entries on the
// way down from the report node (empty for the report node itself); a null
// object leaves the document's own place.
using PlaceNamer = std::function<nb::object(const std::vector<Py_ssize_t> &child_indexes)>;

// What reading does with a field of a node map.
enum class Action : std::uint8_t {
    identity,   // type and id: given to the node's creation
    computed,   // fullid and idlist: the new tree computes its own
    children,   // tasks or sections: node maps
    result,     // result and health_result
    tally,      // summary, pluginsummary and health_summary
    timestamp,  // starttime and stoptime
    plain,      // everything else: kept as it was written
};

struct Field {
    Action action;
    nb::object name;  // the class list's own (interned) name
};

// One node class as the reader creates it.
struct NodeKind {
    PyTypeObject *type = nullptr;
    void (*init_fields)(nb::handle) = nullptr;
    bool is_runfold = false;
    std::vector<Field> fields;
    nb::dict field_index;  // field name -> index into `fields`
};

// Where a node map sits; it decides the class of a type the model does not name.
enum class Place { report, run_entry, section_entry };

class Reader {
public:
    // A reader whose document was made from another source names the places
    // through `namer`.
    explicit Reader(DocumentFormat format, const PlaceNamer *namer = nullptr);

    // The tree of a parsed document (tree_of_parsed()).
    nb::object read(nb::handle document);

    // A node under way: created, its fields set one by one, then finished.  A
    // reader that meets a node's fields as it parses them takes these steps
    // itself; read() takes them over each parsed map.
    struct NodeBuild {
        nb::object node;
        nb::dict dict;
        const NodeKind *kind;
        Place place;
        bool has_name = false, has_totaltasks = false;

        Place child_place() const { return kind->is_runfold ? Place::run_entry : Place::section_entry; }
    };
    // ValueError for a type or id no document can hold.
    void check_identity(nb::handle type, nb::handle id);
    const NodeKind &kind_for(nb::handle type, Place place);
    NodeBuild begin_node(const NodeKind &kind, nb::handle type, nb::handle id, nb::handle parent,
                         Py_ssize_t seq_num, Place place);
    // The index of the field `key` of `kind`; ValueError when it has none.
    Py_ssize_t field_index(const NodeKind &kind, nb::handle key);
    void set_field(NodeBuild &build, Py_ssize_t index, nb::handle value);
    // The node's own (new) list of children under the field `index`.
    nb::object children_of(NodeBuild &build, Py_ssize_t index);
    nb::object finish_node(NodeBuild &build);
    // The map of a node given whole, as read() reads it.
    nb::object read_node(nb::handle map, nb::handle parent, Py_ssize_t seq_num, Place place);

    nb::handle version_key() const { return version_key_; }
    nb::handle report_key() const { return report_key_; }

private:
    enum { base, run, task, plugin, section, kind_count };

    struct Step {
        nb::handle list_name;  // null for the report node itself
        Py_ssize_t index = 0;
        nb::handle id;         // once the node's map has shown it
    };

    void read_children(nb::handle list, NodeBuild &build, Py_ssize_t index);
    nb::object field_value(const Field &field, nb::handle value);
    nb::object settled(nb::handle value);
    void settle_nested(nb::handle container);

    [[noreturn]] void fail(nb::object what);
    [[noreturn]] void fail_from(nb::object what, nb::python_error &cause);
    nb::object place_text() const;

    DocumentFormat format_;
    const PlaceNamer *namer_;
    NodeKind kinds_[kind_count];
    nb::dict kind_by_name_;
    nb::object version_key_, report_key_;
    ValueForms forms_;
    std::vector<Step> path_;
};

// The tree of the parsed document `document`.  The parsed data is taken over:
// its lists and maps become field values of the new nodes.
nb::object tree_of_parsed(nb::handle document, DocumentFormat format, const PlaceNamer *namer = nullptr);

}  // namespace runfold::load
