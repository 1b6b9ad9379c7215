/*
 * Copies the fields that several handlers share from a report node to a legacy object, escaping
 * details, extra and step names on the way. Missing optional fields get fixed defaults or are
 * skipped, depending on the field. Steps are created on the legacy object and then handed to the
 * writer object's own step handler. bind_datetime() must have run before copy_times(), which reads
 * the datetime C API.
 */
#include "section_core.h"

#include <Python.h>
#include <datetime.h>

#include "access.h"
#include "escape.h"
#include "names.h"

namespace vestrel {

namespace {

// t.replace(microsecond=0). A plain datetime is rebuilt directly, with the
// same fields, tzinfo and fold; anything else answers through its own replace().
nb::object whole_seconds(nb::handle time) {
    PyObject *t = time.ptr();
    // The exact check leaves subclasses out, as they may define their own replace() or carry more
    // state than these fields.
    if (PyDateTime_CheckExact(t)) {
        if (PyDateTime_DATE_GET_MICROSECOND(t) == 0)
            return nb::borrow(time);
        PyObject *tzinfo = PyDateTime_DATE_GET_TZINFO(t);
        return checked(PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(
            PyDateTime_GET_YEAR(t), PyDateTime_GET_MONTH(t), PyDateTime_GET_DAY(t),
            PyDateTime_DATE_GET_HOUR(t), PyDateTime_DATE_GET_MINUTE(t),
            PyDateTime_DATE_GET_SECOND(t), 0, tzinfo, PyDateTime_DATE_GET_FOLD(t),
            PyDateTimeAPI->DateTimeType));
    }
    const Names &n = names();
    return call_method(time, n.replace, {}, {n.int_zero}, n.kw_microsecond);
}

bool ends_with_processor(nb::handle type) {
    const Names &n = names();
    if (PyUnicode_Check(type.ptr())) {
        // Direction +1 compares the end of the text, so "PreProcessor" matches; the result is -1
        // on error. Str subclasses take this path too, without a call to their endswith().
        Py_ssize_t r = PyUnicode_Tailmatch(type.ptr(), n.Processor.ptr(), 0,
                                           PY_SSIZE_T_MAX, +1);
        if (r < 0)
            throw nb::python_error();
        return r != 0;
    }
    return present_and_truthy(call_method(type, n.endswith, {n.Processor}));
}

}  // namespace

void bind_datetime() {
    // The macro fills a pointer that datetime.h declares static, one per source file, so the
    // import has to happen in this file.
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI)
        throw nb::python_error();
}

void copy_times(nb::handle legacy, nb::handle node, BothTimes rule) {
    const Names &n = names();
    set(legacy, n.starttime, get(node, n.starttime));
    set(legacy, n.stoptime, get(node, n.stoptime));
    // Read back from the legacy object, so the runtime is computed from what it holds after the
    // assignment.
    nb::object start = get(legacy, n.starttime);
    nb::object stop = get(legacy, n.stoptime);
    // The other rule rejects only None, so a falsy time such as 0 still counts as given.
    bool both = rule == BothTimes::truthy ? present_and_truthy(start) && present_and_truthy(stop)
                                          : !start.is_none() && !stop.is_none();
    if (!both)
        return;
    // Each end is cut before subtracting: 10:00:00.900 to 10:00:02.100 gives 2 seconds, not 1.2.
    nb::object stop_whole = whole_seconds(stop);
    nb::object start_whole = whole_seconds(start);
    set(legacy, n.runtime, checked(PyNumber_Subtract(stop_whole.ptr(), start_whole.ptr())));
}

void copy_xref(nb::handle target, nb::handle node) {
    const Names &n = names();
    // An absent field reads as an empty map; a present one must have get().
    nb::object xref = get_optional(node, n.xref);
    nb::object file = xref.is_valid() ? map_get(xref, n.file, n.empty) : n.empty;
    set(get(target, n.xref), n.file, file);
    nb::object line = xref.is_valid() ? map_get(xref, n.line, n.minus_one) : n.minus_one;
    set(get(target, n.xref), n.line, line);
}

void copy_logs(nb::handle target, nb::handle node) {
    const Names &n = names();
    nb::object logs = get_optional(node, n.logs);
    // Without logs the path becomes empty text and both offsets below become -1, overwriting what
    // the target held.
    nb::object file = logs.is_valid() ? map_get(logs, n.file, n.empty) : n.empty;
    set(get(target, n.logfile), n.filepath, file);
    nb::object begin = logs.is_valid() ? map_get(logs, n.begin, n.minus_one) : n.minus_one;
    set_item(get(get(target, n.logfile), n.attrs), n.begin, begin);
    nb::object size = logs.is_valid() ? map_get(logs, n.size, n.minus_one) : n.minus_one;
    set_item(get(get(target, n.logfile), n.attrs), n.size, size);
}

void copy_result(nb::handle legacy, nb::handle node) {
    const Names &n = names();
    nb::object result = get_optional(node, n.result);
    // A missing or None result leaves the legacy value untouched.
    if (!result.is_valid() || result.is_none())
        return;
    set(get(legacy, n.result), n.value, text_of(result));
}

void copy_details(nb::handle legacy, nb::handle node) {
    const Names &n = names();
    nb::object details = get(node, n.details);
    for_each_item(details, [&](nb::handle item) {
        nb::object line = escape_text(item);
        // One call per detail line, in the order the items are walked.
        call_method(get(legacy, n.runinfo), n.set_args, {}, {line}, n.kw_diag);
    });
}

void merge_extra(nb::handle legacy, nb::handle node) {
    const Names &n = names();
    // Escaping rebuilds the containers, so the node's own extra is not changed.
    nb::object escaped = escape_data(get(node, n.extra));
    call_method(get(legacy, n.extra), n.update, {escaped});
}

nb::object description_set(nb::handle node) {
    return present_truthy(node, names().description);
}

nb::object child_identifier(nb::handle node) {
    const Names &n = names();
    nb::object type = get(node, n.type);
    if (!ends_with_processor(type))
        return get(node, n.id);
    nb::object id_text = text_of(get(node, n.id));
    nb::object name_text = text_of(get(node, n.name));
    // Joins id and name with a space: id 3 and name "check" give "3 check". Other types return
    // their id unconverted.
    nb::object head = checked(PyUnicode_Concat(id_text.ptr(), n.space.ptr()));
    return checked(PyUnicode_Concat(head.ptr(), name_text.ptr()));
}

nb::object escaped_text_form(nb::handle name) {
    // A name starts out as the node's id, which need not be text.
    if (PyUnicode_Check(name.ptr()))
        return escape_text(name);
    return escape_text(text_of(name));
}

void add_steps(nb::handle self, nb::handle legacy, nb::handle node) {
    const Names &n = names();
    nb::object children = get(node, n.sections);
    for_each_item(children, [&](nb::handle child) {
        // The identifier is passed without escaping; only the name goes through it.
        nb::object identifier = child_identifier(child);
        nb::object name = escaped_text_form(get(child, n.name));
        nb::object lgstep = call_method(legacy, n.add_teststep, {}, {identifier, name},
                                        n.kw_id_name);
        call_method(self, n._handle_step, {lgstep, child});
    });
}

}  // namespace vestrel
