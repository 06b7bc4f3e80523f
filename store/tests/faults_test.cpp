// faults_test.cpp -- out of memory and failing files across the store.
//
// One table holds every operation that allocates and has no sweep of its own
// beside its concept's tests (those sweep JextInit, newHandle, the reserves,
// KeyPut, ArraySave, KeyPutM, KeyList, nested puts and gets, setJex, JexLoad,
// CopyNew and KeyGetCopy).  Each row is run with its 1st, 2nd, 3rd ... heap
// request failing, once and from then on, until it completes.  After every
// failure: the code recorded is one the operation documents, both stores'
// texts are byte for byte as before (or in a state the operation documents),
// both stores are usable, nothing leaks, and once getRtCode has read the code
// the store takes a put and a get again.
//
// The file cases beside the table need what the shim cannot give: a folder
// that refuses writes, a file that refuses reads, a file that reads shorter
// than it measured.  Each finds a real one where it can and says so when the
// system offers none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fixture.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace fs = std::filesystem;

namespace {

// The store under test and a second one: the destination of copies.
struct Pair {
    Jext s{};
    Jext d{};
    Pair() {
        JextInit(&s, 0);
        JextInit(&d, 0);
    }
    ~Pair() {
        JextTeardown(&s);
        JextTeardown(&d);
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
};

std::string CopyBytes(char *copy) {
    std::string bytes(copy, static_cast<std::size_t>(CopyLen(copy)));
    CopyFree(copy);
    return bytes;
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The dump row writes here; set by the test that runs the table.
fs::path gDumpFile;

const std::string kOldFile = "\nold~1";

// A text of `n` bytes in one record, large enough that the operations below
// must grow the buffers of a store holding it.
std::string Filler(std::size_t n) { return "\nfill~" + std::string(n, 'f'); }

struct Row {
    const char *name;
    void (*setup)(Pair &);
    // The operation; returns what it produced (an item list, a copy's bytes,
    // a file), freeing whatever it made.
    std::string (*op)(Pair &);
    std::vector<int32_t> codes;  // what a failure may record in the store
    std::string failed;          // what op returns after a failure
    // Key-family copies: on failure the destination (or the store itself,
    // within one store) may hold the members copied before; these are the
    // members in order.
    std::vector<const char *> members = {};
};

const char *const kManyKeys[] = {"a", "b", "a", "c|d"};
const char *const kManyNested[] = {"a", "n~x", "n~y", "b"};
const char *const kManyValues[] = {"1", "two", "three", "four"};
const int32_t kManyLengths[] = {1, 3, 5, 4};

const Row kRows[] = {
    {"KeyPutMany that must grow",
     [](Pair &p) { setJex(&p.s, Filler(6000).c_str()); },
     [](Pair &p) {
         KeyPutMany(&p.s, 4, kManyKeys, kManyValues, kManyLengths);
         return std::string();
     },
     {-1},
     ""},
    {"KeyPutMany whose escapes outgrow the room of its plain bytes",
     [](Pair &p) { setJex(&p.s, Filler(6000).c_str()); },
     [](Pair &p) {
         static const std::string bars(2000, '|');
         const char *values[] = {bars.c_str(), bars.c_str(), bars.c_str(), bars.c_str()};
         const int32_t lengths[] = {2000, 2000, 2000, 2000};
         KeyPutMany(&p.s, 4, kManyKeys, values, lengths);
         return std::string();
     },
     {-1},
     ""},
    {"KeyPutMany into an empty store: records beyond its first room, repeats, new buffers",
     [](Pair &p) { setJex(&p.s, ""); },
     [](Pair &p) {
         // Keys of 100 bytes after short ones take more than the room
         // first made for them, a key in four is put again, and the text
         // outgrows the buffers.
         static const struct Keys {
             std::vector<std::string> keys;
             std::vector<const char *> ptrs, values;
             std::vector<int32_t> lengths;
             Keys() {
                 for (int i = 0; i < 400; ++i) {
                     std::string k = "key" + std::to_string(i % 300);
                     keys.push_back(i < 20 ? k : k + std::string(100 - k.size(), 'k'));
                 }
                 for (const std::string &k : keys) {
                     ptrs.push_back(k.c_str());
                     values.push_back("v`|");
                     lengths.push_back(3);
                 }
             }
         } k;
         KeyPutMany(&p.s, 400, k.ptrs.data(), k.values.data(), k.lengths.data());
         return std::string();
     },
     {-1},
     ""},
    {"KeyPutMany with nested paths, put one by one",
     [](Pair &p) { setJex(&p.s, "\nb~old\nn~`1q`2v"); },
     [](Pair &p) {
         KeyPutMany(&p.s, 4, kManyNested, kManyValues, kManyLengths);
         return std::string();
     },
     {-1, -300},
     ""},
    {"KeyGetMany",
     [](Pair &p) { setJex(&p.s, "\na~1\nc~3\nn~`1x`2in"); },
     [](Pair &p) {
         const char *keys[] = {"a", "c|d", "n~x", "z"};
         int32_t lengths[4];
         char *v = KeyGetMany(&p.s, 4, keys, lengths);
         std::string got(v, static_cast<std::size_t>(CopyLen(v)));
         CopyFree(v);
         return got;
     },
     {-1, -300},
     ""},
    {"KeyPutItems that must grow",
     [](Pair &p) { setJex(&p.s, Filler(6000).c_str()); },
     [](Pair &p) {
         KeyPutItems(&p.s, "list", 4, kManyValues, kManyLengths);
         return std::string(p.s.items);
     },
     {-1},
     ""},
    {"ArrayNew on a fresh store",
     [](Pair &) {},
     [](Pair &p) {
         ArrayNew(&p.s);
         return std::string(p.s.items);
     },
     {-1},
     ""},
    {"ArrayFetch on a fresh store",
     [](Pair &p) { setJex(&p.s, "\nk~x|y|z"); },
     [](Pair &p) {
         ArrayFetch(&p.s, "k");
         return std::string(p.s.items);
     },
     {-1},
     ""},
    {"KeyPutPair that must grow",
     [](Pair &p) { setJex(&p.s, Filler(6000).c_str()); },
     [](Pair &p) {
         KeyPutPair(&p.s, "p", 1, 2);
         return std::string();
     },
     {-1},
     ""},
    {"TableNewRow on a fresh store",
     [](Pair &p) { TableCreate(&p.s, "t"); },
     [](Pair &p) {
         TableNewRow(&p.s);
         return std::string(p.s.items);
     },
     {-1},
     ""},
    {"TableFetchRow on a fresh store",
     [](Pair &p) {
         setJex(&p.s, "\nt|1~a|b");
         TableCreate(&p.s, "t");
     },
     [](Pair &p) {
         TableFetchRow(&p.s, 1);
         return std::string(p.s.items);
     },
     {-1},
     ""},
    {"TableOpen on a fresh store",
     [](Pair &p) { setJex(&p.s, "\nt|#~3|1|1"); },
     [](Pair &p) {
         TableOpen(&p.s, "t");
         return std::string(p.s.items);
     },
     {-1},
     ""},
    // 6014 bytes leave just too little room for the header "3|1|1".
    {"TableSave that must grow",
     [](Pair &p) {
         setJex(&p.s, Filler(6008).c_str());
         TableCreate(&p.s, "t");
     },
     [](Pair &p) {
         TableSave(&p.s, 3, 1, 1);
         return std::string();
     },
     {-1},
     ""},
    {"TableSaveRow that must grow",
     [](Pair &p) {
         setJex(&p.s, Filler(8000).c_str());
         TableCreate(&p.s, "t");
         TableNewRow(&p.s);
         const std::string cell(3000, 'c');
         TablePut(&p.s, cell.data(), 3000, 1);
     },
     [](Pair &p) {
         TableSaveRow(&p.s, 1);
         return std::string();
     },
     {-1},
     ""},
    {"KeyCopy into a fresh store",
     [](Pair &p) { setJex(&p.s, "\nk~x|y|z"); },
     [](Pair &p) {
         KeyCopy(&p.s, &p.d, "k");
         return std::string();
     },
     {-1},
     ""},
    {"KeyCopy within one store",
     [](Pair &p) { setJex(&p.s, "\nk~x|y\nz~1"); },
     [](Pair &p) {
         KeyCopy(&p.s, &p.s, "k");
         return std::string();
     },
     {-1},
     ""},
    {"KeyCopyFamily into a fresh store",
     [](Pair &p) { setJex(&p.s, "\na~1|2\na|b~3\nab~4\na|c~5"); },
     [](Pair &p) {
         KeyCopyFamily(&p.s, &p.d, "a");
         return std::string();
     },
     {-1},
     "",
     {"a", "a|b", "a|c"}},
    {"KeyCopyFamily within one store",
     [](Pair &p) { setJex(&p.s, "\na~1|2\na|b~3\nab~4\na|c~5"); },
     [](Pair &p) {
         KeyCopyFamily(&p.s, &p.s, "a");
         return std::string();
     },
     {-1},
     "",
     {"a", "a|b", "a|c"}},
    {"KeyListFamily on a fresh store",
     [](Pair &p) { setJex(&p.s, "\na~1\na|b~2\nab~3"); },
     [](Pair &p) {
         KeyListFamily(&p.s, "a");
         return std::string(p.s.items);
     },
     {-1},
     ""},
    {"setJexN of a long text",
     [](Pair &p) { setJex(&p.s, kOldFile.c_str()); },
     [](Pair &p) {
         std::string bytes = Filler(20000);
         bytes[10] = '\0';
         setJexN(&p.s, bytes.data(), static_cast<int32_t>(bytes.size()));
         return std::string();
     },
     {-1},
     ""},
    {"setJex of a text inside the store",
     [](Pair &p) { setJex(&p.s, (Filler(20000) + "\nk~1").c_str()); },
     [](Pair &p) {
         setJex(&p.s, getJex(&p.s) + 6 + 20000);
         return std::string();
     },
     {-1},
     ""},
    {"KeyPut of a value inside the store",
     [](Pair &p) {
         const std::string v(3000, '|');
         KeyPut(&p.s, "k", v.data(), 3000);
         KeyGet(&p.s, "k");
     },
     [](Pair &p) {
         KeyPut(&p.s, "m", p.s.value, p.s.valueLen);
         return std::string();
     },
     {-1},
     ""},
    {"JexDump over a file",
     [](Pair &p) {
         WriteFile(gDumpFile, kOldFile);
         setJex(&p.s, "\nnew~2");
     },
     [](Pair &p) {
         JexDump(&p.s, gDumpFile.string().c_str());
         return ReadFile(gDumpFile);
     },
     {-500},
     kOldFile},
    {"getJexCopy",
     [](Pair &p) { setJex(&p.s, "\nk~v"); },
     [](Pair &p) { return CopyBytes(getJexCopy(&p.s)); },
     {-300},
     ""},
    {"KeyGetMCopy",
     [](Pair &p) { setJex(&p.s, "\nk~a|b"); },
     [](Pair &p) { return CopyBytes(KeyGetMCopy(&p.s, "k", 2)); },
     {-300},
     ""},
    {"ArrayGetCopy",
     [](Pair &p) {
         setJex(&p.s, "\nk~a|b");
         ArrayFetch(&p.s, "k");
     },
     [](Pair &p) { return CopyBytes(ArrayGetCopy(&p.s, 2)); },
     {-300},
     ""},
    {"TableGetCopy",
     [](Pair &p) {
         setJex(&p.s, "\nt|1~a|b");
         TableCreate(&p.s, "t");
         TableFetchRow(&p.s, 1);
     },
     [](Pair &p) { return CopyBytes(TableGetCopy(&p.s, 1)); },
     {-300},
     ""},
    {"CopyResult",
     [](Pair &) {},
     [](Pair &p) { return CopyBytes(CopyResult(&p.s, "abc", 3)); },
     {-300},
     ""},
    {"KeyRemovePath two levels down",
     [](Pair &p) { setJex(&p.s, "\na~`1b`2`41c`42x`1d`21"); },
     [](Pair &p) {
         KeyRemovePath(&p.s, "a~b~c");
         return std::string(p.s.text);
     },
     {-300},
     "\na~`1b`2`41c`42x`1d`21"},
};

// The texts of both stores after the row's setup and its first k members
// copied one by one: the states a failed family copy may leave.
std::set<std::pair<std::string, std::string>> MemberStates(const Row &row) {
    std::set<std::pair<std::string, std::string>> states;
    Pair p;
    row.setup(p);
    const bool inPlace = std::string(row.name).find("within") != std::string::npos;
    Jext *dest = inPlace ? &p.s : &p.d;
    states.insert({Text(p.s), Text(p.d)});
    for (const char *member : row.members) {
        KeyCopy(&p.s, dest, member);
        EXPECT_EQ(getRtCode(&p.s), 0) << member;
        states.insert({Text(p.s), Text(p.d)});
    }
    return states;
}

TEST(FaultsHeap, EveryAllocatingOperationSurvivesEachFailedRequest) {
    Folder folder;
    gDumpFile = folder.dir / "f.jex";
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        // The outcome without faults.
        std::string doneS, doneD, doneResult;
        {
            Pair p;
            row.setup(p);
            doneResult = row.op(p);
            ASSERT_EQ(getRtCode(&p.s), 0);
            ASSERT_EQ(getRtCode(&p.d), 0);
            doneS = Text(p.s);
            doneD = Text(p.d);
        }
        const auto partial = MemberStates(row);
        int failures = 0;
        SweepHeapFaults([&](HeapFault &fault) {
            Pair p;
            row.setup(p);
            EXPECT_EQ(p.s.rtCode, 0);
            const std::string beforeS = Text(p.s), beforeD = Text(p.d);
            fault.Arm();
            const std::string result = row.op(p);
            const bool fired = fault.Disarm();
            const int32_t code = p.s.rtCode;

            EXPECT_EQ(Check(&p.s), 0);
            EXPECT_EQ(Check(&p.d), 0);
            EXPECT_EQ(p.d.rtCode, 0) << "the destination keeps no code";
            if (code == 0) {
                EXPECT_EQ(Text(p.s), doneS);
                EXPECT_EQ(Text(p.d), doneD);
                EXPECT_EQ(result, doneResult);
            } else {
                ++failures;
                EXPECT_TRUE(fired);
                EXPECT_NE(std::find(row.codes.begin(), row.codes.end(), code), row.codes.end())
                    << code;
                EXPECT_EQ(result, row.failed);
                if (row.members.empty()) {
                    EXPECT_EQ(Text(p.s), beforeS);
                    EXPECT_EQ(Text(p.d), beforeD);
                } else {
                    EXPECT_EQ(partial.count({Text(p.s), Text(p.d)}), 1u)
                        << "not a state of whole members copied: " << Text(p.s) << " / "
                        << Text(p.d);
                }
            }

            // The code is read once, and the store works again.
            EXPECT_EQ(getRtCode(&p.s), code);
            const std::string now = Text(p.s);
            EXPECT_EQ(KeyPut(&p.s, "probe", "ok", 2), 0);
            EXPECT_EQ(std::string(KeyGet(&p.s, "probe")), "ok");
            EXPECT_EQ(Text(p.s), now + "\nprobe~ok");
            EXPECT_EQ(getRtCode(&p.s), 0);
            return fired;
        });
        EXPECT_GT(failures, 0) << "the operation never met a fault";
    }
}

// JextFromText on fresh memory: without memory for the buffers the store is
// left not usable and holds nothing; without memory for the text it is
// usable and empty.  Either way -1, and nothing leaks once torn down.
TEST(FaultsHeap, JextFromTextWithoutMemory) {
    const std::string text = Filler(20000);
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        fault.Arm();
        const int32_t code = JextFromText(&t, text.c_str(), 0);
        const bool fired = fault.Disarm();
        EXPECT_EQ(code, t.rtCode);
        if (code == 0) {
            EXPECT_EQ(Text(t), text);
        } else {
            ++failures;
            EXPECT_EQ(code, -1);
            const int32_t check = Check(&t);
            if (check == 0) {
                EXPECT_EQ(Text(t), "");
            } else {
                EXPECT_EQ(check, -2);
                EXPECT_EQ(t.text, nullptr);
                EXPECT_EQ(t.value, nullptr);
                EXPECT_EQ(t.items, nullptr);
            }
        }
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GT(failures, 0);
}

// ---- Faults the fuzzer found ---------------------------------------------------

// A reserve that shrank the buffers kept valueLen even when it no longer fit
// them: value and valueLen then described bytes beyond the buffer.
TEST(FaultsRegression, ValueLenPassedCapacityWhenAReserveShrankTheBuffers) {
    Jext t{};
    JextInit(&t, 0);
    const std::string v(4000, 'v');
    ASSERT_EQ(KeyPut(&t, "k", v.data(), 4000), 0);
    ASSERT_EQ(KeyGet(&t, "k"), t.value);
    ASSERT_EQ(t.valueLen, 4000);
    Clear(&t);
    setMaxValueLen(&t, 1);  // a keep window of 2050 bytes
    ArraySave(&t, "z");     // an empty list: ReserveExtra(0) shrinks to 2048
    EXPECT_EQ(getRtCode(&t), 0);
    EXPECT_EQ(t.capacity, 2048);
    EXPECT_LT(t.valueLen, t.capacity);
    EXPECT_EQ(t.value[0], '\0');

    // A length that still fits is kept, as before.
    JextTeardown(&t);
    JextInit(&t, 0);
    KeyPut(&t, "k", v.data(), 100);
    KeyGet(&t, "k");
    setJex(&t, std::string(30000, 'x').c_str());
    EXPECT_EQ(t.valueLen, 100);
    JextTeardown(&t);
}

// A reserve that shrank the buffers below the current list cut it after the
// first byte of an escape sequence; saving the list then wrote a record
// ending in a lone backquote, and a well-formed text became malformed.
TEST(FaultsRegression, AShrinkCutTheCurrentListInsideAnEscapeSequence) {
    Jext t{};
    JextInit(&t, 0);
    ASSERT_EQ(ArrayNew(&t), 0);
    const std::string bars(4000, '|');  // 8000 bytes of escape sequences
    ArrayPut(&t, bars.data(), 4000, 1);
    ASSERT_EQ(getRtCode(&t), 0);
    setMaxValueLen(&t, 1);
    ASSERT_EQ(KeyPut(&t, "k", "x", 1), 0);  // shrinks to 2048: the list is cut
    ASSERT_EQ(t.capacity, 2048);
    const std::string list = Items(t);
    EXPECT_EQ(list.size(), 2046u) << "cut before the sequence, not inside it";
    EXPECT_EQ(list.back(), '3');
    ArraySave(&t, "z");
    EXPECT_EQ(getRtCode(&t), 0);
    EXPECT_EQ(JexValid(t.text), 0);
    EXPECT_EQ(std::string(KeyGet(&t, "z")), std::string(1023, '|'));
    JextTeardown(&t);
}

// ---- Files ------------------------------------------------------------------

using FaultsFiles = FolderTest;

// Every file call of a dump fails from the n-th on.  The target always holds
// exactly the old text (a load says so), and the new file written beside it
// never stays: its removal is not a call that faults can reach.
TEST_F(FaultsFiles, ADumpFailingFromEachCallOnKeepsTheOldFile) {
    const std::string text = "\nnew~" + std::string(5000, 'n');
    const std::string target = Path("f.jex");
    for (long n = 1;; ++n) {
        SCOPED_TRACE(::testing::Message() << "file calls fail from call " << n << " on");
        ASSERT_LT(n, 50) << "the dump still meets faults";
        for (const auto &entry : Entries()) fs::remove(dir / entry);
        WriteFile(target, kOldFile);
        setJex(&s, text.c_str());

        const bool fired = WithFileFault(n, true, [&] { JexDump(&s, target.c_str()); });

        const int32_t code = getRtCode(&s);
        JexLoad(&s, target.c_str());
        EXPECT_EQ(getRtCode(&s), 0);
        if (!fired) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(Text(s), text);
            EXPECT_EQ(Entries(), std::set<std::string>{"f.jex"});
            break;
        }
        EXPECT_EQ(code, -500);
        EXPECT_EQ(Text(s), kOldFile);
        EXPECT_EQ(Entries(), std::set<std::string>{"f.jex"})
            << "a new file stayed beside the target";
    }
}

// True when a file can be made in `dir`; the probe is removed again.
bool CanCreateIn(const fs::path &dir) {
    const fs::path probe = dir / "probe";
    {
        std::ofstream out(probe, std::ios::binary);
        if (!out) return false;
    }
    std::error_code ec;
    const bool made = fs::exists(probe, ec);
    fs::remove(probe, ec);
    return made;
}

// A folder that refuses new files.  Permission bits do it for an ordinary
// user; root passes them, so for root the folder is mounted over itself
// read-only (where mount is allowed).  `how` tells which was used.
struct ReadOnlyFolder {
    fs::path path;
    bool mounted = false;
    std::string how;

    explicit ReadOnlyFolder(const fs::path &dir) : path(dir) {
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
        if (!CanCreateIn(path)) {
            how = "permission bits";
            return;
        }
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        const std::string p = "'" + path.string() + "'";
        mounted = std::system(("mount --bind " + p + " " + p + " 2>/dev/null").c_str()) == 0;
        if (mounted &&
            std::system(("mount -o remount,bind,ro " + p + " 2>/dev/null").c_str()) == 0 &&
            !CanCreateIn(path)) {
            how = "a read-only bind mount";
        } else {
            Undo();
        }
    }
    bool Works() const { return !how.empty(); }
    void Undo() {
        if (mounted) {
            const int ignored = std::system(("umount '" + path.string() + "' 2>/dev/null").c_str());
            (void)ignored;
            mounted = false;
        }
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    ~ReadOnlyFolder() { Undo(); }
};

// A folder that refuses new files: a new file cannot be made there, and a
// file that exists is written in place where its own rights allow it (with
// permission bits) or refused whole (on a read-only mount).
TEST_F(FaultsFiles, DumpIntoAReadOnlyFolderWritesOnlyWhatItsFilesAllow) {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "POSIX folders only";
    const fs::path readOnly = dir / "ro";
    fs::create_directory(readOnly);
    WriteFile(readOnly / "f.jex", kOldFile);
    ReadOnlyFolder ro(readOnly);
    if (!ro.Works()) GTEST_SKIP() << "no way to make a read-only folder here (root without mount)";
    SCOPED_TRACE("read-only through " + ro.how);
    const bool fileWritable = !ro.mounted;

    setJex(&s, "\nnew~2");
    JexDump(&s, (readOnly / "f.jex").string().c_str());
    EXPECT_EQ(getRtCode(&s), fileWritable ? 0 : -500);
    JexDump(&s, (readOnly / "g.jex").string().c_str());
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(Text(s), "\nnew~2");

    EXPECT_EQ(Entries(readOnly), std::set<std::string>{"f.jex"});
    JexLoad(&s, (readOnly / "f.jex").string().c_str());
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(s), fileWritable ? "\nnew~2" : kOldFile);
}

// Files the system makes hard to read.  Each row is used where it exists
// and behaves as described (probed before the load); every row that runs
// must record -500 and keep the old text.
TEST_F(FaultsFiles, LoadsThatCannotReadInFullKeepTheOldText) {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "POSIX files only";
    const fs::path locked = dir / "locked.jex";
    WriteFile(locked, "\nnew~1");
    fs::permissions(locked, fs::perms::none, fs::perm_options::replace);
    struct Case {
        const char *name;
        std::string path;
        bool (*usable)(const std::string &);  // the file is there and does what the row needs
    } cases[] = {
        // Mode 000: refuses a reader who is not root.
        {"a file without read permission", locked.string(),
         [](const std::string &p) { return !std::ifstream(p, std::ios::binary).is_open(); }},
        // A write-only attribute: refuses every reader, root included.
        {"a write-only system attribute", "/sys/bus/pci/rescan",
         [](const std::string &p) {
             return fs::exists(p) && !std::ifstream(p, std::ios::binary).is_open();
         }},
        // Measures a page but reads a few bytes: a file that shrank between
        // measuring and reading.
        {"a file shorter than its measured size", "/sys/devices/system/cpu/online",
         [](const std::string &p) {
             std::error_code ec;
             const auto measured = fs::file_size(p, ec);
             return !ec && measured > 0 && ReadFile(p).size() < measured;
         }},
        // Cannot be measured: seeking to its end fails.
        {"a file whose end cannot be sought", "/proc/version",
         [](const std::string &p) { return fs::exists(p) && !ReadFile(p).empty(); }},
    };
    int ran = 0;
    for (const Case &c : cases) {
        if (!c.usable(c.path)) continue;
        SCOPED_TRACE(std::string(c.name) + ": " + c.path);
        ++ran;
        setJex(&s, kOldFile.c_str());
        JexLoad(&s, c.path.c_str());
        EXPECT_EQ(getRtCode(&s), -500);
        EXPECT_EQ(Text(s), kOldFile);
    }
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
    if (ran == 0) GTEST_SKIP() << "no unreadable or shrinking file on this system";
}

}  // namespace
