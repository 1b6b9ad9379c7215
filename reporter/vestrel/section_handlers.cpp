// The section-like handlers: common sections and their sub-sections,
// testcases and their test sections, and steps to any depth.
#include "handlers.h"

#include "access.h"
#include "escape.h"
#include "names.h"
#include "section_core.h"

namespace vestrel {

namespace {

// xref, logs, result, details and extra, all on `legacy` itself.
void copy_common_fields(nb::handle legacy, nb::handle node) {
    // These write straight to `legacy`, so a handler whose reference and log fields live
    // elsewhere, as for a testcase, has to call the copies one by one.
    copy_xref(legacy, node);
    copy_logs(legacy, node);
    copy_result(legacy, node);
    copy_details(legacy, node);
    merge_extra(legacy, node);
}

// legacy.extra["description"] = escape(node.description), when it is set.
void description_into_extra(nb::handle legacy, nb::handle node) {
    const Names &n = names();
    // A missing or falsy description gives a null object, and then no key is written at all.
    if (nb::object d = description_set(node); d.is_valid())
        set_item(get(legacy, n.extra), n.description, escape_text(d));
}

// id.attrs["name"] and id.idtypevalue of `holder`.
void set_identity(nb::handle holder, nb::handle identifier) {
    const Names &n = names();
    set_item(get(get(holder, n.id), n.attrs), n.name, identifier);
    set(get(holder, n.id), n.idtypevalue, identifier);
}

// The step's extra: "index" and "continue_" become fields of the legacy
// step, the rest is merged escaped. The node's own map is left alone.
void copy_step_extra(nb::handle lgstep, nb::handle step) {
    const Names &n = names();
    nb::object source = get(step, n.extra);
    // The deletions below work on this copy, because the same map still belongs to the node.
    nb::object copy = checked(PyDict_New());
    if (PyDict_Merge(copy.ptr(), source.ptr(), 1) < 0)
        throw nb::python_error();
    for (nb::handle key : {n.index, n.continue_}) {
        // The lookup returns null both for a missing key and for an error, so the error state has
        // to be checked before moving on.
        PyObject *value = PyDict_GetItemWithError(copy.ptr(), key.ptr());
        if (!value) {
            if (PyErr_Occurred())
                throw nb::python_error();
            continue;
        }
        // The lookup only lends its reference; own the value before the deletion drops the copy's
        // hold on it.
        nb::object taken = nb::borrow(value);
        if (PyDict_DelItem(copy.ptr(), key.ptr()) < 0)
            throw nb::python_error();
        set(lgstep, key, taken);
    }
    // With an extra of {"index": 2, "colour": "x"}, `lgstep.index` becomes 2 unescaped and only
    // "colour" gets here.
    call_method(get(lgstep, n.extra), n.update, {escape_data(copy)});
}

}  // namespace

nb::object handle_commonsection(nb::handle self, nb::handle lgcommsect,
                                nb::handle commonsection) {
    DepthGuard level(" while mapping a common section");
    const Names &n = names();
    copy_times(lgcommsect, commonsection, BothTimes::not_null);
    // This runs before the node's extra is merged, so a "description" key in that extra replaces
    // the one written here.
    description_into_extra(lgcommsect, commonsection);
    copy_common_fields(lgcommsect, commonsection);
    nb::object children = get(commonsection, n.sections);
    for_each_item(children, [&](nb::handle child) {
        // The new sub-section gets only its name here; its identifier is filled in by
        // handle_subsection.
        nb::object lgsubsect = call_method(lgcommsect, n.add_commonsubsection, {},
                                           {get(child, n.name)}, n.kw_name);
        // Called through `self` rather than directly, so that a Python subclass overriding the
        // method is honoured.
        call_method(self, n._handle_subsection, {lgsubsect, child});
    });
    return nb::borrow(lgcommsect);
}

nb::object handle_subsection(nb::handle self, nb::handle lgsubsect, nb::handle subsection) {
    DepthGuard level(" while mapping a sub-section");
    const Names &n = names();
    copy_times(lgsubsect, subsection, BothTimes::not_null);
    // For a type ending in "Processor", id "s1" and name "ping" give "s1 ping"; otherwise it is
    // "s1".
    set_identity(lgsubsect, child_identifier(subsection));
    set(lgsubsect, n.name, get(subsection, n.name));
    // Unlike a common section, the description is a field of its own here, and it keeps its
    // earlier value when the node has none.
    if (nb::object d = description_set(subsection); d.is_valid())
        set(lgsubsect, n.description, escape_text(d));
    copy_common_fields(lgsubsect, subsection);
    add_steps(self, lgsubsect, subsection);
    return nb::borrow(lgsubsect);
}

nb::object handle_testcase(nb::handle self, nb::handle lgtc, nb::handle testcase) {
    DepthGuard level(" while mapping a testcase");
    const Names &n = names();
    copy_times(lgtc, testcase, BothTimes::not_null);
    // Identity, name, description, cross-reference and logs go to `initinfo`, while times, result,
    // details and extra stay on `lgtc`; copy_common_fields would put the first group on the wrong
    // object.
    nb::object info = get(lgtc, n.initinfo);
    // A testcase keeps its plain id, whatever its type.
    set_identity(info, get(testcase, n.id));
    set(info, n.name, get(testcase, n.name));
    // These four never come from the node; each gets the same fixed text.
    for (nb::handle field : {n.swversion, n.hwversion, n.fwversion, n.tstversion})
        set(info, field, n.None_text);
    if (nb::object d = description_set(testcase); d.is_valid())
        set(info, n.description, escape_text(d));
    copy_xref(info, testcase);
    copy_logs(info, testcase);
    copy_result(lgtc, testcase);
    copy_details(lgtc, testcase);
    merge_extra(lgtc, testcase);
    nb::object children = get(testcase, n.sections);
    for_each_item(children, [&](nb::handle child) {
        // The identifier must be ready before the section is created, since handle_testsection
        // sets neither id nor name.
        nb::object sectionid = child_identifier(child);
        nb::object lgtest = call_method(lgtc, n.add_testsection, {}, {sectionid},
                                        n.kw_sectionid);
        call_method(self, n._handle_testsection, {lgtest, child});
    });
    return nb::borrow(lgtc);
}

nb::object handle_testsection(nb::handle self, nb::handle lgtest, nb::handle testsection) {
    DepthGuard level(" while mapping a test section");
    copy_times(lgtest, testsection, BothTimes::not_null);
    description_into_extra(lgtest, testsection);
    copy_common_fields(lgtest, testsection);
    add_steps(self, lgtest, testsection);
    return nb::borrow(lgtest);
}

nb::object handle_step(nb::handle self, nb::handle lgstep, nb::handle step) {
    DepthGuard level(" while mapping a step");
    const Names &n = names();
    copy_times(lgstep, step, BothTimes::not_null);
    // Always written; escaped like every other description, so that a colour
    // code in it cannot make the details document unreadable.
    nb::object description = n.empty;
    // The text form is taken first, so a description that is not a str is accepted as well.
    if (nb::object d = description_set(step); d.is_valid())
        description = escaped_text_form(d);
    set(lgstep, n.description, description);
    copy_xref(lgstep, step);
    copy_logs(lgstep, step);
    copy_result(lgstep, step);
    copy_details(lgstep, step);
    // Takes the place of merge_extra, which would leave "index" and "continue_" inside the extra.
    copy_step_extra(lgstep, step);
    // Each child step comes back to this handler through `self._handle_step`, so `level` stays
    // alive while the whole subtree below is mapped.
    add_steps(self, lgstep, step);
    return nb::borrow(lgstep);
}

}  // namespace vestrel
