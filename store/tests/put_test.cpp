// Tests of storing and removing keys: the exact bytes a put writes, the
// checks and their codes, duplicates, removal, integers, values taken from
// the store itself, and ClearForPut: the buffer size it settles on, refusals
// and running out of memory without losing the key's old value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace {

constexpr int32_t kUnit = 2048;

std::string Bytes(const char *p, int32_t n) {
    return std::string(p, static_cast<std::size_t>(n < 0 ? 0 : n));
}

// A lookup's result as bytes; valueLen is read after the lookup ran.
std::string Got(const Jext &j, const char *result) { return Bytes(result, j.valueLen); }

int32_t Len(const std::string &v) { return static_cast<int32_t>(v.size()); }

// The escaped form of a value, as a put writes it.
std::string Escaped(const std::string &v) {
    std::string out(2 * v.size() + 1, '\0');
    JexEscape(v.data(), Len(v), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

using Put = StoreTest;

TEST_F(Put, WritesTheExactRecordBytes) {
    ASSERT_EQ(KeyPut(&s, "k", "a|b", 3), 0);
    ASSERT_EQ(KeyPut(&s, "n", "\n", 1), 0);
    const unsigned char expect[] = {0x0A, 0x6B, 0x7E, 0x61, 0x60, 0x33,
                                    0x62, 0x0A, 0x6E, 0x7E, 0x60, 0x31};
    ASSERT_EQ(std::strlen(s.text), sizeof expect);
    EXPECT_EQ(std::memcmp(s.text, expect, sizeof expect), 0);
    EXPECT_EQ(JexValid(s.text), 0);
    EXPECT_EQ(Got(s, KeyGet(&s, "k")), "a|b");
    EXPECT_EQ(Got(s, KeyGet(&s, "n")), "\n");

    // A put of an existing key moves it to the end; the others keep order.
    setJex(&s, "\na~1\nb~2\nc~3");
    ASSERT_EQ(KeyPut(&s, "b", "X", 1), 0);
    EXPECT_EQ(Text(s), "\na~1\nc~3\nb~X");
    ASSERT_EQ(KeyPut(&s, "a", "Y", 1), 0);
    EXPECT_EQ(Text(s), "\nc~3\nb~X\na~Y");
}

TEST_F(Put, DuplicatesAndNeighboursOfTheKey) {
    const struct {
        const char *text;
        const char *afterPut;  // of k = N
        const char *afterRemove;
    } cases[] = {
        {"\nk~1\nk~2\na~x", "\na~x\nk~N", "\na~x"},
        {"\nk~1\na~x\nk~2", "\na~x\nk~N", "\na~x"},
        {"\na~x\nk~1\nb~y\nk~2\nk~3", "\na~x\nb~y\nk~N", "\na~x\nb~y"},
        {"\nk~1\nk~2", "\nk~N", ""},
        {"\nk~", "\nk~N", ""},
        {"\nk~\nk|j~1\nkk~2\nk~3\nj~k", "\nk|j~1\nkk~2\nj~k\nk~N", "\nk|j~1\nkk~2\nj~k"},
        {"\n~x\nk~1\n~y", "\n~x\n~y\nk~N", "\n~x\n~y"},
        {"junk\nk~1", "junk\nk~N", "junk"},
        {"", "\nk~N", ""},
        {"\na~x", "\na~x\nk~N", "\na~x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        setJex(&s, c.text);
        ASSERT_EQ(KeyPut(&s, "k", "N", 1), 0);
        EXPECT_EQ(Text(s), c.afterPut);
        setJex(&s, c.text);
        KeyRemove(&s, "k");
        EXPECT_EQ(Text(s), c.afterRemove);
        EXPECT_EQ(s.rtCode, 0);
        setJex(&s, c.text);
        RemoveRecords(&s, "k");
        EXPECT_EQ(Text(s), c.afterRemove);
    }
}

TEST_F(Put, LengthsAndNullValues) {
    const struct {
        const char *what;
        const char *value;
        int32_t n;
        int32_t code;
        const char *text;  // from "\nk~old\na~x"
    } cases[] = {
        {"length 0 removes", "v", 0, 0, "\na~x"},
        {"negative length removes", "v", -5, 0, "\na~x"},
        {"null value, length 0", nullptr, 0, -302, "\nk~old\na~x"},
        {"null value, negative length", nullptr, -1, -302, "\nk~old\na~x"},
        {"null value, too long", nullptr, 4097, -301, "\nk~old\na~x"},
        {"exactly maxValueLen", "", 4096, 0, nullptr},
        {"one byte more", "", 4097, -301, "\nk~old\na~x"},
    };
    const std::string big(4097, 'v');
    for (auto put : {&KeyPut, &KeyPutFlat}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            setJex(&s, "\nk~old\na~x");
            const char *value = c.value != nullptr && *c.value == '\0' ? big.data() : c.value;
            EXPECT_EQ(put(&s, "k", value, c.n), c.code);
            EXPECT_EQ(getRtCode(&s), c.code);
            if (c.text != nullptr) {
                EXPECT_EQ(Text(s), c.text);
            } else {
                EXPECT_EQ(Text(s), "\na~x\nk~" + big.substr(0, 4096));
            }
        }
    }
    // A small limit counts raw bytes, not escaped ones.
    setMaxValueLen(&s, 3);
    setJex(&s, "\nk~old");
    EXPECT_EQ(KeyPut(&s, "k", "|||", 3), 0);
    EXPECT_EQ(Text(s), "\nk~`3`3`3");
    EXPECT_EQ(KeyPut(&s, "k", "abcd", 4), -301);
    EXPECT_EQ(getRtCode(&s), -301);
    EXPECT_EQ(Text(s), "\nk~`3`3`3");
}

TEST_F(Put, KeyChecksLeaveTheTextAlone) {
    const std::string k100(100, 'k');
    const struct {
        const char *what;
        std::string key;
        bool null;
        int32_t code;
    } cases[] = {
        {"null", "", true, -201},
        {"empty", "", false, -201},
        {"100 bytes", k100, false, 0},
        {"101 bytes", k100 + "k", false, -200},
        {"backquote", "a`b", false, -202},
        {"newline", "a\nb", false, -202},
        {"backquote at 100", std::string(99, 'k') + "`", false, -202},
        {"newline beyond 100", k100 + "\n", false, -200},
        {"backquote beyond 100", k100 + "kk`", false, -200},
    };
    const std::string before = "\na~x\n" + k100 + "~old";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const char *key = c.null ? nullptr : c.key.c_str();
        setJex(&s, before.c_str());
        EXPECT_EQ(KeyPut(&s, key, "v", 1), c.code);
        EXPECT_EQ(getRtCode(&s), c.code);
        if (c.code != 0) EXPECT_EQ(Text(s), before);
        if (c.code == 0) EXPECT_EQ(Text(s), "\na~x\n" + k100 + "~v");
        setJex(&s, before.c_str());
        KeyRemove(&s, key);
        EXPECT_EQ(getRtCode(&s), c.code);
        if (c.code != 0) EXPECT_EQ(Text(s), before);
        if (c.code == 0) EXPECT_EQ(Text(s), "\na~x");
    }
}

TEST_F(Put, TildesAndBarsInKeys) {
    // With the nesting option off a tilde is part of the key.
    s.options = JEX_OPT_FALLBACK;
    ASSERT_EQ(KeyPut(&s, "a~b", "v", 1), 0);
    EXPECT_EQ(Text(s), "\na~b~v");
    EXPECT_EQ(JexValid(s.text), -102);
    EXPECT_EQ(Got(s, KeyGet(&s, "a~b")), "v");
    EXPECT_EQ(Got(s, KeyGet(&s, "a")), "b~v");
    // KeyPutFlat and KeyRemove take it literally with nesting on as well.
    s.options = 3;
    ASSERT_EQ(KeyPutFlat(&s, "~x~", "w", 1), 0);
    EXPECT_EQ(Text(s), "\na~b~v\n~x~~w");
    KeyRemove(&s, "a~b");
    EXPECT_EQ(Text(s), "\n~x~~w");
    KeyRemove(&s, "~x~");
    EXPECT_EQ(Text(s), "");

    const char *keys[] = {"|a", "a|", "a||b", "|", "||", "a|b|", "|~", "~", "~~", "a~|b"};
    for (int32_t options : {0, JEX_OPT_FALLBACK}) {
        s.options = options;
        Clear(&s);
        for (const char *k : keys) ASSERT_EQ(KeyPut(&s, k, k, Len(k)), 0) << k;
        for (const char *k : keys) {
            SCOPED_TRACE(k);
            EXPECT_EQ(Got(s, KeyGet(&s, k)), k);
            EXPECT_EQ(s.rtCode, 0);
        }
        for (const char *k : keys) KeyRemove(&s, k);
        EXPECT_EQ(Text(s), "");
    }
}

TEST_F(Put, EveryByteValueRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string structural = std::string("\0\n~|`", 5) + "||~~``";
    for (const std::string &v : {all, structural, std::string(1, '\0'), std::string("\r\n")}) {
        Clear(&s);
        ASSERT_EQ(KeyPut(&s, "v", v.data(), Len(v)), 0);
        EXPECT_EQ(Text(s), "\nv~" + Escaped(v));
        EXPECT_EQ(JexValid(s.text), 0);
        const char *r = KeyGet(&s, "v");
        EXPECT_EQ(Bytes(r, s.valueLen), v);
        EXPECT_EQ(r[s.valueLen], '\0');
    }
    // Structural bytes only: twice their length in the text.
    Clear(&s);
    ASSERT_EQ(KeyPut(&s, "v", structural.data(), Len(structural)), 0);
    EXPECT_EQ(std::strlen(s.text), 3 + 2 * structural.size());
}

TEST_F(Put, IntegersRoundTrip) {
    const int32_t values[] = {0, -1, 1, 0x7C7C7C7C, 0x0A7E607C, INT32_MIN, INT32_MAX, 0x00000100};
    for (int32_t v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(KeyPutInteger(&s, "i", v), 0);
        EXPECT_EQ(KeyGetInteger(&s, "i"), v);
        EXPECT_EQ(s.valueLen, 4);
        EXPECT_EQ(s.rtCode, 0);
    }
    KeyPutInteger(&s, "i", 0);
    EXPECT_EQ(Text(s), "\ni~`0`0`0`0");
    EXPECT_EQ(KeyPutInteger(&s, "", 5), -201);
    EXPECT_EQ(getRtCode(&s), -201);
}

TEST_F(Put, PendingErrorsAndUnusableStoresChangeNothing) {
    setJex(&s, "\nk~1");
    setRtCode(&s, -300);
    EXPECT_EQ(KeyPut(&s, "k", "2", 1), -300);
    EXPECT_EQ(KeyPutFlat(&s, "k", "2", 1), -1);
    EXPECT_EQ(KeyPutInteger(&s, "k", 2), -300);
    KeyRemove(&s, "k");
    RemoveRecords(&s, "k");
    EXPECT_EQ(jex::ClearForPut(&s, "k", 1, 0), -1);
    EXPECT_EQ(s.rtCode, -300);
    EXPECT_EQ(Text(s), "\nk~1");

    // A positive code is replaced by the key check.
    setRtCode(&s, 9);
    EXPECT_EQ(KeyPut(&s, "k", "2", 1), 0);
    EXPECT_EQ(s.rtCode, 0);

    Jext dead{};
    JextInit(&dead, 0);
    JextTeardown(&dead);
    EXPECT_EQ(KeyPut(&dead, "k", "v", 1), -1);
    EXPECT_EQ(getRtCode(&dead), -1);
    EXPECT_EQ(KeyPutFlat(&dead, "k", "v", 1), -1);
    EXPECT_EQ(getRtCode(&dead), -1);
    KeyRemove(&dead, "k");
    EXPECT_EQ(getRtCode(&dead), -1);
    RemoveRecords(&dead, "k");
    EXPECT_EQ(getRtCode(&dead), -1);
    EXPECT_EQ(KeyPut(nullptr, "k", "v", 1), -1);
    RemoveRecords(&s, nullptr);
    EXPECT_EQ(Text(s), "\nk~2");
}

TEST_F(Put, ValuesTakenFromTheStoreItself) {
    // A lookup's result, with a put that has to grow the buffers (which
    // frees the old value buffer).
    const std::string big(3000, 'b');
    ASSERT_EQ(KeyPut(&s, "a", big.data(), Len(big)), 0);
    const int32_t before = s.capacity;
    const char *v = KeyGet(&s, "a");
    ASSERT_EQ(KeyPut(&s, "c", v, s.valueLen), 0);
    EXPECT_GT(s.capacity, before);
    EXPECT_EQ(Got(s, KeyGet(&s, "c")), big);

    // Bytes of the text that the removal moves down.
    setJex(&s, "\nc~old\na~hello");
    ASSERT_EQ(KeyPut(&s, "c", s.text + 9, 5), 0);
    EXPECT_EQ(Text(s), "\na~hello\nc~hello");
}

// Random puts and removals against a model of the records in order: the
// text must be exactly the model's records, and every key must read back.
TEST_F(Put, RandomPutsMatchAModelOfTheRecords) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    const std::vector<std::string> keys = {"a",     "b",  "ab", "a|b",
                                           "b|a|c", "a|", "|b", std::string(100, 'z')};
    const char structural[] = {'\0', '\n', '~', '|', '`', 'x', '\x80', '\xff', '\r'};
    std::vector<std::pair<std::string, std::string>> model;
    s.options = JEX_OPT_NESTED;  // no fallback: a missing key reads empty

    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(step);
        const std::string &key = keys[rng() % keys.size()];
        for (auto it = model.begin(); it != model.end();)
            it = it->first == key ? model.erase(it) : it + 1;
        if (rng() % 6 == 0) {
            KeyRemove(&s, key.c_str());
        } else {
            std::size_t n = rng() % 5 == 0 ? rng() % 4097 : rng() % 40;
            std::string v(n, '\0');
            for (char &c : v)
                c = rng() % 2 ? structural[rng() % sizeof structural]
                              : static_cast<char>(rng() % 256);
            ASSERT_EQ(KeyPut(&s, key.c_str(), v.data(), Len(v)), 0);
            if (!v.empty()) model.emplace_back(key, v);
        }
        std::string expect;
        for (const auto &[k, v] : model) expect += "\n" + k + "~" + Escaped(v);
        ASSERT_EQ(Text(s), expect);
        for (const auto &[k, v] : model) ASSERT_EQ(Got(s, KeyGet(&s, k.c_str())), v);
        ASSERT_EQ(s.rtCode, 0);
    }
}

// A text of records: `count` records of key k of `size` value bytes each,
// between records of other keys.
std::string TextWith(int count, int size, int others) {
    std::string t;
    for (int i = 0; i < count || i < others; ++i) {
        if (i < others) t += "\no" + std::to_string(i) + "~other";
        if (i < count) t += "\nk~" + std::string(static_cast<std::size_t>(size), 'v');
    }
    return t;
}

// A store holding `text`, with buffers of `units` units (0: as setJex
// leaves them), under the given unit size and value limit.
void Prepare(Jext &j, const std::string &text, int32_t units, int32_t unitSize,
             int32_t maxValueLen) {
    JextInit(&j, 0);
    setUnitSize(&j, unitSize);
    setMaxValueLen(&j, maxValueLen);
    if (units == 0) {
        setJex(&j, text.c_str());
        return;
    }
    ReserveText(&j, units * j.unitSize - 128);
    ASSERT_EQ(j.capacity, units * j.unitSize) << "setup";
    ASSERT_LT(text.size() + 128, static_cast<std::size_t>(j.capacity)) << "setup";
    std::memcpy(j.text, text.c_str(), text.size() + 1);
}

// ClearForPut must end with the text and the buffer size that removing the
// records and then reserving would give, whichever order it works in.
TEST(PutClear, EndsLikeRemovalThenReserve) {
    const struct {
        const char *what;
        std::string text;
        int32_t units;  // capacity before (0: as setJex leaves it)
        int32_t extra;
        int32_t unitSize;
        int32_t maxValueLen;
    } cases[] = {
        {"keep", TextWith(2, 10, 3), 0, 100, kUnit, 4096},
        {"keep at the window's edge", TextWith(1, 10, 1), 6, 100, kUnit, 4096},
        {"grow, nothing to remove", TextWith(0, 0, 3), 0, 8192, kUnit, 4096},
        {"grow, records smaller than extra", TextWith(3, 50, 3), 0, 9000, kUnit, 4096},
        {"grow, duplicates", TextWith(5, 300, 5), 0, 6000, kUnit, 4096},
        {"shrink, records smaller than extra", TextWith(1, 10, 2), 20, 100, kUnit, 4096},
        {"shrink below the text, records larger", TextWith(3, 8000, 2), 0, 0, kUnit, 4096},
        {"shrink below the text, extra between", TextWith(2, 9000, 2), 0, 3000, kUnit, 4096},
        {"keep, records larger than extra", TextWith(1, 1000, 1), 0, 10, kUnit, 4096},
        {"negative extra", TextWith(1, 10, 1), 0, -50, kUnit, 4096},
        {"odd unit", TextWith(2, 2500, 2), 0, 7000, 3000, 4096},
        {"narrow window", TextWith(1, 5000, 1), 0, 0, kUnit, 1},
        {"key missing, shrink", TextWith(0, 0, 2), 30, 0, kUnit, 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Jext s{}, twin{};
        Prepare(s, c.text, c.units, c.unitSize, c.maxValueLen);
        Prepare(twin, c.text, c.units, c.unitSize, c.maxValueLen);
        ASSERT_EQ(s.capacity, twin.capacity);
        const int32_t before = s.capacity;
        RemoveRecords(&twin, "k");
        ASSERT_EQ(ReserveExtra(&twin, c.extra), 0);
        ASSERT_EQ(jex::ClearForPut(&s, "k", 1, c.extra), 0);
        EXPECT_EQ(Text(s), Text(twin));
        EXPECT_EQ(s.capacity, twin.capacity) << "before " << before;
        EXPECT_EQ(s.rtCode, 0);
        JextTeardown(&s);
        JextTeardown(&twin);
    }
}

using PutRefused = StoreTest;

TEST_F(PutRefused, KeepsTheOldValueAndEveryRecord) {
    setMaxLen(&s, 4096);
    setJex(&s, "\na~1\nk~old\nb~2");
    ASSERT_EQ(s.capacity, 4096);
    const std::string big(4000, '|');  // 8000 bytes escaped
    EXPECT_EQ(KeyPut(&s, "k", big.data(), Len(big)), -100);
    EXPECT_EQ(s.rtCode, -100);
    EXPECT_EQ(Text(s), "\na~1\nk~old\nb~2");
    EXPECT_EQ(s.capacity, 4096);
    getRtCode(&s);
    EXPECT_EQ(Got(s, KeyGet(&s, "k")), "old");

    EXPECT_EQ(jex::ClearForPut(&s, "k", 1, 8000), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(Text(s), "\na~1\nk~old\nb~2");

    // The largest value that still fits is taken, to the byte.
    const int32_t fits = (4096 - 128 - (14 - 6)) / 2;  // L - R + 2n + 127 < 4096
    EXPECT_EQ(KeyPut(&s, "k", big.data(), fits + 1), -100);
    getRtCode(&s);
    EXPECT_EQ(KeyPut(&s, "k", big.data(), fits), 0);
    EXPECT_EQ(s.capacity, 4096);

    // A value length whose escaped size passes the 32-bit range.
    setMaxValueLen(&s, INT32_MAX);
    setJex(&s, "\nk~old");
    EXPECT_EQ(KeyPut(&s, "k", "", INT32_MAX), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(Text(s), "\nk~old");
}

// Every heap request of a put is failed in turn: each failure leaves the
// text byte for byte as it was, and nothing leaks.
void SweepPut(const std::string &text, const char *key, const std::string &value,
              const std::string &after) {
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        JextInit(&t, 0);
        setJex(&t, text.c_str());
        const int32_t capacity = t.capacity;
        fault.Arm();
        const int32_t code = KeyPut(&t, key, value.data(), Len(value));
        const bool fired = fault.Disarm();
        if (code == 0) {
            EXPECT_EQ(Text(t), after);
        } else {
            ++failures;
            EXPECT_EQ(code, -1);
            EXPECT_EQ(t.rtCode, -1);
            EXPECT_TRUE(jex::Usable(&t));
            EXPECT_EQ(Text(t), text);
            EXPECT_EQ(t.capacity, capacity);
        }
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GT(failures, 0) << "the put never met a fault";
}

TEST(PutFaults, AGrowingPutKeepsTheTextWithoutMemory) {
    const std::string value(4096, '~');
    SweepPut("\na~1\nk~old\nb~2", "k", value, "\na~1\nb~2\nk~" + Escaped(value));
}

TEST(PutFaults, AShrinkingPutKeepsTheTextWithoutMemory) {
    const std::string text = "\na~1\nk~" + std::string(30000, 'v') + "\nb~2\nk~dup";
    SweepPut(text, "k", "x", "\na~1\nb~2\nk~x");
}

}  // namespace
