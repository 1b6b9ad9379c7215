#include "result_files.h"

#include "access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace vestrel {

namespace {

[[noreturn]] void raise_os_error(int error, nb::handle path) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw nb::python_error();
}

// The path as the file system takes it; ValueError for an embedded NUL.
std::string encoded(nb::handle path) {
    PyObject *bytes = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &bytes))
        throw nb::python_error();
    nb::object owned = nb::steal(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

// Sixteen hex digits no one can guess, so that no one can place a file under
// the name first (creating it exclusively would then only fail).
std::string random_tag() {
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

// Writes all of `data`; 0, or the error of the write that failed.
int write_all(int fd, const char *data, std::size_t size) {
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

// Writes, syncs and closes `fd`; 0, or the first error.
int fill_and_close(int fd, const char *data, std::size_t size) {
    int error = write_all(fd, data, size);
    // A file system that cannot sync a file says so with EINVAL: its data
    // went as far as it can go.
    if (!error && fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    return error;
}

// The folder of a final path: all before its last separator.
std::string folder_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in `folder` last.  Best effort: the file is complete and in
// place, and some file systems cannot sync a folder.
void sync_folder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

}  // namespace

nb::object result_path(nb::handle folder, const char *suffix) {
    nb::object path = checked(PyOS_FSPath(folder.ptr()));
    if (PyBytes_Check(path.ptr())) {
        nb::object tail = checked(PyBytes_FromString(suffix));
        return checked(PyNumber_Add(path.ptr(), tail.ptr()));
    }
    return checked(PyUnicode_Concat(path.ptr(), nb::str(suffix).ptr()));
}

PendingFile::PendingFile(nb::handle path, nb::handle data)
    : path_(nb::borrow(path)), final_(encoded(path)) {
    nb::object bytes;
    if (PyUnicode_Check(data.ptr()))
        bytes = checked(PyUnicode_AsUTF8String(data.ptr()));
    else if (PyBytes_Check(data.ptr()))
        bytes = nb::borrow(data);
    else
        throw nb::type_error("a result file holds str or bytes");

    // ".ResultsDetails.xml.<tag>" beside "ResultsDetails.xml": hidden, and
    // never matching the final name's pattern.
    std::size_t name_start = final_.rfind('/') + 1;  // npos + 1 is 0
    std::string stem = final_.substr(0, name_start) + "." + final_.substr(name_start) + ".";
    const char *data_start = PyBytes_AS_STRING(bytes.ptr());
    std::size_t size = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()));
    int error = 0;
    {
        nb::gil_scoped_release unlocked;
        int fd = -1;
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary_ = stem + random_tag();
            // 0644 less the umask, as an ordinary new file would get.
            fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
            if (fd >= 0 || errno != EEXIST)
                break;
        }
        if (fd < 0) {
            error = errno;
            temporary_.clear();
        } else if ((error = fill_and_close(fd, data_start, size)) != 0) {
            unlink(temporary_.c_str());
            temporary_.clear();
        }
    }
    if (error)
        raise_os_error(error, path_);
}

PendingFile::PendingFile(PendingFile &&other) noexcept
    : path_(std::move(other.path_)), final_(std::move(other.final_)),
      temporary_(std::exchange(other.temporary_, std::string())) {}

PendingFile::~PendingFile() {
    if (!temporary_.empty())
        unlink(temporary_.c_str());
}

void PendingFile::commit() {
    int error = 0;
    {
        nb::gil_scoped_release unlocked;
        // Replaces whatever has the final name, a link included, and never
        // follows it.
        if (rename(temporary_.c_str(), final_.c_str()) != 0) {
            error = errno;
            unlink(temporary_.c_str());
        } else {
            sync_folder(folder_of(final_));
        }
        temporary_.clear();
    }
    if (error)
        raise_os_error(error, path_);
}

}  // namespace vestrel
