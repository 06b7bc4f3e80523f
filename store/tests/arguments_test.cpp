// arguments_test.cpp -- arguments that live in a store's own buffers.
//
// A caller may hand an operation bytes that a store gave out: a lookup's
// result, the text itself, the current list, the table name, in the store
// the operation works on or in the other store of a copy.  Every operation
// must then behave exactly as if it had been handed a private copy of the
// same bytes.  The table below places each argument in each buffer, runs
// the operation, runs it again on a twin scene with a copy of the bytes,
// and compares everything the caller can see.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace fs = std::filesystem;

namespace {

// The three faults found by hand, each as it was reported.

// A key read back from the store was passed to a put whose reserve grew the
// buffers: the put read the key from the freed value buffer.
TEST(ArgumentsRegression, APutReadTheKeyFromTheValueBufferItsReserveFreed) {
    Jext s{};
    JextInit(&s, 0);
    ASSERT_EQ(KeyPutString(&s, "current", "doc"), 0);
    const std::string v(4000, 'v');
    EXPECT_EQ(KeyPut(&s, KeyGet(&s, "current"), v.data(), static_cast<int32_t>(v.size())), 0);
    EXPECT_EQ(getRtCode(&s), 0);
    const char *got = KeyGet(&s, "doc");
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(s.valueLen)), v);
    EXPECT_EQ(std::string(KeyGet(&s, "current")), "doc");
    JextTeardown(&s);
}

// The same with buffers that shrink: the key was overwritten while the put
// used it, "big" was lost and a malformed record written, with rtCode 0.
TEST(ArgumentsRegression, AShrinkingPutOverwroteTheKeyAndLostARecord) {
    Jext s{};
    JextInit(&s, 0);
    const std::string text = "\nbig~" + std::string(100000, 'x') + "\nname~big\nother~1";
    setJex(&s, text.c_str());
    ASSERT_EQ(KeyPut(&s, "big", "", 0),
              0);  // leaves the buffers large, so the next put shrinks them
    setJex(&s, text.c_str());
    EXPECT_EQ(KeyPut(&s, KeyGet(&s, "name"), "small", 5), 0);
    EXPECT_EQ(Text(s), "\nname~big\nother~1\nbig~small");
    EXPECT_EQ(JexValid(s.text), 0);
    JextTeardown(&s);
}

// A nested path read back from the store was overwritten by the lookup of
// its first segment: the get gave the empty result and -201.
TEST(ArgumentsRegression, ANestedGetOverwroteThePathWithItsFirstLevel) {
    Jext s{};
    JextInit(&s, 0);
    ASSERT_EQ(KeyPutString(&s, "a", "\nb~1\nc~2"), 0);
    ASSERT_EQ(KeyPutString(&s, "p", "a~c"), 0);
    const char *got = KeyGet(&s, KeyGet(&s, "p"));
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(s.valueLen)), "2");
    JextTeardown(&s);
}

// ---- Every operation, every buffer ------------------------------------------

// Two stores in a fixed state: A with a large record (so that puts move,
// grow and shrink its buffers), plain keys, a nested text, a list and a
// table; B with a few keys of its own.
struct Scene {
    Jext a{};
    Jext b{};
    Scene() {
        JextInit(&a, 0);
        JextInit(&b, 0);
    }
    ~Scene() {
        JextTeardown(&a);
        JextTeardown(&b);
    }
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;
};

const std::string &BaseText() {
    static const std::string text = "\nbig~" + std::string(100000, 'x') +
                                    "\nname~big\nother~\x05\x06\x07\x08\ncur~doc\nlist~a|b|c"
                                    "\nlist|x~q\nnest~`1b`21`1c`22\nt|#~2|1|1\nt|1~p|q";
    return text;
}

// Where an argument's bytes are put before the operation runs.
enum class Where { kPrivate, kValueA, kTextA, kItemsA, kTableNameA, kValueB, kTextB };

const char *WhereName(Where w) {
    switch (w) {
        case Where::kPrivate: return "a private copy";
        case Where::kValueA: return "A's value buffer";
        case Where::kTextA: return "A's text";
        case Where::kItemsA: return "A's current list";
        case Where::kTableNameA: return "A's table name";
        case Where::kValueB: return "B's value buffer";
        case Where::kTextB: return "B's text";
    }
    return "?";
}

// Sets up the scene and returns the argument: `bytes` in the buffer `where`
// names, or (kPrivate) a pointer to `copy`.  Null when the bytes cannot be
// put there (the list holds bytes escaped, the table name is short).  The
// setup steps do not depend on whether the copy is used, so a twin scene
// set up for kPrivate reads exactly the same store states -- except for
// the step that places the bytes, which the twin repeats in `mirror`.
using Prepare = void (*)(Scene &);

const char *Place(Scene &sc, Where where, const std::string &bytes, Prepare prepare) {
    setJex(&sc.a, BaseText().c_str());
    setJex(&sc.b, "\nname~other\nb1~1\nbig~y");
    if (prepare != nullptr) prepare(sc);
    const int32_t n = static_cast<int32_t>(bytes.size());
    switch (where) {
        case Where::kPrivate: return nullptr;
        case Where::kValueA: KeyPut(&sc.a, "arg", bytes.data(), n); return KeyGet(&sc.a, "arg");
        case Where::kTextA:
            KeyPut(&sc.a, "arg", "", 0);
            setJexN(&sc.a, (std::string(sc.a.text) + "\narg~" + bytes).c_str(),
                    static_cast<int32_t>(std::strlen(sc.a.text) + 5 + bytes.size()));
            return sc.a.text + std::strlen(sc.a.text) - bytes.size();
        case Where::kItemsA:
            if (bytes.find_first_of("~|`\n") != std::string::npos) return nullptr;
            KeyPut(&sc.a, "arg", bytes.data(), n);
            ArrayFetch(&sc.a, "arg");
            return sc.a.items;
        case Where::kTableNameA:
            if (bytes.size() >= JEX_TABLE_NAME || bytes.find_first_of("~`\n") != std::string::npos)
                return nullptr;
            TableCreate(&sc.a, bytes.c_str());
            return sc.a.tableName;
        case Where::kValueB: KeyPut(&sc.b, "arg", bytes.data(), n); return KeyGet(&sc.b, "arg");
        case Where::kTextB:
            setJex(&sc.b, ("\nname~other\nb1~1\nbig~y\narg~" + bytes).c_str());
            return sc.b.text + std::strlen(sc.b.text) - bytes.size();
    }
    return nullptr;
}

// Makes the twin's state what Place made the subject's, without handing
// out any pointer into it.
void Mirror(Scene &twin, Where where, const std::string &bytes, Prepare prepare) {
    const char *ignored = Place(twin, where, bytes, prepare);
    (void)ignored;
}

std::string Result(const Jext &j, const char *p) {
    if (p == nullptr) return "(null)";
    return std::string(p, static_cast<std::size_t>(j.valueLen < 0 ? 0 : j.valueLen));
}

std::string CopyResultBytes(char *copy) {
    std::string bytes(copy, static_cast<std::size_t>(CopyLen(copy)));
    CopyFree(copy);
    return bytes;
}

using Op = std::function<std::string(Scene &, const char *arg, int32_t n)>;

struct Row {
    const char *name;
    std::string bytes;
    Op op;
    Prepare prepare = nullptr;  // run before the argument is placed
};

void FetchList(Scene &s) { ArrayFetch(&s.a, "list"); }
void OpenRow(Scene &s) {
    TableOpen(&s.a, "t");
    TableFetchRow(&s.a, 1);
}
void DumpFile(Scene &s);  // a file to load, named by the row's bytes

std::string gFile;
void DumpFile(Scene &s) {
    Jext t{};
    JextInit(&t, 0);
    setJex(&t, "\nfrom~file");
    JexDump(&t, gFile.c_str());
    JextTeardown(&t);
    (void)s;
}

std::string N(int64_t v) { return std::to_string(v); }

std::vector<Row> Rows(const std::string &file) {
    const std::string v4000(4000, 'v');
    return {
        {"KeyGet of a plain key", "name",
         [](Scene &s, const char *k, int32_t) { return Result(s.a, KeyGet(&s.a, k)); }},
        {"KeyGet of a key that falls back", "list|x|y",
         [](Scene &s, const char *k, int32_t) { return Result(s.a, KeyGet(&s.a, k)); }},
        {"KeyGet of a nested path", "nest~c",
         [](Scene &s, const char *k, int32_t) { return Result(s.a, KeyGet(&s.a, k)); }},
        {"KeyGetFlat", "list|x|y",
         [](Scene &s, const char *k, int32_t) { return Result(s.a, KeyGetFlat(&s.a, k)); }},
        {"KeyGetNested", "nest~b",
         [](Scene &s, const char *k, int32_t) { return Result(s.a, KeyGetNested(&s.a, k)); }},
        {"KeyGetInteger", "other",
         [](Scene &s, const char *k, int32_t) { return N(KeyGetInteger(&s.a, k)); }},
        {"KeyIfDef", "cur", [](Scene &s, const char *k, int32_t) { return N(KeyIfDef(&s.a, k)); }},
        {"KeyPut key, growing", "cur",
         [v4000](Scene &s, const char *k, int32_t) {
             return N(KeyPut(&s.a, k, v4000.data(), 4000));
         }},
        {"KeyPut key, shrinking", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPut(&s.a, k, "small", 5)); }},
        {"KeyPut key of a nested path", "nest~c",
         [](Scene &s, const char *k, int32_t) { return N(KeyPut(&s.a, k, "3", 1)); }},
        {"KeyPut value, shrinking", "value bytes",
         [](Scene &s, const char *d, int32_t n) { return N(KeyPut(&s.a, "big", d, n)); }},
        {"KeyPutFlat key", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutFlat(&s.a, k, "small", 5)); }},
        {"KeyPutNested key", "nest~d",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutNested(&s.a, k, "4", 1)); }},
        {"KeyPutInteger", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutInteger(&s.a, k, 7)); }},
        {"KeyRemove", "big",
         [](Scene &s, const char *k, int32_t) {
             KeyRemove(&s.a, k);
             return std::string();
         }},
        {"RemoveRecords", "big",
         [](Scene &s, const char *k, int32_t) {
             RemoveRecords(&s.a, k);
             return std::string();
         }},
        {"ArrayFetch", "list",
         [](Scene &s, const char *k, int32_t) { return N(ArrayFetch(&s.a, k)); }},
        {"ArraySave", "big",
         [](Scene &s, const char *k, int32_t) { return N(ArraySave(&s.a, k)); }},
        {"ArrayPut data", "item bytes",
         [](Scene &s, const char *d, int32_t n) { return N(ArrayPut(&s.a, d, n, 2)); }, FetchList},
        {"KeyGetM", "list",
         [](Scene &s, const char *k, int32_t) { return Result(s.a, KeyGetM(&s.a, k, 2)); }},
        {"KeyGetMInteger", "other",
         [](Scene &s, const char *k, int32_t) { return N(KeyGetMInteger(&s.a, k, 1)); }},
        {"KeyPutM key", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutM(&s.a, k, "zz", 2, 2)); }},
        {"KeyPutM data", "item bytes",
         [](Scene &s, const char *d, int32_t n) { return N(KeyPutM(&s.a, "big", d, n, 1)); }},
        {"KeyPutMInteger", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutMInteger(&s.a, k, 9, 2)); }},
        {"KeyPutPair", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutPair(&s.a, k, 1, 2)); }},
        {"KeyGetPair", "t|#",
         [](Scene &s, const char *k, int32_t) {
             int32_t x = 0, y = 0;
             const int32_t r = KeyGetPair(&s.a, k, &x, &y);
             return N(r) + "," + N(x) + "," + N(y);
         }},
        {"TableCreate", "big",
         [](Scene &s, const char *k, int32_t) {
             TableCreate(&s.a, k);
             return std::string(s.a.tableName);
         }},
        {"TableOpen", "t",
         [](Scene &s, const char *k, int32_t) {
             TableOpen(&s.a, k);
             return std::string(s.a.tableName) + N(s.a.colNum);
         }},
        {"TablePut data", "cell bytes",
         [](Scene &s, const char *d, int32_t n) { return N(TablePut(&s.a, d, n, 2)); }, OpenRow},
        {"KeyListFamily", "list",
         [](Scene &s, const char *k, int32_t) { return N(KeyListFamily(&s.a, k)) + Items(s.a); }},
        {"KeyCopy from A to B", "big",
         [](Scene &s, const char *k, int32_t) {
             KeyCopy(&s.a, &s.b, k);
             return std::string();
         }},
        {"KeyCopy from B to A", "big",
         [](Scene &s, const char *k, int32_t) {
             KeyCopy(&s.b, &s.a, k);
             return std::string();
         }},
        {"KeyCopy within A", "big",
         [](Scene &s, const char *k, int32_t) {
             KeyCopy(&s.a, &s.a, k);
             return std::string();
         }},
        {"KeyCopyFamily from A to B", "list",
         [](Scene &s, const char *k, int32_t) {
             KeyCopyFamily(&s.a, &s.b, k);
             return std::string();
         }},
        {"KeyCopyFamily from B to A", "big",
         [](Scene &s, const char *k, int32_t) {
             KeyCopyFamily(&s.b, &s.a, k);
             return std::string();
         }},
        {"setJex", "\nnew~text",
         [](Scene &s, const char *t, int32_t) {
             setJex(&s.a, t);
             return std::string();
         }},
        {"setJexN", "\nnew~text",
         [](Scene &s, const char *t, int32_t n) {
             setJexN(&s.a, t, n);
             return std::string();
         }},
        {"JexDump", file,
         [](Scene &s, const char *f, int32_t) {
             JexDump(&s.a, f);
             std::ifstream in(gFile, std::ios::binary);
             return std::string(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
         }},
        {"JexLoad", file,
         [](Scene &s, const char *f, int32_t) {
             JexLoad(&s.a, f);
             return std::string();
         },
         DumpFile},
        {"KeyGetCopy", "nest~c",
         [](Scene &s, const char *k, int32_t) { return CopyResultBytes(KeyGetCopy(&s.a, k)); }},
        {"KeyGetMCopy", "list",
         [](Scene &s, const char *k, int32_t) { return CopyResultBytes(KeyGetMCopy(&s.a, k, 3)); }},
        {"KeyPutString key", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutString(&s.a, k, "small")); }},
        {"KeyPutString value", "string bytes",
         [](Scene &s, const char *v, int32_t) { return N(KeyPutString(&s.a, "big", v)); }},
        {"KeyPutMString key", "big",
         [](Scene &s, const char *k, int32_t) { return N(KeyPutMString(&s.a, k, "m", 2)); }},
        {"ArrayPutString value", "string bytes",
         [](Scene &s, const char *v, int32_t) { return N(ArrayPutString(&s.a, v, 1)); }, FetchList},
        {"TablePutString value", "string bytes",
         [](Scene &s, const char *v, int32_t) { return N(TablePutString(&s.a, v, 1)); }, OpenRow},
        {"Locate library and entry", "no-such-library",
         [](Scene &s, const char *f, int32_t) { return N(Locate(&s.a, f, f)); }},
    };
}

// Everything a caller can see of the scene after an operation.
std::string Seen(Scene &sc, const std::string &result) {
    return "result " + result + "\nA rtCode " + N(sc.a.rtCode) + " text " + Text(sc.a) +
           "\nA items " + Items(sc.a) + "\nB rtCode " + N(sc.b.rtCode) + " text " + Text(sc.b) +
           "\nB items " + Items(sc.b);
}

TEST(Arguments, EveryOperationReadsItsArgumentsAsIfTheyWerePrivateCopies) {
    const Folder folder;
    const fs::path &dir = folder.dir;
    const std::string file = (dir / "f.jex").string();
    gFile = file;
    const Where places[] = {Where::kValueA,     Where::kTextA,  Where::kItemsA,
                            Where::kTableNameA, Where::kValueB, Where::kTextB};
    int compared = 0;
    for (const Row &row : Rows(file)) {
        for (Where where : places) {
            SCOPED_TRACE(::testing::Message() << row.name << ", argument in " << WhereName(where));
            Scene subject;
            const char *arg = Place(subject, where, row.bytes, row.prepare);
            if (arg == nullptr) continue;
            ASSERT_EQ(std::string(arg, row.bytes.size()), row.bytes)
                << "the argument is not in place";
            const std::string seen =
                Seen(subject, row.op(subject, arg, static_cast<int32_t>(row.bytes.size())));

            Scene twin;
            Mirror(twin, where, row.bytes, row.prepare);
            const std::string copy = row.bytes;
            const std::string expected =
                Seen(twin, row.op(twin, copy.c_str(), static_cast<int32_t>(copy.size())));
            EXPECT_EQ(seen, expected);
            ++compared;
        }
    }
    EXPECT_GT(compared, 150);
}

// The buffers' bounds hold the first, the middle and the last byte of each
// buffer and of the table name, and nothing else: not the byte before or
// after one (unless another buffer starts or goes on there), bytes far away,
// null, or anything of a store whose buffers are gone or of no store at all.
TEST(StoreBuffers, HoldTheBytesOfEachBufferAndTheTableNameOnly) {
    Jext s{};
    JextInit(&s, 0);
    const std::string elsewhere = "not in any buffer";
    for (int round = 0; round < 3; ++round) {
        if (round == 1) ReserveText(&s, 1 << 20);  // the buffers move and grow
        if (round == 2) JextTeardown(&s);          // no buffers at all
        const jex::StoreBuffers buffers(&s);
        const auto size = static_cast<std::size_t>(s.capacity > 0 ? s.capacity : 0);
        const char *name = s.tableName;
        const std::size_t nameSize = sizeof s.tableName;
        std::vector<std::pair<const char *, std::size_t>> regions = {{name, nameSize}};
        std::vector<const char *> inside = {name, name + nameSize - 1};
        std::vector<const char *> edges = {elsewhere.c_str(), nullptr, name - 1, name + nameSize};
        for (const char *b : {s.text, s.value, s.items}) {
            if (b == nullptr) continue;
            regions.emplace_back(b, size);
            inside.insert(inside.end(), {b, b + size / 2, b + size - 1});
            edges.insert(edges.end(), {b - 1, b + size});
        }
        // Compared as addresses: an edge may lie in a neighbouring buffer.
        const auto within = [&regions](const char *p) {
            const auto at = reinterpret_cast<std::uintptr_t>(p);
            for (const auto &[begin, n] : regions)
                if (at - reinterpret_cast<std::uintptr_t>(begin) < n) return true;
            return false;
        };
        EXPECT_EQ(inside.size(), round == 2 ? 2u : 11u);
        for (const char *p : inside) EXPECT_TRUE(buffers.Hold(p)) << "round " << round;
        for (const char *p : edges)
            EXPECT_EQ(buffers.Hold(p), within(p))
                << "round " << round << ", pointer " << static_cast<const void *>(p);
    }
    EXPECT_FALSE(jex::StoreBuffers(nullptr).Hold(elsewhere.c_str()));
}

}  // namespace
