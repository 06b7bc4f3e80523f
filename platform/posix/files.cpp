// files.cpp -- whole-file access on POSIX: open/read/write/fsync/rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/faults.h"
#include "jex/platform.h"

namespace jex::platform {
namespace {

int Fd(File f) { return static_cast<int>(f); }

// The largest count handed to one read or write call.
constexpr std::int64_t kChunk = std::int64_t{1} << 30;

}  // namespace

File FileOpenRead(const char *name) {
  if (faults::FileFaultFires()) return kNoFile;
  if (name == nullptr) return kNoFile;
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

std::int64_t FileSize(File f) {
  if (faults::FileFaultFires()) return -1;
  const off_t end = ::lseek(Fd(f), 0, SEEK_END);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

bool FileRewind(File f) {
  if (faults::FileFaultFires()) return false;
  return ::lseek(Fd(f), 0, SEEK_SET) == 0;
}

std::int64_t FileRead(File f, void *buffer, std::int64_t n) {
  if (faults::FileFaultFires()) return -1;
  if (n < 0) return -1;
  auto *at = static_cast<char *>(buffer);
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t want = n - done < kChunk ? n - done : kChunk;
    const ssize_t got = ::read(Fd(f), at + done, static_cast<std::size_t>(want));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

File FileCreate(const char *name) {
  if (faults::FileFaultFires()) return kNoFile;
  if (name == nullptr) return kNoFile;
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

File FileCreateNew(const char *name, const char *model) {
  if (faults::FileFaultFires()) return kNoFile;
  if (name == nullptr) return kNoFile;
  // Without a model the file gets what a plain create gives (0666 less the
  // umask); with one it starts private and then takes the model's bits.
  struct stat st;
  const bool copy = model != nullptr && ::stat(model, &st) == 0;
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, copy ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  if (copy && ::fchmod(fd, st.st_mode & 0777) != 0) {
    ::close(fd);
    ::unlink(name);
    return kNoFile;
  }
  return fd;
}

std::int64_t FileWrite(File f, const void *data, std::int64_t n) {
  if (faults::FileFaultFires()) return -1;
  if (n < 0) return -1;
  const auto *at = static_cast<const char *>(data);
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t want = n - done < kChunk ? n - done : kChunk;
    const ssize_t put = ::write(Fd(f), at + done, static_cast<std::size_t>(want));
    if (put < 0) {
      if (errno == EINTR) continue;
      // A full device after some bytes reports the short count.
      return done > 0 ? done : -1;
    }
    if (put == 0) break;
    done += put;
  }
  return done;
}

bool FileFlush(File f) {
  if (faults::FileFaultFires()) return false;
  if (::fsync(Fd(f)) == 0) return true;
  // Devices and pipes cannot be synced; there is nothing buffered to lose.
  return errno == EINVAL || errno == EROFS;
}

bool FileClose(File f) {
  if (faults::FileFaultFires()) {
    // The handle is released all the same so that a failed close leaks
    // nothing; only the outcome is reported as a failure.
    ::close(Fd(f));
    return false;
  }
  return ::close(Fd(f)) == 0;
}

bool FileReplaceable(const char *name) {
  if (name == nullptr) return false;
  struct stat st;
  if (::stat(name, &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

char *FileResolve(const char *name) {
  if (name == nullptr) return nullptr;
  struct stat st;
  char *real = nullptr;
  if (::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) real = ::realpath(name, nullptr);
  const char *use = real != nullptr ? real : name;
  const std::size_t length = std::strlen(use) + 1;
  char *copy = static_cast<char *>(HeapGet(length));
  if (copy != nullptr) std::memcpy(copy, use, length);
  std::free(real);
  return copy;
}

bool FileReplace(const char *source, const char *target) {
  if (faults::FileFaultFires()) return false;
  if (source == nullptr || target == nullptr) return false;
  return ::rename(source, target) == 0;
}

bool FileRemove(const char *name) {
  if (faults::FileFaultFires()) return false;
  if (name == nullptr) return false;
  return ::unlink(name) == 0;
}

}  // namespace jex::platform
