// The user documentation of the vestrel module: one constant per class and
// function, each function's text opening with its signature as
// inspect.signature() reads it, then the tables that attach them.
#pragma once

#include "common/documented.h"

namespace vestrel::docs {

using orvex::MemberDoc;

// The example passes None twice because generate_xml() declares both parameters without defaults;
// leaving them out would be a TypeError.
inline constexpr char module_doc[] =
    "Legacy XML export of a finished report tree: ResultsDetails.xml and\n"
    "ResultsSummary.xml, through the legacy report library.\n"
    "\n"
    "    Vestrel(logsdir, run).generate_xml(None, None)\n"
    "\n"
    "escape() and escape_data() are the control-character escaping the export\n"
    "applies to the free text it copies out of the tree.";

// Opens with prose and has no signature line, unlike the function texts: the constructor's
// parameters are given by the `__init__` entry instead.
inline constexpr char Vestrel[] =
    "Writes a finished report tree as the legacy result files under `logsdir`.\n"
    "\n"
    "Fields: `kelvar`, the legacy report library's top-level object (each export\n"
    "hangs a new run record on it), `logsdir` and `_runfold`.  The tree is read\n"
    "through its fields only.  The _handle_... methods map one report node onto one\n"
    "legacy object each; a subclass may replace any of them.";

// The opening follows CPython's text signature form: name and parameters, a line of two dashes,
// then an empty line before the prose. `$self` marks the bound instance and `/` ends the
// positional-only parameters. A change to the separator would leave the header as part of the
// visible text instead of a signature.
inline constexpr char Vestrel_init[] =
    "__init__($self, /, logsdir, runfold)\n--\n\n"
    "Prepare the export of the run root `runfold` into the folder `logsdir` (str,\n"
    "bytes or a path); nothing is read or written yet.";

// The signature has to agree with the parameters the method really takes, since the text is
// written by hand and nothing here compares the two.
inline constexpr char Vestrel_generate_xml[] =
    "generate_xml($self, /, client, kwargs)\n--\n\n"
    "Map the tree onto a new legacy run record and write both result files.\n"
    "\n"
    "`client` and `kwargs` are accepted and not used.  \"ResultsDetails.xml\" holds\n"
    "the legacy library's details document, \"ResultsSummary.xml\" the jobSummary\n"
    "document, both pretty-printed with two-space indents.  Both are complete\n"
    "before either replaces an earlier file, so a failure leaves the previous pair.\n"
    "\n"
    "Returns None.  When the details document cannot be laid out or written (a\n"
    "character XML 1.0 forbids, a missing folder), its unformatted bytes are kept\n"
    "in \"xml_rough_string\" and the failure is raised, naming the file (OSError)\n"
    "or the character (ExpatError).  Errors of the mapping and of the legacy\n"
    "library pass through.\n"
    "\n"
    "Automatic garbage collection is paused for the call, and restored however it\n"
    "ends.";

// Each entry pairs a member's Python name with its text, and the text repeats that name in its
// signature, so a rename has to change both. The handlers run from the outermost node to the
// innermost: run, job execution, script, common section or testcase, their sections, and steps.
// Each is documented to return the legacy object it was given, a contract that a replacement in a
// subclass should keep.
inline constexpr MemberDoc vestrel_members[] = {
    {"__init__", Vestrel_init},
    {"generate_xml", Vestrel_generate_xml},
    // The mapping handlers, for a subclass that replaces one of them.
    {"_handle_runfold",
     "_handle_runfold($self, /, lgrun, runfold)\n--\n\n"
     "Fill the legacy run record `lgrun` from the run root `runfold`, then its job\n"
     "execution and scripts through the other handlers; returns `lgrun`."},
    {"_handle_jobexecution",
     "_handle_jobexecution($self, /, lgjobexc, runfold)\n--\n\n"
     "Fill the legacy job execution from the run's times and add one legacy script\n"
     "per entry of `tasks`; returns `lgjobexc`."},
    {"_handle_testscript",
     "_handle_testscript($self, /, lgscript, task)\n--\n\n"
     "Fill one legacy script from a task or run-level plugin and its sections;\n"
     "returns `lgscript`."},
    {"_handle_commonsection",
     "_handle_commonsection($self, /, lgcommsect, commonsection)\n--\n\n"
     "Fill a legacy common setup or cleanup and its subsections; returns\n"
     "`lgcommsect`."},
    {"_handle_testcase",
     "_handle_testcase($self, /, lgtc, testcase)\n--\n\n"
     "Fill a legacy testcase record and its test sections; returns `lgtc`."},
    {"_handle_subsection",
     "_handle_subsection($self, /, lgsubsect, subsection)\n--\n\n"
     "Fill a legacy common subsection and its steps; returns `lgsubsect`."},
    {"_handle_testsection",
     "_handle_testsection($self, /, lgtest, testsection)\n--\n\n"
     "Fill a legacy test section and its steps; returns `lgtest`."},
    {"_handle_step",
     "_handle_step($self, /, lgstep, step)\n--\n\n"
     "Fill a legacy step and its nested steps; returns `lgstep`."},
};

// These are module functions, so the signatures have no `$self`. The parameter names `match`,
// `string` and `data` repeat the nb::arg names in bind_escape() and must change with them. The
// character range given for escape() likewise restates the pattern bound there as ESCAPE_SEQUENCE.
inline constexpr MemberDoc functions[] = {
    {"_escape_repl",
     "_escape_repl(match)\n--\n\n"
     "The escape of one match of ESCAPE_SEQUENCE: backslash, 'x' and the character's\n"
     "code point as two lowercase hex digits."},
    {"escape",
     "escape(string)\n--\n\n"
     "`string` with the control characters U+0000..U+0008 and U+001B written as\n"
     "\\xNN and lone surrogates as \\uNNNN; every other character unchanged.  A\n"
     "backslash already there is not doubled.  Returns a new str."},
    {"escape_data",
     "escape_data(data)\n--\n\n"
     "A copy of `data` with every text in it escaped as escape() does: lists,\n"
     "dicts (keys too) and tuples are rebuilt as their plain kinds, any other value\n"
     "is returned as it is."},
};

}  // namespace vestrel::docs

namespace vestrel {

// Attaches the texts above, when the module has bound everything else.
inline void bind_docs(nanobind::module_ &m) {
    // Set apart from the tables because the module's own text belongs to no named member.
    m.doc() = docs::module_doc;
    // Looks the class up by its Python name, so it has to be bound by now; otherwise the lookup
    // raises AttributeError.
    nanobind::object writer = m.attr("Vestrel");
    orvex::attach_class_doc(writer, docs::Vestrel);
    // Takes the whole table, handlers included, so a new method needs just an entry there and no
    // further call here.
    orvex::attach_docs(writer, docs::vestrel_members);
    orvex::attach_docs(m, docs::functions);
    // `_escape_repl` has a text in the functions table but is left out of this list, in line with
    // its leading underscore. A new public name has to be added here as well as to its table.
    orvex::set_all(m, {"Vestrel", "ESCAPE_SEQUENCE", "escape", "escape_data"});
}

}  // namespace vestrel
