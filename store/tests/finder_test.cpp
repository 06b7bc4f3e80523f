// Tests of the record finder: which newline starts the record of a key, for
// each kind of match, and that the scan never leaves the text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "internal.h"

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
        {"\nab~1\nab~2", "ab", Match::Exact, 0, 0},     // the first of duplicates
        {"\nab~1\nab~2", "ab", Match::Exact, 1, 5},     // from after the first
        {"\nab~1\nab~2", "ab", Match::Exact, 5, 5},     // from is inclusive
        {"\nab~1\nab~2", "ab", Match::Exact, 6, -1},
        {"\nk~v\nk", "k", Match::Exact, 0, 0},
        {"\nx~v\nk", "k", Match::Exact, 0, -1},         // the text ends after the key
        {"\nx~v\nk", "k", Match::Family, 0, -1},
        {"\nx~v\nab", "abc", Match::Exact, 0, -1},      // the text ends inside the key
        {"\nx~a\nk~b", "", Match::Any, 0, 0},
        {"\nx~a\nk~b", "", Match::Any, 1, 4},
        {"x~a", "", Match::Any, 0, -1},
        {"\n~v\nk~w", "", Match::Exact, 0, 0},          // a record with an empty key
        {"\nk|~v\nk~w", "", Match::Family, 0, -1},
        {"\n|~v", "", Match::Family, 0, 0},
        {"\nK~v\nk~w", "k", Match::Exact, 0, 4},        // no case folding
        {"\n\xe4~v\n\xc4~w", "\xc4", Match::Exact, 0, 4},
        {"\nx~k~v\nk~w", "k", Match::Exact, 0, 6},      // only newlines start records
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(c.text)) << " key "
                                          << c.key << " match " << static_cast<int>(c.match)
                                          << " from " << c.from);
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
        {"\nab", "abcdefgh", Match::Exact},
        {"\nab", "abcdefgh", Match::Family},
        {"\nab", "ab", Match::Exact},
        {"\n", "abcdefgh", Match::Exact},
        {"\nx~y\n", "xy", Match::Exact},
        {"", "abcdefgh", Match::Family},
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

}  // namespace
