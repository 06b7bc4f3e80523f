// files.cpp -- whole-file access on POSIX: open/read/write/fsync/rename,
// and the rewrite of a file: the choice between replacing it and writing it
// in place, made and carried out relative to the descriptor of its folder,
// so that a name swapped for a link while it runs is never written through.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/faults.h"
#include "../common/rewrite.h"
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

// True when a new file in the folder `folder` can be made to be what the
// existing file `st` is, and renamed over it.  The owner rule also covers
// sticky folders: there a rename over a file is allowed to its owner (and
// to root), exactly the writers that may own the new file.
bool CanCarry(int folder, const struct stat &st) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    const uid_t me = ::geteuid();
    if (me != 0 && (st.st_uid != me || !InGroup(st.st_gid))) return false;
    return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The largest count handed to one read or write call.
constexpr std::int64_t kChunk = std::int64_t{1} << 30;

// open(2), started again when a signal interrupts it.
int OpenRetrying(const char *name, int flags, mode_t mode = 0, int folder = AT_FDCWD) {
    int fd;
    do {
        fd = ::openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Creates `name` in `folder` only when nothing of that name exists, with
// the owner, group and rights of `model` when there is one.  Without a
// model the file gets what a plain create gives (0666 less the umask); with
// one it starts private, takes the model's owner and group (before its
// bits, since a change of owner clears set-id bits) and then its bits.
int CreateNewAt(int folder, const char *name, const struct stat *model) {
    const int fd = OpenRetrying(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                model != nullptr ? 0600 : 0666, folder);
    if (fd < 0) return Failed(-1);
    if (model == nullptr) return fd;
    struct stat made;
    bool ok = ::fstat(fd, &made) == 0;
    if (ok && (made.st_uid != model->st_uid || made.st_gid != model->st_gid))
        ok = ::fchown(fd, model->st_uid, model->st_gid) == 0;
    ok = ok && ::fchmod(fd, model->st_mode & 07777) == 0;
    if (ok) return fd;
    faults::SetFileError(errno);
    ::close(fd);
    ::unlinkat(folder, name, 0);
    return -1;
}

// Removes a file this rewrite made and no longer wants, keeping the reason
// of the failure that led here.
void Discard(int folder, const char *name) {
    const int saved = errno;
    ::unlinkat(folder, name, 0);
    errno = saved;
}

using rewrite::Changed;
using rewrite::Outcome;

// Replaces `base` in `folder`: a new file beside it with the identity of
// `model` (the file there, or null when there is none), written in full,
// flushed and renamed over it.  The new file is locked while it is written,
// which tells it from a file left by a rewrite that was killed.  kRefused
// when the system turned this way down (no rights to carry, a name it
// cannot make, a target it will not rename over), so that writing in place
// may be tried.
Outcome Replace(int folder, const char *base, const char *bytes, std::int64_t n,
                const struct stat *model) {
    char temporary[rewrite::kTemporaryNameSize];
    rewrite::TemporaryName(temporary);
    if (Injected()) return Outcome::kFailed;
    const int fd = CreateNewAt(folder, temporary, model);
    if (fd < 0) return FileRefused() ? Outcome::kRefused : Outcome::kFailed;
    ::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = FileWrite(fd, bytes, n) == n && FileFlush(fd);
    // The name must still hold the file planned on, whose identity the new
    // file carries: a file swapped in meanwhile is not replaced.
    struct stat now;
    if (ok && model != nullptr &&
        (::fstatat(folder, base, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, *model))) {
        Changed();
        ok = false;
    }
    Outcome outcome = ok ? Outcome::kDone : Outcome::kFailed;
    if (ok && Injected()) {
        outcome = Outcome::kFailed;
    } else if (ok && ::renameat(folder, temporary, folder, base) != 0) {
        faults::SetFileError(errno);
        outcome = FileRefused() ? Outcome::kRefused : Outcome::kFailed;
    }
    // Closed after the rename, so the lock covers the file until it has its
    // name; everything in it is on the device already.
    ::close(fd);
    if (outcome != Outcome::kDone) Discard(folder, temporary);
    return outcome;
}

// Writes the bytes into the open file `fd` and closes it: done, or partial
// when either step failed (the file may then hold part of the bytes).
Rewrite WriteClosing(File fd, const char *bytes, std::int64_t n) {
    const bool written = FileWrite(fd, bytes, n) == n;
    const bool closed = FileClose(fd);
    return written && closed ? Rewrite::kDone : Rewrite::kPartial;
}

// Writes through the file `base` of `folder` as it is: truncated, written,
// closed.  With `expect`, only when it is that file; without, a missing
// file is made.
Rewrite InPlace(int folder, const char *base, const char *bytes, std::int64_t n,
                const struct stat *expect) {
    if (Injected()) return Rewrite::kKept;
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (expect == nullptr ? O_CREAT : 0);
    const int fd = OpenRetrying(base, flags, 0666, folder);
    if (fd < 0) return Failed(Rewrite::kKept);
    struct stat st;
    if (::fstat(fd, &st) != 0 || (expect != nullptr && !SameFile(st, *expect))) {
        if (expect != nullptr) Changed();
        ::close(fd);
        return Rewrite::kKept;
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        faults::SetFileError(errno);
        ::close(fd);
        return Rewrite::kKept;
    }
    return WriteClosing(fd, bytes, n);
}

// The rewrite once the file's folder is open: `base` is the file's name in
// it, `held` the identity the file must have (or null).
Rewrite RewriteAt(int folder, const char *base, const char *bytes, std::int64_t n,
                  const struct stat *held) {
    // What the name holds, seen through a handle of its own (an O_PATH
    // handle needs no right on the file) and without following a link.
    struct stat st;
    const int at = OpenRetrying(base, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, folder);
    const bool exists = at >= 0;
    if (!exists && errno != ENOENT) return Failed(Rewrite::kKept);
    if (exists) {
        const bool measured = ::fstat(at, &st) == 0;
        ::close(at);
        if (!measured) return Failed(Rewrite::kKept);
        // A link where the resolved name was: swapped in since.
        if (S_ISLNK(st.st_mode)) return Changed();
    }
    if (held != nullptr && (!exists || !SameFile(st, *held))) return Changed();
    const struct stat *model = exists ? &st : nullptr;
    if (!exists || CanCarry(folder, st)) {
        const Outcome outcome = Replace(folder, base, bytes, n, model);
        if (outcome == Outcome::kDone) return Rewrite::kDone;
        if (outcome == Outcome::kFailed) return Rewrite::kKept;
    }
    return InPlace(folder, base, bytes, n, model);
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

File FileCreateNew(const char *name, File model) {
    if (Injected()) return kNoFile;
    if (name == nullptr) {
        errno = EFAULT;
        return Failed(kNoFile);
    }
    struct stat st;
    if (model != kNoFile && ::fstat(Fd(model), &st) != 0) return Failed(kNoFile);
    const int fd = CreateNewAt(AT_FDCWD, name, model != kNoFile ? &st : nullptr);
    return fd < 0 ? kNoFile : fd;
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

Rewrite FileRewrite(const char *name, const void *data, std::int64_t n, File held) {
    if (name == nullptr || n < 0) {
        errno = EFAULT;
        return Failed(Rewrite::kKept);
    }
    const auto *bytes = static_cast<const char *>(data);
    struct stat heldSt;
    if (held != kNoFile && ::fstat(Fd(held), &heldSt) != 0) return Failed(Rewrite::kKept);
    const struct stat *identity = held != kNoFile ? &heldSt : nullptr;

    // A symbolic link is followed here, once, to the file it names.  A
    // dangling one (or a loop) is written through by its name, which makes
    // the file it names -- unless a held file is to be written, which that
    // name no longer names.
    struct stat st;
    char *path;
    if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = ::realpath(name, nullptr);
        if (real == nullptr) {
            if (identity != nullptr) return Changed();
            const File fd = FileCreate(name);
            return fd == kNoFile ? Rewrite::kKept : WriteClosing(fd, bytes, n);
        }
        path = faults::HeapCopy(real);
        std::free(real);
    } else {
        path = faults::HeapCopy(name);
    }
    if (path == nullptr) {
        faults::SetFileError(ENOMEM);
        return Rewrite::kKept;
    }
    // From here on everything is done relative to the folder, held open.
    const char *slash = std::strrchr(path, '/');
    const std::size_t length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const char *base = path + length;
    Rewrite result = Rewrite::kKept;
    if (*base == '\0') {
        faults::SetFileError(EISDIR);
    } else {
        const char kept = path[length];
        path[length] = '\0';
        const int folder = OpenRetrying(length == 0 ? "." : path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        path[length] = kept;
        if (folder < 0) {
            faults::SetFileError(errno);
        } else {
            result = RewriteAt(folder, base, bytes, n, identity);
            ::close(folder);
        }
    }
    HeapPut(path);
    return result;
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
    const char *text = code == kFileChanged ? rewrite::kFileChangedText : std::strerror(code);
    std::snprintf(buffer, size, "%s", text != nullptr ? text : "unknown error");
}

}  // namespace jex::platform
