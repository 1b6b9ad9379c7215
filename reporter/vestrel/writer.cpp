#include "writer.h"

#include "access.h"
#include "handlers.h"
#include "imports.h"
#include "names.h"
#include "result_files.h"
#include "xml_layout.h"

#include "common/collection_pause.h"

namespace vestrel {

namespace {

using Self = nb::pointer_and_handle<Vestrel>;

nb::object path_in(nb::handle self, const char *suffix) {
    // Plain concatenation: a logsdir ending in a separator doubles it.
    return result_path(get(self, names().logsdir), suffix);
}

// Keeps the compact bytes in "xml_rough_string" after the details document
// failed.  When the copy cannot be written either, the failure that names a
// file which could not be written reaches the caller: the details file's own
// (the copy's failure added to it as a note), or else the copy's, with the
// details failure as its context.
void keep_rough_copy(nb::handle self, nb::handle rough, nb::python_error &details_failure) {
    try {
        PendingFile copy(path_in(self, "/xml_rough_string"), rough);
        copy.commit();
    } catch (nb::python_error &rough_failure) {
        nb::handle details_error = details_failure.value();
        if (PyErr_GivenExceptionMatches(details_error.ptr(), PyExc_OSError)) {
            nb::object note = nb::str("the unformatted document could not be kept either: {}")
                                  .format(nb::str(rough_failure.value()));
            nb::object added = nb::steal(
                PyObject_CallMethod(details_error.ptr(), "add_note", "O", note.ptr()));
            if (!added.is_valid())
                throw nb::python_error();
            return;
        }
        PyException_SetContext(rough_failure.value().ptr(), details_failure.value().inc_ref().ptr());
        throw;
    }
}

// Pretty-prints the details document and writes it beside its final name:
// made from the tree where it can be, else through its compact bytes and
// their re-parse.  Only once the layout is made is a file written; on any
// failure the compact bytes go to "xml_rough_string" and a failure is passed
// on (see keep_rough_copy).
PendingFile details_file(nb::handle self, nb::handle dom) {
    nb::object text = pretty_text_of_tree(dom);
    nb::object rough = text.is_valid() ? nb::object() : compact_bytes(dom);
    try {
        if (!text.is_valid())
            text = pretty_text(rough);
        return PendingFile(path_in(self, "/ResultsDetails.xml"), text);
    } catch (nb::python_error &details_failure) {
        if (!rough.is_valid())
            rough = compact_bytes(dom);
        keep_rough_copy(self, rough, details_failure);
        throw;
    }
}

// parent.append(Element(tag)) with `text` as its text.
nb::object child_element(nb::handle parent, nb::handle tag, nb::handle text) {
    nb::object element = call(outside().SubElement, {parent, tag});
    if (text.is_valid())
        set(element, names().text, text);
    return element;
}

nb::object truthy_or_empty(nb::object value) {
    return present_and_truthy(value) ? value : names().empty;
}

// The jobSummary document of the filled run record `ts`.
nb::object summary_document(nb::handle ts) {
    const Names &n = names();
    nb::object info = get(ts, n.initinfo);
    nb::object attributes = checked(PyDict_New());
    set_item(attributes, n.archiveFilename, truthy_or_empty(get(ts, n.archivefile)));
    set_item(attributes, n.olmTreePath, truthy_or_empty(get(get(info, n.olm), n.path)));
    nb::object root = call(outside().Element, {n.jobSummary, attributes});
    child_element(root, n.jobName, get(info, n.name));
    child_element(root, n.image, get(info, n.image));
    call_method(get(ts, n.summary), n.generate_resultsonly_dom, {root});
    for (nb::handle field : {n.starttime, n.stoptime, n.runtime})
        call_method(ts, n.generate_simple_elt_dom, {root, field});
    for (nb::handle field : {n.testbed, n.release, n.submitter, n.user})
        call_method(info, n.generate_simple_elt_dom, {root, field});
    child_element(root, n.debugProfile, n.zero_text);
    nb::object hosts = get(info, n.hosts);
    Py_ssize_t host_count = PyObject_Length(hosts.ptr());
    if (host_count < 0)
        throw nb::python_error();
    if (host_count > 0)
        call_method(hosts, n.generate_dom, {root});
    else
        child_element(root, n.host, nb::handle());
    return root;
}

void init(Self self, nb::handle logsdir, nb::handle runfold) {
    new (self.p) Vestrel();
    const Names &n = names();
    set(self.h, n.kelvar, call(outside().Kelvar, {}));
    set(self.h, n.logsdir, logsdir);
    set(self.h, n._runfold, runfold);
}

void generate_xml(Self self, nb::handle client, nb::handle kwargs) {
    // `client` and `kwargs` are part of the calling convention only.
    orvex::CollectionPause pause;
    const Names &n = names();
    nb::handle me = self.h;
    set(get(me, n.kelvar), n.runfold, call(outside().Runfold, {}));
    call_method(me, n._handle_runfold, {get(get(me, n.kelvar), n.runfold), get(me, n._runfold)});
    nb::object dom = call_method(get(me, n.kelvar), n.generate_dom, {});
    PendingFile details = details_file(me, dom);
    dom = nb::object();  // written: the tree's share of memory goes now

    nb::object summary = summary_document(get(get(me, n.kelvar), n.runfold));
    nb::object text = pretty_text_of_tree(summary);
    if (!text.is_valid())
        text = pretty_text(compact_bytes(summary));
    PendingFile summary_file(path_in(me, "/ResultsSummary.xml"), text);
    // Both files are complete before either replaces its predecessor: a
    // failure up to here leaves the previous pair as it was, and no new file.
    details.commit();
    summary_file.commit();
}

// The handlers as methods: self is the writer object, looked up again by
// every handler that calls another.
template <nb::object (*Handler)(nb::handle, nb::handle, nb::handle)>
nb::object as_method(Self self, nb::handle legacy, nb::handle node) {
    return Handler(self.h, legacy, node);
}

}  // namespace

void bind_writer(nb::module_ &m) {
    // Documented in docstrings.h.
    nb::class_<Vestrel>(m, "Vestrel", nb::dynamic_attr())
        .def("__init__", &init, nb::arg("logsdir").none(), nb::arg("runfold").none())
        .def("generate_xml", &generate_xml, nb::arg("client").none(), nb::arg("kwargs").none())
        .def("_handle_runfold", &as_method<handle_runfold>, nb::arg("lgrun").none(),
             nb::arg("runfold").none())
        .def("_handle_jobexecution", &as_method<handle_jobexecution>, nb::arg("lgjobexc").none(),
             nb::arg("runfold").none())
        .def("_handle_testscript", &as_method<handle_testscript>, nb::arg("lgscript").none(),
             nb::arg("task").none())
        .def("_handle_commonsection", &as_method<handle_commonsection>,
             nb::arg("lgcommsect").none(), nb::arg("commonsection").none())
        .def("_handle_testcase", &as_method<handle_testcase>, nb::arg("lgtc").none(),
             nb::arg("testcase").none())
        .def("_handle_subsection", &as_method<handle_subsection>, nb::arg("lgsubsect").none(),
             nb::arg("subsection").none())
        .def("_handle_testsection", &as_method<handle_testsection>, nb::arg("lgtest").none(),
             nb::arg("testsection").none())
        .def("_handle_step", &as_method<handle_step>, nb::arg("lgstep").none(), nb::arg("step").none());
}

}  // namespace vestrel
