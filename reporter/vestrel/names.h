// Interned texts the export uses over and over: field and member names,
// dictionary keys, literals and keyword-name tuples. Built once at load.
#pragma once

#include <nanobind/nanobind.h>

namespace vestrel {

namespace nb = nanobind;

// X(member, "text"): one interned text per entry.
#define VESTREL_NAMES(X)                                                        \
    /* report node fields */                                                    \
    X(starttime, "starttime") X(stoptime, "stoptime") X(runtime, "runtime")     \
    X(id, "id") X(name, "name") X(type, "type") X(archivefile, "archivefile")   \
    X(extra, "extra") X(submitter, "submitter") X(user, "user")                 \
    X(host, "host") X(cli, "cli") X(orvexpath, "orvexpath")                     \
    X(orvexversion, "orvexversion") X(summary, "summary")                       \
    X(details, "details") X(tasks, "tasks") X(logfile, "logfile")               \
    X(parameters, "parameters") X(description, "description")                  \
    X(testscript, "testscript") X(sections, "sections") X(logs, "logs")         \
    X(xref, "xref") X(result, "result")                                         \
    /* legacy members */                                                        \
    X(initinfo, "initinfo") X(jobid, "jobid") X(testbed, "testbed")             \
    X(release, "release") X(image, "image") X(hosts, "hosts")                   \
    X(params, "params") X(olm, "olm") X(path, "path") X(version, "version")     \
    X(runinfo, "runinfo") X(zarn, "zarn") X(jobexecution, "jobexecution")       \
    X(set_args, "set_args") X(update, "update") X(append, "append")             \
    X(add_testscript, "add_testscript") X(pargs, "pargs")                       \
    X(filepath, "filepath") X(script, "script")                                 \
    X(add_testsection, "add_testsection") X(add_testcase, "add_testcase")       \
    X(add_commonsubsection, "add_commonsubsection")                             \
    X(add_teststep, "add_teststep") X(file, "file") X(line, "line")             \
    X(attrs, "attrs") X(value, "value") X(idtypevalue, "idtypevalue")           \
    X(swversion, "swversion") X(hwversion, "hwversion")                         \
    X(fwversion, "fwversion") X(tstversion, "tstversion") X(index, "index")     \
    X(continue_, "continue_") X(begin, "begin") X(size, "size")                 \
    X(replace, "replace") X(get, "get") X(items, "items")                       \
    X(generate_dom, "generate_dom")                                             \
    X(generate_resultsonly_dom, "generate_resultsonly_dom")                     \
    X(generate_simple_elt_dom, "generate_simple_elt_dom")                       \
    X(text, "text") X(group, "group")                                           \
    /* zarn keys */                                                             \
    X(dnsname, "dnsname") X(attributes, "attributes") X(post, "post")           \
    X(status, "status") X(cmd, "cmd") X(error, "error")                         \
    /* the writer's own fields */                                               \
    X(kelvar, "kelvar") X(logsdir, "logsdir") X(_runfold, "_runfold")           \
    X(runfold, "runfold")                                                       \
    /* handlers, looked up on the writer object at every call */                \
    X(_handle_runfold, "_handle_runfold")                                       \
    X(_handle_jobexecution, "_handle_jobexecution")                             \
    X(_handle_testscript, "_handle_testscript")                                 \
    X(_handle_commonsection, "_handle_commonsection")                           \
    X(_handle_testcase, "_handle_testcase")                                     \
    X(_handle_subsection, "_handle_subsection")                                 \
    X(_handle_testsection, "_handle_testsection")                               \
    X(_handle_step, "_handle_step")                                             \
    /* literals */                                                              \
    X(CommonSetup, "CommonSetup") X(CommonCleanup, "CommonCleanup")             \
    X(commonSetup, "commonSetup") X(commonCleanup, "commonCleanup")             \
    X(Processor, "Processor") X(None_text, "None") X(empty, "")                 \
    X(space, " ") X(endswith, "endswith")                                       \
    X(tcid, "tcid") X(logfilepath, "logfilepath") X(sectionid, "sectionid")     \
    X(diag, "diag") X(microsecond, "microsecond")                               \
    X(jobSummary, "jobSummary") X(archiveFilename, "archiveFilename")           \
    X(olmTreePath, "olmTreePath") X(jobName, "jobName")                         \
    X(debugProfile, "debugProfile") X(zero_text, "0")

// Owns one reference to each Python object the export reuses, so attribute lookups and calls need
// not build a new text every time. Every member is a null object until bind_names() has run, so
// nothing may read the table before that. The entry list above drives both the declarations here
// and the fill in bind_names(), so a new text needs one new X entry, while a new keyword tuple or
// number needs a member here and a line there.
struct Names {
// Only the member name is used in this expansion, and the text is dropped. The two may differ:
// X(zero_text, "0") declares zero_text, and the fill later stores "0" in it.
#define VESTREL_NAME_MEMBER(member, text) nb::object member;
    VESTREL_NAMES(VESTREL_NAME_MEMBER)
#undef VESTREL_NAME_MEMBER

    // Keyword-name tuples of the legacy calls that take named options.
    nb::object kw_diag;            // ("diag",)
    // Names the single value given to add_testsection, which is commonSetup or commonCleanup.
    nb::object kw_sectionid;       // ("sectionid",)
    // The order is part of the contract: add_testcase callers list the testcase id first and the
    // log path second, and swapping the names here would swap the two arguments without any error
    // at the call site.
    nb::object kw_tcid_logfile;    // ("tcid", "logfilepath")
    // Still a tuple although it holds one name, like the other one-name entries, because the names
    // of keyword arguments are handed over as a tuple.
    nb::object kw_name;            // ("name",)
    // For add_teststep, whose values come as the identifier first and the escaped name second.
    nb::object kw_id_name;         // ("id", "name")
    // Goes with int_zero in the replace(microsecond=0) call for times that are not plain
    // datetimes.
    nb::object kw_microsecond;     // ("microsecond",)

    // Default for a missing line, begin or size, which keeps "not known" apart from a real 0.
    nb::object minus_one;          // -1
    // The value passed for microsecond when a time is cut to whole seconds.
    nb::object int_zero;           // 0
};

// In the module's state (module_state.cpp), filled by bind_names().
extern Names &names_in_state;
// The reference behind this is bound by the static initialization of module_state.cpp, so another
// file's static initializer must not call names(): the order between files is not fixed.
inline Names &names() { return names_in_state; }
// Comes first in the module's load; the functions that read names() depend on it having finished.
void bind_names();

}  // namespace vestrel
