// files.cpp -- whole-file access on Windows through the legacy HFILE calls
// (_lopen, _lcreat, _llseek, _lread, _lwrite, _lclose), with the handle
// calls they lack: flushing, atomic rename, and a 64-bit size.
#include <windows.h>

#include <cstring>

#include "../common/faults.h"
#include "jex/platform.h"

namespace jex::platform {
namespace {

HFILE Hf(File f) { return static_cast<HFILE>(f); }
HANDLE Handle(File f) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(f)); }

// _lread and _lwrite take a UINT count, and report failure as UINT -1, so
// larger transfers go in chunks well below that.
constexpr std::int64_t kChunk = std::int64_t{1} << 30;

bool IsDirectory(const char *name) {
  const DWORD attributes = ::GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

File FileOpenRead(const char *name) {
  if (faults::FileFaultFires()) return kNoFile;
  if (name == nullptr || IsDirectory(name)) return kNoFile;
  const HFILE hf = ::_lopen(name, OF_READ);
  if (hf == HFILE_ERROR) return kNoFile;
  return static_cast<File>(hf);
}

std::int64_t FileSize(File f) {
  if (faults::FileFaultFires()) return -1;
  // _llseek answers in a LONG, which cannot hold a size beyond 2 GiB; the
  // handle's own size is taken where it has one (disk files).
  const LONG end = ::_llseek(Hf(f), 0, 2);
  LARGE_INTEGER size;
  if (::GetFileSizeEx(Handle(f), &size)) return static_cast<std::int64_t>(size.QuadPart);
  if (end == HFILE_ERROR) return -1;
  return static_cast<std::int64_t>(end);
}

bool FileRewind(File f) {
  if (faults::FileFaultFires()) return false;
  return ::_llseek(Hf(f), 0, 0) == 0;
}

std::int64_t FileRead(File f, void *buffer, std::int64_t n) {
  if (faults::FileFaultFires()) return -1;
  if (n < 0) return -1;
  auto *at = static_cast<char *>(buffer);
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t want = n - done < kChunk ? n - done : kChunk;
    const UINT got = ::_lread(Hf(f), at + done, static_cast<UINT>(want));
    if (got == static_cast<UINT>(HFILE_ERROR)) return -1;
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

File FileCreate(const char *name) {
  if (faults::FileFaultFires()) return kNoFile;
  if (name == nullptr) return kNoFile;
  const HFILE hf = ::_lcreat(name, 0);
  if (hf == HFILE_ERROR) return kNoFile;
  return static_cast<File>(hf);
}

File FileCreateNew(const char *name, const char *model) {
  // Access rights on Windows come from the directory the file is made in,
  // as they did for the file it replaces; there are no bits to copy.
  (void)model;
  if (faults::FileFaultFires()) return kNoFile;
  if (name == nullptr) return kNoFile;
  // The handle the HFILE calls take is the one CreateFile gives.
  const HANDLE h = ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  return static_cast<File>(reinterpret_cast<intptr_t>(h));
}

std::int64_t FileWrite(File f, const void *data, std::int64_t n) {
  if (faults::FileFaultFires()) return -1;
  if (n < 0) return -1;
  // A count of 0 would make _lwrite truncate the file at the current
  // position, so nothing is passed down for an empty write.
  const auto *at = static_cast<const char *>(data);
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t want = n - done < kChunk ? n - done : kChunk;
    const UINT put = ::_lwrite(Hf(f), at + done, static_cast<UINT>(want));
    if (put == static_cast<UINT>(HFILE_ERROR)) return done > 0 ? done : -1;
    if (put == 0) break;
    done += put;
  }
  return done;
}

bool FileFlush(File f) {
  if (faults::FileFaultFires()) return false;
  if (::FlushFileBuffers(Handle(f))) return true;
  // Consoles, pipes and the null device hold nothing to flush.
  return ::GetFileType(Handle(f)) != FILE_TYPE_DISK;
}

bool FileClose(File f) {
  if (faults::FileFaultFires()) {
    // Released all the same, so a failed close leaks no handle.
    ::_lclose(Hf(f));
    return false;
  }
  return ::_lclose(Hf(f)) != HFILE_ERROR;
}

bool FileReplaceable(const char *name) {
  if (name == nullptr) return false;
  const DWORD attributes = ::GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  // Device names such as NUL report plain attributes; only a handle tells a
  // disk file from a device.
  const HANDLE h = ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  ::CloseHandle(h);
  return disk;
}

// Links are left to the file system here: the name is used as it is.
char *FileResolve(const char *name) {
  if (name == nullptr) return nullptr;
  const std::size_t length = std::strlen(name) + 1;
  char *copy = static_cast<char *>(HeapGet(length));
  if (copy != nullptr) std::memcpy(copy, name, length);
  return copy;
}

bool FileReplace(const char *source, const char *target) {
  if (faults::FileFaultFires()) return false;
  if (source == nullptr || target == nullptr) return false;
  return ::MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FileRemove(const char *name) {
  if (faults::FileFaultFires()) return false;
  if (name == nullptr) return false;
  return ::DeleteFileA(name) != 0;
}

}  // namespace jex::platform
