// walks_test.cpp -- the cursors over a store's records and over the items
// of a list: what each step gives, the family and prefix rules, the end of
// a walk whose store changed, and agreement with KeyList on random texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "jex/jext.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// Every (key, raw value) of a walk; `code` receives the last step's result.
Records Walk(Jext &s, const char *prefix, int32_t *code = nullptr) {
    Records out;
    JexRecordWalk w;
    int32_t r = RecordWalkBegin(&s, &w, prefix);
    if (r == 0) {
        while ((r = RecordWalkNext(&w)) == 1)
            out.emplace_back(std::string(w.key, static_cast<std::size_t>(w.keyLen)),
                             std::string(w.value, static_cast<std::size_t>(w.valueLen)));
    }
    if (code != nullptr) *code = r;
    return out;
}

std::vector<std::string> Items(const std::string &list) {
    std::vector<std::string> out;
    JexItemWalk w;
    ItemWalkBegin(&w, list.data(), static_cast<int32_t>(list.size()));
    while (ItemWalkNext(&w) == 1) {
        EXPECT_EQ(w.index, static_cast<int32_t>(out.size() + 1));
        out.emplace_back(w.item, static_cast<std::size_t>(w.itemLen));
    }
    return out;
}

using RecordWalkTest = StoreTest;

TEST_F(RecordWalkTest, EveryRecordInTextOrderWithItsRawValue) {
    struct Row {
        const char *text;
        const char *prefix;
        Records want;
    } rows[] = {
        {"", nullptr, {}},
        {"\na~1\nb~x|y\na~2\nc~`3p\nd~",
         nullptr,
         {{"a", "1"}, {"b", "x|y"}, {"a", "2"}, {"c", "`3p"}, {"d", ""}}},
        {"\n~empty key\nk~v", nullptr, {{"", "empty key"}, {"k", "v"}}},
        // A newline without a tilde after it ends the walk, as KeyList's.
        {"\na~1\nno tilde", nullptr, {{"a", "1"}}},
        // The key runs to the first tilde, past a newline, as KeyList's.
        {"\nab\ncd~v\ne~w", nullptr, {{"ab\ncd", "v"}, {"e", "w"}}},
        {"\na~1\na|b~2\nab~3\na|b|c~4\nb|a~5", "a", {{"a", "1"}, {"a|b", "2"}, {"a|b|c", "4"}}},
        {"\na~1\na|b~2\nab~3\na|b|c~4", "a|b", {{"a|b", "2"}, {"a|b|c", "4"}}},
        {"\na~1\na|b~2", "c", {}},
        {"\na~b|x\na|b~y", "a~b", {}},
    };
    for (const Row &row : rows) {
        setJex(&s, row.text);
        int32_t code = 7;
        EXPECT_EQ(Walk(s, row.prefix, &code), row.want) << row.text;
        EXPECT_EQ(code, 0) << row.text;
        EXPECT_EQ(s.rtCode, 0) << row.text;
    }
}

TEST_F(RecordWalkTest, RefusedPrefixesAndPendingErrorsWalkNothing) {
    setJex(&s, "\na~1");
    const std::string p101(101, 'a');
    struct Row {
        const char *prefix;
        int32_t code;
    } rows[] = {{"", -201}, {p101.c_str(), -200}, {"a`b", -202}};
    for (const Row &row : rows) {
        JexRecordWalk w;
        EXPECT_EQ(RecordWalkBegin(&s, &w, row.prefix), row.code);
        EXPECT_EQ(getRtCode(&s), row.code);
        EXPECT_EQ(RecordWalkNext(&w), 0);
    }
    setRtCode(&s, -100);
    JexRecordWalk w;
    EXPECT_EQ(RecordWalkBegin(&s, &w, nullptr), -100);
    EXPECT_EQ(RecordWalkNext(&w), 0);
    EXPECT_EQ(RecordWalkBegin(nullptr, &w, nullptr), -1);
    EXPECT_EQ(RecordWalkBegin(&s, nullptr, nullptr), -1);
    EXPECT_EQ(RecordWalkNext(nullptr), -1);
}

// The walk reads the text in place: a change that replaces the buffers
// ends it with -1 instead of a read of freed memory.
TEST_F(RecordWalkTest, AStoreWhoseBuffersChangedEndsTheWalk) {
    setJex(&s, "\na~1\nb~2\nc~3");
    JexRecordWalk w;
    ASSERT_EQ(RecordWalkBegin(&s, &w, nullptr), 0);
    ASSERT_EQ(RecordWalkNext(&w), 1);
    ASSERT_EQ(ReserveText(&s, 1 << 20), 0);  // new, larger buffers
    EXPECT_EQ(RecordWalkNext(&w), -1);
    EXPECT_EQ(RecordWalkNext(&w), 0);

    ASSERT_EQ(RecordWalkBegin(&s, &w, nullptr), 0);
    JextTeardown(&s);
    EXPECT_EQ(RecordWalkNext(&w), -1);
    JextInit(&s, 0);
}

// The walk leaves the store as it was: text, current list, value.
TEST_F(RecordWalkTest, AWalkChangesNothingAndKnowsNoItemLimit) {
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "\nk" + std::to_string(i) + "~v";
    setJex(&s, text.c_str());
    ArrayNew(&s);
    ArrayPut(&s, "x", 1, 2);
    KeyGet(&s, "k7");
    const std::string list = s.items;
    EXPECT_EQ(Walk(s, nullptr).size(), 1500u);
    EXPECT_EQ(Walk(s, "k12").size(), 1u);
    EXPECT_EQ(std::string(s.items), list);
    EXPECT_EQ(std::string(s.value, static_cast<std::size_t>(s.valueLen)), "v");
    EXPECT_EQ(std::string(getJex(&s)), text);
}

// On random texts, well-formed or not, the keys of a walk are KeyList's (its
// list is the keys escaped and joined by '|') and each raw value is the
// text from the key's tilde to the next newline.
TEST_F(RecordWalkTest, AgreesWithKeyListOnRandomTexts) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    setMaxArrayItemNum(&s, 1 << 20);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) text += "\n~|ab`1"[random() % 7];
        setJex(&s, text.c_str());
        KeyList(&s);
        const std::string listed = s.items;  // the keys, escaped, joined by '|'
        std::string walked;
        bool first = true;
        JexRecordWalk w;
        ASSERT_EQ(RecordWalkBegin(&s, &w, nullptr), 0);
        while (RecordWalkNext(&w) == 1) {
            std::string escaped(2 * static_cast<std::size_t>(w.keyLen) + 1, '\0');
            JexEscape(w.key, w.keyLen, escaped.data());
            walked += (first ? "" : "|") + std::string(escaped.c_str());
            first = false;
            ASSERT_EQ(w.key[w.keyLen], '~');
            const char *end = w.value + w.valueLen;
            EXPECT_TRUE(*end == '\n' || *end == '\0') << SeedTrace(seed);
            EXPECT_EQ(std::string(w.value, static_cast<std::size_t>(w.valueLen)).find('\n'),
                      std::string::npos);
        }
        EXPECT_EQ(walked, listed) << SeedTrace(seed) << ", text of " << text.size() << " bytes";
    }
}

TEST(ItemWalkTest, ItemsSplitAtBareSeparators) {
    struct Row {
        std::string list;
        std::vector<std::string> want;
    } rows[] = {
        {"", {}},
        {"a", {"a"}},
        {"a|", {"a", ""}},
        {"|", {"", ""}},
        {"a||c", {"a", "", "c"}},
        {"x`3y|z", {"x`3y", "z"}},
    };
    for (const Row &row : rows) EXPECT_EQ(Items(row.list), row.want) << row.list;
    JexItemWalk w;
    ItemWalkBegin(&w, nullptr, 5);
    EXPECT_EQ(ItemWalkNext(&w), 0);
    EXPECT_EQ(ItemWalkNext(nullptr), 0);
    // No item limit: a list of 5000 items is walked whole.
    std::string big = "0";
    for (int i = 1; i < 5000; ++i) big += "|" + std::to_string(i);
    std::vector<std::string> items = Items(big);
    ASSERT_EQ(items.size(), 5000u);
    EXPECT_EQ(items[4999], "4999");
}

}  // namespace
