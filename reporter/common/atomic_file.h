// The one way the package writes a file: whole or not at all.  The data goes
// to a new file of its own beside the final name, is synced, and only then is
// renamed over that name, so a failure (a full disk, say) never costs the file
// already there, and the error names the final file.
//
// The new file is created exclusively and without following links, so that a
// link placed in the folder (under the final name or any other) is never
// written through; the rename replaces a link at the final name itself.
//
// A new file is named ".<name>.<16 hex digits>.tmp" and stays locked while it
// is written.  One that a killed writer left behind is no longer locked: the
// next write of the same name removes it.
#pragma once

#include <nanobind/nanobind.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace orvex {

namespace nb = nanobind;

namespace atomic_file_detail {

[[noreturn]] inline void raise_os_error(int error, nb::handle path) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw nb::python_error();
}

// The path as the file system takes it; ValueError for an embedded NUL.
inline std::string encoded(nb::handle path) {
    PyObject *bytes = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &bytes))
        throw nb::python_error();
    nb::object owned = nb::steal(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

// Sixteen hex digits no one can guess, so that no one can place a file under
// the name first (creating it exclusively would then only fail).
inline std::string random_tag() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        static std::atomic<std::uint64_t> counter{0};
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
               (static_cast<std::uint64_t>(getpid()) << 40) ^ ++counter;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

constexpr std::size_t tag_digits = 16;
constexpr const char temporary_suffix[] = ".tmp";

// Whether `entry` is a temporary name of the final name `name`.
inline bool is_temporary_of(const char *entry, const std::string &name) {
    std::size_t length = std::strlen(entry), suffix = sizeof temporary_suffix - 1;
    if (length != 1 + name.size() + 1 + tag_digits + suffix || entry[0] != '.' ||
        name.compare(0, name.size(), entry + 1, name.size()) != 0 || entry[1 + name.size()] != '.' ||
        std::strcmp(entry + length - suffix, temporary_suffix) != 0)
        return false;
    for (std::size_t i = 0; i < tag_digits; ++i) {
        char c = entry[2 + name.size() + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

inline bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` if it is a regular file that no writer holds locked, and
// still the file that was locked.  Best effort: a file that cannot be opened
// or removed stays.
inline void remove_if_abandoned(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened{}, named{};
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && same_file(opened, named))
        unlink(path.c_str());
    close(fd);
}

// Removes the temporaries of `name` in `folder` that their writers left.
inline void remove_abandoned_temporaries(const std::string &folder, const std::string &name) {
    DIR *listing = opendir(folder.c_str());
    if (!listing)
        return;
    while (dirent *entry = readdir(listing))
        if (is_temporary_of(entry->d_name, name))
            remove_if_abandoned(folder + "/" + entry->d_name);
    closedir(listing);
}

// Writes all of `data`; 0, or the error of the write that failed.
inline int write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Makes a rename in `folder` last.  Best effort: the file is complete and in
// place, and some file systems cannot sync a folder.
inline void sync_folder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// The bytes of `data`: a str (as UTF-8) or any object with the buffer
// interface; TypeError naming `what` for anything else.
class DataBytes {
public:
    DataBytes(nb::handle data, const char *what) {
        if (PyUnicode_Check(data.ptr())) {
            Py_ssize_t size = 0;
            const char *text = PyUnicode_AsUTF8AndSize(data.ptr(), &size);
            if (!text)
                throw nb::python_error();
            text_ = nb::borrow(data);
            data_ = text;
            size_ = static_cast<std::size_t>(size);
        } else if (PyObject_CheckBuffer(data.ptr())) {
            if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_CONTIG_RO) != 0)
                throw nb::python_error();
            has_view_ = true;
            data_ = static_cast<const char *>(view_.buf);
            size_ = static_cast<std::size_t>(view_.len);
        } else {
            PyErr_Format(PyExc_TypeError, "%s holds str or bytes, not %s", what, Py_TYPE(data.ptr())->tp_name);
            throw nb::python_error();
        }
    }
    DataBytes(const DataBytes &) = delete;
    DataBytes &operator=(const DataBytes &) = delete;
    ~DataBytes() {
        if (has_view_)
            PyBuffer_Release(&view_);
    }
    const char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    nb::object text_;  // keeps the UTF-8 form alive
    Py_buffer view_{};
    bool has_view_ = false;
    const char *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace atomic_file_detail

// One file, written and synced under a temporary name beside its final one;
// put in place by commit(), or removed when dropped uncommitted.
class PendingFile {
public:
    // Writes `data` (a str, written as UTF-8, or bytes) to a new file beside
    // `path` (text, bytes or path-like).  Raises OSError naming `path` when
    // that fails; no file is left behind then.
    PendingFile(nb::handle path, nb::handle data) {
        namespace d = atomic_file_detail;
        nb::object fs_path = nb::steal(PyOS_FSPath(path.ptr()));
        if (!fs_path.is_valid())
            throw nb::python_error();
        path_ = fs_path;
        final_ = d::encoded(fs_path);
        d::DataBytes bytes(data, "a file");
        std::size_t name_start = final_.rfind('/') + 1;  // npos + 1 is 0
        std::string folder = name_start == 0 ? "." : name_start == 1 ? "/" : final_.substr(0, name_start - 1);
        std::string name = final_.substr(name_start);
        std::string stem = final_.substr(0, name_start) + "." + name + ".";
        int error = 0;
        {
            nb::gil_scoped_release unlocked;
            d::remove_abandoned_temporaries(folder, name);
            error = create(stem);
            if (!error && (error = d::write_all(fd_, bytes.data(), bytes.size())) == 0 && fsync(fd_) != 0 &&
                errno != EINVAL)  // a file system that cannot sync a file says so with EINVAL
                error = errno;
            if (error)
                drop();
        }
        if (error)
            d::raise_os_error(error, path_);
    }
    PendingFile(PendingFile &&other) noexcept
        : path_(std::move(other.path_)), final_(std::move(other.final_)),
          temporary_(std::exchange(other.temporary_, std::string())), fd_(std::exchange(other.fd_, -1)) {}
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    PendingFile &operator=(PendingFile &&) = delete;
    ~PendingFile() { drop(); }

    // Renames the written file over its final path, then syncs the folder so
    // that the rename lasts.  Raises OSError naming the path when the rename
    // fails, and removes the written file.
    void commit() {
        int error = 0;
        {
            nb::gil_scoped_release unlocked;
            // Replaces whatever has the final name, a link included, and never
            // follows it.
            if (rename(temporary_.c_str(), final_.c_str()) != 0) {
                error = errno;
                drop();
            } else {
                temporary_.clear();
                close(std::exchange(fd_, -1));
                std::size_t slash = final_.rfind('/');
                atomic_file_detail::sync_folder(slash == std::string::npos ? "."
                                                : slash == 0               ? "/"
                                                                           : final_.substr(0, slash));
            }
        }
        if (error)
            atomic_file_detail::raise_os_error(error, path_);
    }

private:
    // Creates and locks a new temporary file; 0, or the error.  A name that a
    // cleaner removed between its creation and its lock is given up for another.
    int create(const std::string &stem) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary_ = stem + atomic_file_detail::random_tag() + atomic_file_detail::temporary_suffix;
            // 0644 less the umask, as an ordinary new file would get.
            fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd_ < 0) {
                int error = errno;
                temporary_.clear();
                if (error == EEXIST)
                    continue;
                return error;
            }
            struct stat opened{}, named{};
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &opened) == 0 &&
                lstat(temporary_.c_str(), &named) == 0 && atomic_file_detail::same_file(opened, named))
                return 0;
            close(std::exchange(fd_, -1));
            temporary_.clear();
        }
        return EEXIST;
    }

    // Removes the temporary file, if any, and closes it.
    void drop() noexcept {
        if (!temporary_.empty())
            unlink(temporary_.c_str());
        temporary_.clear();
        if (fd_ >= 0)
            close(std::exchange(fd_, -1));
    }

    nb::object path_;        // the final path, as errors name it
    std::string final_;      // the final path, encoded for the file system
    std::string temporary_;  // the written file; empty once committed or removed
    int fd_ = -1;
};

// Writes `data` to `path` whole or not at all (see PendingFile).
inline void write_file_atomically(nb::handle path, nb::handle data) {
    PendingFile file(path, data);
    file.commit();
}

}  // namespace orvex
