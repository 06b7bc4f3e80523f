// files.cpp -- whole-file access on Windows through the legacy HFILE calls
// (_lopen, _lcreat, _llseek, _lread, _lwrite, _lclose), with the handle
// calls they lack: flushing, atomic rename, and a 64-bit size; and the
// rewrite of a file, carried out on UTF-16 names (an ANSI name is converted
// once, on entry), so that any name Windows holds can be rewritten.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "../common/faults.h"
#include "../common/rewrite.h"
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

File FileCreateNew(const char *name, File model) {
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

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

File AsFile(HANDLE h) { return static_cast<File>(reinterpret_cast<intptr_t>(h)); }

// The identity of a file: its volume and its number there.
struct Identity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const Identity &o) const {
        return volume == o.volume && high == o.high && low == o.low;
    }
};

// What the name holds: whether it is a disk file of one link, and which.
struct Found {
    bool exists = false, missing = false, disk = false, single = false;
    Identity id;
};

Found Look(const wchar_t *name) {
    Found found;
    const DWORD attributes = ::GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        found.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return found;
    }
    found.exists = true;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return found;
    // Device names such as NUL report plain attributes; only a handle tells
    // a disk file from a device.
    const HANDLE h = ::CreateFileW(name, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return found;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info)) {
        found.disk = true;
        found.single = info.nNumberOfLinks == 1;
        found.id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    }
    ::CloseHandle(h);
    return found;
}

bool HeldIdentity(File held, Identity &id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(Handle(held), &info)) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

using rewrite::Changed;
using rewrite::Outcome;

// A new file beside `name` (opened without sharing, so that nothing removes
// it while it is written), written in full, flushed, closed and moved over
// `name`.  ReplaceFile gives the new file the old one's access rights,
// attributes and creation time; where it cannot (another file system, a
// system that lacks it), a rename over the target does the replacing.  A
// target held open (`held`) is only renamed over: ReplaceFile moves such a
// file aside under a name of its own, which would stay behind.
Outcome Replace(const wchar_t *name, const char *bytes, std::int64_t n, const Identity *model,
                bool held) {
    std::size_t folder = 0;
    for (std::size_t i = 0; name[i] != L'\0'; ++i)
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':') folder = i + 1;
    char suffix[rewrite::kTemporaryNameSize];
    rewrite::TemporaryName(suffix);
    auto *temporary = static_cast<wchar_t *>(HeapGet((folder + sizeof suffix) * sizeof(wchar_t)));
    if (temporary == nullptr) {
        faults::SetFileError(ERROR_NOT_ENOUGH_MEMORY);
        return Outcome::kFailed;
    }
    std::memcpy(temporary, name, folder * sizeof(wchar_t));
    for (std::size_t i = 0; i < sizeof suffix; ++i) temporary[folder + i] = suffix[i];

    Outcome outcome = Outcome::kFailed;
    if (Injected()) {
        HeapPut(temporary);
        return outcome;
    }
    const HANDLE h = ::CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        faults::SetFileError(static_cast<int>(::GetLastError()));
        if (FileRefused()) outcome = Outcome::kRefused;
        HeapPut(temporary);
        return outcome;
    }
    bool ok = FileWrite(AsFile(h), bytes, n) == n && FileFlush(AsFile(h));
    ok = FileClose(AsFile(h)) && ok;
    // The name must still hold the file planned on.
    if (ok && model != nullptr && !(Look(name).id == *model)) {
        Changed();
        ok = false;
    }
    if (ok && !Injected()) {
        if (model != nullptr && !held &&
            ::ReplaceFileW(name, temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                           nullptr)) {
            outcome = Outcome::kDone;
        } else if (::MoveFileExW(temporary, name,
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            outcome = Outcome::kDone;
        } else {
            faults::SetFileError(static_cast<int>(::GetLastError()));
            if (FileRefused()) outcome = Outcome::kRefused;
        }
    }
    if (outcome != Outcome::kDone) {
        const DWORD saved = ::GetLastError();
        ::DeleteFileW(temporary);
        ::SetLastError(saved);
    }
    HeapPut(temporary);
    return outcome;
}

// Writes through the file as it is: truncated, written, closed.  With
// `expect`, only when it is that file; without, a missing file is made.
Rewrite InPlace(const wchar_t *name, const char *bytes, std::int64_t n, const Identity *expect) {
    if (Injected()) return Rewrite::kKept;
    const HANDLE h = ::CreateFileW(name, GENERIC_WRITE, kShareAll, nullptr,
                                   expect != nullptr ? OPEN_EXISTING : OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed(Rewrite::kKept);
    Identity id;
    if (expect != nullptr && (!HeldIdentity(AsFile(h), id) || !(id == *expect))) {
        ::CloseHandle(h);
        return Changed();
    }
    if (::GetFileType(h) == FILE_TYPE_DISK && !::SetEndOfFile(h)) {
        faults::SetFileError(static_cast<int>(::GetLastError()));
        ::CloseHandle(h);
        return Rewrite::kKept;
    }
    const bool written = FileWrite(AsFile(h), bytes, n) == n;
    const bool closed = FileClose(AsFile(h));
    return written && closed ? Rewrite::kDone : Rewrite::kPartial;
}

}  // namespace

// Links are left to the file system here: the name is used as it is.  A
// file with several hard links is written in place, since a new file renamed
// over one name would leave the others with the old content.
Rewrite FileRewriteWide(const wchar_t *name, const void *data, std::int64_t n, File held) {
    if (name == nullptr || n < 0) {
        faults::SetFileError(ERROR_INVALID_PARAMETER);
        return Rewrite::kKept;
    }
    const auto *bytes = static_cast<const char *>(data);
    Identity heldId;
    if (held != kNoFile && !HeldIdentity(held, heldId)) return Failed(Rewrite::kKept);
    const Identity *identity = held != kNoFile ? &heldId : nullptr;
    const Found found = Look(name);
    if (identity != nullptr && !(found.disk && found.id == heldId)) return Changed();
    if (found.missing || found.single) {
        const Outcome outcome =
            Replace(name, bytes, n, found.single ? &found.id : nullptr, identity != nullptr);
        if (outcome == Outcome::kDone) return Rewrite::kDone;
        if (outcome == Outcome::kFailed) return Rewrite::kKept;
    }
    return InPlace(name, bytes, n, identity);
}

Rewrite FileRewrite(const char *name, const void *data, std::int64_t n, File held) {
    if (name == nullptr) {
        faults::SetFileError(ERROR_INVALID_PARAMETER);
        return Rewrite::kKept;
    }
    const int units = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (units <= 0) return Failed(Rewrite::kKept);
    auto *wide = static_cast<wchar_t *>(HeapGet(static_cast<std::size_t>(units) * sizeof(wchar_t)));
    if (wide == nullptr) {
        faults::SetFileError(ERROR_NOT_ENOUGH_MEMORY);
        return Rewrite::kKept;
    }
    ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide, units);
    const Rewrite result = FileRewriteWide(wide, data, n, held);
    HeapPut(wide);
    return result;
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
    if (code == kFileChanged) {
        std::snprintf(buffer, size, "%s", rewrite::kFileChangedText);
        return;
    }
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
