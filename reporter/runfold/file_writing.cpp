// write_file_atomically(): the package's one file writer (common/atomic_file.h)
// for the files its Python code writes, the command line's among them.
#include "runfold/bindings.h"

#include "common/atomic_file.h"
#include "common/documented.h"

namespace runfold {

namespace {

// The key repeats the name that bind_file_writing() gives the function, so a rename has to change
// both. The text opens with the signature line, then "--" and a blank line, the form in which
// CPython keeps a signature apart from the docstring proper.
constexpr orvex::MemberDoc file_writing_docs[] = {
    {"write_file_atomically",
    "write_file_atomically(path, data)\n--\n\n"
    "Writes `data` to the file `path`, whole or not at all.\n\n"
    "`data` is a str (written as UTF-8) or bytes; `path` text, bytes or a path-like\n"
    "object.  The data goes to a new file beside `path` (\".<name>.<16 hex digits>.tmp\",\n"
    "created exclusively, never through a link), is synced and then renamed over\n"
    "`path`: a failure (a full disk, say) leaves the file that was there as it was and\n"
    "no new file beside it, and a link at `path` is replaced, never written through.\n"
    "Temporaries of `path` that a killed writer left behind are removed first.\n\n"
    "Raises OSError naming `path` when the file cannot be written."},
};

}  // namespace

void bind_file_writing(nb::module_ &m) {
    // These argument names are the keywords Python callers may use, and the signature in
    // file_writing_docs spells them out again.
    m.def("write_file_atomically", &orvex::write_file_atomically, nb::arg("path"), nb::arg("data"));
    // Runs after the def, which puts the function into `m` under the name the table uses.
    orvex::attach_docs(m, file_writing_docs);
}

}  // namespace runfold
