// wide_test.cpp -- runs jex.exe (beside this test) as Windows programs run
// it: a UTF-16 command line through CreateProcessW, file names in any
// script, files checked through the wide calls.  Each command form with
// Cyrillic and CJK names, the system's reason in an error, and concurrent
// puts that keep every key.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The status starts at 999, which none of the tests expects, so a run whose exit code could not be
// fetched fails its check instead of passing as 0.
struct Result {
    DWORD status = 999;
    std::string out, err;
};

// Cuts the test's own path just after its last separator and keeps that separator, so a file name
// can be appended directly: C:\t\wide.exe gives C:\t\.
std::wstring Here() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// The first call only measures and the second fills the string. The length is passed explicitly,
// so no terminator is counted: the 10 units of данные.jex become 16 bytes, two for each Cyrillic
// letter.
std::string Utf8(const std::wstring &w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

// Reads until ReadFile fails or returns no bytes. On a pipe that happens only once all write
// handles to it are closed, so the parent must have closed its own copies first.
std::string Drain(HANDLE h) {
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
}

// The marker text keeps an absent file apart from an empty one, which reads as "".
std::string ReadWide(const std::wstring &name) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string s = Drain(h);
    CloseHandle(h);
    return s;
}

// A failed ASSERT here returns from this helper only; the calling test runs on, already marked as
// failed.
void WriteWide(const std::wstring &name, const std::string &bytes) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    CloseHandle(h);
}

// Starts jex.exe with `args` (in UTF-16), standard input empty.
struct Running {
    PROCESS_INFORMATION pi{};
    HANDLE out = nullptr, err = nullptr;
    DWORD startError = 0;

    // Starts the program and returns without waiting, so two objects can have their processes
    // running together. Arguments are wrapped in quotes but not escaped, so they must not contain
    // a quote or end in a backslash.
    explicit Running(const std::vector<std::wstring> &args) {
        std::wstring line = L"\"" + Here() + L"jex.exe\"";
        for (const std::wstring &a : args) line += L" \"" + a + L"\"";
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE outWrite, errWrite;
        CreatePipe(&out, &outWrite, &sa, 0);
        CreatePipe(&err, &errWrite, &sa, 0);
        // The child should inherit only the write ends; the read ends made inheritable by sa are
        // taken back here.
        SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err, HANDLE_FLAG_INHERIT, 0);
        HANDLE in =
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        // Under wine on a loaded machine a process start now and then fails
        // outright (the program never runs); that tests nothing of jex, so
        // the start is tried again, and a last failure is said in err.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // CreateProcessW may modify its command line, so it gets the string's writable buffer.
            // Handle inheritance must be on for the child to receive the three standard handles.
            if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &si, &pi))
                break;
            startError = GetLastError();
            Sleep(200);
        }
        // An earlier failed attempt leaves its code behind; a process handle shows that a later
        // one succeeded.
        if (pi.hProcess != nullptr) startError = 0;
        // With these copies open, Drain would wait forever for the end of output. Closing them
        // here also keeps a process started next from inheriting them.
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        CloseHandle(in);
    }
    // Call once per object, since it closes the handles. Output is drained before the wait because
    // a child blocked on a full pipe would not exit. If nothing started, the pipes end at once and
    // the status stays 999.
    Result wait() {
        Result r;
        r.out = Drain(out);
        r.err = Drain(err);
        if (startError != 0) r.err += "jex.exe did not start: error " + std::to_string(startError);
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.status);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        CloseHandle(out);
        CloseHandle(err);
        return r;
    }
};

Result Jex(const std::vector<std::wstring> &args) { return Running(args).wait(); }

class Wide : public ::testing::Test {
protected:
    std::wstring dir;
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id keeps test programs running side by side in separate folders. A folder
        // left from before is accepted, and the trailing backslash lets tests append bare names.
        dir = std::wstring(tmp) + L"jex_wide_" + std::to_wstring(GetCurrentProcessId()) +
              L"_каталог_目录\\";
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((dir + L"*").c_str(), &f);
        if (h != INVALID_HANDLE_VALUE) {
            // The search also returns "." and ".."; deleting those fails harmlessly. The folder
            // must be empty, and the search closed, before it can be removed.
            do DeleteFileW((dir + f.cFileName).c_str());
            while (FindNextFileW(h, &f));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }
    // The names of the files in the folder.
    std::set<std::wstring> Entries() const {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((dir + L"*").c_str(), &f);
        if (h == INVALID_HANDLE_VALUE) return names;
        do
            if ((f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.insert(f.cFileName);
        while (FindNextFileW(h, &f));
        FindClose(h);
        return names;
    }
};

TEST_F(Wide, EveryFormTakesCyrillicAndCjkNames) {
    // The third name contains a space, so it also relies on the quotes put around each argument.
    for (const std::wstring name : {L"данные.jex", L"数据.jex", L"データ 名前.jex"}) {
        SCOPED_TRACE(Utf8(name));
        const std::wstring file = dir + name;
        Result put = Jex({L"put", file, L"name", L"Ann", L"conf~host", L"h"});
        ASSERT_EQ(put.status, 0u) << put.err;
        EXPECT_EQ(ReadWide(file), "\nname~Ann\nconf~`1host`2h");
        EXPECT_EQ(Jex({L"get", file, L"name"}).out, "Ann");
        EXPECT_EQ(Jex({L"keys", file, L"conf~"}).out, "conf~host\n");
        EXPECT_EQ(Jex({L"validate", file}).status, 0u);
        EXPECT_EQ(Jex({L"show", file}).out, "name = \"Ann\"\nconf\n  host = \"h\"\n");
        Result json = Jex({L"to-json", file});
        ASSERT_EQ(json.status, 0u) << json.err;
        const std::wstring jsonFile = dir + L"вход_入力.json";
        // The JSON goes through a file because the child's standard input is NUL.
        WriteWide(jsonFile, json.out);
        const std::wstring copy = dir + L"копия_副本.jex";
        Result back = Jex({L"from-json", copy, jsonFile});
        ASSERT_EQ(back.status, 0u) << back.err;
        EXPECT_EQ(ReadWide(copy), ReadWide(file));
        ASSERT_EQ(Jex({L"rm", file, L"name", L"conf~host"}).status, 0u);
        // Removing the last keys leaves an empty file in place, not a missing one.
        EXPECT_EQ(ReadWide(file), "");
        // Rewrites of the locked file leave nothing beside it.
        EXPECT_EQ(Entries(), (std::set<std::wstring>{name, L"вход_入力.json", L"копия_副本.jex"}));
        // Entries is compared with exactly three names, so files from this round would fail the
        // next.
        DeleteFileW(file.c_str());
        DeleteFileW(jsonFile.c_str());
        DeleteFileW(copy.c_str());
    }
}

TEST_F(Wide, AFileLargerThanAStoreIsRefusedBeforeItIsRead) {
    // A sparse file of 40 GB: its size alone refuses it (a reserve of that
    // size used to end the tool without its error line).
    const std::wstring file = dir + L"огромный.jex";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // The LL suffix makes the shift 64-bit: 40 * 2^30 is 42949672960, beyond a 32-bit int.
    size.QuadPart = 40LL << 30;
    const bool grown = SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    // The file was opened without sharing, so jex could not open it until this handle is closed.
    CloseHandle(h);
    if (!grown) GTEST_SKIP() << "no file of 40 GB here";
    for (const std::vector<std::wstring> &args :
         {std::vector<std::wstring>{L"get", file, L"k"}, {L"put", file, L"k", L"v"}}) {
        Result r = Jex(args);
        EXPECT_EQ(r.status, 2u);
        EXPECT_NE(r.err.find("is too large for a store"), std::string::npos) << r.err;
    }
}

TEST_F(Wide, ErrorsNameTheFileInUtf8WithTheSystemsReason) {
    const std::wstring missing = dir + L"нет_无.jex";
    Result r = Jex({L"get", missing, L"k"});
    EXPECT_EQ(r.status, 2u);
    EXPECT_NE(r.err.find(Utf8(missing)), std::string::npos) << r.err;
    // The wording depends on the system, so only length is checked: at least 11 bytes besides the
    // name.
    EXPECT_GT(r.err.size(), Utf8(missing).size() + 10) << "a reason follows the name: " << r.err;
    const std::wstring bad = dir + L"плохо.jex";
    WriteWide(bad, "\nk~v~");
    r = Jex({L"put", bad, L"k", L"w"});
    EXPECT_EQ(r.status, 2u);
    EXPECT_NE(r.err.find("not a well-formed Jex text"), std::string::npos) << r.err;
    // The refused put must leave the malformed bytes as they were.
    EXPECT_EQ(ReadWide(bad), "\nk~v~");
}

TEST_F(Wide, ConcurrentPutsLoseNoUpdate) {
    // Pairs of puts started at once on one file (the first pair racing to
    // make it): the lock keeps every key.
    const std::wstring file = dir + L"общий_共有.jex";
    constexpr int kRounds = 12;
    for (int i = 0; i < kRounds; ++i) {
        // Both processes are started before either is waited for, which lets their puts overlap.
        // Each round adds two distinct keys, such as a0 and b0.
        Running a({L"put", file, L"a" + std::to_wstring(i), L"v"});
        Running b({L"put", file, L"b" + std::to_wstring(i), L"v"});
        Result ra = a.wait(), rb = b.wait();
        EXPECT_EQ(ra.status, 0u) << ra.err;
        EXPECT_EQ(rb.status, 0u) << rb.err;
    }
    Result keys = Jex({L"keys", file});
    std::size_t lines = 0;
    // Keys are printed one to a line, so 12 rounds must give 24 newlines; a lost update would give
    // fewer.
    for (char c : keys.out) lines += c == '\n';
    EXPECT_EQ(lines, 2u * kRounds) << keys.out;
}

}  // namespace
