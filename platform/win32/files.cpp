// files.cpp -- whole-file access on Windows through the legacy HFILE calls
// (_lopen, _lcreat, _llseek, _lread, _lwrite, _lclose), with the handle
// calls they lack: flushing, atomic rename, and a 64-bit size.
#include <windows.h>

#include <cstdio>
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

// Keeps the system's code as the reason of the call that failed.
template <typename T>
T Failed(T result) {
    faults::SetFileError(static_cast<int>(::GetLastError()));
    return result;
}

// Counts one file call; an injected fault reads as an input/output error.
bool Injected() { return faults::FileFaultFiresWith(ERROR_GEN_FAILURE); }

bool IsDirectory(const char *name) {
    const DWORD attributes = ::GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

File FileOpenRead(const char *name) {
    if (Injected()) return kNoFile;
    if (name == nullptr) {
        faults::SetFileError(ERROR_INVALID_PARAMETER);
        return kNoFile;
    }
    if (IsDirectory(name)) {
        faults::SetFileError(ERROR_DIRECTORY);
        return kNoFile;
    }
    const HFILE hf = ::_lopen(name, OF_READ);
    if (hf == HFILE_ERROR) return Failed(kNoFile);
    return static_cast<File>(hf);
}

std::int64_t FileSize(File f) {
    if (Injected()) return -1;
    // _llseek answers in a LONG, which cannot hold a size beyond 2 GiB; the
    // handle's own size is taken where it has one (disk files).
    const LONG end = ::_llseek(Hf(f), 0, 2);
    LARGE_INTEGER size;
    if (::GetFileSizeEx(Handle(f), &size)) return static_cast<std::int64_t>(size.QuadPart);
    if (end == HFILE_ERROR) return Failed(std::int64_t{-1});
    return static_cast<std::int64_t>(end);
}

bool FileRewind(File f) {
    if (Injected()) return false;
    return ::_llseek(Hf(f), 0, 0) == 0 || Failed(false);
}

std::int64_t FileRead(File f, void *buffer, std::int64_t n) {
    if (Injected()) return -1;
    if (n < 0) return -1;
    auto *at = static_cast<char *>(buffer);
    std::int64_t done = 0;
    while (done < n) {
        const std::int64_t want = n - done < kChunk ? n - done : kChunk;
        const UINT got = ::_lread(Hf(f), at + done, static_cast<UINT>(want));
        if (got == static_cast<UINT>(HFILE_ERROR)) return Failed(std::int64_t{-1});
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

File FileCreate(const char *name) {
    if (Injected()) return kNoFile;
    if (name == nullptr) {
        faults::SetFileError(ERROR_INVALID_PARAMETER);
        return kNoFile;
    }
    const HFILE hf = ::_lcreat(name, 0);
    if (hf == HFILE_ERROR) return Failed(kNoFile);
    return static_cast<File>(hf);
}

File FileCreateNew(const char *name, const char *model) {
    // Access rights on Windows come from the directory the file is made in,
    // as they did for the file it replaces; there are no bits to copy.
    (void)model;
    if (Injected()) return kNoFile;
    if (name == nullptr) {
        faults::SetFileError(ERROR_INVALID_PARAMETER);
        return kNoFile;
    }
    // The handle the HFILE calls take is the one CreateFile gives.
    const HANDLE h =
        ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed(kNoFile);
    return static_cast<File>(reinterpret_cast<intptr_t>(h));
}

std::int64_t FileWrite(File f, const void *data, std::int64_t n) {
    if (Injected()) return -1;
    if (n < 0) return -1;
    // A count of 0 would make _lwrite truncate the file at the current
    // position, so nothing is passed down for an empty write.
    const auto *at = static_cast<const char *>(data);
    std::int64_t done = 0;
    while (done < n) {
        const std::int64_t want = n - done < kChunk ? n - done : kChunk;
        const UINT put = ::_lwrite(Hf(f), at + done, static_cast<UINT>(want));
        if (put == static_cast<UINT>(HFILE_ERROR)) {
            faults::SetFileError(static_cast<int>(::GetLastError()));
            return done > 0 ? done : -1;
        }
        if (put == 0) {
            faults::SetFileError(ERROR_DISK_FULL);
            break;
        }
        done += put;
    }
    return done;
}

bool FileFlush(File f) {
    if (Injected()) return false;
    if (::FlushFileBuffers(Handle(f))) return true;
    // Consoles, pipes and the null device hold nothing to flush.
    return ::GetFileType(Handle(f)) != FILE_TYPE_DISK || Failed(false);
}

bool FileClose(File f) {
    if (Injected()) {
        // Released all the same, so a failed close leaks no handle.
        ::_lclose(Hf(f));
        return false;
    }
    return ::_lclose(Hf(f)) != HFILE_ERROR || Failed(false);
}

// Links are left to the file system here: the name is used as it is.  A
// file with several hard links is written in place, since a new file renamed
// over one name would leave the others with the old content.
FilePlan FilePlanRewrite(const char *name) {
    if (name == nullptr) return {FileWay::kInPlace, nullptr};
    const DWORD attributes = ::GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {missing ? FileWay::kReplace : FileWay::kInPlace, faults::HeapCopy(name)};
    }
    bool replace = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    if (replace) {
        // Device names such as NUL report plain attributes; only a handle tells
        // a disk file from a device.
        const HANDLE h =
            ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        replace = h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_DISK &&
                  ::GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1;
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    return {replace ? FileWay::kReplace : FileWay::kInPlace, faults::HeapCopy(name)};
}

std::size_t FileFolderLength(const char *path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') length = i + 1;
    }
    return length;
}

bool FileReplace(const char *source, const char *target) {
    if (Injected()) return false;
    if (source == nullptr || target == nullptr) return false;
    // ReplaceFile gives the new file the old one's access rights, attributes
    // and creation time; where it cannot (another file system, a system that
    // lacks it), a rename over the target does the replacing.
    if (::GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES &&
        ::ReplaceFileA(target, source, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
        return true;
    }
    return ::MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           Failed(false);
}

void FileDiscard(const char *name) {
    if (name == nullptr) return;
    const DWORD saved = ::GetLastError();
    ::DeleteFileA(name);
    ::SetLastError(saved);
}

bool FileRefused() {
    switch (static_cast<DWORD>(LastFileError())) {
        case ERROR_ACCESS_DENIED:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_SHARING_VIOLATION:
        case ERROR_NOT_SAME_DEVICE: return true;
        default: return false;
    }
}

void FileErrorText(int code, char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    const DWORD got =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(size), nullptr);
    if (got == 0) {
        std::snprintf(buffer, size, "system error %d", code);
        return;
    }
    // The system's texts end in a full stop and a line break.
    std::size_t end = got < size ? got : size - 1;
    while (end > 0 &&
           (buffer[end - 1] == '\r' || buffer[end - 1] == '\n' || buffer[end - 1] == '.'))
        --end;
    buffer[end] = '\0';
}

}  // namespace jex::platform
