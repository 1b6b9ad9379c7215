#include "runfold/documents/journal/journal_file.h"

#include "common/py_api.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace runfold {

namespace {

constexpr auto sync_interval = std::chrono::milliseconds(100);

// Writes all of `size` bytes at `offset`; 0 or the error number.
int write_all(int fd, const char *data, std::size_t size, off_t offset) {
    while (size > 0) {
        ssize_t done = pwrite(fd, data, size, offset);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return ENOSPC;
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return 0;
}

// Bumped in every forked child: a process asks whether it is a file's owner
// without a system call per write.
std::atomic<unsigned> fork_generation{0};

unsigned current_generation() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void) registered;
    return fork_generation.load(std::memory_order_relaxed);
}

}  // namespace

bool JournalFile::in_owner() const { return current_generation() == owner_; }

JournalFile::JournalFile(nb::handle path, std::string_view header) : owner_(current_generation()) {
    PyObject *encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded))
        throw nb::python_error();
    nb::object bytes = nb::steal(encoded);
    path_ = nb::steal(PyOS_FSPath(path.ptr()));
    if (!path_.is_valid())
        throw nb::python_error();
    int fd;
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(PyBytes_AS_STRING(bytes.ptr()), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
    Py_END_ALLOW_THREADS
    if (fd < 0)
        raise_os_error(errno);
    fd_ = fd;
    pending_.write(header);
    try {
        flush();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    syncer_ = std::make_unique<std::thread>([this] { sync_loop(); });
}

JournalFile::~JournalFile() {
    stop_syncing();
    if (fd_ >= 0)
        ::close(fd_);
}

void JournalFile::raise_os_error(int error) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_.ptr());
    throw nb::python_error();
}

void JournalFile::flush() {
    if (fd_ < 0 || !in_owner())
        return;
    if (int error = sync_error_.exchange(0))
        raise_os_error(error);
    if (pending_.size() == 0)
        return;
    std::size_t size = pending_.size();
    if (tear_next_write_) {
        write_all(fd_, pending_.data(), size / 2, written_);
        kill(getpid(), SIGKILL);
    }
    if (int error = write_all(fd_, pending_.data(), size, written_)) {
        // A torn tail is cut off, and the next flush writes the same bytes at
        // the same place: only whole records ever follow one another.
        if (ftruncate(fd_, written_) != 0) { /* overwritten by the retry */ }
        raise_os_error(error);
    }
    written_ += static_cast<off_t>(size);
    pending_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unsynced_) {
        unsynced_ = true;
        wake_.notify_one();
    }
}

// Syncs at most every 100 ms, and only while there is something to sync.
void JournalFile::sync_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto last_sync = std::chrono::steady_clock::now() - sync_interval;
    while (true) {
        wake_.wait(lock, [this] { return unsynced_ || closing_; });
        if (closing_)
            return;
        auto due = last_sync + sync_interval;
        if (wake_.wait_until(lock, due, [this] { return closing_; }))
            return;
        unsynced_ = false;
        lock.unlock();
        int failed = fdatasync(fd_) != 0 ? errno : 0;
        last_sync = std::chrono::steady_clock::now();
        lock.lock();
        if (failed)
            sync_error_.store(failed);
    }
}

void JournalFile::stop_syncing() {
    if (!syncer_)
        return;
    if (!in_owner()) {
        // A forked child has no copy of the thread to join.
        (void) syncer_.release();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        wake_.notify_one();
    }
    syncer_->join();
    syncer_.reset();
}

void JournalFile::close() {
    if (fd_ < 0)
        return;
    int error = 0;
    std::optional<nb::python_error> failure;  // raised again once the file is closed
    try {
        flush();
    } catch (nb::python_error &raised) {
        failure.emplace(raised);
    }
    {
        nb::gil_scoped_release unlocked;
        stop_syncing();
    }
    if (!failure && in_owner() && fdatasync(fd_) != 0)
        error = errno;
    if (::close(fd_) != 0 && !error)
        error = errno;
    fd_ = -1;
    if (failure)
        throw *failure;
    if (error)
        raise_os_error(error);
}

}  // namespace runfold
