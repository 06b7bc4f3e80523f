// Tests of the registry of in-process servers: the line format, ProgID
// lookup, library paths, where the files are found, and files that are
// hostile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "layer.h"
#include "scratch.h"

namespace {

// Data1 to Data3 are numbers, while Data4 takes the last two groups of the text byte by byte, so
// 4444-555555555555 becomes 44 44 55 55 55 55 55 55.
constexpr GUID kFirst = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kIndented = {
    0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
constexpr GUID kCrlf = {0x0000000A, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};
// Neighbouring bytes of Data4 differ here, so bytes read from swapped places would show, which the
// repeated digits of kFirst would hide.
constexpr GUID kLower = {
    0xABCDEFAB, 0xCDEF, 0xABCD, {0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB}};
constexpr GUID kSpaced = {0x0000000D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kUnlisted = {0x0000000F, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};

// The lines that do not parse stand before Jex.Lower, Jex.Spaced and Jex.Last, so a scan that
// stopped at a bad line would lose those three. The second Jex.First has a CLSID and a library of
// its own, so a lookup that took the later line would give a different result.
const char kRegistry[] =
    "# servers for the tests\n"
    "Jex.First {11111111-2222-3333-4444-555555555555} /opt/first.so\n"
    "\n"
    "   Jex.Indented\t{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\tlib/indented.so\n"
    "Jex.Crlf {0000000A-0000-0000-0000-000000000001} crlf.so\r\n"
    "Jex.First {99999999-9999-9999-9999-999999999999} /opt/second.so\n"
    "Jex.NoLibrary {0000000B-0000-0000-0000-000000000001}\n"
    "Jex.NoLibrary2 {0000000B-0000-0000-0000-000000000002}   \n"
    "Jex.NoBraces 11111111-2222-3333-4444-555555555555 /opt/x.so\n"
    "Jex.Short {1111111-2222-3333-4444-555555555555} /opt/x.so\n"
    "Jex.NotHex {1111111G-2222-3333-4444-555555555555} /opt/x.so\n"
    "Jex.Dashes {11111111-22223-333-4444-555555555555} /opt/x.so\n"
    "#Jex.Comment {0000000C-0000-0000-0000-000000000001} /opt/c.so\n"
    "  # Jex.Comment2 {0000000C-0000-0000-0000-000000000002} /opt/c.so\n"
    "Jex.Lower {abcdefab-cdef-abcd-efab-cdefabcdefab} /opt/lower.so\n"
    "Jex.Spaced {0000000D-0000-0000-0000-000000000001} /opt/my server.so \t\n"
    "Jex.Last {0000000E-0000-0000-0000-000000000001} /opt/last.so";  // no final newline

TEST_F(RegistryTest, ProgIdLookup) {
    Write(registry, kRegistry);
    struct Case {
        const char16_t *progId;
        bool found;
        GUID clsid;
    };
    // Names must agree in full length: Jex.Fir has 7 units and Jex.First. has 10, against the 9 of
    // Jex.First. Jex.Short fails because its GUID field has 37 characters instead of 38.
    // Jex.Dashes does have 38, but a digit stands at index 14, where ParseGuid wants a dash. The
    // empty name is refused by CLSIDFromProgID before a file is opened.
    const Case cases[] = {
        {u"Jex.First", true, kFirst},        // the first of two lines wins
        {u"jex.FIRST", true, kFirst},        // ASCII case does not matter
        {u"Jex.Indented", true, kIndented},  // leading blanks, tabs
        {u"Jex.Crlf", true, kCrlf},          // CR LF line end
        {u"Jex.Lower", true, kLower},        // lower-case hex digits
        {u"Jex.Spaced", true, kSpaced},
        {u"Jex.Last", true, {0x0000000E, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}}},
        {u"Jex.Fir", false, {}},  // a leading part only
        {u"Jex.First.", false, {}},
        {u"Jex.NoLibrary", false, {}},  // lines that do not parse
        {u"Jex.NoLibrary2", false, {}},
        {u"Jex.NoBraces", false, {}},
        {u"Jex.Short", false, {}},
        {u"Jex.NotHex", false, {}},
        {u"Jex.Dashes", false, {}},
        {u"#Jex.Comment", false, {}},  // comments
        {u"Jex.Comment", false, {}},
        {u"Jex.Comment2", false, {}},
        {u"", false, {}},
    };
    for (const Case &c : cases) {
        // The failure messages need narrow text; copying unit by unit is enough because the names
        // in the table are ASCII.
        const std::u16string name(c.progId);
        CLSID clsid{};
        const HRESULT hr = CLSIDFromProgID(c.progId, &clsid);
        // The clsid of a row is compared only when the name should be found; in the other rows it
        // is just a filler.
        if (c.found) {
            EXPECT_EQ(hr, S_OK) << std::string(name.begin(), name.end());
            EXPECT_TRUE(clsid == c.clsid) << std::string(name.begin(), name.end());
        } else {
            EXPECT_EQ(hr, CO_E_CLASSSTRING) << std::string(name.begin(), name.end());
        }
    }
    CLSID clsid{};
    // Null arguments are told apart from unknown names: they give E_INVALIDARG, even for a name
    // that is registered.
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"Jex.First", nullptr), E_INVALIDARG);
}

TEST_F(RegistryTest, LibraryOfAClass) {
    Write(registry, kRegistry);
    struct Case {
        const char *name;
        GUID clsid;
        std::string library;  // empty: not found
    };
    // A relative path is joined to the part of the registry file's path up to and including its
    // last slash: with /tmp/x/automation.reg, the first 7 characters are kept and lib/indented.so
    // follows.
    const Case cases[] = {
        {"absolute", kFirst, "/opt/first.so"},
        {"relative to the registry's folder", kIndented, (dir / "lib/indented.so").string()},
        {"CR cut off", kCrlf, (dir / "crlf.so").string()},
        {"inner spaces kept, trailing blanks cut", kSpaced, "/opt/my server.so"},
        {"unlisted class", kUnlisted, ""},
    };
    for (const Case &c : cases) {
        // FindClass is given no size and may write up to kMaxPath characters, NUL included, so the
        // array must be that long. The starting text makes a lookup that reports success without
        // writing a path fail the comparison.
        char library[jex::automation::kMaxPath] = "untouched";
        const bool found = jex::automation::FindClass(c.clsid, library);
        EXPECT_EQ(found, !c.library.empty()) << c.name;
        if (found) {
            EXPECT_EQ(std::string(library), c.library) << c.name;
        }
    }
}

// The four lookups share one process and one path, so a remembered miss or remembered file
// contents would make a later step fail. The fixture names the registry file but does not create
// it, which gives the first step its missing file.
TEST_F(RegistryTest, ReadAnewAtEveryLookup) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Jex.First", &clsid), CO_E_CLASSSTRING);  // no file yet
    Write(registry, "# empty\n");
    EXPECT_EQ(CLSIDFromProgID(u"Jex.First", &clsid), CO_E_CLASSSTRING);
    Write(registry, kRegistry);
    EXPECT_EQ(CLSIDFromProgID(u"Jex.First", &clsid), S_OK);
    EXPECT_TRUE(clsid == kFirst);
}

TEST_F(RegistryTest, DefaultLocations) {
    const std::string line = "Jex.Where {11111111-2222-3333-4444-555555555555} /opt/w.so\n";
    Write(dir / "xdg/jex/automation.reg", line);
    Write(dir / "home/.config/jex/automation.reg",
          "Jex.Home {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE} /opt/h.so\n");
    // The table below keeps pointers into these strings, so they must outlive it and stay
    // unchanged.
    const std::string xdg = (dir / "xdg").string();
    const std::string home = (dir / "home").string();
    const std::string missing = (dir / "missing.reg").string();
    struct Case {
        const char *name;
        const char *registry;  // JEX_AUTOMATION_REGISTRY
        const char *config;    // XDG_CONFIG_HOME
        const char16_t *progId;
        bool found;
    };
    // A name missing from the user's file is still looked up in /etc/jex/automation.reg, so the
    // row that expects Jex.Home to be absent needs a machine whose system file does not list it.
    // The last row never gets that far: a file named by JEX_AUTOMATION_REGISTRY ends the search
    // even when it does not exist.
    const Case cases[] = {
        {"XDG_CONFIG_HOME first", nullptr, xdg.c_str(), u"Jex.Where", true},
        {"then not HOME", nullptr, xdg.c_str(), u"Jex.Home", false},
        {"an empty JEX_AUTOMATION_REGISTRY counts as unset", "", xdg.c_str(), u"Jex.Where", true},
        {"HOME without XDG_CONFIG_HOME", nullptr, nullptr, u"Jex.Home", true},
        {"a relative XDG_CONFIG_HOME is ignored", nullptr, "xdg", u"Jex.Home", true},
        {"a named file is the only one read", missing.c_str(), xdg.c_str(), u"Jex.Where", false},
    };
    // HOME stays set for all rows, so the rows with an absolute XDG_CONFIG_HOME show that it wins
    // over a HOME that has a registry too.
    ScopedEnv homeEnv("HOME", home.c_str());
    for (const Case &c : cases) {
        // The fixture has already pointed this variable at its own file; a null in the row unsets
        // it, and the fixture's value returns at the end of each round.
        ScopedEnv registryEnv("JEX_AUTOMATION_REGISTRY", c.registry);
        ScopedEnv configEnv("XDG_CONFIG_HOME", c.config);
        CLSID clsid{};
        // Only S_OK counts as found, so the check does not tell one failure code from another.
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid) == S_OK, c.found) << c.name;
    }
}

// What a lookup in a child process came to: the child ends itself after a
// while (SIGALRM), so a lookup that hangs shows as a signal, not as a test
// run that never ends.
struct Lookup {
    bool ended = false;  // exited, not killed by a signal
    int code = 0;        // its exit status
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs the whole address space
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

template <class F>
Lookup InChild(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        // A lookup that reads without end fails here instead of taking the
        // machine's memory.
        const rlimit space{std::size_t{1} << 30, std::size_t{1} << 30};
        if (!kSanitized) ::setrlimit(RLIMIT_AS, &space);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {};
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
}

// The resident set's peak, in KiB.
long PeakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

constexpr GUID kGood = {0x0000000C, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x02}};
const std::string kGoodLine = "Jex.Good {0000000C-0000-0000-0000-000000000002} /opt/good.so\n";

// Hostile registry files: every lookup ends, in little memory, and lines
// after the hostile ones are still found.  Before, a FIFO blocked the open
// for good, a device such as /dev/zero was read into memory without end,
// and a line holding a NUL was taken up to the NUL.
TEST_F(RegistryTest, HostileFilesNeverHangOrCrashALookup) {
    const std::string hugeLine(600 * 1024, 'x');
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) & 0xff);
    Write(dir / "huge.reg", hugeLine + "\n" + kGoodLine);
    Write(dir / "binary.reg", binary + "\n" + kGoodLine);
    const char nulLine[] = "Jex.Good {0000000C-0000-0000-0000-000000000001} /opt/cut.so\0tail\n";
    Write(dir / "nul.reg", std::string(nulLine, sizeof nulLine - 1) + kGoodLine);
    Write(dir / "endless.reg", std::string(2 << 20, 'x') + "\n" + kGoodLine);
    ASSERT_EQ(::mkfifo((dir / "fifo.reg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.reg");
    std::filesystem::create_symlink(dir / "loop-b.reg", dir / "loop-a.reg");
    std::filesystem::create_symlink(dir / "loop-a.reg", dir / "loop-b.reg");
    struct Case {
        const char *name;
        std::string file;
        bool found;  // Jex.Good, with kGood
    };
    const Case cases[] = {
        {"a line far longer than any server's", (dir / "huge.reg").string(), true},
        {"binary bytes", (dir / "binary.reg").string(), true},
        {"a line holding a NUL is skipped whole", (dir / "nul.reg").string(), true},
        {"a FIFO", (dir / "fifo.reg").string(), false},
        {"a folder", (dir / "folder.reg").string(), false},
        {"a loop of links", (dir / "loop-a.reg").string(), false},
        {"a device without end", "/dev/zero", false},
        {"lines beyond the part that is read", (dir / "endless.reg").string(), false},
    };
    for (const Case &c : cases) {
        ScopedEnv registryEnv("JEX_AUTOMATION_REGISTRY", c.file.c_str());
        const Lookup lookup = InChild([] {
            const long before = PeakKiB();
            CLSID clsid{};
            const HRESULT hr = CLSIDFromProgID(u"Jex.Good", &clsid);
            if (PeakKiB() - before > 16 * 1024) return 3;  // the lookup kept what it read
            if (hr == CO_E_CLASSSTRING) return 0;
            return hr == S_OK && clsid == kGood ? 1 : 2;
        });
        EXPECT_TRUE(lookup.ended) << c.name << ": ended by signal " << lookup.code;
        EXPECT_EQ(lookup.code, c.found ? 1 : 0) << c.name;
    }
}

// A library that is no regular file is never handed to the loader: a FIFO
// made it wait for a writer for good.
TEST_F(RegistryTest, LibraryThatIsNoRegularFileDoesNotLoad) {
    ASSERT_EQ(::mkfifo((dir / "fifo.so").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.so");
    Write(registry,
          "Jex.Fifo {00000012-0000-0000-0000-000000000001} fifo.so\n"
          "Jex.Folder {00000012-0000-0000-0000-000000000002} folder.so\n"
          "Jex.Dot {00000012-0000-0000-0000-000000000003} .\n");
    for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        const GUID clsid = {0x00000012, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}};
        const Lookup lookup = InChild([&] {
            if (OleInitialize(nullptr) != S_OK) return 2;
            void *object = nullptr;
            const HRESULT hr =
                CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object);
            return hr == CO_E_DLLNOTFOUND && object == nullptr ? 0 : 1;
        });
        EXPECT_TRUE(lookup.ended) << "line " << int{n} << ": ended by signal " << lookup.code;
        EXPECT_EQ(lookup.code, 0) << "line " << int{n};
    }
}

// A relative library beside a registry named without a folder is in the
// working folder, not a name for the loader's own search path.
TEST_F(RegistryTest, RelativeLibraryBesideARegistryNamedWithoutAFolder) {
    Write(registry, "Jex.Here {00000013-0000-0000-0000-000000000001} libhere.so\n");
    const Lookup lookup = InChild([&] {
        if (::chdir(dir.c_str()) != 0) return 2;
        ::setenv("JEX_AUTOMATION_REGISTRY", "automation.reg", 1);
        char library[jex::automation::kMaxPath] = "";
        const GUID clsid = {0x00000013, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};
        return jex::automation::FindClass(clsid, library) && std::string(library) == "./libhere.so"
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(lookup.ended);
    EXPECT_EQ(lookup.code, 0);
}

// The length is an argument of its own and must be exactly 38, so the same text is refused when
// passed as 37 characters, and so is a copy with one more brace.
TEST(ParseGuid, ReadsTheBracedForm) {
    GUID g{};
    const std::string text = "{00020400-0000-0000-C000-000000000046}";
    ASSERT_TRUE(jex::automation::ParseGuid(text.data(), text.size(), g));
    EXPECT_TRUE(g == IID_IDispatch);
    EXPECT_FALSE(jex::automation::ParseGuid(text.data(), text.size() - 1, g));
    const std::string longer = text + "}";
    EXPECT_FALSE(jex::automation::ParseGuid(longer.data(), longer.size(), g));
}

}  // namespace
