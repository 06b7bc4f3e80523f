// posix.cpp -- the tool's system seam on POSIX systems: the byte arguments
// as they come, the system's reasons from strerror, and flock for the lock.
// Writing goes through the platform's rewrite, handed the locked file, so
// that only the file that was locked and checked is ever written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "jex/platform.h"
#include "system.h"

namespace jexcli {
namespace {

std::string LowerFirst(std::string r) {
    if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
}

bool Problem(FileProblem &problem, int err) {
    problem.missing = err == ENOENT;
    problem.reason = LowerFirst(std::strerror(err));
    return false;
}

// Reads what `fd` holds from its start to its end, at most `limit` bytes
// (the bytes read are what the command works on, never a size measured
// separately).
bool ReadAll(int fd, std::size_t limit, std::string &bytes, FileProblem &problem) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Problem(problem, errno);
    if (S_ISDIR(st.st_mode)) return Problem(problem, EISDIR);
    bytes.clear();
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) {
        problem.tooLarge = true;
        return false;
    }
    try {
        if (S_ISREG(st.st_mode) && st.st_size > 0)
            bytes.reserve(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc &) {
        problem.noMemory = true;
        return false;
    }
    if (lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE) return Problem(problem, errno);
    auto readSome = [&](char *buffer, std::size_t want) -> std::ptrdiff_t {
        for (;;) {
            const ssize_t got = read(fd, buffer, want);
            if (got >= 0) return got;
            if (errno != EINTR) {
                Problem(problem, errno);
                return -1;
            }
        }
    };
    return ReadBounded(limit, bytes, problem, readSome);
}

// True when `name` (following a link when `follow`) names the file `fd`.
bool SameFile(int fd, const std::string &name, bool follow) {
    struct stat held {
    }, named{};
    const int got = follow ? stat(name.c_str(), &named) : lstat(name.c_str(), &named);
    return fstat(fd, &held) == 0 && got == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

bool ReadWhole(const std::string &name, std::size_t limit, std::string &bytes,
               FileProblem &problem) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Problem(problem, errno);
    const bool ok = ReadAll(fd, limit, bytes, problem);
    close(fd);
    return ok;
}

FileLock::~FileLock() {
    Discard();
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FileLock::Lock(const std::string &name, bool create, std::size_t limit, std::string &bytes,
                    FileProblem &problem) {
    name_ = name;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        created_ = false;
        // A link is followed only when it was there at this look; where
        // there was none, none is followed, so a name swapped for a link
        // in between is looked at again.
        struct stat st {};
        const bool link = lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
        if (fd < 0 && errno == ELOOP && !link) continue;
        if (fd < 0 && errno == ENOENT && link && create) {
            problem.step = "cannot be made";
            problem.reason =
                "it is a symbolic link to a missing file, and no file is made "
                "through a link";
            return false;
        }
        if (fd < 0 && errno == ENOENT && create) {
            fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;  // made by another program meanwhile
            if (fd < 0) problem.step = "cannot be made";
            created_ = fd >= 0;
        }
        if (fd < 0) return Problem(problem, errno);
        int locked;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int err = errno;
            close(fd);
            problem.step = "cannot be locked";
            return Problem(problem, err);
        }
        // The holder before us may have replaced the file (or removed the
        // one it made): then the lock is on a file the name no longer names.
        if (!SameFile(fd, name, link)) {
            close(fd);
            continue;
        }
        handle_ = fd;
        return ReadAll(fd, limit, bytes, problem);
    }
    problem.reason = kKeptChanging;
    return false;
}

void FileLock::Discard() {
    if (!created_ || handle_ < 0) return;
    struct stat st {};
    if (SameFile(static_cast<int>(handle_), name_, false) &&
        fstat(static_cast<int>(handle_), &st) == 0 && st.st_size == 0)
        unlink(name_.c_str());
    created_ = false;
}

bool FileLock::Write(jex::StoreRef &store, FileProblem &problem) {
    const std::string_view text = store.text().bytes();
    if (!Rewritten(jex::platform::FileRewrite(name_.c_str(), text.data(),
                                              static_cast<std::int64_t>(text.size()), handle_),
                   problem))
        return false;
    created_ = false;
    return true;
}

std::string PlatformReason() {
    char text[256];
    jex::platform::FileErrorText(jex::platform::LastFileError(), text, sizeof text);
    return LowerFirst(text);
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void BinaryStdio() {}

}  // namespace jexcli

int main(int argc, char **argv) { return jexcli::Main(argc, argv); }
