// posix.cpp -- the tool's system seam on POSIX systems: the byte arguments
// as they come, the system's reasons from strerror, and flock for the lock.
// Writing goes through the store's own dump, which replaces the file in one
// step and keeps what the file is (links, owner, mode) as the store decides.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "system.h"

namespace jexcli {
namespace {

// The system's reason for `err`, in the lower case of the tool's messages.
std::string Reason(int err) {
    std::string r = std::strerror(err);
    if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
}

bool Problem(FileProblem &problem, int err) {
    problem.missing = err == ENOENT;
    problem.reason = Reason(err);
    return false;
}

// Reads what `fd` holds from its start to its end, however long that is
// (the bytes read are what the command works on, never a size measured
// separately).
bool ReadAll(int fd, std::string &bytes, FileProblem &problem) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Problem(problem, errno);
    if (S_ISDIR(st.st_mode)) return Problem(problem, EISDIR);
    bytes.clear();
    if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    if (lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE) return Problem(problem, errno);
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Problem(problem, errno);
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool SameFile(int fd, const std::string &name) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && stat(name.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

bool ReadWhole(const std::string &name, std::string &bytes, FileProblem &problem) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Problem(problem, errno);
    const bool ok = ReadAll(fd, bytes, problem);
    close(fd);
    return ok;
}

FileLock::~FileLock() {
    Discard();
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FileLock::Lock(const std::string &name, bool create, std::string &bytes,
                    FileProblem &problem) {
    name_ = name;
    for (;;) {
        created_ = false;
        int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;  // made by another command meanwhile
            created_ = fd >= 0;
        }
        if (fd < 0) return Problem(problem, errno);
        int locked;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int err = errno;
            close(fd);
            return Problem(problem, err);
        }
        // The holder before us may have replaced the file (or removed the
        // one it made): then the lock is on a file the name no longer names.
        if (!SameFile(fd, name)) {
            close(fd);
            continue;
        }
        handle_ = fd;
        return ReadAll(fd, bytes, problem);
    }
}

void FileLock::Discard() {
    if (!created_ || handle_ < 0) return;
    struct stat st {};
    if (SameFile(static_cast<int>(handle_), name_) && fstat(static_cast<int>(handle_), &st) == 0 &&
        st.st_size == 0)
        unlink(name_.c_str());
    created_ = false;
}

bool WriteWhole(const std::string &name, jex::StoreRef &store, FileProblem &problem) {
    // The store's file calls are POSIX calls that leave errno set when
    // they fail; it is read before anything else can change it.
    errno = 0;
    const std::error_code ec = store.dump(name);
    const int err = errno;
    if (!ec) return true;
    problem.missing = false;
    problem.reason = err != 0 ? Reason(err) : ec.message();
    return false;
}

void BinaryStdio() {}

}  // namespace jexcli

int main(int argc, char **argv) { return jexcli::Main(argc, argv); }
