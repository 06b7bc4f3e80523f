// text_test.cpp -- the whole text and its files: setJex, setJexN, getJex,
// getLen, Clear, JexLoad, JexDump.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace fs = std::filesystem;

namespace {

// A store of its own, for tables whose rows each need a fresh one.
struct Fresh {
    Jext s{};
    Fresh() { JextInit(&s, 0); }
    ~Fresh() { JextTeardown(&s); }
    Fresh(const Fresh &) = delete;
    Fresh &operator=(const Fresh &) = delete;
};

std::string Bytes(std::size_t n, char c) { return std::string(n, c); }

// Every byte but NUL, with the record and escape bytes among them.
std::string AllBytes() {
    std::string t = "\nk~a`|b`\n\nq~";
    for (int b = 1; b < 256; ++b) t.push_back(static_cast<char>(b));
    return t;
}

using TextTest = StoreTest;

TEST_F(TextTest, SetJexSizesTheBuffersForTheNewText) {
    struct Row {
        std::size_t length;
        int32_t capacity;
    } rows[] = {
        {0, 4096}, {1, 4096}, {4096 - 128, 4096}, {4096 - 127, 6144}, {10000, 10240},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        Fresh f;
        const std::string text = Bytes(row.length, 'a');
        setJex(&f.s, text.c_str());
        EXPECT_EQ(getRtCode(&f.s), 0);
        EXPECT_EQ(getLen(&f.s), static_cast<int32_t>(row.length));
        EXPECT_EQ(std::string(getJex(&f.s)), text);
        EXPECT_EQ(f.s.capacity, row.capacity);
        // The same text again fits the buffers just made.
        setJex(&f.s, text.c_str());
        EXPECT_EQ(f.s.capacity, row.capacity);
    }
}

TEST_F(TextTest, SetJexEmptiesTheItemsAndLeavesTheValue) {
    setJex(&s, "\nk~v");
    std::strcpy(s.items, "a|b");
    std::strcpy(s.value, "val");
    s.valueLen = 3;
    setJex(&s, "\nq~w");
    EXPECT_EQ(Text(s), "\nq~w");
    EXPECT_EQ(Items(s), "");
    EXPECT_EQ(Value(s), "val");
}

TEST_F(TextTest, SetJexNKeepsEveryByteButCountsToTheFirstNul) {
    const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
    setJexN(&s, bytes, 5);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(std::memcmp(s.text, bytes, 5), 0);
    EXPECT_EQ(s.text[5], '\0');
    EXPECT_EQ(getLen(&s), 2);

    setJexN(&s, "xyz", -4);  // a negative length counts as 0
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(getLen(&s), 0);
}

// A refused replacement records its code and keeps the old text and item
// text whole, as well as the buffers.
TEST_F(TextTest, RefusedReplacementsKeepTheOldText) {
    const std::string fits = Bytes(8192 - 128, 'f');
    const std::string tooLong = Bytes(8192 - 127, 't');
    struct Row {
        const char *name;
        void (*run)(Jext *, const std::string &);
        int32_t code;
    } rows[] = {
        {"setJex null", [](Jext *j, const std::string &) { setJex(j, nullptr); }, -101},
        {"setJexN null", [](Jext *j, const std::string &) { setJexN(j, nullptr, 3); }, -101},
        {"setJex above maxLen", [](Jext *j, const std::string &t) { setJex(j, t.c_str()); }, -100},
        {"setJexN above maxLen",
         [](Jext *j, const std::string &t) {
             setJexN(j, t.data(), static_cast<int32_t>(t.size()));
         },
         -100},
        {"setJexN of INT32_MAX bytes",
         [](Jext *j, const std::string &t) { setJexN(j, t.data(), INT32_MAX); }, -100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fresh f;
        setMaxLen(&f.s, 8192);
        setJex(&f.s, "\nk~old");
        std::strcpy(f.s.items, "x|y");
        const int32_t capacity = f.s.capacity;
        row.run(&f.s, tooLong);
        EXPECT_EQ(getRtCode(&f.s), row.code);
        EXPECT_EQ(Text(f.s), "\nk~old");
        EXPECT_EQ(Items(f.s), "x|y");
        EXPECT_EQ(f.s.capacity, capacity);
    }

    // The largest text below the limit is taken, at exactly maxLen.
    setMaxLen(&s, 8192);
    setJex(&s, fits.c_str());
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(s), fits);
    EXPECT_EQ(s.capacity, 8192);
}

TEST_F(TextTest, NoMemoryKeepsTheOldText) {
    const std::string big = Bytes(20000, 'n');
    SweepHeapFaults([&](const HeapFault &fault) {
        Fresh f;
        setJex(&f.s, "\nk~old");
        std::strcpy(f.s.items, "x|y");
        fault.Arm();
        setJex(&f.s, big.c_str());
        const bool fired = fault.Disarm();
        if (fired) {
            EXPECT_EQ(getRtCode(&f.s), -1);
            EXPECT_EQ(Check(&f.s), 0);
            EXPECT_EQ(Text(f.s), "\nk~old");
            EXPECT_EQ(Items(f.s), "x|y");
        } else {
            EXPECT_EQ(getRtCode(&f.s), 0);
            EXPECT_EQ(Text(f.s), big);
        }
        return fired;
    });
}

TEST_F(TextTest, AnEmptyTextShrinksTheBuffers) {
    const std::string big = Bytes(100000, 'a');
    setJex(&s, big.c_str());
    EXPECT_GT(s.capacity, 100000);
    setJex(&s, "");
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(getLen(&s), 0);
    EXPECT_EQ(s.capacity, 4096);
}

TEST_F(TextTest, ClearEmptiesTextAndItemsAndKeepsTheBuffers) {
    const std::string text = Bytes(10000, 'a');
    setJex(&s, text.c_str());
    std::strcpy(s.items, "x|y");
    const int32_t capacity = s.capacity;
    Clear(&s);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(getLen(&s), 0);
    EXPECT_EQ(Items(s), "");
    EXPECT_EQ(s.capacity, capacity);
}

TEST_F(TextTest, APendingErrorStopsEveryTextOperation) {
    setJex(&s, "\nk~v");
    std::strcpy(s.items, "x|y");
    s.valueLen = 5;
    setRtCode(&s, -7);
    setJex(&s, "\nother~1");
    setJexN(&s, "\nother~2", 8);
    Clear(&s);
    EXPECT_EQ(getLen(&s), 0);
    const char *text = getJex(&s);
    EXPECT_STREQ(text, "");
    EXPECT_NE(text, s.text);
    EXPECT_EQ(s.valueLen, 0);
    EXPECT_EQ(getRtCode(&s), -7);
    EXPECT_EQ(Text(s), "\nk~v");
    EXPECT_EQ(Items(s), "x|y");
}

TEST_F(TextTest, ATornDownStoreRecordsMinusOne) {
    Jext t{};
    JextInit(&t, 0);
    JextTeardown(&t);
    setJex(&t, "\nk~v");
    EXPECT_EQ(getRtCode(&t), -1);
    EXPECT_STREQ(getJex(&t), "");
    EXPECT_EQ(getRtCode(&t), -1);
    EXPECT_EQ(getLen(&t), 0);
    EXPECT_EQ(getRtCode(&t), -1);
}

// A source inside the store's own buffers is read before the buffers are
// emptied or replaced.
TEST_F(TextTest, ASourceInsideTheStoreIsReadWhole) {
    setJex(&s, "abcdefgh");
    setJexN(&s, getJex(&s) + 2, 3);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(s), "cde");

    // Shrinking replaces the buffers the source lies in.
    const std::string big = Bytes(19990, 'a') + "0123456789";
    setJex(&s, big.c_str());
    setJex(&s, getJex(&s) + 19990);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(s), "0123456789");
    EXPECT_EQ(s.capacity, 4096);

    std::strcpy(s.value, "\nv~1");
    setJex(&s, s.value);
    EXPECT_EQ(Text(s), "\nv~1");

    // Without memory for the copy of a source too long to be copied without
    // the heap: -1, and the text stays.
    const std::string longer = "\nv~" + Bytes(400, 'v');
    setJex(&s, longer.c_str());
    jex::platform::FailHeapAt(1, false);
    setJex(&s, getJex(&s) + 1);
    jex::platform::FailHeapAt(0, false);
    EXPECT_EQ(getRtCode(&s), -1);
    EXPECT_EQ(Text(s), longer);
}

// ---- Files -----------------------------------------------------------------

// A fresh store and an empty directory of its own per test.
using TextFileTest = FolderTest;

TEST_F(TextFileTest, LoadTakesTheFileUpToItsFirstNul) {
    const std::string old = "\nold~1";
    Write("empty", "");
    Write("with-nul.jex", std::string("\nab~1\0\ncd~2", 11));
    Write("records", "\nk~v\nq~`|`~");
    fs::create_directory(dir / "directory");
    struct Row {
        const char *name;
        int32_t code;
        std::string text;
    } rows[] = {
        {"missing", -500, old}, {"missing-dir/file", -500, old}, {"directory", -500, old},
        {"empty", 0, ""},       {"with-nul.jex", 0, "\nab~1"},   {"records", 0, "\nk~v\nq~`|`~"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setJex(&s, old.c_str());
        JexLoad(&s, Path(row.name).c_str());
        EXPECT_EQ(getRtCode(&s), row.code);
        EXPECT_EQ(Text(s), row.text);
    }
    JexLoad(&s, nullptr);
    EXPECT_EQ(getRtCode(&s), -500);
}

TEST_F(TextFileTest, DumpWritesExactlyTheTextAndLoadsBack) {
    struct Row {
        const char *name;
        bool existing;  // a longer file is there already
        std::string text;
    } rows[] = {
        {"empty store", false, ""},
        {"over a longer file", true, "\nk~v"},
        {"every byte", false, AllBytes()},
        {"large", true, Bytes(300000, 'x')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.existing) Write("f.jex", Bytes(400000, 'z'));
        setJex(&s, row.text.c_str());
        JexDump(&s, Path("f.jex").c_str());
        EXPECT_EQ(getRtCode(&s), 0);
        EXPECT_EQ(Text(s), row.text);
        EXPECT_EQ(Read("f.jex"), row.text);
        EXPECT_EQ(Entries(), std::set<std::string>{"f.jex"});

        Fresh back;
        setJex(&back.s, "\nold~1");
        JexLoad(&back.s, Path("f.jex").c_str());
        EXPECT_EQ(getRtCode(&back.s), 0);
        EXPECT_EQ(Text(back.s), row.text);
        fs::remove(dir / "f.jex");
    }
}

TEST_F(TextFileTest, DumpToWhatCannotBeWrittenRecordsMinus500) {
    setJex(&s, "\nk~v");
    fs::create_directory(dir / "directory");

    JexDump(&s, Path("directory").c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_TRUE(fs::is_directory(dir / "directory"));

    JexDump(&s, Path("missing-dir/f.jex").c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(Entries(), std::set<std::string>{"directory"});

    JexDump(&s, nullptr);
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(Text(s), "\nk~v");
}

// The full device takes the open and refuses the bytes: a real short write.
// Only where /dev/full is a device path (POSIX).
TEST_F(TextFileTest, DumpToAFullDeviceRecordsMinus500) {
    if (fs::path::preferred_separator != '/' || !fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    setJex(&s, "\nk~v");
    JexDump(&s, "/dev/full");
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(Text(s), "\nk~v");

    // An empty text writes nothing, so even the full device takes it.
    setJex(&s, "");
    JexDump(&s, "/dev/full");
    EXPECT_EQ(getRtCode(&s), 0);
}

// A device name is written in place: on Windows "NUL" (and every name
// made from it) is the null device, so a new file beside it cannot be made.
TEST_F(TextFileTest, DumpToTheWindowsNullDeviceWritesInPlace) {
    if (fs::path::preferred_separator != '\\') GTEST_SKIP() << "no NUL device here";
    setJex(&s, "\nk~v");
    JexDump(&s, "NUL");
    EXPECT_EQ(getRtCode(&s), 0);
    JexLoad(&s, "NUL");
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(getLen(&s), 0);
}

// A dump through a symbolic link used to replace the link itself with a
// regular file, leaving the file it names with the old text.
TEST_F(TextFileTest, DumpThroughASymlinkKeepsTheLinkAndWritesItsFile) {
    if (fs::path::preferred_separator == '\\') GTEST_SKIP() << "no symbolic links here";
    Write("real.jex", "\nold~1");
    fs::create_symlink(dir / "real.jex", dir / "link.jex");
    setJex(&s, "\nnew~2");
    JexDump(&s, Path("link.jex").c_str());
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.jex"));
    EXPECT_EQ(Read("real.jex"), "\nnew~2");
    EXPECT_EQ(Entries(), (std::set<std::string>{"link.jex", "real.jex"}));
}

// The new file of a replacing dump used to get the default rights, so a
// dump over a private file left the text readable by everyone.
TEST_F(TextFileTest, DumpKeepsTheFilesAccessRights) {
    Write("private.jex", "\nold~1");
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(dir / "private.jex", owner);
    if (fs::status(dir / "private.jex").permissions() != owner)
        GTEST_SKIP() << "no such rights here";
    setJex(&s, "\nnew~2");
    JexDump(&s, Path("private.jex").c_str());
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Read("private.jex"), "\nnew~2");
    EXPECT_EQ(fs::status(dir / "private.jex").permissions(), owner);
    // A new file gets what any new file gets here.
    Write("plain.jex", "");
    const fs::perms usual = fs::status(dir / "plain.jex").permissions();
    JexDump(&s, Path("new.jex").c_str());
    EXPECT_EQ(fs::status(dir / "new.jex").permissions(), usual);
}

// The file a replacing dump writes beside its target is always a new one:
// a name that exists (a file, or a link to one) is never written through.
TEST_F(TextFileTest, TheFileBesideTheTargetIsAlwaysANewOne) {
    Write("taken", "keep");
    EXPECT_EQ(jex::platform::FileCreateNew(Path("taken").c_str(), jex::platform::kNoFile),
              jex::platform::kNoFile);
    const jex::platform::File model = jex::platform::FileOpenRead(Path("taken").c_str());
    ASSERT_NE(model, jex::platform::kNoFile);
    const jex::platform::File f = jex::platform::FileCreateNew(Path("fresh").c_str(), model);
    ASSERT_NE(f, jex::platform::kNoFile);
    EXPECT_TRUE(jex::platform::FileClose(f));
    EXPECT_TRUE(jex::platform::FileClose(model));
    EXPECT_EQ(Read("taken"), "keep");
    EXPECT_EQ(Read("fresh"), "");
}

// The rewrite handed a held file writes that file or nothing: the name
// must still name it when the rewrite plans and when it replaces.  A name
// that names another file, or none, is left as it is with kFileChanged.
TEST_F(TextFileTest, ARewriteOfAHeldFileWritesThatFileOrNothing) {
    namespace p = jex::platform;
    Write("a.jex", "\nold~a");
    Write("b.jex", "\nold~b");
    const p::File a = p::FileOpenRead(Path("a.jex").c_str());
    const p::File b = p::FileOpenRead(Path("b.jex").c_str());
    ASSERT_NE(a, p::kNoFile);
    ASSERT_NE(b, p::kNoFile);
    struct Case {
        const char *name;
        p::File held;
        p::Rewrite result;
        const char *a, *b;  // the files' texts afterwards
    };
    const Case cases[] = {
        {"b.jex", a, p::Rewrite::kKept, "\nold~a", "\nold~b"},
        {"missing.jex", a, p::Rewrite::kKept, "\nold~a", "\nold~b"},
        {"a.jex", a, p::Rewrite::kDone, "\nnew~1", "\nold~b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p::FileRewrite(Path(c.name).c_str(), "\nnew~1", 6, c.held), c.result);
        if (c.result == p::Rewrite::kKept) EXPECT_EQ(p::LastFileError(), p::kFileChanged);
        EXPECT_EQ(Read("a.jex"), c.a);
        EXPECT_EQ(Read("b.jex"), c.b);
        EXPECT_EQ(Entries(), (std::set<std::string>{"a.jex", "b.jex"})) << "nothing left beside";
    }
    char text[128];
    p::FileErrorText(p::kFileChanged, text, sizeof text);
    EXPECT_EQ(std::string(text),
              "the name no longer names the file that was read; nothing was written");
    EXPECT_TRUE(p::FileClose(a));
    EXPECT_TRUE(p::FileClose(b));
}

// A rewrite tells a failure that kept the file from one part-way through a
// write in place.  Only where /dev/full is a device path (POSIX).
TEST_F(TextFileTest, ARewriteSaysWhetherAFailureKeptTheFile) {
    namespace p = jex::platform;
    EXPECT_EQ(p::FileRewrite(Path("missing-dir/f.jex").c_str(), "\nk~v", 4, p::kNoFile),
              p::Rewrite::kKept);
    if (fs::path::preferred_separator != '/' || !fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    EXPECT_EQ(p::FileRewrite("/dev/full", "\nk~v", 4, p::kNoFile), p::Rewrite::kPartial);
}

// A file with several hard links used to be split: the dumped name got a
// new file, the other names kept the old text.
TEST_F(TextFileTest, AFileWithHardLinksStaysOneFile) {
    Write("a.jex", "\nold~1");
    std::error_code ec;
    fs::create_hard_link(dir / "a.jex", dir / "b.jex", ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
    setJex(&s, "\nnew~2");
    JexDump(&s, Path("a.jex").c_str());
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Read("a.jex"), "\nnew~2");
    EXPECT_EQ(Read("b.jex"), "\nnew~2");
    EXPECT_EQ(Entries(), (std::set<std::string>{"a.jex", "b.jex"}));
    // Still one file: a change through one name shows through the other.
    Write("b.jex", "\nthird~3");
    EXPECT_EQ(Read("a.jex"), "\nthird~3");
}

// A failed file call leaves the system's reason and its text for the caller.
TEST_F(TextFileTest, AFailedLoadOrDumpTellsTheSystemsReason) {
    JexLoad(&s, Path("missing.jex").c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    const int missing = jex::platform::LastFileError();
    EXPECT_NE(missing, 0);
    JexDump(&s, Path("no-folder/f.jex").c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_NE(jex::platform::LastFileError(), 0);
    char text[128] = "unset";
    jex::platform::FileErrorText(missing, text, sizeof text);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_STRNE(text, "unset");
    // A buffer of one byte holds only the NUL.
    char tiny[1] = {'x'};
    jex::platform::FileErrorText(missing, tiny, sizeof tiny);
    EXPECT_EQ(tiny[0], '\0');
}

TEST_F(TextFileTest, APendingErrorStopsLoadAndDump) {
    Write("f.jex", "\nnew~1");
    setJex(&s, "\nold~1");
    setRtCode(&s, -7);
    JexLoad(&s, Path("f.jex").c_str());
    JexDump(&s, Path("g.jex").c_str());
    EXPECT_EQ(getRtCode(&s), -7);
    EXPECT_EQ(Text(s), "\nold~1");
    EXPECT_EQ(Entries(), std::set<std::string>{"f.jex"});
}

// Every file call of a dump fails in turn: the dump records -500, the old
// file (or its absence) stays, and no new file is left beside it.
TEST_F(TextFileTest, AFailingDumpLeavesTheOldFileWhole) {
    const std::string text = "\nnew~" + Bytes(5000, 'n');
    for (bool existing : {true, false}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(::testing::Message() << (existing ? "over a file" : "new file")
                                              << ", file call " << n << " fails");
            ASSERT_LT(n, 50) << "dump still meets faults";
            fs::remove(dir / "f.jex");
            if (existing) Write("f.jex", "\nold~1");
            setJex(&s, text.c_str());

            const bool fired = WithFileFault(n, false, [&] { JexDump(&s, Path("f.jex").c_str()); });

            const int32_t code = getRtCode(&s);
            if (!fired) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(Read("f.jex"), text);
                EXPECT_EQ(Entries(), std::set<std::string>{"f.jex"});
                break;
            }
            EXPECT_EQ(code, -500);
            if (existing) {
                JexLoad(&s, Path("f.jex").c_str());
                EXPECT_EQ(getRtCode(&s), 0);
                EXPECT_EQ(Text(s), "\nold~1");
                EXPECT_EQ(Entries(), std::set<std::string>{"f.jex"});
            } else {
                EXPECT_EQ(Entries(), std::set<std::string>{});
            }
        }
    }
}

// A load leaves the store as setJex of the file's text does: the same
// capacity, text, item text (emptied) and value (kept with the buffers,
// dropped with them).  The load's text buffer holds zeros after the text;
// new buffers are zero beyond their contents.  Files that need new buffers
// and ones that fit the old, with and without a NUL inside.
TEST_F(TextFileTest, LoadLeavesTheBuffersAsSetJexDoes) {
    auto zeroFrom = [](const char *p, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (p[i] != '\0') return false;
        return true;
    };
    std::string big = "\nbig~" + Bytes(20000, 'b');
    std::string nulEarly = big, nulLate = big;
    nulEarly[100] = '\0';
    nulLate[19990] = '\0';
    const std::string contents[] = {"\nk~v", big, nulEarly, nulLate};
    const std::string priors[] = {"", "\nold~" + Bytes(21000, 'o')};
    for (const std::string &prior : priors) {
        for (const std::string &content : contents) {
            SCOPED_TRACE(::testing::Message()
                         << "prior " << prior.size() << " file " << content.size() << " text "
                         << std::strlen(content.c_str()));
            Write("f.jex", content);
            Fresh load, set;
            for (Jext *t : {&load.s, &set.s}) {
                setJex(t, prior.c_str());
                std::strcpy(t->items, "a|b");
                std::strcpy(t->value, "val");
                t->valueLen = 3;
            }
            const int32_t before = load.s.capacity;
            JexLoad(&load.s, Path("f.jex").c_str());
            setJex(&set.s, content.c_str());
            ASSERT_EQ(getRtCode(&load.s), 0);
            ASSERT_EQ(getRtCode(&set.s), 0);
            EXPECT_EQ(load.s.capacity, set.s.capacity);
            EXPECT_EQ(Text(load.s), Text(set.s));
            EXPECT_EQ(Items(load.s), "");
            EXPECT_EQ(load.s.valueLen, set.s.valueLen);
            EXPECT_EQ(std::string(load.s.value), std::string(set.s.value));
            const auto cap = static_cast<std::size_t>(load.s.capacity);
            EXPECT_TRUE(zeroFrom(load.s.text, std::strlen(load.s.text), cap));
            if (load.s.capacity != before) {
                EXPECT_TRUE(zeroFrom(load.s.items, 0, cap));
                EXPECT_TRUE(zeroFrom(load.s.value, 0, cap));
            }
            EXPECT_EQ(Check(&load.s), 0);
        }
    }
}

// Every file call of a load fails in turn, once and then from that call
// on: -500, and the old text stays.
TEST_F(TextFileTest, AFailingLoadKeepsTheOldText) {
    Write("f.jex", "\nnew~1");
    for (bool sticky : {false, true}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(::testing::Message()
                         << "file call " << n << (sticky ? " on" : "") << " fails");
            ASSERT_LT(n, 50) << "load still meets faults";
            setJex(&s, "\nold~1");
            const bool fired =
                WithFileFault(n, sticky, [&] { JexLoad(&s, Path("f.jex").c_str()); });

            const int32_t code = getRtCode(&s);
            if (!fired) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(Text(s), "\nnew~1");
                break;
            }
            EXPECT_EQ(code, -500);
            EXPECT_EQ(Text(s), "\nold~1");
        }
    }
}

// No memory for the load buffer is -300, none for the store's buffers -1;
// either way the old text stays and nothing leaks.
TEST_F(TextFileTest, LoadWithoutMemoryKeepsTheOldText) {
    const std::string content = "\nnew~" + Bytes(20000, 'n');
    Write("f.jex", content);
    const std::string path = Path("f.jex");
    SweepHeapFaults([&](const HeapFault &fault) {
        Fresh f;
        setJex(&f.s, "\nold~1");
        fault.Arm();
        JexLoad(&f.s, path.c_str());
        const bool fired = fault.Disarm();
        if (fired) {
            EXPECT_EQ(getRtCode(&f.s), fault.n == 1 ? -300 : -1);
            EXPECT_EQ(Check(&f.s), 0);
            EXPECT_EQ(Text(f.s), "\nold~1");
        } else {
            EXPECT_EQ(getRtCode(&f.s), 0);
            EXPECT_EQ(Text(f.s), content);
        }
        return fired;
    });
}

// A file larger than the store may hold is refused with -100 and the old
// text kept; one that is certainly too large is not even read, and sizes
// beyond 32 bits do not wrap round.
TEST_F(TextFileTest, LoadOfAFileTooLargeRecordsMinus100) {
    struct Row {
        const char *name;
        std::int64_t size;
        bool sparse;        // made by setting the size (reads as NUL bytes)
        bool readsNothing;  // refused before any buffer is obtained
    } rows[] = {
        {"maxLen - 127 (read, then refused)", 8192 - 127, false, false},
        {"maxLen", 8192, false, true},
        {"3 GiB", std::int64_t{3} << 30, true, true},
        {"4 GiB and 10 bytes", (std::int64_t{4} << 30) + 10, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sparse) {
            Write("big", "");
            fs::resize_file(dir / "big", static_cast<std::uintmax_t>(row.size));
        } else {
            Write("big", Bytes(static_cast<std::size_t>(row.size), 'a'));
        }
        setMaxLen(&s, 8192);
        setJex(&s, "\nold~1");
        jex::platform::FailHeapAt(0, false);  // restarts the request count
        JexLoad(&s, Path("big").c_str());
        if (row.readsNothing) EXPECT_EQ(jex::platform::HeapCalls(), 0);
        EXPECT_EQ(getRtCode(&s), -100);
        EXPECT_EQ(Text(s), "\nold~1");
        fs::remove(dir / "big");
    }
}

}  // namespace
