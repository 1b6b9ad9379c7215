// Reading the fields of the objects a JUnit document is made of.
#pragma once

#include "runfold/model/field_names.h"
#include "runfold/model/node_access.h"
#include "runfold/documents/core/node_fields.h"
#include "runfold/model/node_types.h"

#include <nanobind/nanobind.h>

namespace runfold::junit {

namespace nb = nanobind;

// The fields of one object as the report documents read them: a report
// node's instance dictionary and its class's computed fields, any other
// object's attributes.  A null object when the field is absent.  The
// object is kept alive by the caller.
class FieldsOf {
public:
    explicit FieldsOf(nb::handle obj) : obj_(obj), node_(is_report_node(obj)) {
        if (node_)
            dict_ = node_dict(obj);
    }

    nb::object get(nb::handle name) const {
        return node_ ? read_field(obj_, dict_, name) : field_or_absent(obj_, name);
    }

    // AttributeError when absent.
    nb::object require(nb::handle name) const {
        nb::object value = get(name);
        if (!value.is_valid())
            raise_missing_field(obj_, name);
        return value;
    }

    // The display name, or the id of an object that has none.
    nb::object name() const {
        nb::object value = get(names().name);
        return value.is_valid() ? value : require(names().id);
    }

private:
    nb::handle obj_;
    bool node_;
    nb::dict dict_;
};

}  // namespace runfold::junit
