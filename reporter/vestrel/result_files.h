// Writing the result files so that a failure never costs the files already
// there: each file is written in full to a new file of its own in the same
// folder, synced, and only then renamed over its final name.
//
// The new file is created exclusively and without following links, so that a
// link placed in the folder (under the final name or any other) is never
// written through; the rename replaces a link at the final name itself.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace vestrel {

namespace nb = nanobind;

// The final path of a result file: the folder's path (text, bytes or any
// path-like object) followed by `suffix` ("/ResultsDetails.xml"), by plain
// concatenation, as str or bytes like the folder's own path.
nb::object result_path(nb::handle folder, const char *suffix);

// One result file, written and synced under a temporary name beside its
// final one; put in place by commit(), or removed when dropped uncommitted.
class PendingFile {
public:
    // Writes `data` (a str, written as UTF-8, or bytes) to a new file beside
    // `path`.  Raises OSError naming `path` when that fails; no file is left
    // behind then.
    PendingFile(nb::handle path, nb::handle data);
    PendingFile(PendingFile &&other) noexcept;
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    PendingFile &operator=(PendingFile &&) = delete;
    ~PendingFile();

    // Renames the written file over `path`, then syncs the folder so that the
    // rename lasts.  Raises OSError naming `path` when the rename fails, and
    // removes the written file.
    void commit();

private:
    nb::object path_;        // the final path, as errors name it
    std::string final_;      // the final path, encoded for the file system
    std::string temporary_;  // the written file; empty once committed or removed
};

}  // namespace vestrel
