// The journal's file: records collected in memory, handed to the operating
// system in one write when the journal says so, and synced in the background
// at most every 100 ms while written data is not yet on the disk.
//
// A failed write is retried from the same offset at the next flush: the file
// never holds a torn record followed by more records, so what was written
// before a failure (a full disk, say) stays readable.
#pragma once

#include <nanobind/nanobind.h>

#include "common/out_buffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <memory>
#include <thread>

namespace runfold {

namespace nb = nanobind;

class JournalFile {
public:
    // Creates the file (never an existing one, never through a link) and
    // writes the header line.  Raises OSError naming `path`.
    JournalFile(nb::handle path, std::string_view header);
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;
    ~JournalFile();

    orvex::OutBuffer &pending() { return pending_; }
    // Hands every pending byte to write(2); raises OSError naming the file.
    void flush();
    // Flushes, syncs and closes; raises OSError naming the file.
    void close();
    bool is_open() const { return fd_ >= 0; }
    nb::handle path() const { return path_; }

    // For the tests only: the next flush writes half of its bytes and then
    // kills this process, as a crash between the two halves of a write would.
    void tear_next_write() { tear_next_write_ = true; }

private:
    [[noreturn]] void raise_os_error(int error);
    bool in_owner() const;
    void sync_loop();
    void stop_syncing();

    nb::object path_;  // as given, for the messages
    int fd_ = -1;
    unsigned owner_;   // the fork generation: a forked child writes nothing into its parent's file
    off_t written_ = 0;
    orvex::OutBuffer pending_;
    bool tear_next_write_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool unsynced_ = false, closing_ = false;
    std::atomic<int> sync_error_{0};
    std::unique_ptr<std::thread> syncer_;
};

}  // namespace runfold
