// files.cpp -- whole-file access on POSIX: open/read/write/fsync/rename,
// and the choice between replacing a file and writing it in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/faults.h"
#include "jex/platform.h"

namespace jex::platform {
namespace {

int Fd(File f) { return static_cast<int>(f); }

// Keeps the system's code as the reason of the call that failed.
template <typename T>
T Failed(T result) {
    faults::SetFileError(errno);
    return result;
}

// Counts one file call; an injected fault reads as an input/output error.
bool Injected() { return faults::FileFaultFiresWith(EIO); }

bool InGroup(gid_t group) {
    if (group == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
}

// True when a new file in the folder of `path` can be made to be what the
// existing file `st` is, and renamed over it.  The owner rule also covers
// sticky folders: there a rename over a file is allowed to its owner (and
// to root), exactly the writers that may own the new file.
bool CanCarry(const char *path, const struct stat &st) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    const uid_t me = ::geteuid();
    if (me != 0 && (st.st_uid != me || !InGroup(st.st_gid))) return false;
    const std::string folder(path, FileFolderLength(path));
    return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) ==
           0;
}

// The largest count handed to one read or write call.
constexpr std::int64_t kChunk = std::int64_t{1} << 30;

// open(2), started again when a signal interrupts it.
int OpenRetrying(const char *name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

File FileOpenRead(const char *name) {
    if (Injected()) return kNoFile;
    if (name == nullptr) {
        errno = EFAULT;
        return Failed(kNoFile);
    }
    const int fd = OpenRetrying(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failed(kNoFile);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) errno = EISDIR;
        faults::SetFileError(errno);
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

std::int64_t FileSize(File f) {
    if (Injected()) return -1;
    const off_t end = ::lseek(Fd(f), 0, SEEK_END);
    return end < 0 ? Failed(std::int64_t{-1}) : static_cast<std::int64_t>(end);
}

bool FileRewind(File f) {
    if (Injected()) return false;
    return ::lseek(Fd(f), 0, SEEK_SET) == 0 || Failed(false);
}

std::int64_t FileRead(File f, void *buffer, std::int64_t n) {
    if (Injected()) return -1;
    if (n < 0) return -1;
    auto *at = static_cast<char *>(buffer);
    std::int64_t done = 0;
    while (done < n) {
        const std::int64_t want = n - done < kChunk ? n - done : kChunk;
        const ssize_t got = ::read(Fd(f), at + done, static_cast<std::size_t>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return Failed(std::int64_t{-1});
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

File FileCreate(const char *name) {
    if (Injected()) return kNoFile;
    if (name == nullptr) {
        errno = EFAULT;
        return Failed(kNoFile);
    }
    // An existing file is opened without O_CREAT, which some systems refuse
    // for another user's file in a shared sticky folder even when its rights
    // allow writing.  Only a missing one (or the missing file a dangling link
    // names) is created.
    int fd = OpenRetrying(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return Failed(kNoFile);
    fd = OpenRetrying(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? Failed(kNoFile) : fd;
}

File FileCreateNew(const char *name, const char *model) {
    if (Injected()) return kNoFile;
    if (name == nullptr) {
        errno = EFAULT;
        return Failed(kNoFile);
    }
    // Without a model the file gets what a plain create gives (0666 less the
    // umask); with one it starts private, takes the model's owner and group
    // (before its bits, since a change of owner clears set-id bits) and then
    // its bits.
    struct stat st;
    const bool copy = model != nullptr && ::stat(model, &st) == 0;
    const int fd = OpenRetrying(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                copy ? 0600 : 0666);
    if (fd < 0) return Failed(kNoFile);
    if (copy) {
        struct stat made;
        bool ok = ::fstat(fd, &made) == 0;
        if (ok && (made.st_uid != st.st_uid || made.st_gid != st.st_gid)) {
            ok = ::fchown(fd, st.st_uid, st.st_gid) == 0;
        }
        ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
        if (!ok) {
            faults::SetFileError(errno);
            ::close(fd);
            FileDiscard(name);
            return kNoFile;
        }
    }
    return fd;
}

std::int64_t FileWrite(File f, const void *data, std::int64_t n) {
    if (Injected()) return -1;
    if (n < 0) return -1;
    const auto *at = static_cast<const char *>(data);
    std::int64_t done = 0;
    while (done < n) {
        const std::int64_t want = n - done < kChunk ? n - done : kChunk;
        const ssize_t put = ::write(Fd(f), at + done, static_cast<std::size_t>(want));
        if (put < 0) {
            if (errno == EINTR) continue;
            // A full device after some bytes reports the short count.
            faults::SetFileError(errno);
            return done > 0 ? done : -1;
        }
        if (put == 0) {
            faults::SetFileError(ENOSPC);
            break;
        }
        done += put;
    }
    return done;
}

bool FileFlush(File f) {
    if (Injected()) return false;
    if (::fsync(Fd(f)) == 0) return true;
    // Devices and pipes cannot be synced; there is nothing buffered to lose.
    return errno == EINVAL || errno == EROFS || Failed(false);
}

bool FileClose(File f) {
    if (Injected()) {
        // The handle is released all the same so that a failed close leaks
        // nothing; only the outcome is reported as a failure.
        ::close(Fd(f));
        return false;
    }
    return ::close(Fd(f)) == 0 || Failed(false);
}

FilePlan FilePlanRewrite(const char *name) {
    if (name == nullptr) return {FileWay::kInPlace, nullptr};
    struct stat st;
    if (::lstat(name, &st) != 0) {
        // Nothing there yet: a new file renamed into place appears whole.
        return {errno == ENOENT ? FileWay::kReplace : FileWay::kInPlace, faults::HeapCopy(name)};
    }
    if (!S_ISLNK(st.st_mode)) {
        return {CanCarry(name, st) ? FileWay::kReplace : FileWay::kInPlace, faults::HeapCopy(name)};
    }
    // A link is followed to its file, which is replaced and the link kept.  A
    // dangling link (or a loop) is written through, so that the open creates
    // the file the link names, if anything.
    char *real = ::realpath(name, nullptr);
    if (real == nullptr || ::stat(real, &st) != 0) {
        std::free(real);
        return {FileWay::kInPlace, faults::HeapCopy(name)};
    }
    const FilePlan plan{CanCarry(real, st) ? FileWay::kReplace : FileWay::kInPlace,
                        faults::HeapCopy(real)};
    std::free(real);
    return plan;
}

std::size_t FileFolderLength(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

bool FileReplace(const char *source, const char *target) {
    if (Injected()) return false;
    if (source == nullptr || target == nullptr) return false;
    return ::rename(source, target) == 0 || Failed(false);
}

void FileDiscard(const char *name) {
    if (name == nullptr) return;
    const int saved = errno;
    ::unlink(name);
    errno = saved;
}

bool FileRefused() {
    switch (LastFileError()) {
        case EACCES:
        case EPERM:
        case ENAMETOOLONG:
        case EBUSY:  // the target is a mount point (a file mounted over another)
        case EXDEV: return true;
        default: return false;
    }
}

void FileErrorText(int code, char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    const char *text = std::strerror(code);
    std::snprintf(buffer, size, "%s", text != nullptr ? text : "unknown error");
}

}  // namespace jex::platform
