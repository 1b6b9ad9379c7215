// The job-level handlers: run record, job execution and scripts.
#include "handlers.h"

#include "access.h"
#include "escape.h"
#include "imports.h"
#include "names.h"
#include "section_core.h"
#include "split_path.h"

namespace vestrel {

namespace {

// extra["zarn"] as set_args options: dnsname, attributes, then post holding
// status, cmd and error; each only when its key is there.
void copy_zarn(nb::handle lgrun, nb::handle runfold) {
    const Names &n = names();
    // Fetched again at each use instead of being held, so every test and every read goes through
    // the node's extra.
    auto zarn = [&] { return get_item(get(runfold, n.extra), n.zarn); };
    nb::object options = checked(PyDict_New());
    for (nb::handle key : {n.dnsname, n.attributes})
        if (contains(zarn(), key))
            set_item(options, key, get_item(zarn(), key));
    nb::object post = checked(PyDict_New());
    for (nb::handle key : {n.status, n.cmd, n.error})
        if (contains(zarn(), key))
            set_item(post, key, get_item(zarn(), key));
    // A post without entries is left out altogether. With status as the sole key found, the call
    // becomes set_args(post={"status": value}).
    if (PyDict_GET_SIZE(post.ptr()) > 0)
        set_item(options, n.post, post);
    nb::object set_args = get(get(lgrun, n.zarn), n.set_args);
    // PyObject_Call needs a tuple for the positional part even when it is empty. The call is made
    // even if no key matched, then with no options.
    nb::object no_positional = checked(PyTuple_New(0));
    checked(PyObject_Call(set_args.ptr(), no_positional.ptr(), options.ptr()));
}

// legacy.summary.update(node.summary): the tally itself, None included.
void update_summary(nb::handle legacy, nb::handle node) {
    const Names &n = names();
    // The legacy object keeps its own summary object, which takes in the node's tally instead of
    // being replaced by it.
    nb::object summary = get(legacy, n.summary);
    call_method(summary, n.update, {get(node, n.summary)});
}

// A common section (setup or cleanup) or a testcase for one child of a script.
void dispatch_script_child(nb::handle self, nb::handle lgscript, nb::handle sect) {
    const Names &n = names();
    // Borrowed from names(), and left invalid when the type matches neither literal; such a child
    // is treated as a testcase. The type text and the section id differ in their first letter:
    // "CommonSetup" becomes "commonSetup".
    nb::handle sectionid;
    if (equals(get(sect, n.type), n.CommonSetup))
        sectionid = n.commonSetup;
    else if (equals(get(sect, n.type), n.CommonCleanup))
        sectionid = n.commonCleanup;
    if (sectionid.is_valid()) {
        nb::object lgcommsect = call_method(lgscript, n.add_testsection, {}, {sectionid},
                                            n.kw_sectionid);
        call_method(self, n._handle_commonsection, {lgcommsect, sect});
        return;
    }
    nb::object tcid = get(sect, n.id);
    // Empty text stays when logs is missing or falsy, and it is also the default for a logs map
    // without a file entry.
    nb::object logfilepath = n.empty;
    if (nb::object logs = present_truthy(sect, n.logs); logs.is_valid())
        logfilepath = map_get(logs, n.file, n.empty);
    // Values pair with the keyword names by position, so both must keep the order tcid,
    // logfilepath.
    nb::object lgtc = call_method(lgscript, n.add_testcase, {}, {tcid, logfilepath},
                                  n.kw_tcid_logfile);
    call_method(self, n._handle_testcase, {lgtc, sect});
}

}  // namespace

// Fills the run record first and descends into the job execution last, so a replaced
// _handle_jobexecution runs once the record is complete. The object returned is the lgrun passed
// in.
nb::object handle_runfold(nb::handle self, nb::handle lgrun, nb::handle runfold) {
    const Names &n = names();
    copy_times(lgrun, runfold, BothTimes::truthy);
    nb::object info = get(lgrun, n.initinfo);
    set(info, n.jobid, get(runfold, n.id));
    set(info, n.name, get(runfold, n.name));
    // An absent or falsy field is skipped, so the legacy record keeps the value it had; the other
    // present_truthy fields below follow the same rule.
    if (nb::object v = present_truthy(runfold, n.archivefile); v.is_valid())
        set(lgrun, n.archivefile, v);
    // Only the key is tested: a key holding None or "" is copied too.
    for (nb::handle key : {n.testbed, n.release, n.image})
        if (contains(get(runfold, n.extra), key))
            set(info, key, get_item(get(runfold, n.extra), key));
    if (nb::object v = present_truthy(runfold, n.submitter); v.is_valid())
        set(info, n.submitter, v);
    if (nb::object v = present_truthy(runfold, n.user); v.is_valid())
        set(info, n.user, v);
    if (nb::object v = present_truthy(runfold, n.host); v.is_valid())
        call_method(get(info, n.hosts), n.append, {v});
    if (nb::object v = present_truthy(runfold, n.cli); v.is_valid())
        set(get(info, n.params), n.cli, v);
    if (nb::object v = present_truthy(runfold, n.orvexpath); v.is_valid())
        set(get(info, n.olm), n.path, v);
    if (nb::object v = present_truthy(runfold, n.orvexversion); v.is_valid())
        set(get(info, n.olm), n.version, v);
    update_summary(lgrun, runfold);
    copy_details(lgrun, runfold);
    // Tested first because copy_zarn indexes extra by this key.
    if (contains(get(runfold, n.extra), n.zarn))
        copy_zarn(lgrun, runfold);
    call_method(self, n._handle_jobexecution, {get(lgrun, n.jobexecution), runfold});
    return nb::borrow(lgrun);
}

nb::object handle_jobexecution(nb::handle self, nb::handle lgjobexc, nb::handle runfold) {
    const Names &n = names();
    copy_times(lgjobexc, runfold, BothTimes::truthy);
    nb::object tasks = get(runfold, n.tasks);
    for_each_item(tasks, [&](nb::handle task) {
        // A task without a logfile attribute gives the constructor None. A falsy logfile is passed
        // as it is here, while handle_testscript skips it.
        nb::object logfile = get_optional(task, n.logfile);
        if (!logfile.is_valid())
            logfile = nb::none();
        nb::object script = call(outside().TestScript, {logfile, nb::none()});
        // Registered before it is filled: the job execution keeps it even
        // when filling fails.
        call_method(lgjobexc, n.add_testscript, {script, get(task, n.id)});
        call_method(self, n._handle_testscript, {script, task});
    });
    return nb::borrow(lgjobexc);
}

nb::object handle_testscript(nb::handle self, nb::handle lgscript, nb::handle task) {
    const Names &n = names();
    copy_times(lgscript, task, BothTimes::truthy);
    nb::object info = get(lgscript, n.initinfo);
    // Parameters need not be text, so text_of converts them before escaping. The description below
    // has no such step and must be a str, or escape_text raises TypeError.
    if (nb::object v = present_truthy(task, n.parameters); v.is_valid())
        set(info, n.pargs, escape_text(text_of(v)));
    if (nb::object v = present_truthy(task, n.description); v.is_valid())
        set(info, n.description, escape_text(v));
    if (nb::object v = present_truthy(task, n.logfile); v.is_valid())
        set(get(info, n.logfile), n.filepath, v);
    if (nb::object v = present_truthy(task, n.testscript); v.is_valid()) {
        SplitPath parts = split_slash_path(v);
        set(get(info, n.script), n.name, parts.name);
        set(get(info, n.script), n.path, parts.directory);
    }
    update_summary(lgscript, task);
    copy_details(lgscript, task);
    nb::object sections = get(task, n.sections);
    for_each_item(sections, [&](nb::handle sect) {
        dispatch_script_child(self, lgscript, sect);
    });
    return nb::borrow(lgscript);
}

}  // namespace vestrel
