// win32.cpp -- the tool's system seam on Windows: wide-character arguments
// and file names, so that any name Windows can hold reaches the file; the
// system's reasons from FormatMessage; LockFileEx for the lock; and
// writing through the platform's rewrite on UTF-16 names, handed the locked
// file, so that only the file that was locked and checked is written.
//
// Names travel inside the tool as UTF-8.  Windows names are sequences of
// 16-bit units that need not pair their surrogates, so the conversion
// carries a lone surrogate as its three-byte form, and back: every name
// survives the round trip.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "jex/platform.h"

namespace jexcli {
namespace {

std::string Narrow(const wchar_t *w, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(w[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
            const std::uint32_t d = static_cast<std::uint16_t>(w[i + 1]);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

// The UTF-16 form of a UTF-8 name; false for bytes that are no UTF-8.
bool Wide(const std::string &s, std::wstring &out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80                ? 1
                        : b >= 0xF0 && b < 0xF5 ? 4
                        : b >= 0xE0             ? 3
                        : b >= 0xC2             ? 2
                                                : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return false;
        if (c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
        i += n;
    }
    return true;
}

// The system's reason for `err`, in the lower case of the tool's messages.
std::string Reason(DWORD err) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string r = n > 0 ? Narrow(text, n) : "system error " + std::to_string(err);
    if (text != nullptr) LocalFree(text);
    while (!r.empty() &&
           (r.back() == '\n' || r.back() == '\r' || r.back() == '.' || r.back() == ' '))
        r.pop_back();
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
    return r;
}

bool Problem(FileProblem &problem, DWORD err) {
    problem.missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    problem.reason = Reason(err);
    return false;
}

bool WideName(const std::string &name, std::wstring &wide, FileProblem &problem) {
    if (Wide(name, wide)) return true;
    problem.missing = false;
    problem.reason = "the name is not UTF-8";
    return false;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenExisting(const std::wstring &name, DWORD access) {
    return CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads what `h` holds from its start, at most `limit` bytes (one more
// tells that it is longer).
bool ReadAll(HANDLE h, std::size_t limit, std::string &bytes, FileProblem &problem) {
    bytes.clear();
    LARGE_INTEGER size{};
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
        static_cast<std::uint64_t>(size.QuadPart) > limit) {
        problem.tooLarge = true;
        return false;
    }
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return Problem(problem, GetLastError());
    auto readSome = [&](char *buffer, std::size_t want) -> std::ptrdiff_t {
        DWORD got = 0;
        if (!ReadFile(h, buffer, static_cast<DWORD>(want), &got, nullptr)) {
            Problem(problem, GetLastError());
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    };
    return ReadBounded(limit, bytes, problem, readSome);
}

bool IsDirectory(const std::wstring &name) {
    const DWORD a = GetFileAttributesW(name.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SameFile(HANDLE held, const std::wstring &name) {
    HANDLE named = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(held, &a) &&
                      GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

// Windows locks are mandatory for the bytes they cover, so the lock covers
// one byte far past any end a Jex file can have: it excludes the other
// lockers and never a reader.
bool LockFar(HANDLE h) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

// The UTF-16 name of a file to read, refused for a directory.
bool FileName(const std::string &name, std::wstring &wide, FileProblem &problem) {
    if (!WideName(name, wide, problem)) return false;
    if (!IsDirectory(wide)) return true;
    problem.missing = false;
    problem.reason = "is a directory";
    return false;
}

}  // namespace

bool ReadWhole(const std::string &name, std::size_t limit, std::string &bytes,
               FileProblem &problem) {
    std::wstring wide;
    if (!FileName(name, wide, problem)) return false;
    HANDLE h = OpenExisting(wide, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return Problem(problem, GetLastError());
    const bool ok = ReadAll(h, limit, bytes, problem);
    CloseHandle(h);
    return ok;
}

FileLock::~FileLock() {
    Discard();
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileLock::Lock(const std::string &name, bool create, std::size_t limit, std::string &bytes,
                    FileProblem &problem) {
    name_ = name;
    std::wstring wide;
    if (!FileName(name, wide, problem)) return false;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        created_ = false;
        HANDLE h = OpenExisting(wide, GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && create) {
            h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
            if (h == INVALID_HANDLE_VALUE) problem.step = "cannot be made";
            created_ = h != INVALID_HANDLE_VALUE;
        }
        if (h == INVALID_HANDLE_VALUE) return Problem(problem, GetLastError());
        if (!LockFar(h)) {
            const DWORD err = GetLastError();
            CloseHandle(h);
            problem.step = "cannot be locked";
            return Problem(problem, err);
        }
        // The holder before us may have replaced the file (or removed the
        // one it made): then the lock is on a file the name no longer names.
        if (!SameFile(h, wide)) {
            CloseHandle(h);
            continue;
        }
        handle_ = reinterpret_cast<std::intptr_t>(h);
        return ReadAll(h, limit, bytes, problem);
    }
    problem.reason = kKeptChanging;
    return false;
}

void FileLock::Discard() {
    if (!created_ || handle_ == -1) return;
    std::wstring wide;
    LARGE_INTEGER size{};
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (Wide(name_, wide) && SameFile(h, wide) && GetFileSizeEx(h, &size) && size.QuadPart == 0)
        DeleteFileW(wide.c_str());
    created_ = false;
}

bool FileLock::Write(jex::StoreRef &store, FileProblem &problem) {
    std::wstring wide;
    if (!WideName(name_, wide, problem)) return false;
    const std::string_view text = store.text().bytes();
    if (!Rewritten(jex::platform::FileRewriteWide(wide.c_str(), text.data(),
                                                  static_cast<std::int64_t>(text.size()), handle_),
                   problem))
        return false;
    created_ = false;
    return true;
}

std::string PlatformReason() {
    const int code = jex::platform::LastFileError();
    if (code != jex::platform::kFileChanged) return Reason(static_cast<DWORD>(code));
    char text[256];
    jex::platform::FileErrorText(code, text, sizeof text);
    return text;
}

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void BinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace jexcli

// The wide entry: the arguments as Windows holds them, whatever the code
// page, handed on as UTF-8.
extern "C" int wmain(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(jexcli::Narrow(argv[i], wcslen(argv[i])));
    std::vector<char *> pointers;
    for (std::string &a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return jexcli::Main(argc, pointers.data());
}
