// Tests of the record finder: which newline starts the record of a key, for
// each kind of match, and that the scan never leaves the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "format.h"
#include "internal.h"
#include "jex/platform_testing.h"
#include "scan/scan.h"

namespace {

using jex::FindRecord;
using jex::Match;

TEST(FindRecord, Table) {
    const struct {
        const char *text;
        const char *key;
        Match match;
        std::size_t from;
        int at;  // offset of the newline found, -1 for none
    } cases[] = {
        {"", "k", Match::Exact, 0, -1},
        {"\nk~v", "k", Match::Exact, 0, 0},
        {"\nabc~1\na~2\nab|x~3\nab~4", "ab", Match::Exact, 0, 17},
        {"\nabc~1\na~2\nab|x~3\nab~4", "ab", Match::Family, 0, 10},
        {"\nabc~1\na~2\nab|x~3\nab~4", "a", Match::Exact, 0, 6},
        {"\nabc~1\na~2\nab|x~3\nab~4", "abc", Match::Family, 0, 0},
        {"\nab~1\nab~2", "ab", Match::Exact, 0, 0},  // the first of duplicates
        {"\nab~1\nab~2", "ab", Match::Exact, 1, 5},  // from after the first
        {"\nab~1\nab~2", "ab", Match::Exact, 5, 5},  // from is inclusive
        {"\nab~1\nab~2", "ab", Match::Exact, 6, -1},
        {"\nk~v\nk", "k", Match::Exact, 0, 0},
        {"\nx~v\nk", "k", Match::Exact, 0, -1},  // the text ends after the key
        {"\nx~v\nk", "k", Match::Family, 0, -1},
        {"\nx~v\nab", "abc", Match::Exact, 0, -1},  // the text ends inside the key
        {"\n~v\nk~w", "", Match::Exact, 0, 0},      // a record with an empty key
        {"\nk|~v\nk~w", "", Match::Family, 0, -1},
        {"\n|~v", "", Match::Family, 0, 0},
        {"\nK~v\nk~w", "k", Match::Exact, 0, 4},  // no case folding
        {"\n\xe4~v\n\xc4~w", "\xc4", Match::Exact, 0, 4},
        {"\nx~k~v\nk~w", "k", Match::Exact, 0, 6},  // only newlines start records
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << ::testing::PrintToString(std::string(c.text)) << " key " << c.key
                     << " match " << static_cast<int>(c.match) << " from " << c.from);
        const char *found = FindRecord(c.text + c.from, c.key, std::strlen(c.key), c.match);
        EXPECT_EQ(found, c.at < 0 ? nullptr : c.text + c.at);
    }
    EXPECT_EQ(FindRecord(nullptr, "k", 1, Match::Exact), nullptr);
}

// The key is a pointer and a length: a key of a longer string matches by
// its first keyLen bytes only.
TEST(FindRecord, KeyIsCounted) {
    const char *text = "\nabc~1\nab~2";
    EXPECT_EQ(FindRecord(text, "abX", 2, Match::Exact), text + 6);
    EXPECT_EQ(FindRecord(text, "abc~", 3, Match::Exact), text);
}

// The text sits at the very end of its block, so a read past its NUL leaves
// the block (and an AddressSanitizer build reports it).
TEST(FindRecord, StopsAtTheNul) {
    const struct {
        std::string text, key;
        Match match;
    } cases[] = {
        {"\nab", "abcdefgh", Match::Exact}, {"\nab", "abcdefgh", Match::Family},
        {"\nab", "ab", Match::Exact},       {"\n", "abcdefgh", Match::Exact},
        {"\nx~y\n", "xy", Match::Exact},    {"", "abcdefgh", Match::Family},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " key " + c.key);
        std::unique_ptr<char[]> block(new char[c.text.size() + 1]);
        std::memcpy(block.get(), c.text.c_str(), c.text.size() + 1);
        EXPECT_EQ(FindRecord(block.get(), c.key.data(), c.key.size(), c.match), nullptr);
    }
    // A key whose bytes include a NUL cannot take the scan past the text's.
    std::unique_ptr<char[]> block(new char[4]);
    std::memcpy(block.get(), "\nab", 4);
    const char key[] = {'a', 'b', '\0', '~', 'x', 'y'};
    EXPECT_EQ(FindRecord(block.get(), key, sizeof key, Match::Exact), nullptr);
}

// ---- The finder's paths against the rule ------------------------------------

using jex::ScanPath;

// The rule stated on the text as a whole: the first newline at or after
// `from` followed by the key's bytes and a terminator, all before the text's
// NUL; the NUL itself when there is none.
const char *Rule(const char *from, const char *key, std::size_t keyLen, Match match) {
    const std::size_t n = std::strlen(from);
    for (std::size_t i = 0; i < n; ++i) {
        if (from[i] != '\n') continue;
        if (i + 1 + keyLen >= n) break;  // the terminator would lie past the text
        if (std::memcmp(from + i + 1, key, keyLen) != 0) continue;
        const char end = from[i + 1 + keyLen];
        if (end == '~' || (match == Match::Family && end == '|')) return from + i;
    }
    return from + n;
}

// The paths of the build's table that this CPU runs.
std::vector<ScanPath> Paths() {
    std::vector<ScanPath> paths;
    for (ScanPath p : jex::ScanPaths())
        if (jex::ScanPathAvailable(p)) paths.push_back(p);
    return paths;
}

const char *PathName(ScanPath p) { return jex::ScanPathName(p); }

// A buffer whose bytes start at a chosen distance past a 64-byte boundary.
struct Placed {
    std::vector<char> storage;
    char *at;
    Placed(const std::string &bytes, std::size_t alignment) : storage(bytes.size() + 128) {
        const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        at = storage.data() + ((64 - base % 64) % 64) + alignment;
        std::memcpy(at, bytes.data(), bytes.size());
    }
};

// Every path, from FindRecordOrEnd's view and FindRecord's, against the
// rule; FindRecord itself goes through the path in use.  Empty when all
// agree, else which of them answered what.
std::string Disagreement(const char *from, const std::string &key, Match match) {
    const char *want = Rule(from, key.data(), key.size(), match);
    std::string out;
    auto offset = [&](const char *p) {
        return p == nullptr ? std::string("null") : std::to_string(p - from);
    };
    for (ScanPath path : Paths()) {
        const char *got = jex::FindRecordOrEndWith(path, from, key.data(), key.size(), match);
        if (got != want) out += std::string(PathName(path)) + " gives " + offset(got) + "; ";
    }
    const char *inUse = jex::FindRecordOrEnd(from, key.data(), key.size(), match);
    if (inUse != want) out += "FindRecordOrEnd gives " + offset(inUse) + "; ";
    const char *found = FindRecord(from, key.data(), key.size(), match);
    if (found != (*want != '\0' ? want : nullptr))
        out += "FindRecord gives " + offset(found) + "; ";
    if (!out.empty()) out += "the rule gives " + offset(want);
    return out;
}

// The table of paths ends with the scalar rule, which runs everywhere, and
// names each path once.
TEST(ScanPaths, TheTableEndsWithTheScalarRule) {
    const auto paths = jex::ScanPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), ScanPath::Scalar);
    EXPECT_TRUE(jex::ScanPathAvailable(ScanPath::Scalar));
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            EXPECT_NE(paths[i], paths[j]);
            EXPECT_STRNE(PathName(paths[i]), PathName(paths[j]));
        }
}

// Without JEX_SCAN_PATH the first path of the table that this CPU runs is in
// use.  ctest runs this program again with JEX_SCAN_PATH set
// (store/CMakeLists.txt) and names in JEX_TEST_PATH_IN_USE the path that
// must then be in use: a path's name, or "first" for the one above.
TEST(ScanPaths, InUseIsTheFirstAvailableOrTheForcedOne) {
    const char *forced = std::getenv("JEX_SCAN_PATH");
    const char *expect = std::getenv("JEX_TEST_PATH_IN_USE");
    if (forced != nullptr && expect == nullptr) GTEST_SKIP() << "JEX_SCAN_PATH set by hand";
    if (expect == nullptr || std::strcmp(expect, "first") == 0)
        EXPECT_EQ(jex::ScanPathInUse(), Paths().front());
    else
        EXPECT_STREQ(PathName(jex::ScanPathInUse()), expect);
}

// A text with records near the start, in the middle and at the end, one
// byte of it replaced by a NUL at every offset in turn, placed at every
// alignment: the bytes after the NUL (records included) are no longer text.
TEST(ScanPaths, NulAtEveryOffsetAndAlignment) {
    std::string text = "\nk~1\nab|c~2\nkey|sub~3\nab~4";
    for (int i = 0; i < 6; ++i)
        text += "\nrow|" + std::to_string(i) + "|name~value " + std::to_string(i);
    text += "\nkey~5\nab|z~6\n" + std::string(40, 'x') + "~7\nlast~8";
    const struct {
        std::string key;
        Match match;
    } keys[] = {
        {"k", Match::Exact},          {"ab", Match::Exact},
        {"ab", Match::Family},        {"key", Match::Exact},
        {"key", Match::Family},       {"last", Match::Exact},
        {"row|5|name", Match::Exact}, {std::string(40, 'x'), Match::Exact},
        {"", Match::Exact},           {"", Match::Family},
        {"missing", Match::Exact},
    };
    for (std::size_t alignment = 0; alignment < 64; ++alignment) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            std::string bytes = text;
            if (cut < bytes.size()) bytes[cut] = '\0';
            bytes.push_back('\0');
            Placed placed(bytes, alignment);
            for (std::size_t from : {std::size_t{0}, std::size_t{1}, cut / 2, cut}) {
                for (const auto &k : keys) {
                    EXPECT_EQ(Disagreement(placed.at + from, k.key, k.match), "")
                        << "alignment " << alignment << " NUL at " << cut << " from " << from
                        << " key " << k.key << " match " << static_cast<int>(k.match);
                }
            }
            if (HasFailure()) return;  // one failing placement tells the story
        }
    }
}

// Keys around the widths of the vector compares (16 and 32 bytes), among
// records whose keys differ from them in one byte only (first, middle, next
// to last) or are one byte shorter or longer, the key itself last; the
// records stand after a long first record (compared in the kernels) or
// right at `from` (compared by their caller).
TEST(ScanPaths, KeysAroundTheCompareWidths) {
    for (std::size_t len : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 64u, 65u}) {
        std::string key;
        for (std::size_t i = 0; i < len; ++i) key += static_cast<char>('a' + i % 26);
        std::vector<std::string> others;
        for (std::size_t at : {std::size_t{0}, len / 2, len >= 2 ? len - 2 : 0}) {
            std::string other = key;
            other[at] = 'Z';
            others.push_back(other);
        }
        others.push_back(key.substr(1));
        others.push_back("Z" + key);
        for (const std::string &lead : {std::string(), std::string(100, 'v')}) {
            std::string text = "\nlead~" + lead;
            for (const std::string &other : others) text += "\n" + other + "~x";
            text += "\n" + key + "~found";
            for (std::size_t alignment : {0u, 1u, 7u, 15u, 31u, 48u, 63u}) {
                Placed placed(text + '\0', alignment);
                for (Match match : {Match::Exact, Match::Family}) {
                    EXPECT_EQ(Disagreement(placed.at, key, match), "")
                        << "key length " << len << " lead " << lead.size() << " alignment "
                        << alignment << " match " << static_cast<int>(match);
                    // The key's record is the one found, not one of the others.
                    const char *found = FindRecord(placed.at, key.data(), key.size(), match);
                    ASSERT_NE(found, nullptr);
                    EXPECT_EQ(std::string(found + 1 + len), "~found");
                }
            }
        }
    }
}

// Random texts: records of a few keys (short, long, with '|' levels) mixed
// with stray tildes, bars, newlines and NULs, and garbage after the NUL;
// keys taken from the text or made up, some holding structural bytes.
TEST(ScanPaths, AgreeOnRandomTexts) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::string alphabet = "\n\n~~||abk`\x01\xff";
    const std::vector<std::string> pool = {
        "a",
        "ab",
        "abc",
        "k",
        "key",
        "key|sub",
        "key|sub|x",
        "b|a",
        std::string(33, 'k'),
        std::string(99, 'q') + "k",
        "a~b",
        "",
    };
    auto noise = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += alphabet[pick(alphabet.size())];
        return s;
    };
    for (int round = 0; round < 30000; ++round) {
        std::string text;
        const std::size_t records = pick(12);
        for (std::size_t r = 0; r < records; ++r) {
            text += '\n';
            text += pool[pick(pool.size())];
            text += pick(8) == 0 ? '|' : '~';
            text += noise(pick(6)) + std::string(pick(40), 'v');
        }
        // Stray NULs: the text ends at the first, the rest is garbage to skip.
        for (std::size_t n = pick(3); n > 0 && !text.empty(); --n) text[pick(text.size())] = '\0';
        text.push_back('\0');
        text += "\nkey~garbage\na~b\nab~c";
        std::string key;
        switch (pick(4)) {
            case 0: key = noise(pick(4)); break;
            case 1: key = std::string(pick(3) == 0 ? 100 : 1, 'q') + "k"; break;
            default: key = pool[pick(pool.size())]; break;
        }
        if (pick(20) == 0) key.push_back('\0');
        const Match match = pick(2) == 0 ? Match::Exact : Match::Family;
        Placed placed(text, pick(64));
        const std::size_t length = std::strlen(placed.at);
        const std::size_t from = pick(4) == 0 ? 0 : pick(length + 1);
        EXPECT_EQ(Disagreement(placed.at + from, key, match), "")
            << "round " << round << " text " << ::testing::PrintToString(std::string(placed.at))
            << " from " << from << " key " << ::testing::PrintToString(key) << " match "
            << static_cast<int>(match);
        if (HasFailure()) break;
    }
}

// ---- Page edges ------------------------------------------------------------------

// Pages between two that cannot be read: bytes placed against either end
// make every read past what a scan may touch fault.
struct Guarded {
    static constexpr std::size_t kPages = 2;
    char *block = static_cast<char *>(jex::platform::GuardedPagesGet(kPages));
    std::size_t bytes = kPages * jex::platform::GuardedPageSize();
    Guarded() { EXPECT_NE(block, nullptr); }
    ~Guarded() { jex::platform::GuardedPagesPut(block, kPages); }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    char *end() const { return block + bytes; }
    char *Put(char *at, const std::string &b) const {
        std::memset(block, 'g', bytes);
        std::memcpy(at, b.data(), b.size());
        return at;
    }
};

// The text right after an inaccessible page and with its NUL right before
// one, the key likewise; keys around the vector widths.  The first step of
// the blocks reaches back before `from`, the walk and the key compares read
// whole windows: each must stay on the pages it may read.
TEST(ScanPaths, TextsAndKeysAgainstInaccessiblePages) {
    Guarded textArea, keyArea;
    ASSERT_TRUE(textArea.block != nullptr && keyArea.block != nullptr);
    std::vector<std::string> keys = {"k",
                                     "ab",
                                     "key|sub",
                                     std::string(15, 'f'),
                                     std::string(16, 's'),
                                     std::string(31, 't'),
                                     std::string(32, 'u'),
                                     std::string(33, 'w'),
                                     std::string(100, 'h'),
                                     "missing",
                                     ""};
    std::string text;
    for (const std::string &k : keys) {
        if (k == "missing") continue;
        text += "\n" + k + "x~near";
        text += "\n" + k + "|y~family";
        text += "\n" + k + "~value of " + std::to_string(k.size());
    }
    text.push_back('\0');
    std::vector<char *> starts;
    for (std::size_t off = 0; off <= 130; ++off) starts.push_back(textArea.block + off);
    for (std::size_t e = 0; e <= 70; ++e) starts.push_back(textArea.end() - text.size() - e);
    for (char *start : starts) {
        textArea.Put(start, text);
        for (const std::string &key : keys) {
            for (char *k : {keyArea.block, keyArea.end() - key.size(), keyArea.block + 1000}) {
                const char *kp = keyArea.Put(k, key);
                for (Match match : {Match::Exact, Match::Family}) {
                    for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
                        const std::string got =
                            Disagreement(start + from, std::string(kp, key.size()), match);
                        // Disagreement copies the key; the paths must also agree on the placed one.
                        for (ScanPath path : Paths()) {
                            EXPECT_EQ(
                                jex::FindRecordOrEndWith(path, start + from, kp, key.size(), match),
                                Rule(start + from, kp, key.size(), match))
                                << PathName(path);
                        }
                        EXPECT_EQ(got, "")
                            << "text at " << (start - textArea.block) << " key length "
                            << key.size() << " at " << (k - keyArea.block) << " from " << from
                            << " match " << static_cast<int>(match);
                    }
                }
            }
        }
        if (HasFailure()) return;
    }
}

// Texts where nearly every record is a candidate for the vector paths: keys
// of the sought key's length, mostly with its last byte and a long shared
// prefix, each differing from it in one or two bytes at changing places, so
// that the bytes the kernels test move again and again before the key's own
// record comes (at the start, in the middle, last, or never).  Keys of 1 to
// 3 bytes, around the compare widths, with long shared prefixes and of 90
// to 100 bytes; at several alignments, and with the text's NUL and the key
// against inaccessible pages.
TEST(ScanPaths, DenseCandidatesOfOneShape) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::string digits = "0123456789";
    const std::string prefix =
        "config|application|main|window|layout|panel|toolbar|section|"
        "archive|2026|12|25|department|engineering|storage";
    // `count` records of keys like `key` with `key` itself at index `at`
    // (none when `at` is count or more).
    auto dense = [&](const std::string &key, std::size_t count, std::size_t at) {
        std::string text;
        for (std::size_t r = 0; r < count; ++r) {
            std::string k = key;
            if (r == at) {
                text += "\n" + key + "~the key";
                continue;
            }
            // One or two bytes changed, the last one kept in most records.
            const std::size_t changes = 1 + pick(2);
            for (std::size_t n = 0; n < changes || k == key; ++n) {
                const std::size_t i =
                    k.size() > 1 && pick(4) != 0 ? pick(k.size() - 1) : pick(k.size());
                const char d = digits[pick(10)];
                k[i] = k[i] == d ? 'x' : d;
            }
            text += "\n" + k + (pick(16) == 0 ? "|sub~" : "~") + std::string(pick(12), 'v');
        }
        return text;
    };
    Guarded textArea, keyArea;
    ASSERT_TRUE(textArea.block != nullptr && keyArea.block != nullptr);
    for (std::size_t len : {1u, 2u, 3u, 12u, 13u, 16u, 22u, 31u, 32u, 33u, 66u, 90u, 95u, 100u}) {
        std::string key;
        for (std::size_t i = 0; i < len; ++i)
            key += len > 20 && i < len - 6 ? prefix[i % prefix.size()] : digits[pick(10)];
        for (std::size_t at :
             {std::size_t{0}, std::size_t{150}, std::size_t{299}, std::size_t{300}}) {
            const std::string text = dense(key, 300, at);
            for (std::size_t alignment : {0u, 1u, 31u, 63u}) {
                Placed placed(text + '\0', alignment);
                for (Match match : {Match::Exact, Match::Family}) {
                    EXPECT_EQ(Disagreement(placed.at, key, match), "")
                        << "key length " << len << " at " << at << " alignment " << alignment
                        << " match " << static_cast<int>(match);
                }
            }
        }
        // As many records as fit the guarded pages, the text's NUL the last
        // byte before the inaccessible page, the key right against one.
        const std::size_t fit = (textArea.bytes - 64) / (len + 32);
        const std::string text = dense(key, fit, fit - 1) + '\0';
        char *start = textArea.Put(textArea.end() - text.size(), text);
        const char *kp = keyArea.Put(keyArea.end() - key.size(), key);
        for (Match match : {Match::Exact, Match::Family}) {
            for (ScanPath path : Paths()) {
                EXPECT_EQ(jex::FindRecordOrEndWith(path, start, kp, key.size(), match),
                          Rule(start, kp, key.size(), match))
                    << PathName(path) << " key length " << len << " match "
                    << static_cast<int>(match);
            }
        }
        if (HasFailure()) return;
    }
}

// Keys of one length with random digits (`grp5|key0421`, and a long one
// whose tail compare leaves the rest to the caller), where any one tested
// digit lets a tenth of the records through, long enough for the kernels to
// change which tests come first several times.  Some records hold the
// sought key after a longer key's first byte, so that only the newline
// tells them apart (some right after a record that differs only in its
// first byte), and some end in a bar.
TEST(ScanPaths, DenseRandomDigits) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    const std::size_t count = 12000;
    for (const std::string key :
         {"grp5|key5555", "archive|2026|department|engineering|grp5|key5555"}) {
        for (std::size_t at :
             {std::size_t{0}, std::size_t{2500}, std::size_t{7001}, count - 1, count}) {
            std::string text;
            for (std::size_t r = 0; r < count; ++r) {
                std::string k = key;
                if (r != at) {
                    do {
                        for (std::size_t i = key.size() - 9; i < key.size(); ++i)
                            if (key[i] >= '0' && key[i] <= '9')
                                k[i] = static_cast<char>('0' + rng() % 10);
                    } while (k == key);
                    if (rng() % 8 == 0) k = std::string(1, 'x') + (rng() % 2 == 0 ? key : k);
                }
                text +=
                    "\n" + k + (rng() % 16 == 0 ? "|sub~" : "~") + std::string(5 + rng() % 16, 'v');
                // A record that differs only in its first byte, right before
                // one that only the newline tells apart: the two candidates
                // often share a step.
                if (r != at && rng() % 16 == 0) text += "\nZ" + key.substr(1) + "~\nx" + key + "~";
            }
            for (std::size_t alignment : {0u, 13u}) {
                Placed placed(text + '\0', alignment);
                for (Match match : {Match::Exact, Match::Family}) {
                    EXPECT_EQ(Disagreement(placed.at, key, match), "")
                        << "key " << key << " at " << at << " alignment " << alignment << " match "
                        << static_cast<int>(match);
                }
            }
        }
    }
}

// ---- The key scan ----------------------------------------------------------------

// The key rule byte by byte: a NUL within the first JEX_MAX_KEY + 1 bytes
// and not first; no backquote or newline before it.
int32_t KeyRule(const char *key, jex::KeyShape *shape) {
    if (key == nullptr || key[0] == '\0') return -201;
    std::size_t n = 0;
    while (n <= JEX_MAX_KEY && key[n] != '\0') ++n;
    for (std::size_t i = 0; i < n && i < JEX_MAX_KEY; ++i)
        if (key[i] == '`' || key[i] == '\n') return -202;
    if (n > JEX_MAX_KEY) return -200;
    *shape =
        jex::KeyShape{n, std::memchr(key, '~', n) != nullptr, std::memchr(key, '|', n) != nullptr};
    return 0;
}

// Every path against the rule, for keys of 0 to 120 bytes with a stray
// byte (backquote, newline, tilde, NUL) at each of several positions, placed
// at every alignment (followed by bytes that would change the answer if the
// scan looked past the NUL) and with the key's last byte against an
// inaccessible page.
TEST(KeyScan, PathsAgreeWithTheRule) {
    Guarded area;
    ASSERT_NE(area.block, nullptr);
    const char strays[] = {'`', '\n', '~', '|', '\0', 'k'};
    for (std::size_t len = 0; len <= 120; ++len) {
        for (char stray : strays) {
            for (std::size_t at : {std::size_t{0}, len / 2, len > 0 ? len - 1 : 0, std::size_t{99},
                                   std::size_t{100}}) {
                std::string key(len, 'k');
                if (at < len) key[at] = stray;
                key.push_back('\0');
                std::vector<std::pair<char *, std::string>> places;
                for (std::size_t a = 0; a < 16; ++a)
                    places.emplace_back(area.block + 64 + a, key + "`~|\n`~|\n");
                places.emplace_back(area.end() - key.size(), key);
                for (const auto &[place, bytes] : places) {
                    const char *k = area.Put(place, bytes);
                    jex::KeyShape want{77, false, false};
                    const int32_t code = KeyRule(k, &want);
                    for (ScanPath path : Paths()) {
                        jex::KeyShape got{77, false, false};
                        EXPECT_EQ(jex::ScanKeyWith(path, k, &got), code) << PathName(path);
                        if (code == 0) {
                            EXPECT_EQ(got.len, want.len) << PathName(path);
                            EXPECT_EQ(got.tilde, want.tilde) << PathName(path);
                            EXPECT_EQ(got.bar, want.bar) << PathName(path);
                        }
                    }
                    EXPECT_EQ(JexValidKey(k), code);
                }
                if (HasFailure()) {
                    ADD_FAILURE() << "length " << len << " stray " << static_cast<int>(stray)
                                  << " at " << at;
                    return;
                }
            }
        }
    }
    for (ScanPath path : Paths()) {
        jex::KeyShape shape{};
        EXPECT_EQ(jex::ScanKeyWith(path, nullptr, &shape), -201);
    }
}

// ---- The key walk ---------------------------------------------------------------

// The walk's rule: the first newline at or after `from`, the key up to the
// first tilde after it; nothing when the NUL comes first.
bool KeyWalkRule(const char *from, std::string *key) {
    const std::string text(from);
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return false;
    const std::size_t tilde = text.find('~', nl + 1);
    if (tilde == std::string::npos) return false;
    *key = text.substr(nl + 1, tilde - nl - 1);
    return true;
}

TEST(KeyWalk, Table) {
    const struct {
        const char *text;
        std::size_t from;
        bool found;
        int key;  // offset of the key found
        std::size_t len;
    } cases[] = {
        {"", 0, false, 0, 0},
        {"\nk~v", 0, true, 1, 1},
        {"\nk~v\nab~w", 1, true, 5, 2},   // from inside a record: the next one
        {"\nk~v\nab~w", 4, true, 5, 2},   // from is inclusive
        {"\nk~v\nab~w", 5, false, 0, 0},  // from after the last newline
        {"x~a", 0, false, 0, 0},          // no newline
        {"\nab", 0, false, 0, 0},         // a newline without a tilde after it
        {"\na\nb~c", 0, true, 1, 3},      // the key runs to the first tilde
        {"\n~v", 0, true, 1, 0},          // an empty key
        {"\nab|c~v", 0, true, 1, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)) + " from " +
                     std::to_string(c.from));
        for (ScanPath path : Paths()) {
            jex::KeySpan span{nullptr, 77};
            EXPECT_EQ(jex::NextKeyWith(path, c.text + c.from, &span), c.found) << PathName(path);
            if (c.found) {
                EXPECT_EQ(span.key, c.text + c.key) << PathName(path);
                EXPECT_EQ(span.len, c.len) << PathName(path);
            } else {
                EXPECT_EQ(span.len, 77u) << PathName(path);  // untouched
            }
        }
    }
}

// Every path against the rule on random texts of newlines, tildes and other
// bytes, cut by a NUL at every offset, at every alignment and from several
// offsets; then every text again with its NUL the last byte before an
// inaccessible page.
TEST(KeyWalk, PathsAgreeWithTheRule) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    const std::string alphabet = "\n~|ab";
    Guarded area;
    ASSERT_NE(area.block, nullptr);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t n = 1 + rng() % 90;
        for (std::size_t i = 0; i < n; ++i)
            text += rng() % 3 == 0 ? alphabet[rng() % alphabet.size()] : 'k';
        text += "\n~";  // bytes after the NUL that would change the answer
        for (std::size_t cut = 0; cut <= n; ++cut) {
            std::string bytes = text;
            bytes[cut] = '\0';
            std::vector<const char *> places;
            Placed placed(bytes, rng() % 64);
            places.push_back(placed.at);
            places.push_back(area.Put(area.end() - cut - 1, bytes.substr(0, cut + 1)));
            for (const char *at : places) {
                for (std::size_t from : {std::size_t{0}, cut / 2, cut}) {
                    std::string want;
                    const bool found = KeyWalkRule(at + from, &want);
                    for (ScanPath path : Paths()) {
                        jex::KeySpan span{nullptr, 0};
                        ASSERT_EQ(jex::NextKeyWith(path, at + from, &span), found)
                            << PathName(path) << " " << ::testing::PrintToString(std::string(at))
                            << " from " << from;
                        if (found) {
                            EXPECT_EQ(std::string(span.key, span.len), want) << PathName(path);
                            EXPECT_GE(span.key, at + from) << PathName(path);
                        }
                    }
                }
            }
        }
        if (HasFailure()) return;
    }
}

// ---- The item scans -----------------------------------------------------------

// ReadItem decodes exactly the bytes before FindEither(p, '\n', '|') (the
// NUL when there is none), on every path, from every offset of texts placed
// at every alignment, with bytes after the NUL that would stop it if it read
// them.
TEST(FinderItems, ReadItemEndsWhereFindEitherDoes) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    const std::string alphabet = "abc|\n~`";
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const std::size_t n = rng() % 70;
        for (std::size_t i = 0; i < n; ++i)
            text += rng() % 4 == 0 ? alphabet[rng() % alphabet.size()] : 'v';
        text.push_back('\0');
        text += "|\n";
        Placed placed(text, rng() % 64);
        for (std::size_t from = 0; from <= n; ++from) {
            const char *p = placed.at + from;
            const char *either = FindEither(p, '\n', '|');
            const char *end = either != nullptr ? either : p + std::strlen(p);
            std::string want(text.size() + 1, '#');
            const int32_t wantN = JexUnescape(want.data(), p, static_cast<int32_t>(end - p));
            for (ScanPath path : Paths()) {
                std::string got(text.size() + 1, '#');
                EXPECT_EQ(jex::ReadItemWith(path, got.data(), p), wantN)
                    << PathName(path) << " round " << round << " text "
                    << ::testing::PrintToString(std::string(placed.at)) << " from " << from;
                EXPECT_EQ(got, want) << PathName(path) << " from " << from;
            }
            std::string got(text.size() + 1, '#');
            EXPECT_EQ(jex::ReadItem(got.data(), p), wantN);
            EXPECT_EQ(got, want) << "ReadItem from " << from;
        }
        if (HasFailure()) break;
    }
}

// Items of 0 to 100 bytes (with and without backquotes) whose NUL is the
// last byte before an inaccessible page, read from their start and from a
// few bytes in: every path stops at the NUL, decodes what JexUnescape does
// and writes nothing beyond it.
TEST(FinderItems, ReadItemAgainstAnInaccessiblePage) {
    Guarded area;
    ASSERT_NE(area.block, nullptr);
    for (std::size_t n = 0; n <= 100; ++n) {
        for (const char *extra : {"", "`3", "a`1b"}) {
            const std::string escape = extra;
            if (escape.size() > n) continue;
            std::string item(n, 'v');
            item.replace((n - escape.size()) / 2, escape.size(), escape);
            item.push_back('\0');
            const char *placed = area.Put(area.end() - item.size(), item);
            for (std::size_t from : {std::size_t{0}, std::size_t{3}}) {
                if (from > n) continue;
                const char *p = placed + from;
                const auto rawLen = static_cast<int32_t>(n - from);
                std::string want(n + 8, '#');
                const int32_t wantN = JexUnescape(want.data(), p, rawLen);
                for (ScanPath path : Paths()) {
                    std::string got(n + 8, '#');
                    EXPECT_EQ(jex::ReadItemWith(path, got.data(), p), wantN) << PathName(path);
                    EXPECT_EQ(got, want) << PathName(path);
                }
            }
            if (HasFailure()) {
                ADD_FAILURE() << "item length " << n << " with "
                              << ::testing::PrintToString(std::string(extra));
                return;
            }
        }
    }
}

// DecodeItem writes what JexUnescape writes and returns the same count,
// with and without backquotes in the range (a backquote last in the range
// included).
TEST(FinderItems, DecodeItemAgreesWithJexUnescape) {
    const struct {
        std::string raw;
        int32_t n;
    } cases[] = {
        {"plain value", 11},     {"plain value", 5}, {"", 0},    {"abc", -3}, {"a`3b", 4},
        {"a`0b`1c`2d`3e`4", 15}, {"`9", 2},          {"ab`", 3}, {"ab`3", 3}, {"x|y", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.raw) + " n " + std::to_string(c.n));
        std::string want(c.raw.size() + 1, '#'), got(c.raw.size() + 1, '#');
        const int32_t wantN = JexUnescape(want.data(), c.raw.data(), c.n);
        const int32_t gotN = jex::DecodeItem(got.data(), c.raw.data(), c.n);
        EXPECT_EQ(gotN, wantN);
        EXPECT_EQ(got, want);
    }
}

// ---- Escaping -----------------------------------------------------------------

// Every path escapes as the byte rule does, writes nothing beyond the
// escaped bytes and reads nothing beyond the source (which ends against an
// inaccessible page), for sources of 0 to 80 bytes with coded bytes at
// random places, runs of plain bytes around the 16-byte blocks included.
TEST(Escaping, PathsAgreeWithTheRule) {
    Guarded area;
    ASSERT_NE(area.block, nullptr);
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    const std::string coded("\0\n~|`", 5);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = rng() % 81;
        std::string src;
        const unsigned density = 1 + rng() % 40;
        for (std::size_t i = 0; i < n; ++i)
            src += rng() % density == 0 ? coded[rng() % coded.size()]
                                        : static_cast<char>('a' + rng() % 26);
        std::string want;
        for (char c : src) {
            const char digit = jex::EscapeDigit(c);
            if (digit != 0)
                want += '`', want += digit;
            else
                want += c;
        }
        const char *placed = area.Put(area.end() - n, src);
        for (ScanPath path : Paths()) {
            std::string out(2 * n + 8, '#');
            char *end = jex::EscapeBytesWith(path, out.data(), placed, n);
            EXPECT_EQ(std::string(out.data(), end), want) << PathName(path);
            EXPECT_EQ(out.substr(want.size()), std::string(out.size() - want.size(), '#'))
                << PathName(path);
            EXPECT_EQ(jex::EscapedLengthWith(path, placed, n), want.size()) << PathName(path);
        }
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round << " source " << ::testing::PrintToString(src);
            return;
        }
    }
}

// Each byte that takes an escape, at every place of sources around the
// block widths (16, 32, 64 and 128 bytes), alone and followed by a second
// one, against the page after the source and the page before it, and
// ending 4 bytes before the boundary of two pages (a window of the rest
// that lies in its page, then one that would not): every path writes what
// the byte rule writes and nothing after it, and measures it.
TEST(Escaping, EveryCodedByteAtEveryPlaceAroundTheBlocks) {
    Guarded area;
    ASSERT_NE(area.block, nullptr);
    const std::string coded("\0\n~|`", 5);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 72; ++n) lengths.push_back(n);
    for (std::size_t n = 120; n <= 136; ++n) lengths.push_back(n);
    for (std::size_t n : lengths) {
        for (std::size_t at = 0; at < n; ++at) {
            for (std::size_t pair = 0; pair < 2; ++pair) {
                for (char c : coded) {
                    std::string src(n, 'p');
                    src[at] = c;
                    if (pair == 1 && at + 1 < n) src[at + 1] = coded[(at + n) % coded.size()];
                    std::string want(2 * n, '#');
                    want.resize(static_cast<std::size_t>(
                        jex::EscapeByByte(want.data(), src.data(), n) - want.data()));
                    char *nearBoundary = area.block + area.bytes / 2 - 4 - n;
                    for (char *place : {area.block, nearBoundary, area.end() - n}) {
                        const char *placed = area.Put(place, src);
                        for (ScanPath path : Paths()) {
                            std::string out(2 * n + 80, '#');
                            char *end = jex::EscapeBytesWith(path, out.data(), placed, n);
                            ASSERT_EQ(std::string(out.data(), end), want)
                                << PathName(path) << " n " << n << " at " << at;
                            ASSERT_EQ(out.substr(want.size()),
                                      std::string(out.size() - want.size(), '#'))
                                << PathName(path) << " n " << n << " at " << at;
                            ASSERT_EQ(jex::EscapedLengthWith(path, placed, n), want.size())
                                << PathName(path) << " n " << n << " at " << at;
                        }
                    }
                }
            }
        }
    }
}

// BlockIsZero sees a single non-zero byte anywhere in the block, on every
// path.
TEST(FinderItems, BlockIsZeroSeesEveryByte) {
    alignas(64) unsigned char block[1024] = {};
    for (ScanPath path : Paths()) {
        SCOPED_TRACE(PathName(path));
        EXPECT_TRUE(jex::BlockIsZeroWith(path, block, sizeof block));
        for (std::size_t i = 0; i < sizeof block; ++i) {
            block[i] = i % 2 == 0 ? 0x80 : 0x01;
            EXPECT_FALSE(jex::BlockIsZeroWith(path, block, sizeof block)) << i;
            block[i] = 0;
        }
        EXPECT_TRUE(jex::BlockIsZeroWith(path, block, sizeof block));
    }
    EXPECT_TRUE(jex::BlockIsZero(block, sizeof block));
}

// ---- A bulk put's batch kernels ----------------------------------------------

// The batch key scan against the key rule of each key: a batch of keys of
// 1 to 100 bytes, the last placed against an inaccessible page, then a
// failing key (each code) at the start, the middle and the end: every path
// gives the lengths of the keys before it, stops there with its code and
// tells a tilde only of the keys it passed.
TEST(BatchKernels, KeyScanStopsAtTheFirstKeyTheRuleRefuses) {
    Guarded area;
    ASSERT_NE(area.block, nullptr);
    std::vector<std::string> good;
    for (std::size_t len = 1; len <= 100; ++len) good.push_back(std::string(len, 'k'));
    good[7][3] = '|';
    const std::string last = "user|1|name";
    struct Bad {
        std::string key;
        int32_t code;
    } bads[] = {{"", -201}, {"a`b", -202}, {"a\nb", -202}, {std::string(101, 'p'), -200}};
    for (const Bad &bad : bads) {
        for (std::size_t at : {std::size_t{0}, std::size_t{50}, good.size() + 1}) {
            for (bool tilde : {false, true}) {
                std::vector<std::string> keys = good;
                keys.push_back(last);
                keys[20][5] = tilde ? '~' : 'k';  // a tilde before the bad key, or none
                keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), bad.key);
                keys.push_back("after~tilde");  // never passed: its tilde is not told
                const char *placed = area.Put(area.end() - last.size() - 1, last + '\0');
                std::vector<const char *> ptrs;
                for (const std::string &k : keys) ptrs.push_back(k == last ? placed : k.c_str());
                for (ScanPath path : Paths()) {
                    std::vector<std::uint8_t> lengths(keys.size(), 0xEE);
                    bool sawTilde = !tilde;
                    int32_t code = 77;
                    const std::size_t passed = jex::ScanKeysWith(path, ptrs.data(), ptrs.size(),
                                                                 lengths.data(), &sawTilde, &code);
                    EXPECT_EQ(passed, at) << PathName(path);
                    EXPECT_EQ(code, bad.code) << PathName(path);
                    EXPECT_EQ(sawTilde, tilde && at > 20) << PathName(path) << " at " << at;
                    for (std::size_t i = 0; i < at; ++i)
                        EXPECT_EQ(lengths[i], keys[i].size()) << PathName(path) << " key " << i;
                    for (std::size_t i = at; i < keys.size(); ++i)
                        EXPECT_EQ(lengths[i], 0xEE) << PathName(path) << " key " << i;
                }
            }
        }
    }
    for (ScanPath path : Paths()) {
        const char *const keys[] = {"a", "b~c", "d"};
        std::uint8_t lengths[3];
        bool sawTilde = false;
        int32_t code = 77;
        EXPECT_EQ(jex::ScanKeysWith(path, keys, 3, lengths, &sawTilde, &code), 3u);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(sawTilde);
        EXPECT_EQ(lengths[1], 3);
    }
}

// The batch record write against the record of each wanted key, the key
// and the value written by the rule: keys of 1 to 100 bytes and values of 0
// to 200 bytes with bytes to escape, the last of each against an
// inaccessible page, some keys not wanted, some values empty or of a
// negative length; then the room cut at each record's end and one byte
// before it: every path writes the records that fit, stops at the first
// that does not, and writes nothing past them.
TEST(BatchKernels, RecordWriteIsTheRecordOfEachWantedKey) {
    Guarded keyArea, valueArea;
    ASSERT_TRUE(keyArea.block != nullptr && valueArea.block != nullptr);
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 rng(seed);
    const std::string coded("\0\n~|`", 5);
    for (int round = 0; round < 200; ++round) {
        const std::size_t n = 1 + rng() % 12;
        std::vector<std::string> keys, values;
        std::vector<int32_t> lengths;
        std::vector<std::uint8_t> keyLens;
        for (std::size_t i = 0; i < n; ++i) {
            keys.push_back(std::string(1 + rng() % 100, static_cast<char>('a' + i)));
            std::string v(rng() % 3 == 0 ? rng() % 201 : rng() % 41, 'v');
            const unsigned density = 1 + rng() % 20;
            for (char &c : v)
                if (rng() % density == 0) c = coded[rng() % coded.size()];
            values.push_back(v);
            lengths.push_back(rng() % 9 == 0 ? -3 : static_cast<int32_t>(v.size()));
            keyLens.push_back(static_cast<std::uint8_t>(keys.back().size() |
                                                        (rng() % 5 != 0 ? jex::kRecordWanted : 0)));
        }
        const char *lastKey = keyArea.Put(keyArea.end() - keys.back().size(), keys.back());
        const char *lastValue =
            valueArea.Put(valueArea.end() - values.back().size(), values.back());
        std::vector<const char *> keyPtrs, valuePtrs;
        for (std::size_t i = 0; i < n; ++i) {
            keyPtrs.push_back(i + 1 == n ? lastKey : keys[i].data());
            valuePtrs.push_back(i + 1 == n ? lastValue : values[i].data());
        }
        // The records by the rule, and where each ends.
        std::string want;
        std::vector<std::size_t> ends;
        for (std::size_t i = 0; i < n; ++i) {
            if ((keyLens[i] & jex::kRecordWanted) == 0 || lengths[i] <= 0) continue;
            std::string escaped(2 * values[i].size(), '\0');
            escaped.resize(static_cast<std::size_t>(
                jex::EscapeByByte(escaped.data(), values[i].data(), values[i].size()) -
                escaped.data()));
            want += "\n" + keys[i] + "~" + escaped;
            ends.push_back(want.size());
        }
        const jex::RecordBatch batch{keyPtrs.data(), valuePtrs.data(), lengths.data(),
                                     keyLens.data()};
        for (ScanPath path : Paths()) {
            std::string out(want.size() + 64, '#');
            char *at = out.data();
            ASSERT_TRUE(jex::WriteRecordsWith(path, &at, out.data() + out.size(), batch, n))
                << PathName(path);
            EXPECT_EQ(std::string(out.data(), at), want) << PathName(path);
            EXPECT_EQ(out.substr(want.size()), std::string(64, '#')) << PathName(path);
            // The room ends at a record's end, or one byte before it.
            if (ends.empty()) continue;
            const std::size_t k = rng() % ends.size();
            for (std::size_t cut : {ends[k], ends[k] - 1}) {
                std::string room(want.size() + 64, '#');
                at = room.data();
                const bool all = jex::WriteRecordsWith(path, &at, room.data() + cut, batch, n);
                const std::size_t fits = cut == ends[k] ? k + 1 : k;
                EXPECT_EQ(all, fits == ends.size()) << PathName(path);
                const std::size_t written = fits == 0 ? 0 : ends[fits - 1];
                EXPECT_EQ(static_cast<std::size_t>(at - room.data()), written) << PathName(path);
                EXPECT_EQ(room.substr(0, written), want.substr(0, written)) << PathName(path);
                EXPECT_EQ(room.substr(written), std::string(room.size() - written, '#'))
                    << PathName(path);
            }
        }
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

// The checked batch of a bulk put into an empty text against the rules it
// stands for: keys of 1 to 100 bytes in the middle of their page and
// against an inaccessible page (where a path hashes them from a block, and
// where it cannot load one), values with bytes to escape, empty and of a
// negative length: every path keeps each key's length and KeyHash and
// writes the record of each key with a value as the rule writes it.  Then
// it stops Refused at a key the key rule refuses, a key with a tilde, a
// value too long or null, and Full where the room left is less than the
// record's most and the slack; the records before are written.
TEST(BatchKernels, CheckedWriteIsTheRecordAndHashOfEachKey) {
    Guarded keyArea;
    ASSERT_NE(keyArea.block, nullptr);
    std::mt19937 rng(TestSeed());
    const std::string coded("\0\n~|`", 5);
    const auto escaped = [](const std::string &v) {
        std::string out(2 * v.size(), '\0');
        out.resize(static_cast<std::size_t>(jex::EscapeByByte(out.data(), v.data(), v.size()) -
                                            out.data()));
        return out;
    };
    const auto run = [](ScanPath path, const std::vector<const char *> &keys,
                        const std::vector<const char *> &values, const std::vector<int32_t> &lengths,
                        std::vector<std::uint8_t> *keyLens, std::vector<std::uint64_t> *hashes,
                        std::string *out, std::size_t room, jex::CheckedPass *pass) {
        keyLens->assign(keys.size(), 0xEE);
        hashes->assign(keys.size(), 0);
        out->assign(room, '#');
        const jex::CheckedBatch batch{keys.data(),     values.data(),   lengths.data(),
                                      keyLens->data(), hashes->data(), keys.size(),
                                      4096};
        *pass = jex::CheckedPass{0, out->data(), 0};
        return jex::CheckAndWriteRecordsWith(path, batch, pass, out->data() + room);
    };
    std::vector<std::uint8_t> keyLens;
    std::vector<std::uint64_t> hashes;
    std::string out;
    jex::CheckedPass pass{};
    for (int far = 0; far < 2; ++far) {
        std::vector<std::string> keys, values;
        std::vector<const char *> keyPtrs, valuePtrs;
        std::vector<int32_t> lengths;
        std::memset(keyArea.block, 'g', keyArea.bytes);
        char *mid = keyArea.block + 100;
        std::string want;
        std::int64_t plain = 0;
        for (std::size_t len = 1; len <= 100; ++len) {
            std::string k(len, static_cast<char>('a' + rng() % 26));
            for (char &c : k) c = static_cast<char>("abc|xyz0"[rng() % 8]);
            keys.push_back(k);
            std::string v(rng() % 4 == 0 ? 0 : rng() % 90, 'v');
            for (char &c : v)
                if (rng() % 6 == 0) c = coded[rng() % coded.size()];
            values.push_back(v);
            lengths.push_back(v.empty() && rng() % 2 == 0 ? -1 : static_cast<int32_t>(v.size()));
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The first round's keys lie apart in the page; the second's last
            // key lies against the inaccessible page.
            char *at = far == 1 && i + 1 == keys.size() ? keyArea.end() - keys[i].size() - 1 : mid;
            std::memcpy(at, keys[i].c_str(), keys[i].size() + 1);
            mid += keys[i].size() + 1;
            keyPtrs.push_back(at);
            valuePtrs.push_back(values[i].data());
            if (!values[i].empty()) {
                want += "\n" + keys[i] + "~" + escaped(values[i]);
                plain += static_cast<std::int64_t>(2 + keys[i].size() + values[i].size());
            }
        }
        for (ScanPath path : Paths()) {
            ASSERT_EQ(run(path, keyPtrs, valuePtrs, lengths, &keyLens, &hashes, &out,
                          want.size() + 2 * jex::kCheckedSlack + 400, &pass),
                      jex::PassStop::Done)
                << PathName(path);
            EXPECT_EQ(pass.at, keys.size()) << PathName(path);
            EXPECT_EQ(std::string(out.data(), pass.write), want) << PathName(path);
            EXPECT_EQ(pass.plain, plain) << PathName(path);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                EXPECT_EQ(keyLens[i], keys[i].size() | jex::kRecordWanted) << PathName(path);
                EXPECT_EQ(hashes[i], jex::KeyHash(keys[i].data(), keys[i].size()))
                    << PathName(path) << ", key of " << keys[i].size() << " bytes";
            }
        }
    }
    // Where the pass stops: the third key each time.
    const std::string v50(50, 'v'), tooLong(4097, 'v');
    struct Stop {
        const char *name;
        const char *key;
        const char *value;
        int32_t length;
        jex::PassStop stop;
    } stops[] = {
        {"a key the rule refuses", "a`b", "x", 1, jex::PassStop::Refused},
        {"an empty key", "", "x", 1, jex::PassStop::Refused},
        {"a null key", nullptr, "x", 1, jex::PassStop::Refused},
        {"a key with a tilde", "n~x", "x", 1, jex::PassStop::Refused},
        {"a value too long", "k", tooLong.c_str(), 4097, jex::PassStop::Refused},
        {"a null value", "k", nullptr, 0, jex::PassStop::Refused},
        {"a record beyond the room", "k", v50.c_str(), 50, jex::PassStop::Full},
    };
    for (const Stop &stop : stops) {
        const std::vector<const char *> keys = {"first", "second", stop.key, "fourth"};
        const std::vector<const char *> values = {"1", "2", stop.value, "4"};
        const std::vector<int32_t> lengths = {1, 1, stop.length, 1};
        // Room for the two records before it, and one byte less than the
        // third's most and the slack.
        const std::size_t before = 8 + 9;
        const std::size_t room = before + jex::kCheckedSlack + 2 + 1 + 2 * 50 - 1;
        for (ScanPath path : Paths()) {
            EXPECT_EQ(run(path, keys, values, lengths, &keyLens, &hashes, &out, room, &pass),
                      stop.stop)
                << PathName(path) << ": " << stop.name;
            EXPECT_EQ(pass.at, 2u) << PathName(path) << ": " << stop.name;
            EXPECT_EQ(std::string(out.data(), pass.write), "\nfirst~1\nsecond~2")
                << PathName(path) << ": " << stop.name;
        }
    }
}

}  // namespace
