// Tests of nested key paths: the exact bytes of a nested put, paths of
// several levels, empty segments, tildes and bars in every position,
// inheritance at the first segment, limits below the store, outer values
// that are no Jex texts, growth of the store's buffers, and heap faults: a
// failing nested put or get leaves the store's text as it was and every
// temporary store released; the level of a path for the operations that
// take tildes literally (PathLevelBegin/End), against the C++ layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "internal.h"
#include "jex/jex.hpp"
#include "jex/jext.h"
#include "jex/platform_testing.h"
#include "shared/paths_table.h"

namespace {

std::string Bytes(const char *p, int32_t n) {
    return std::string(p, static_cast<std::size_t>(n < 0 ? 0 : n));
}

// A lookup's result as bytes; valueLen is read after the lookup ran.
std::string Got(const Jext &j, const char *result) { return Bytes(result, j.valueLen); }

int32_t Len(const std::string &v) { return static_cast<int32_t>(v.size()); }

int32_t Put(Jext &j, const std::string &key, const std::string &value) {
    return KeyPut(&j, key.c_str(), value.data(), Len(value));
}

std::string Get(Jext &j, const std::string &key) { return Got(j, KeyGet(&j, key.c_str())); }

std::string Escaped(const std::string &v) {
    std::string out(2 * v.size() + 1, '\0');
    JexEscape(v.data(), Len(v), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool HasRecord(const Jext &j, const char *key) {
    return jex::FindRecord(j.text, key, std::strlen(key), jex::Match::Exact) != nullptr;
}

// The text of a store after the given flat-or-nested puts, built on a
// store of its own.
std::string TextAfter(const std::vector<std::pair<std::string, std::string>> &puts) {
    Jext t{};
    JextInit(&t, 0);
    for (const auto &[k, v] : puts) EXPECT_EQ(Put(t, k, v), 0) << k;
    std::string text = Text(t);
    JextTeardown(&t);
    return text;
}

using Nested = StoreTest;

TEST_F(Nested, APutBuildsTheOuterTextsByteForByte) {
    ASSERT_EQ(Put(s, "a~b", "x"), 0);
    const unsigned char expect[] = {0x0A, 0x61, 0x7E, 0x60, 0x31, 0x62, 0x60, 0x32, 0x78};
    ASSERT_EQ(std::strlen(s.text), sizeof expect);
    EXPECT_EQ(std::memcmp(s.text, expect, sizeof expect), 0);
    EXPECT_EQ(JexValid(s.text), 0);
    EXPECT_EQ(Get(s, "a~b"), "x");
    EXPECT_EQ(Get(s, "a"), "\nb~x");
    EXPECT_EQ(s.rtCode, 0);

    // A second key inside a: b stays, a moves to the end.
    ASSERT_EQ(Put(s, "z", "1"), 0);
    ASSERT_EQ(Put(s, "a~c", "y"), 0);
    EXPECT_EQ(Text(s), "\nz~1\na~`1b`2x`1c`2y");
    EXPECT_EQ(Get(s, "a~b"), "x");
    EXPECT_EQ(Get(s, "a~c"), "y");
    EXPECT_EQ(Get(s, "a"), "\nb~x\nc~y");

    // Two levels: the inner escapes are escaped again.
    Clear(&s);
    ASSERT_EQ(Put(s, "a~b~c", "x"), 0);
    EXPECT_EQ(Text(s), "\na~`1b`2`41c`42x");
    EXPECT_EQ(Get(s, "a~b"), "\nc~x");
}

TEST_F(Nested, DeepPathsRoundTripAndEmptyValuesRemoveLevelByLevel) {
    const std::vector<std::string> paths = {"a~b~c~d",     "a~b~c~e",   "a~b~f",
                                            "a~g~h~i~j~k", "m~n~o~p~q", "z"};
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    std::vector<std::string> values;
    const long live = jex::platform::HeapLive();
    for (const std::string &p : paths) {
        std::string v(rng() % 60 + 1, '\0');
        for (char &c : v) c = static_cast<char>(rng() % 256);  // NUL, '~', '|', '`' too
        values.push_back(v);
        ASSERT_EQ(Put(s, p, v), 0) << p;
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(Get(s, paths[i]), values[i]) << paths[i];
    EXPECT_EQ(JexValid(s.text), 0);
    EXPECT_EQ(jex::platform::HeapLive(), live);

    // A removal empties a level only when nothing else is left in it.
    const struct {
        const char *path;
        const char *gone;  // reads empty afterwards
        const char *kept;  // still reads its value
        std::size_t keptIndex;
    } steps[] = {
        {"a~g~h~i~j~k", "a~g", "a~b~c~d", 0}, {"a~b~c~d", "a~b~c~d", "a~b~c~e", 1},
        {"a~b~c~e", "a~b~c", "a~b~f", 2},     {"a~b~f", "a", "m~n~o~p~q", 4},
        {"m~n~o~p~q", "m", "z", 5},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.path);
        ASSERT_EQ(Put(s, st.path, ""), 0);
        EXPECT_EQ(Get(s, st.gone), "");
        EXPECT_EQ(Get(s, st.kept), values[st.keptIndex]);
    }
    EXPECT_FALSE(HasRecord(s, "a"));
    EXPECT_EQ(Text(s), "\nz~" + Escaped(values[5]));
}

TEST_F(Nested, EmptySegmentsFailWithoutChangingTheText) {
    const struct {
        const char *key;
        int32_t getCode;  // on the text below
    } cases[] = {
        {"~a", -201},     {"a~", -201}, {"a~~b", -201}, {"~", -201}, {"a~b~", -201},
        {"a~b~~c", -201}, {"x~~b", 0},  {"a~x~~c", 0},  {"x~", 0},
    };
    ASSERT_EQ(Put(s, "a~b~c", "v"), 0);
    const std::string before = Text(s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const long live = jex::platform::HeapLive();
        EXPECT_EQ(KeyPut(&s, c.key, "w", 1), -201);
        EXPECT_EQ(getRtCode(&s), -201);
        EXPECT_EQ(Text(s), before);
        const char *r = KeyGet(&s, c.key);
        EXPECT_EQ(*r, '\0');
        EXPECT_EQ(s.valueLen, 0);
        EXPECT_EQ(getRtCode(&s), c.getCode);
        EXPECT_EQ(jex::platform::HeapLive(), live) << "temporary stores leaked";
    }
}

TEST_F(Nested, TildesAndBarsInEveryPosition) {
    const struct {
        const char *key;
        int32_t putCode[2];  // store's fallback off, on
        int32_t failedGet;   // get code on an empty store, after a failed put
    } cases[] = {
        {"~a", {-201, -201}, -201}, {"a~", {-201, -201}, 0},     {"a~~b", {-201, -201}, 0},
        {"~|", {-201, -201}, -201}, {"|a~b", {0, -201}, -201},   {"|~|", {0, -201}, -201},
        {"a|~b", {0, 0}, 0},        {"a~|b", {0, 0}, 0},         {"a~b|", {0, 0}, 0},
        {"a||~b", {0, 0}, 0},       {"a~|b~c", {-201, -201}, 0}, {"a~b~", {-201, -201}, 0},
        {"a~b||c", {0, 0}, 0},
    };
    for (bool nesting : {true, false}) {
        for (int fallback : {0, 1}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(::testing::Message()
                             << c.key << " nesting " << nesting << " fallback " << fallback);
                Clear(&s);
                s.options = (nesting ? JEX_OPT_NESTED : 0) | (fallback ? JEX_OPT_FALLBACK : 0);
                const int32_t code = nesting ? c.putCode[fallback] : 0;
                EXPECT_EQ(KeyPut(&s, c.key, "v|~", 3), code);
                EXPECT_EQ(getRtCode(&s), code);
                if (code == 0) {
                    EXPECT_EQ(Get(s, c.key), "v|~");
                    EXPECT_EQ(getRtCode(&s), 0);
                    if (!nesting) EXPECT_EQ(Text(s), std::string("\n") + c.key + "~v`3`2");
                } else {
                    EXPECT_EQ(Text(s), "");
                    EXPECT_EQ(Get(s, c.key), "");
                    EXPECT_EQ(getRtCode(&s), c.failedGet);
                }
            }
        }
    }
}

TEST_F(Nested, PathChecks) {
    const std::string seg60(60, 's');
    const std::string seg101(101, 's');
    const std::string longPath = seg60 + "~" + seg60;
    ASSERT_EQ(Put(s, longPath, "x"), 0);  // the path as a whole is not checked
    EXPECT_EQ(Get(s, longPath), "");
    EXPECT_EQ(getRtCode(&s), -200);
    EXPECT_EQ(Get(s, seg60), "\n" + seg60 + "~x");

    const std::string before = Text(s);
    const struct {
        std::string key;
        int32_t code;
    } cases[] = {
        {"a~" + seg101, -200}, {seg101 + "~a", -200}, {"a~b`c", -202},
        {"a`~b", -202},        {"a~b\nc", -202},      {"a~b~" + seg101 + "~c", -200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Put(s, c.key, "v"), c.code);
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(Text(s), before);
    }
    EXPECT_EQ(Get(s, std::string(101, '~')), "");
    EXPECT_EQ(getRtCode(&s), -200);
    EXPECT_EQ(Get(s, "a~b\n"), "");
    EXPECT_EQ(getRtCode(&s), -202);
}

TEST_F(Nested, FallbackAtTheFirstSegment) {
    ASSERT_EQ(Put(s, "a~b", "1"), 0);
    ASSERT_EQ(Put(s, "a~c", "2"), 0);
    ASSERT_EQ(Put(s, "a~d~e", "3"), 0);
    const std::string a = Get(s, "a");
    const std::string base = Text(s);

    // Fallback on: the get and the put both start from a's text.
    EXPECT_EQ(Get(s, "a|x~b"), "1");
    ASSERT_EQ(Put(s, "a|x~b", "9"), 0);
    EXPECT_EQ(Get(s, "a"), a);
    EXPECT_EQ(Get(s, "a|x"), "\nc~2\nd~" + Escaped("\ne~3") + "\nb~9");
    EXPECT_EQ(Get(s, "a|x~d~e"), "3");

    // Fallback off in the store: the get still inherits (levels are looked
    // up with a new store's options), the put starts from an empty text.
    setJex(&s, base.c_str());
    setOption(&s, JEX_OPT_FALLBACK, 0);
    EXPECT_EQ(Get(s, "a|x~b"), "1");
    EXPECT_EQ(Get(s, "a|x"), "");
    ASSERT_EQ(Put(s, "a|x~b", "9"), 0);
    EXPECT_EQ(Get(s, "a|x"), "\nb~9");
    EXPECT_EQ(Get(s, "a"), a);

    // Deeper levels inherit too.
    EXPECT_EQ(Get(s, "a~d|y~e"), "3");
    EXPECT_EQ(Get(s, "a~b|y"), "1");
}

TEST_F(Nested, LimitsBelowTheStore) {
    setMaxValueLen(&s, 1 << 20);
    const std::string v4096(4096, 'v');
    const std::string v3000(3000, 'w');

    EXPECT_EQ(Put(s, "a~b", v4096 + "v"), -301);
    EXPECT_EQ(getRtCode(&s), -301);
    EXPECT_EQ(Text(s), "");
    ASSERT_EQ(Put(s, "a~b", v4096), 0);
    EXPECT_EQ(Get(s, "a~b"), v4096);

    // A nested text past 4096 bytes cannot be written back below level 0.
    ASSERT_EQ(Put(s, "x~y~c1", v3000), 0);
    std::string before = Text(s);
    EXPECT_EQ(Put(s, "x~y~c2", v3000), -301);
    EXPECT_EQ(getRtCode(&s), -301);
    EXPECT_EQ(Text(s), before);
    EXPECT_EQ(Get(s, "x~y~c1"), v3000);

    // At level 0 the store's own limit counts.
    setMaxValueLen(&s, 4096);
    before = Text(s);
    EXPECT_EQ(Put(s, "q~b", v4096), -301);  // "\nb~" and 4096 bytes
    EXPECT_EQ(getRtCode(&s), -301);
    EXPECT_EQ(Text(s), before);
    EXPECT_EQ(Put(s, "q~b", v4096.substr(3)), 0);

    // A null value is refused at the innermost level.
    before = Text(s);
    EXPECT_EQ(KeyPut(&s, "q~b", nullptr, 1), -302);
    EXPECT_EQ(getRtCode(&s), -302);
    EXPECT_EQ(Text(s), before);
}

// A put under 65,000 segments used to make a temporary store per level
// (about 12 KB each, 800 MB in all) before the first write-back failed; a
// multi-megabyte key cost more.  A path whose texts cannot fit the limits of
// its levels is refused before anything is allocated, with the code of a
// value too long; a path that is bad for another reason keeps the code the
// put would have met first.
TEST_F(Nested, APathThatCannotFitIsRefusedBeforeALevelIsMade) {
    auto path = [](std::size_t segments, const std::string &segment) {
        std::string p;
        p.reserve(segments * (segment.size() + 1));
        for (std::size_t i = 0; i < segments; ++i) p += (i ? "~" : "") + segment;
        return p;
    };
    const std::string deep = path(65000, "a");
    struct Row {
        const char *name;
        std::string key;
        const char *value;
        int32_t n;
        int32_t code;
    } rows[] = {
        {"65,000 segments", deep, "v", 1, -301},
        {"a key of 4 MB", path(41000, std::string(99, 'k')), "v", 1, -301},
        {"an empty segment at the end", deep + "~", "v", 1, -201},
        {"an empty segment inside", "a~~" + deep, "v", 1, -201},
        {"a backquote in the innermost segment", deep + "~`", "v", 1, -202},
        {"a segment of 101 bytes", deep + "~" + std::string(101, 's'), "v", 1, -200},
        {"a null value", deep, nullptr, 1, -302},
        {"a value past a level's limit", deep, "v", 4097, -301},
    };
    ASSERT_EQ(Put(s, "a~b", "keep"), 0);
    const std::string before = Text(s);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        jex::platform::FailHeapAt(0, false);  // counts from here
        EXPECT_EQ(KeyPut(&s, row.key.c_str(), row.value, row.n), row.code);
        EXPECT_EQ(jex::platform::HeapCalls(), 0) << "memory taken for a path that cannot fit";
        EXPECT_EQ(getRtCode(&s), row.code);
        EXPECT_EQ(Text(s), before);
    }
    EXPECT_EQ(Get(s, "a~b"), "keep");
}

// A nested get reads the store's text as a store made from it would, so a
// text that such a store refuses (the store's own maxLen raised beyond the
// default) fails with -300, and one byte less is read.  The longest text a
// new store takes leaves its buffers' 128 bytes of slack within maxLen.
TEST_F(Nested, AGetOfATextANewStoreCannotHold) {
    setMaxLen(&s, 2 * JEX_DEFAULT_MAXLEN);
    const std::string head = "\na~" + Escaped("\nb~ok") + "\nz~";
    const std::size_t longest = JEX_DEFAULT_MAXLEN - 128;
    for (const std::size_t length : {longest + 1, longest}) {
        SCOPED_TRACE(length);
        const std::string text = head + std::string(length - head.size(), 'p');
        Jext fresh{};
        const int32_t made = JextFromText(&fresh, text.c_str(), 0);
        JextTeardown(&fresh);
        setJex(&s, text.c_str());
        ASSERT_EQ(getRtCode(&s), 0);
        const std::string got = Get(s, "a~b");
        if (length == longest) {
            EXPECT_EQ(made, 0);
            EXPECT_EQ(got, "ok");
            EXPECT_EQ(getRtCode(&s), 0);
        } else {
            EXPECT_EQ(made, -100);
            EXPECT_EQ(got, "");
            EXPECT_EQ(getRtCode(&s), -300);
        }
        EXPECT_EQ(Text(s), text);
    }
}

TEST_F(Nested, OuterValuesThatAreNoJexTexts) {
    const struct {
        const char *text;
        std::string after;  // a's value after putting a~b = x
    } cases[] = {
        {"\na~hi", "hi\nb~x"},  {"\na~h|i", "h\nb~x"},  // the first item only
        {"\na~h`0i", "h\nb~x"},                         // up to the first NUL
        {"\na~~~", "~~\nb~x"},  {"\na~`1", "\n\nb~x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        setJex(&s, c.text);
        ASSERT_EQ(Put(s, "a~b", "x"), 0);
        EXPECT_EQ(Get(s, "a"), c.after);
        EXPECT_EQ(Get(s, "a~b"), "x");
    }
}

TEST_F(Nested, NestingOffTakesTildesLiterally) {
    setOption(&s, JEX_OPT_NESTED, 0);
    ASSERT_EQ(Put(s, "a~b", "x"), 0);
    EXPECT_EQ(Text(s), "\na~b~x");
    EXPECT_EQ(Get(s, "a~b"), "x");
    setOption(&s, JEX_OPT_NESTED, 1);
    EXPECT_EQ(Get(s, "a~b"), "");  // a's value "b~x" is no Jex text with b
    EXPECT_EQ(s.rtCode, 0);
}

TEST_F(Nested, APutThatGrowsTheStoresBuffers) {
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Put(s, "k" + std::to_string(i), "value" + std::to_string(i)), 0);
    const int32_t before = s.capacity;
    const std::string big(4000, 'g');
    ASSERT_EQ(Put(s, "a~b~c~d~e", big), 0);
    EXPECT_GT(s.capacity, before);
    EXPECT_EQ(Get(s, "a~b~c~d~e"), big);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Get(s, "k" + std::to_string(i)), "value" + std::to_string(i));
    ASSERT_EQ(Put(s, "a~b~c~d~f", "small"), 0);
    EXPECT_EQ(Get(s, "a~b~c~d~e"), big);
    EXPECT_EQ(Get(s, "a~b~c~d~f"), "small");
    ASSERT_EQ(Put(s, "k3", "new"), 0);
    EXPECT_EQ(Get(s, "k3"), "new");
    EXPECT_EQ(JexValid(s.text), 0);
}

TEST_F(Nested, AValueTakenFromTheStoresOwnValueBuffer) {
    ASSERT_EQ(Put(s, "src", "copied"), 0);
    ASSERT_EQ(Put(s, "a", "other"), 0);
    const char *v = KeyGet(&s, "src");
    ASSERT_EQ(KeyPut(&s, "a~b", v, s.valueLen), 0);
    EXPECT_EQ(Get(s, "a~b"), "copied");
}

TEST_F(Nested, PendingErrorsAndUnusableStores) {
    ASSERT_EQ(Put(s, "a~b", "x"), 0);
    const std::string before = Text(s);
    setRtCode(&s, -500);
    EXPECT_EQ(KeyPutNested(&s, "a~b", "y", 1), -500);
    EXPECT_EQ(*KeyGetNested(&s, "a~b"), '\0');
    EXPECT_EQ(s.valueLen, 0);
    EXPECT_EQ(getRtCode(&s), -500);
    EXPECT_EQ(Text(s), before);
    EXPECT_EQ(KeyPutNested(&s, nullptr, "y", 1), -201);
    EXPECT_EQ(getRtCode(&s), -201);

    Jext dead{};
    JextInit(&dead, 0);
    JextTeardown(&dead);
    EXPECT_EQ(KeyPutNested(&dead, "a~b", "y", 1), -1);
    EXPECT_EQ(getRtCode(&dead), -1);
    KeyGetNested(&dead, "a~b");
    EXPECT_EQ(getRtCode(&dead), -1);
}

TEST(NestedFromText, InitialisesAndSetsTheText) {
    Jext t{};
    EXPECT_EQ(JextFromText(&t, "\na~1", 5000), 0);
    EXPECT_EQ(t.unitSize, 5000);
    EXPECT_EQ(Text(t), "\na~1");
    EXPECT_EQ(t.options, 3);
    JextTeardown(&t);
    EXPECT_EQ(JextFromText(&t, nullptr, 0), -101);
    EXPECT_TRUE(jex::Usable(&t));
    JextTeardown(&t);
    EXPECT_EQ(JextFromText(nullptr, "", 0), -1);
}

// The store whose text the fault sweeps start from.
std::string FaultText() {
    return TextAfter({{"z", "1"}, {"a~b~c", "old"}, {"a~b~d", "keep"}, {"y", "2"}});
}

TEST(NestedFaults, AFailedPutLeavesTheTextAndReleasesEverything) {
    const std::string before = FaultText();
    const std::string value(3000, 'v');  // level 0 must grow
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        JextInit(&t, 0);
        setJex(&t, before.c_str());
        const int32_t capacity = t.capacity;
        fault.Arm();
        const int32_t code = Put(t, "a~b~c", value);
        const bool fired = fault.Disarm();
        if (code == 0) {
            EXPECT_GT(t.capacity, capacity);
            EXPECT_EQ(Get(t, "a~b~c"), value);
            EXPECT_EQ(Get(t, "a~b~d"), "keep");
            EXPECT_EQ(Get(t, "z"), "1");
        } else {
            ++failures;
            EXPECT_TRUE(code == -300 || code == -1) << code;
            EXPECT_EQ(t.rtCode, code);
            EXPECT_EQ(Text(t), before);
            EXPECT_EQ(t.capacity, capacity);
        }
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GT(failures, 0);
}

TEST(NestedFaults, AFailedGetReturnsTheEmptyResultAndReleasesEverything) {
    const std::string before = FaultText();
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        JextInit(&t, 0);
        setJex(&t, before.c_str());
        fault.Arm();
        const char *r = KeyGet(&t, "a~b~d");
        const int32_t len = t.valueLen;
        const bool fired = fault.Disarm();
        if (t.rtCode == 0) {
            EXPECT_EQ(Bytes(r, len), "keep");
        } else {
            ++failures;
            EXPECT_EQ(t.rtCode, -300);
            EXPECT_EQ(len, 0);
            EXPECT_EQ(*r, '\0');
        }
        EXPECT_EQ(Text(t), before);
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GT(failures, 0);
}

// ---- The level of a path, through the C interface ----------------------------

// What the C interface gives for one operation at a path's level, run as
// its callers run it: PathLevelBegin, the operation on at.store with
// at.key, PathLevelEnd (writing back for the puts).
struct CResult {
    std::vector<std::string> list;  // items or keys
    std::string item;
    int32_t code = 0;
    std::string text;  // the store's text afterwards
};

std::vector<std::string> DecodedItems(const char *list) {
    std::vector<std::string> out;
    JexItemWalk w;
    ItemWalkBegin(&w, list, static_cast<int32_t>(std::strlen(list)));
    while (ItemWalkNext(&w) == 1) {
        std::string item(static_cast<std::size_t>(w.itemLen), '\0');
        item.resize(static_cast<std::size_t>(JexUnescape(item.data(), w.item, w.itemLen)));
        out.push_back(item);
    }
    return out;
}

CResult AtLevelInC(const std::string &fixture, const std::string &op, const std::string &path,
                   const std::vector<std::string> &list = {}, int32_t index = 1) {
    Jext j{};
    JextInit(&j, 0);
    setJex(&j, fixture.c_str());
    CResult r;
    JexPathLevel at;
    const bool write = op == "putItems" || op == "putItem";
    if (PathLevelBegin(&j, path.c_str(), &at) == 0) {
        if (op == "items") {
            ArrayFetch(at.store, at.key);
            if (at.store->rtCode == 0) r.list = DecodedItems(at.store->items);
        } else if (op == "family") {
            // A path ending in a tilde lists every key of its level.
            JexRecordWalk w;
            const char *prefix = at.store != &j && *at.key == '\0' ? nullptr : at.key;
            if (RecordWalkBegin(at.store, &w, prefix) == 0)
                while (RecordWalkNext(&w) == 1)
                    r.list.emplace_back(w.key, static_cast<std::size_t>(w.keyLen));
        } else if (op == "item") {
            const char *v = KeyGetM(at.store, at.key, index);
            r.item = Got(*at.store, v);
        } else if (op == "putItems") {
            std::vector<const char *> items;
            std::vector<int32_t> lengths;
            for (const std::string &item : list) {
                items.push_back(item.data());
                lengths.push_back(Len(item));
            }
            KeyPutItems(at.store, at.key, static_cast<int32_t>(list.size()), items.data(),
                        lengths.data());
        } else if (op == "putItem") {
            KeyPutM(at.store, at.key, list[0].data(), Len(list[0]), index);
        } else {
            ADD_FAILURE() << "no operation " << op;
        }
    }
    r.code = PathLevelEnd(&j, &at, write ? 1 : 0);
    EXPECT_EQ(at.path, nullptr);
    r.text = Text(j);
    JextTeardown(&j);
    return r;
}

// The same through the C++ layer; keys come back with the path before the
// level in front, which the C caller's list lacks.
CResult AtLevelInCpp(const std::string &fixture, const std::string &op, const std::string &path,
                     const std::vector<std::string> &list = {}, int32_t index = 1) {
    jex::Store s = jex::Store::FromText(fixture);
    CResult r;
    const std::string outer =
        path.find('~') != std::string::npos ? path.substr(0, path.rfind('~') + 1) : std::string();
    if (op == "items") {
        r.list = s.items(path);
    } else if (op == "family") {
        for (std::string &key : s.keys(path)) {
            EXPECT_EQ(key.substr(0, outer.size()), outer);
            r.list.push_back(key.substr(outer.size()));
        }
    } else if (op == "item") {
        r.item = s.item(path, index);
    } else if (op == "putItems") {
        (void)s.putItems(path, std::vector<std::string_view>(list.begin(), list.end()));
    } else if (op == "putItem") {
        (void)s.putItem(path, list[0], index);
    }
    r.code = static_cast<int32_t>(s.code());
    (void)s.takeError();  // the text is read once nothing is pending
    r.text = s.textCopy();
    return r;
}

// A store whose values hold a level with a list and a family (a), an empty
// value (e), values that are no Jex texts, one of them holding a record
// all the same (p, q), a level two down (d~f) and a plain list (t).
std::string LevelsFixture() {
    const std::string a = "\nl~x|y\nb~1\nb|c~2";
    const std::string f = "\nl~z\ng~" + Escaped("deep");
    return "\na~" + Escaped(a) + "\ne~\np~hi\nq~" + Escaped("junk\nl~v|w") + "\nd~" +
           Escaped("\nf~" + Escaped(f)) + "\nt~p|q";
}

using V = std::vector<std::string>;

// An operation on a path of LevelsFixture: the items, keys or item it gives
// (for a write, what it writes) and the code.
struct LevelCase {
    const char *op, *path;
    V list;
    int32_t code;
};

TEST(PathLevels, ReadsAgreeWithTheCppLayerOnMissingEmptyAndForeignLevels) {
    const std::string fixture = LevelsFixture();
    const LevelCase cases[] = {
        {"items", "a~l", {"x", "y"}, 0},
        {"items", "a~b|c", {"2"}, 0},
        {"items", "a~b|z", {"1"}, 0},  // a level is read with fallback on
        {"items", "a~z", {}, 0},
        {"items", "m~l", {}, 0},  // a missing level
        {"items", "e~l", {}, 0},  // an empty level
        {"items", "p~l", {}, 0},  // a level that is no Jex text
        {"items", "q~l", {"v", "w"}, 0},
        {"items", "d~f~l", {"z"}, 0},
        {"items", "d~z~l", {}, 0},
        {"items", "t", {"p", "q"}, 0},  // no path: the store's own list
        {"items", "a~~l", {}, JEX_E_KEY_EMPTY},
        {"items", "a~", {}, JEX_E_KEY_EMPTY},
        {"family", "a~b", {"b", "b|c"}, 0},
        {"family", "a~", {"l", "b", "b|c"}, 0},
        {"family", "m~b", {}, 0},
        {"family", "e~", {}, 0},
        {"family", "p~", {}, 0},
        {"family", "q~l", {"l"}, 0},
        {"family", "d~f~", {"l", "g"}, 0},
        {"family", "d~z~", {}, 0},
        {"family", "~b", {}, JEX_E_KEY_EMPTY},
        {"item", "a~l", {"y"}, 0},
        {"item", "m~l", {""}, 0},
        {"item", "q~l", {"w"}, 0},
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.path);
        const CResult inC = AtLevelInC(fixture, c.op, c.path, {}, 2);
        const CResult inCpp = AtLevelInCpp(fixture, c.op, c.path, {}, 2);
        if (std::string(c.op) == "item") {
            EXPECT_EQ(inC.item, c.list[0]);
            EXPECT_EQ(inCpp.item, c.list[0]);
        } else {
            EXPECT_EQ(inC.list, c.list);
            EXPECT_EQ(inCpp.list, c.list);
        }
        EXPECT_EQ(inC.code, c.code);
        EXPECT_EQ(inCpp.code, c.code);
        EXPECT_EQ(inC.text, fixture) << "a read changed the text";
        EXPECT_EQ(inCpp.text, fixture) << "a read changed the text";
    }
}

TEST(PathLevels, WritesAgreeWithTheCppLayerAndPutTheLevelBack) {
    const std::string fixture = LevelsFixture();
    const LevelCase cases[] = {
        {"putItems", "a~n", {"n1", "n|2"}, 0},
        {"putItems", "a~l", {}, 0},          // an empty list removes the key
        {"putItems", "m~n", {"n1"}, 0},      // makes the missing level
        {"putItems", "e~n", {"n1", ""}, 0},  // fills the empty level
        {"putItems", "p~n", {"n1"}, 0},      // after the bytes of a foreign value
        {"putItems", "d~f~n", {"n1"}, 0},
        {"putItems", "d~z~n", {"n1"}, 0},
        {"putItems", "t", {"n1"}, 0},
        {"putItems", "a~~n", {"n1"}, JEX_E_KEY_EMPTY},
        {"putItem", "a~l", {"Y"}, 0},
        {"putItem", "m~l", {"Y"}, 0},
        {"putItem", "a~", {"Y"}, JEX_E_KEY_EMPTY},
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.path);
        const CResult inC = AtLevelInC(fixture, c.op, c.path, c.list, 2);
        const CResult inCpp = AtLevelInCpp(fixture, c.op, c.path, c.list, 2);
        EXPECT_EQ(inC.code, c.code);
        EXPECT_EQ(inCpp.code, c.code);
        EXPECT_EQ(inC.text, inCpp.text);
        if (c.code != 0) {
            EXPECT_EQ(inC.text, fixture) << "a refused write changed the text";
            continue;
        }
        // What was written is read back along the path.
        V want = c.list;
        if (std::string(c.op) == "putItem")
            want = std::string(c.path) == "a~l" ? V{"x", "Y"} : V{"", "Y"};
        EXPECT_EQ(AtLevelInC(inC.text, "items", c.path).list, want);
        EXPECT_EQ(AtLevelInCpp(inC.text, "items", c.path).list, want);
    }
    // The bytes of a foreign value stay in front of the new record.
    EXPECT_NE(AtLevelInC(fixture, "putItems", "p~n", {"n1"}).text.find("\np~hi`1n`2n1"),
              std::string::npos);
}

// Every row of the table the front ends share, through the C interface:
// the same answers as the C++ layer gives there (cpp_errors_test.cpp).
TEST(PathLevels, TheSharedTableThroughTheCInterface) {
    const jextest::PathsTable table = jextest::ReadPathsTable(JEX_PATHS_TABLE);
    ASSERT_FALSE(table.rows.empty()) << JEX_PATHS_TABLE;
    int ran = 0;
    for (const auto &[op, key, answer] : table.rows) {
        SCOPED_TRACE(op + " " + key);
        std::string got;
        if (op == "items") {
            got = jextest::ListOf(AtLevelInC(table.fixture, op, key).list);
        } else if (op == "family") {
            const std::string outer =
                key.find('~') != std::string::npos ? key.substr(0, key.rfind('~') + 1) : "";
            V keys = AtLevelInC(table.fixture, op, key).list;
            for (std::string &k : keys) k.insert(0, outer);
            got = jextest::ListOf(keys);
        } else {
            continue;  // get, contains and remove are single C operations
        }
        ++ran;
        EXPECT_EQ(got, answer);
    }
    EXPECT_GT(ran, 0);
}

// A path handed in from the store's own buffers is copied before the
// lookup of its outer part overwrites them.
TEST_F(Nested, APathLevelOfAPathTakenFromTheStore) {
    setJex(&s, LevelsFixture().c_str());
    ASSERT_EQ(KeyPutString(&s, "where", "a~l"), 0);
    const char *path = KeyGet(&s, "where");
    JexPathLevel at;
    ASSERT_EQ(PathLevelBegin(&s, path, &at), 0);
    EXPECT_STREQ(at.key, "l");
    ArrayFetch(at.store, at.key);
    EXPECT_EQ(DecodedItems(at.store->items), (V{"x", "y"}));
    EXPECT_EQ(PathLevelEnd(&s, &at, 0), 0);
}

TEST_F(Nested, APathLevelOnPendingErrorsUnusableAndNullStores) {
    setJex(&s, LevelsFixture().c_str());
    JexPathLevel at;
    setRtCode(&s, JEX_E_TOO_LARGE);
    EXPECT_EQ(PathLevelBegin(&s, "a~l", &at), JEX_E_TOO_LARGE);
    EXPECT_EQ(at.store, &s) << "a failed begin leaves the store itself, where nothing runs";
    EXPECT_EQ(PathLevelEnd(&s, &at, 1), JEX_E_TOO_LARGE);
    // No path: nothing is looked at; the operation applies its own rules.
    EXPECT_EQ(PathLevelBegin(&s, "t", &at), 0);
    EXPECT_EQ(at.store, &s);
    EXPECT_STREQ(at.key, "t");
    EXPECT_EQ(PathLevelEnd(&s, &at, 1), JEX_E_TOO_LARGE);
    EXPECT_EQ(getRtCode(&s), JEX_E_TOO_LARGE);

    Jext unusable{};
    EXPECT_EQ(PathLevelBegin(&unusable, "a~l", &at), 0) << "nesting is off on a zeroed store";
    unusable.options = JEX_OPT_NESTED;
    EXPECT_EQ(PathLevelBegin(&unusable, "a~l", &at), JEX_E_UNUSABLE);
    EXPECT_EQ(PathLevelEnd(&unusable, &at, 1), JEX_E_UNUSABLE);
    EXPECT_EQ(PathLevelBegin(nullptr, "a~l", &at), JEX_E_UNUSABLE);
    EXPECT_EQ(at.store, nullptr);
    EXPECT_EQ(PathLevelEnd(nullptr, &at, 1), JEX_E_UNUSABLE);
}

// A level that cannot be made, or a write-back that fails, leaves the
// store's text as it was and releases everything.
TEST(PathLevelFaults, AFailedLevelLeavesTheTextAndReleasesEverything) {
    const std::string before = LevelsFixture();
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        EXPECT_EQ(JextFromText(&t, before.c_str(), 0), 0);
        JexPathLevel at;
        fault.Arm();
        if (PathLevelBegin(&t, "d~f~l", &at) == 0) ArrayFetch(at.store, at.key);
        if (at.store != &t && at.store->rtCode == 0) ArrayPutString(at.store, "Z", 2);
        if (at.store != &t && at.store->rtCode == 0) ArraySave(at.store, at.key);
        const int32_t code = PathLevelEnd(&t, &at, 1);
        const bool fired = fault.Disarm();
        if (code == 0) {
            EXPECT_EQ(AtLevelInC(Text(t), "items", "d~f~l").list, (V{"z", "Z"}));
        } else {
            ++failures;
            EXPECT_TRUE(code == -300 || code == -1) << code;
            EXPECT_EQ(t.rtCode, code);
            EXPECT_EQ(Text(t), before);
        }
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GT(failures, 0);
}

}  // namespace
