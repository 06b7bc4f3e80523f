// bulk_test.cpp -- many keys in one call: KeyPutMany against the same puts
// one by one (byte for byte, on random texts and batches, nested paths and
// literal tildes included), its refusals that leave the text as it was,
// KeyGetMany against KeyGet of each key, KeyPutItems against ArrayPut of
// each item.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "jex/jext.h"
#include "scan/scan.h"

namespace {

struct Batch {
    std::vector<std::string> keys, values;
    std::vector<const char *> keyPtrs, valuePtrs;
    std::vector<int32_t> lengths;
    void add(std::string k, std::string v) {
        keys.push_back(std::move(k));
        values.push_back(std::move(v));
    }
    void seal() {
        keyPtrs.clear();
        valuePtrs.clear();
        lengths.clear();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keyPtrs.push_back(keys[i].c_str());
            valuePtrs.push_back(values[i].data());
            lengths.push_back(static_cast<int32_t>(values[i].size()));
        }
    }
    int32_t n() const { return static_cast<int32_t>(keys.size()); }
};

std::string Text(Jext &s) { return std::string(getJex(&s)); }

struct TwoStores : ::testing::Test {
    Jext one{}, many{};
    void SetUp() override {
        JextInit(&one, 0);
        JextInit(&many, 0);
    }
    void TearDown() override {
        JextTeardown(&one);
        JextTeardown(&many);
    }
};

std::string RandomKey(std::mt19937 &random, bool tildes) {
    static const char *const kKeys[] = {"a",           "b",  "a|b", "a|b|c", "ab",
                                        "user|1|name", "|x", "k",   "n"};
    std::string k = kKeys[random() % 9];
    if (tildes && random() % 5 == 0) k = "n~" + k;
    return k;
}

std::string RandomValue(std::mt19937 &random) {
    std::string v(random() % 6, 'v');
    for (char &c : v) c = "xy|~`\n"[random() % 7];  // the NUL too
    return v;
}

using BulkPut = TwoStores;

TEST_F(BulkPut, ManyPutsLeaveTheTextOfTheSamePutsOneByOne) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 400; ++round) {
        const bool nesting = round % 3 != 0;
        // A text with duplicate records, keys no put can name, and (every
        // fourth round) a malformed tail.
        std::string text;
        for (int r = static_cast<int>(random() % 8); r > 0; --r)
            text += "\n" + RandomKey(random, false) + "~" + std::to_string(random() % 100);
        if (round % 4 == 0) text += "\nab\na|b~v~w\n~e";
        // A long record makes the records sparse: the batch then walks the
        // records to find those it removes, where it scans for each key.
        if (round % 3 == 1) text += "\nfill~" + std::string(4000, 'f');
        for (Jext *s : {&one, &many}) {
            setJex(s, text.c_str());
            setOption(s, JEX_OPT_NESTED, nesting ? 1 : 0);
        }
        Batch b;
        for (int i = static_cast<int>(random() % 10); i > 0; --i)
            b.add(RandomKey(random, true), RandomValue(random));
        b.seal();
        for (int32_t i = 0; i < b.n(); ++i) {
            KeyPut(&one, b.keyPtrs[i], b.valuePtrs[i], b.lengths[i]);
            if (one.rtCode != 0) break;
        }
        const int32_t oneCode = getRtCode(&one);
        const int32_t code =
            KeyPutMany(&many, b.n(), b.keyPtrs.data(), b.valuePtrs.data(), b.lengths.data());
        EXPECT_EQ(code, oneCode) << SeedTrace(seed) << ", round " << round;
        EXPECT_EQ(getRtCode(&many), oneCode) << SeedTrace(seed) << ", round " << round;
        if (oneCode == 0)
            ASSERT_EQ(Text(many), Text(one)) << SeedTrace(seed) << ", round " << round;
        else
            ASSERT_EQ(Text(many), text) << SeedTrace(seed) << ", round " << round;
    }
}

// Batches of hundreds of keys, from one key put again and again to no
// key twice, with values from plain to every byte escaped (more escapes
// than the room made for the plain bytes holds), into an empty store, a
// text of other keys, a text without records and a text holding some of
// the keys: the text of the same puts one by one.
TEST_F(BulkPut, LargeBatchesLeaveTheTextOfTheSamePutsOneByOne) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    const std::size_t pools[] = {1, 3, 60, 500, 100000};
    const char *const texts[] = {"", "\nother|1~x\nother|2~y", "no record here",
                                 "\nuser|7|name~old\nz~1\nuser|2|name~older"};
    for (int round = 0; round < 32; ++round) {
        const std::size_t pool = pools[random() % 5];
        const std::string text = texts[round % 4];
        const unsigned density = round % 3 == 0 ? 1 : 1 + random() % 12;  // 1: every byte
        const std::size_t longest = round % 2 == 0 ? 40 : 250;
        Batch b;
        for (int i = 1 + static_cast<int>(random() % 300); i > 0; --i) {
            std::string v(random() % (longest + 1), 'v');
            for (char &c : v)
                c = random() % density == 0 ? "\n~|`"[random() % 5]
                                            : static_cast<char>('a' + random() % 26);
            b.add("user|" + std::to_string(random() % pool) + "|name", v);
        }
        b.seal();
        for (Jext *s : {&one, &many}) setJex(s, text.c_str());
        for (int32_t i = 0; i < b.n(); ++i)
            ASSERT_EQ(KeyPut(&one, b.keyPtrs[i], b.valuePtrs[i], b.lengths[i]), 0);
        ASSERT_EQ(KeyPutMany(&many, b.n(), b.keyPtrs.data(), b.valuePtrs.data(), b.lengths.data()),
                  0)
            << SeedTrace(seed) << ", round " << round;
        ASSERT_EQ(Text(many), Text(one)) << SeedTrace(seed) << ", round " << round;
    }
}

// Near maxLen the room is measured exactly, whether or not records are
// removed: a batch whose text fits is put, one that does not is refused
// with the text as it was.
TEST_F(BulkPut, NearMaxLenABatchIsRefusedOnlyWhereItsTextWouldNotFit) {
    struct Row {
        const char *name;
        const char *text;
        char fill;  // the values' bytes: 'p' as they are, '|' escaped
        int32_t code;
    } rows[] = {
        {"plain values into an empty store", "", 'p', 0},
        {"plain values replacing records", "\nk0~old\nk1~old", 'p', 0},
        {"escaped values into an empty store", "", '|', -100},
        {"escaped values replacing records", "\nk0~old\nk1~old", '|', -100},
    };
    // Three values of 800 bytes: about 2,400 bytes as they are, which fit
    // below a maxLen of 4,096 (the reserve asks 128 more); escaped, or
    // counted at the most they can take, they would not.
    const std::string plain(800, 'p'), bars(800, '|');
    const char *keys[] = {"k0", "k1", "k2"};
    const int32_t lengths[] = {800, 800, 800};
    for (const Row &row : rows) {
        const char *v = row.fill == 'p' ? plain.c_str() : bars.c_str();
        const char *values[] = {v, v, v};
        JextTeardown(&many);
        JextInit(&many, 0);
        setJex(&one, row.text);
        setJex(&many, row.text);
        setMaxLen(&many, 4096);
        for (int32_t i = 0; i < 3; ++i) KeyPut(&one, keys[i], values[i], lengths[i]);
        EXPECT_EQ(KeyPutMany(&many, 3, keys, values, lengths), row.code) << row.name;
        EXPECT_EQ(getRtCode(&many), row.code) << row.name;
        EXPECT_EQ(Text(many), row.code == 0 ? Text(one) : std::string(row.text)) << row.name;
    }
}

// Near maxLen every put's own reserve decides: batches of hundreds of keys
// (repeats, keys of the text, removals, values with escapes) into stores
// whose maxLen lies around what the puts one by one need, from a put in the
// middle refused to every put fitting with little to spare, give the code
// and the text of the puts one by one.
TEST_F(BulkPut, NearMaxLenManyKeysFailWhereThePutsOneByOneFail) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    int refused = 0, put = 0;
    for (int round = 0; round < 120; ++round) {
        // Every other store empty, which the batch fills in one pass.
        std::string text;
        for (int r = round % 2 == 0 ? 0 : static_cast<int>(random() % 40); r > 0; --r)
            text += "\nk" + std::to_string(random() % 60) + "~" + std::string(random() % 90, 'o');
        Batch b;
        const unsigned density = 1 + random() % 8;
        for (int i = 50 + static_cast<int>(random() % 350); i > 0; --i) {
            std::string v(random() % 4 == 0 ? 0 : random() % 120, 'v');
            for (char &c : v)
                if (random() % density == 0) c = "|~`\n"[random() % 4];
            b.add("k" + std::to_string(random() % 200), v);
        }
        b.seal();
        // The room the puts need with no limit, then a maxLen around it.
        JextTeardown(&one);
        JextInit(&one, 0);
        setJex(&one, text.c_str());
        for (int32_t i = 0; i < b.n(); ++i)
            KeyPut(&one, b.keyPtrs[i], b.valuePtrs[i], b.lengths[i]);
        const auto need = static_cast<int32_t>(std::strlen(getJex(&one)));
        const int32_t maxLen = need - 1500 + static_cast<int32_t>(random() % 6000);
        for (Jext *s : {&one, &many}) {
            JextTeardown(s);
            JextInit(s, 0);
            setJex(s, text.c_str());
            setMaxLen(s, maxLen);
        }
        int32_t code = 0;
        for (int32_t i = 0; i < b.n() && code == 0; ++i)
            code = KeyPut(&one, b.keyPtrs[i], b.valuePtrs[i], b.lengths[i]);
        (code == 0 ? put : refused) += 1;
        EXPECT_EQ(KeyPutMany(&many, b.n(), b.keyPtrs.data(), b.valuePtrs.data(), b.lengths.data()),
                  code)
            << SeedTrace(seed) << ", round " << round;
        EXPECT_EQ(getRtCode(&many), code) << SeedTrace(seed) << ", round " << round;
        ASSERT_EQ(Text(many), code == 0 ? Text(one) : text)
            << SeedTrace(seed) << ", round " << round;
    }
    // Both outcomes were met, or the rounds show nothing.
    EXPECT_GT(refused, 10);
    EXPECT_GT(put, 10);
}

TEST_F(BulkPut, ARefusedBatchLeavesTheTextAsItWas) {
    const std::string text = "\na~1\nb~2\na~3";
    const std::string p101(101, 'p');
    struct Row {
        const char *name;
        std::vector<std::string> keys;
        std::vector<int32_t> lengths;  // -7: a null value
        int32_t maxLen;
        int32_t code;
    } rows[] = {
        {"a bad key at the end", {"a", "b", "c`d"}, {1, 1, 1}, 0, -202},
        {"an empty key", {"a", ""}, {1, 1}, 0, -201},
        {"a key of 101 bytes", {p101, "a"}, {1, 1}, 0, -200},
        {"a value past maxValueLen", {"a", "b"}, {1, 5000}, 0, -301},
        {"a null value", {"a", "b"}, {1, -7}, 0, -302},
        // The keys are scanned before the values: still the first failure
        // in the order of the puts is the one recorded.
        {"a long value before a bad key", {"a", "b", "c`d"}, {1, 5000, 1}, 0, -301},
        {"a null value before an empty key", {"a", "b", ""}, {1, -7, 1}, 0, -302},
        {"a bad key before a long value", {"a", "b\nc", "d"}, {1, 1, 5000}, 0, -202},
        {"more than maxLen allows", {"a", "b", "c"}, {4000, 4000, 4000}, 4096, -100},
        {"a nested batch past maxLen", {"a", "n~b", "c"}, {4000, 4000, 4000}, 4096, -100},
    };
    const std::string big(5000, 'z');
    for (const Row &row : rows) {
        JextTeardown(&many);
        JextInit(&many, 0);
        setJex(&many, text.c_str());
        if (row.maxLen != 0) setMaxLen(&many, row.maxLen);
        std::vector<const char *> keys, values;
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            keys.push_back(row.keys[i].c_str());
            values.push_back(row.lengths[i] == -7 ? nullptr : big.data());
        }
        EXPECT_EQ(KeyPutMany(&many, static_cast<int32_t>(keys.size()), keys.data(), values.data(),
                             row.lengths.data()),
                  row.code)
            << row.name;
        EXPECT_EQ(getRtCode(&many), row.code) << row.name;
        EXPECT_EQ(Text(many), text) << row.name;
    }
    // Arguments taken from the store itself are read as they were.
    setJex(&many, "\nk~v\nw~x");
    const char *keys[] = {many.text + 1, "w"};  // "k~v\nw~x": the key "k" would be cut short
    const char *value = KeyGet(&many, "w");
    const char *values[] = {value, value};
    int32_t lengths[] = {1, 1};
    EXPECT_EQ(KeyPutMany(&many, 2, keys, values, lengths), -202);  // the key holds a newline
    EXPECT_EQ(getRtCode(&many), -202);
    keys[0] = many.items;
    std::strcpy(many.items, "q");
    EXPECT_EQ(KeyPutMany(&many, 2, keys, values, lengths), 0);
    EXPECT_EQ(Text(many), "\nk~v\nq~x\nw~x");
}

// Faults a fuzzer found by comparing the batch with the puts one by one:
// the batch must record the first failure the puts meet in order (a path's
// own refusal, a room an earlier put runs out of), take what a put takes,
// and refuse what a put refuses near maxLen, leaving the text as it was.
TEST_F(BulkPut, ABatchFailsWhereThePutsOneByOneFailFirst) {
    const std::string longPath = std::string(100, 'L') + "~a";
    const std::string v2000(2000, 'v');
    struct Row {
        const char *name;
        const char *text;
        int32_t maxLen;  // 0: the default
        std::vector<std::string> keys, values;
        int32_t code;  // what the puts one by one give
    } rows[] = {
        {"a path longer than a key whose segments fit", "", 0, {longPath}, {"v"}, 0},
        {"an empty segment before a bad key", "", 0, {"~a", "a`b"}, {"v", "v"}, -201},
        {"an empty segment before a null value", "", 0, {"~a", "b"}, {"v", ""}, -201},
        {"an earlier put past maxLen before a bad key", "", 2048, {"b", "a`b"}, {v2000, "v"},
         -100},
        {"a put that fits a store at maxLen", "\na~x", 2048, {"a"}, {"y"}, 0},
        {"removing an absent key from a store at maxLen", "\na~x", 2048, {"b"}, {""}, 0},
        {"a refused path after a put, at maxLen", "\na~x", 2048, {"b", "~a"}, {"v", "v"}, -201},
        {"a value a put cannot make room for", "", 4096, {"b"}, {v2000}, -100},
    };
    for (const Row &row : rows) {
        for (Jext *s : {&one, &many}) {
            JextTeardown(s);
            JextInit(s, 0);
            setJex(s, row.text);
            if (row.maxLen != 0) setMaxLen(s, row.maxLen);
        }
        std::vector<const char *> keys, values;
        std::vector<int32_t> lengths;
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            keys.push_back(row.keys[i].c_str());
            // "" in the null-value row's second place stands for a null value
            const bool null = std::string(row.name).find("null") != std::string::npos && i == 1;
            values.push_back(null ? nullptr : row.values[i].data());
            lengths.push_back(static_cast<int32_t>(row.values[i].size()));
        }
        int32_t code = 0;
        for (std::size_t i = 0; i < keys.size() && code == 0; ++i)
            code = KeyPut(&one, keys[i], values[i], lengths[i]);
        ASSERT_EQ(code, row.code) << row.name << ": the rule the batch is held to";
        EXPECT_EQ(KeyPutMany(&many, static_cast<int32_t>(keys.size()), keys.data(), values.data(),
                             lengths.data()),
                  row.code)
            << row.name;
        EXPECT_EQ(getRtCode(&many), row.code) << row.name;
        EXPECT_EQ(Text(many), row.code == 0 ? Text(one) : std::string(row.text)) << row.name;
    }
}

// Batches of thousands of keys with a few the batch leaves to KeyPut
// (nested paths, a path longer than a key, refused keys and values) among
// them: the runs between those keys and the keys themselves give the text
// of the puts one by one, in order (a flat put of a path's outer key
// before and after the path is put), and a failure after runs that grew
// the buffers leaves the text as it was.
TEST_F(BulkPut, KeysLeftToKeyPutAmongManyGiveTheTextOfThePutsOneByOne) {
    const std::string longPath = std::string(60, 'L') + "~" + std::string(60, 'M');
    struct Row {
        const char *name;
        const char *text;
        std::vector<std::pair<std::size_t, std::string>> alone;  // at, key
        int32_t code;
    } rows[] = {
        {"paths at the start, inside and at the end",
         "",
         {{0, "conf~a"}, {1, "conf~b"}, {700, "conf~c|d"}, {2999, "conf~e"}},
         0},
        {"the outer key put flat between its paths",
         "\nconf~\nx~1\nuser|3|name~old",
         {{10, "conf~a"}, {11, "conf"}, {1500, "conf~b"}, {1501, "conf~b"}},
         0},
        {"a path after a run that puts keys again, into an empty store",
         "",
         {{2500, "conf~a"}},
         0},
        {"a path longer than a key and one in each run",
         "",
         {{5, longPath}, {6, "n~1"}, {2000, "n~2"}},
         0},
        {"a bad key after runs that grew the buffers",
         "\nkeep~me",
         {{100, "conf~a"}, {2990, "bad`key"}},
         -202},
        {"an empty segment after runs", "", {{100, "conf~a"}, {2500, "conf~~a"}}, -201},
        {"a null value in the middle", "\nkeep~me", {{1200, ""}}, -302},
    };
    for (const Row &row : rows) {
        Batch b;
        for (std::size_t i = 0; i < 3000; ++i)
            b.add("user|" + std::to_string(i * 7 % 1000) + "|name", "value " + std::to_string(i));
        for (const auto &[at, key] : row.alone)
            if (!key.empty()) b.keys[at] = key;
        b.seal();
        for (const auto &[at, key] : row.alone)
            if (key.empty()) b.valuePtrs[at] = nullptr;
        for (Jext *s : {&one, &many}) {
            JextTeardown(s);
            JextInit(s, 0);
            setJex(s, row.text);
        }
        int32_t code = 0;
        for (int32_t i = 0; i < b.n() && code == 0; ++i)
            code = KeyPut(&one, b.keyPtrs[i], b.valuePtrs[i], b.lengths[i]);
        ASSERT_EQ(code, row.code) << row.name << ": the rule the batch is held to";
        EXPECT_EQ(KeyPutMany(&many, b.n(), b.keyPtrs.data(), b.valuePtrs.data(), b.lengths.data()),
                  row.code)
            << row.name;
        EXPECT_EQ(getRtCode(&many), row.code) << row.name;
        EXPECT_EQ(Text(many), row.code == 0 ? Text(one) : std::string(row.text)) << row.name;
    }
}

// Into an empty store near maxLen, puts that later puts of their keys
// replace still need their room when they are made: the batch fails where
// the puts one by one fail, though the text it would end with fits.
TEST_F(BulkPut, AnEmptyStoreNearMaxLenFailsWhereAReplacedPutFails) {
    // Two values of 2,400 bytes escaped do not fit below 4,096 bytes; the
    // batch ends with a record of about 100.
    const std::string bars(1200, '|'), plain(100, 'p');
    const char *keys[] = {"k0", "k1", "k0", "k1", "k2"};
    const char *values[] = {bars.c_str(), bars.c_str(), "", "", plain.c_str()};
    const int32_t lengths[] = {1200, 1200, 0, 0, 100};
    for (Jext *s : {&one, &many}) setMaxLen(s, 4096);
    int32_t code = 0;
    for (int i = 0; i < 5 && code == 0; ++i) code = KeyPut(&one, keys[i], values[i], lengths[i]);
    ASSERT_EQ(code, JEX_E_TOO_LARGE) << "the rule the batch is held to";
    EXPECT_EQ(KeyPutMany(&many, 5, keys, values, lengths), JEX_E_TOO_LARGE);
    EXPECT_EQ(getRtCode(&many), JEX_E_TOO_LARGE);
    EXPECT_EQ(Text(many), "");
}

// A batch into an empty store leaves the buffers as the reserve for its
// records' plain bytes leaves them: kept where they hold them within the
// reserve's window, else replaced, the item text carried over and the
// value dropped (its length kept); with keys put once or again and again.
TEST_F(BulkPut, AnEmptyStoreTakesTheBuffersOfTheReserveForItsRecords) {
    struct Row {
        const char *name;
        void (*setup)(Jext *);
        unsigned pool;
    } rows[] = {
        {"a new store", [](Jext *) {}, 100000},
        {"a larger unit", [](Jext *s) { setUnitSize(s, 65536); }, 100000},
        {"buffers a little larger", [](Jext *s) { ReserveText(s, 140000); }, 100000},
        {"buffers far larger", [](Jext *s) { ReserveText(s, 3000000); }, 100000},
        {"a current list and a value read",
         [](Jext *s) {
             setJex(s, "\nk~a value");
             KeyGet(s, "k");
             setJex(s, "");
             ArrayNew(s);
             ArrayPut(s, "an item", 7, 1);
             ArrayPut(s, "b|c", 3, 2);
         },
         100000},
        {"keys put again and again", [](Jext *) {}, 40},
    };
    std::mt19937 random(TestSeed());
    for (const Row &row : rows) {
        Batch b;
        std::map<std::string, std::size_t> last;  // each key's last value
        for (int i = 0; i < 3000; ++i) {
            std::string v(random() % 4 == 0 ? 0 : 10 + random() % 31, 'v');
            for (char &c : v) c = static_cast<char>('a' + random() % 26);
            b.add("user|" + std::to_string(random() % row.pool) + "|name", v);
            last[b.keys.back()] = v.size();
        }
        b.seal();
        int64_t plain = 0;
        for (const auto &[key, len] : last)
            if (len != 0) plain += static_cast<int64_t>(2 + key.size() + len);
        Jext reserved{};
        JextInit(&reserved, 0);
        for (Jext *s : {&one, &many}) {
            JextTeardown(s);
            JextInit(s, 0);
        }
        for (Jext *s : {&one, &many, &reserved}) row.setup(s);
        ASSERT_EQ(ReserveText(&reserved, static_cast<int32_t>(plain)), 0) << row.name;
        for (int32_t i = 0; i < b.n(); ++i)
            ASSERT_EQ(KeyPut(&one, b.keyPtrs[i], b.valuePtrs[i], b.lengths[i]), 0) << row.name;
        ASSERT_EQ(KeyPutMany(&many, b.n(), b.keyPtrs.data(), b.valuePtrs.data(), b.lengths.data()),
                  0)
            << row.name;
        EXPECT_EQ(Text(many), Text(one)) << row.name;
        EXPECT_EQ(many.capacity, reserved.capacity) << row.name;
        EXPECT_EQ(std::string(many.items), std::string(reserved.items)) << row.name;
        EXPECT_EQ(many.valueLen, reserved.valueLen) << row.name;
        if (row.setup == rows[4].setup) EXPECT_STREQ(many.items, "an item|b`3c") << row.name;
        JextTeardown(&reserved);
    }
}

// A batch into an empty store finds the last put of each key from the
// keys' hashes, through a filter of 8 bits a key: distinct keys that share
// a filter bit (here every key shares its bit with several) are each put,
// and keys put again far apart, or emptied, keep only their last put.
TEST_F(BulkPut, AnEmptyStoreKeepsEveryKeyWhoseFilterBitOthersShare) {
    constexpr std::size_t kKeys = 4096;  // a filter of 32,768 bits
    constexpr std::size_t kBits = 8 * kKeys;
    std::vector<std::string> distinct;
    for (std::size_t i = 0; distinct.size() < 3000; ++i) {
        std::string key = "user|" + std::to_string(i) + "|name";
        // Keys on the filter's first 256 bits, about a dozen keys a bit.
        if (((jex::KeyHash(key.data(), key.size()) >> 24) & (kBits - 1)) < 256)
            distinct.push_back(key);
    }
    std::mt19937 random(TestSeed());
    Batch b;
    for (const std::string &key : distinct) b.add(key, "first " + key);
    while (b.keys.size() < kKeys) {
        const std::string &key = distinct[random() % 1500];  // put again 1,500 keys or more later
        b.add(key, random() % 3 == 0 ? std::string() : "again " + std::to_string(random()));
    }
    b.seal();
    for (int32_t i = 0; i < b.n(); ++i)
        ASSERT_EQ(KeyPut(&one, b.keyPtrs[i], b.valuePtrs[i], b.lengths[i]), 0);
    ASSERT_EQ(KeyPutMany(&many, b.n(), b.keyPtrs.data(), b.valuePtrs.data(), b.lengths.data()), 0);
    EXPECT_EQ(Text(many), Text(one));
}

using BulkGet = TwoStores;

TEST_F(BulkGet, ManyReadsGiveWhatKeyGetGivesEach) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    const std::string inner = "\nb~in\na~x|y";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int r = static_cast<int>(random() % 10); r > 0; --r) {
            const std::string v = random() % 4 == 0 ? "" : std::to_string(random() % 100);
            text += "\n" + RandomKey(random, false) + "~" + (random() % 3 == 0 ? "|" : "") + v;
        }
        char escaped[64];
        JexEscape(inner.c_str(), static_cast<int32_t>(inner.size()), escaped);
        text += std::string("\nn~") + escaped;
        // Sparse records: the read walks them, where it scans for each key.
        if (round % 3 == 1) text += "\nfill~" + std::string(4000, 'f');
        setJex(&one, text.c_str());
        setOption(&one, JEX_OPT_FALLBACK, round % 2);
        setOption(&one, JEX_OPT_NESTED, round % 5 != 0 ? JEX_OPT_NESTED : 0);
        std::vector<std::string> keys;
        for (int i = static_cast<int>(random() % 12); i > 0; --i)
            keys.push_back(RandomKey(random, true));
        std::vector<const char *> ptrs;
        for (const std::string &k : keys) ptrs.push_back(k.c_str());

        std::vector<std::string> want;
        int32_t wantCode = 0;
        for (const char *k : ptrs) {
            const char *v = KeyGet(&one, k);
            want.emplace_back(v, static_cast<std::size_t>(one.valueLen));
            if (one.rtCode < 0) {
                wantCode = getRtCode(&one);
                break;
            }
        }
        std::vector<int32_t> lengths(keys.size() + 1, 99);
        char *got =
            KeyGetMany(&one, static_cast<int32_t>(ptrs.size()), ptrs.data(), lengths.data());
        const int32_t code = getRtCode(&one);
        ASSERT_EQ(code, wantCode) << SeedTrace(seed) << ", round " << round;
        if (code == 0) {
            std::size_t at = 0;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                EXPECT_EQ(std::string(got + at, static_cast<std::size_t>(lengths[i])), want[i])
                    << SeedTrace(seed) << ", round " << round << ", key " << keys[i];
                at += static_cast<std::size_t>(lengths[i]);
            }
            EXPECT_EQ(static_cast<std::size_t>(CopyLen(got)), at);
        } else {
            for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(lengths[i], 0);
        }
        EXPECT_EQ(lengths[keys.size()], 99);  // nothing written past the n lengths
        EXPECT_EQ(Text(one), text);
        CopyFree(got);
    }
}

using BulkItems = TwoStores;

// A fuzzer found a key lying in the value buffer read after the call's own
// nested reads had written there (its value reported empty, as success),
// and a read failing at a refused key where a path before it fails first.
TEST_F(BulkGet, KeysAreReadAsPassedAndTheFirstFailureInOrderIsRecorded) {
    KeyPut(&one, "a~b", "1234", 4);
    KeyGet(&one, "zz");
    std::strcpy(one.value + 1, "a~b");
    const char *keys[] = {"zz", one.value + 1};
    int32_t lengths[2] = {-1, -1};
    char *got = KeyGetMany(&one, 2, keys, lengths);
    EXPECT_EQ(getRtCode(&one), 0);
    EXPECT_EQ(lengths[0], 0);
    EXPECT_EQ(lengths[1], 4);
    if (lengths[1] == 4) EXPECT_EQ(std::string(got, 4), "1234");
    CopyFree(got);

    struct Row {
        const char *name;
        int32_t fallback;
        std::vector<const char *> keys;
        int32_t code;
    } rows[] = {
        {"an empty segment before a bad key", 0, {"~a", "a`b"}, -201},
        {"an empty top level before a bad key", JEX_OPT_FALLBACK, {"|x", "a`b"}, -201},
        {"a path before a key with an empty top level", JEX_OPT_FALLBACK, {"a~~b", "|x"}, -201},
    };
    for (const Row &row : rows) {
        setJex(&many, "\nk~v");
        setOption(&many, JEX_OPT_FALLBACK, row.fallback);
        int32_t first = 0;
        for (const char *k : row.keys) {
            KeyGet(&many, k);
            if ((first = getRtCode(&many)) != 0) break;
        }
        ASSERT_EQ(first, row.code) << row.name << ": the rule the batch is held to";
        std::vector<int32_t> lens(row.keys.size(), -1);
        CopyFree(KeyGetMany(&many, static_cast<int32_t>(row.keys.size()), row.keys.data(),
                            lens.data()));
        EXPECT_EQ(getRtCode(&many), row.code) << row.name;
        for (int32_t len : lens) EXPECT_EQ(len, 0) << row.name;
    }
}

TEST_F(BulkItems, AListBuiltInOneCallIsTheListOfItsPuts) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 300; ++round) {
        setJex(&one, "\nl~old\nz~1");
        setJex(&many, "\nl~old\nz~1");
        std::vector<std::string> items;
        for (int i = static_cast<int>(random() % 6); i > 0; --i)
            items.push_back(RandomValue(random));
        std::vector<const char *> ptrs;
        std::vector<int32_t> lengths;
        for (const std::string &it : items) {
            ptrs.push_back(it.data());
            lengths.push_back(static_cast<int32_t>(it.size()));
        }
        ArrayNew(&one);
        for (std::size_t i = 0; i < items.size(); ++i)
            ArrayPut(&one, ptrs[i], lengths[i], static_cast<int32_t>(i + 1));
        const int32_t want = ArraySave(&one, "l");
        EXPECT_EQ(KeyPutItems(&many, "l", static_cast<int32_t>(items.size()), ptrs.data(),
                              lengths.data()),
                  want)
            << SeedTrace(seed);
        ASSERT_EQ(Text(many), Text(one)) << SeedTrace(seed) << ", round " << round;
        EXPECT_EQ(std::string(many.items), std::string(one.items)) << SeedTrace(seed);
    }
    // Past the item limit and the room ArrayNew gives a list.
    std::vector<std::string> items;
    for (int i = 0; i < 3000; ++i) items.push_back(std::string(10, 'a' + i % 26));
    std::vector<const char *> ptrs;
    std::vector<int32_t> lengths;
    for (const std::string &it : items) {
        ptrs.push_back(it.c_str());
        lengths.push_back(10);
    }
    EXPECT_EQ(KeyPutItems(&many, "big", 3000, ptrs.data(), lengths.data()), 3000 * 11 - 1);
    EXPECT_EQ(getRtCode(&many), 0);
    EXPECT_EQ(std::string(KeyGetM(&many, "big", 1000)), std::string(10, 'a' + 999 % 26));
    const char *null[] = {"x", nullptr};
    int32_t two[] = {1, 1};
    EXPECT_EQ(KeyPutItems(&many, "big", 2, null, two), -302);
    EXPECT_EQ(getRtCode(&many), -302);
    EXPECT_EQ(std::string(KeyGetM(&many, "big", 1000)), std::string(10, 'a' + 999 % 26));
}

}  // namespace
