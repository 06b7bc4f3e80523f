// Tests of key lists and copies: the exact list texts, the walk over texts
// set whole (keys spanning newlines, empty keys, keys of 100 and 101 bytes,
// keys full of '|'), copies between stores and within one store, and what a
// failure in the destination leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace {

void SetText(Jext &j, const std::string &text) {
    setJex(&j, text.c_str());
    ASSERT_EQ(j.rtCode, 0);
}

std::string Item(Jext &j, int32_t i) {
    char *p = ArrayGet(&j, i);
    return std::string(p, static_cast<std::size_t>(j.valueLen));
}

// A text of n records whose keys are 98 bars and a two-digit number: the
// key list is nearly twice as long as the text.
std::string BarKeys(int n, std::string *list) {
    std::string text;
    list->clear();
    for (int i = 0; i < n; ++i) {
        char num[8];
        std::snprintf(num, sizeof num, "%02d", i % 100);
        std::string key = std::string(98, '|') + num;
        text += "\n" + key + "~v";
        std::string escaped;
        for (char c : key) escaped += c == '|' ? std::string("`3") : std::string(1, c);
        *list += (i ? "|" : "") + escaped;
    }
    return text;
}

using KeyListTest = StoreTest;

TEST_F(KeyListTest, ListsEveryKeyEscapedInTextOrder) {
    ASSERT_EQ(KeyPut(&s, "b", "1", 1), 0);
    ASSERT_EQ(KeyPut(&s, "a|x", "2", 1), 0);
    ASSERT_EQ(KeyPut(&s, "a", "3", 1), 0);
    EXPECT_EQ(KeyList(&s), 0);
    EXPECT_EQ(Items(s), "b|a`3x|a");
    EXPECT_EQ(ArrayItemNum(&s), 3);
    EXPECT_EQ(Item(s, 1), "b");
    EXPECT_EQ(Item(s, 2), "a|x");
    EXPECT_EQ(Item(s, 3), "a");

    Clear(&s);
    EXPECT_EQ(KeyList(&s), 0);
    EXPECT_EQ(Items(s), "");
    EXPECT_EQ(ArrayItemNum(&s), 0);
    EXPECT_EQ(s.rtCode, 0);
}

TEST_F(KeyListTest, WalkOverATextSetWhole) {
    const std::string k101(101, 'k');
    const struct {
        std::string text;
        std::string list;
    } cases[] = {
        // A key runs to the first '~' after its newline, newlines included;
        // the walk goes on after that '~'.
        {"\nab\ncd~x\n~e\nk~v", "ab`1cd||k"},
        {"\nk~1\nk~2\nj~3", "k|k|j"},  // every record lists its key
        {"\na~v\nno tilde", "a"},      // a newline without '~' ends it
        {"\na~v~w\nb`~1", "a|b`4"},
        {"junk\na~v", "a"},
        {"\n" + k101 + "~v", k101},  // listed without the key check
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SetText(s, c.text);
        KeyList(&s);
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_EQ(Items(s), c.list);
    }
}

TEST_F(KeyListTest, Families) {
    SetText(s, "\na~1\na|b~2\nab~3\na|b|c~4\nb|a~5\na|~6");
    const struct {
        const char *prefix;
        const char *list;
        int32_t code;
    } cases[] = {
        {"a", "a|a`3b|a`3b`3c|a`3", 0},
        {"a|b", "a`3b|a`3b`3c", 0},
        {"b", "b`3a", 0},
        {"c", "", 0},
        {"a|b|c|d", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(KeyListFamily(&s, c.prefix), c.code);
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(Items(s), c.list);
    }
    const std::string p100(100, 'p'), p101(101, 'p');
    const struct {
        const char *prefix;
        int32_t code;
    } bad[] = {{"", -201}, {nullptr, -201}, {p101.c_str(), -200}, {"a`", -202}};
    for (const auto &c : bad) {
        SCOPED_TRACE(c.code);
        std::strcpy(s.items, "kept|list");
        KeyListFamily(&s, c.prefix);
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(Items(s), "kept|list");
    }
    EXPECT_EQ(KeyListFamily(&s, p100.c_str()), 0);
    EXPECT_EQ(Items(s), "");
}

// The list can be longer than the text and than the room a list starts
// with; it is listed whole, inside the item buffer.
TEST_F(KeyListTest, KeysFullOfBarsListCompletely) {
    std::string list;
    const std::string text = BarKeys(200, &list);
    SetText(s, text);
    ASSERT_GT(list.size(), text.size() + 8192);
    EXPECT_EQ(KeyList(&s), 0);
    EXPECT_EQ(Items(s), list);
    EXPECT_GT(s.capacity, static_cast<int32_t>(list.size()));
    EXPECT_EQ(Text(s), text);
    EXPECT_EQ(ArrayItemNum(&s), 200);
    EXPECT_EQ(Item(s, 200), std::string(98, '|') + "99");

    EXPECT_EQ(KeyListFamily(&s, std::string(98, '|').c_str()), 0);
    EXPECT_EQ(Items(s), "");  // "||...|05" continues with a digit, not '|' or '~'
    EXPECT_EQ(KeyListFamily(&s, std::string(97, '|').c_str()), 0);
    EXPECT_EQ(Items(s), list);

    // Room for the text but not for the list: -100, the text untouched.
    setMaxLen(&s, s.capacity);
    Clear(&s);
    SetText(s, text);
    const int32_t cap = s.capacity;
    setMaxLen(&s, cap + 2048);
    EXPECT_EQ(KeyList(&s), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(Text(s), text);
    EXPECT_EQ(s.capacity, cap);
}

TEST_F(KeyListTest, PendingErrorOrNotUsable) {
    SetText(s, "\na~1");
    std::strcpy(s.items, "kept");
    setRtCode(&s, -9);
    KeyList(&s);
    KeyListFamily(&s, "a");
    EXPECT_EQ(s.rtCode, -9);
    EXPECT_EQ(Items(s), "kept");

    Jext gone{};
    JextInit(&gone, 0);
    JextTeardown(&gone);
    KeyList(&gone);
    EXPECT_EQ(gone.rtCode, -1);
}

// ---- Copies between two stores ----------------------------------------------

struct KeyListCopy : StoreTest {
    Jext d{};
    void SetUp() override {
        StoreTest::SetUp();
        JextInit(&d, 0);
    }
    void TearDown() override {
        JextTeardown(&d);
        StoreTest::TearDown();
    }
};

TEST_F(KeyListCopy, CopiesTheListToTheEndOfTheDestination) {
    SetText(s, "\nk~x|y|z\nm~p`3q|`0|`9");
    SetText(d, "\nk~old\nother~1");
    KeyCopy(&s, &d, "k");
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(d.rtCode, 0);
    EXPECT_EQ(Text(d), "\nother~1\nk~x|y|z");
    EXPECT_EQ(Items(s), "x|y|z");
    EXPECT_EQ(Items(d), "x|y|z");
    // Items are decoded and escaped again.
    KeyCopy(&s, &d, "m");
    EXPECT_EQ(Text(d), "\nother~1\nk~x|y|z\nm~p`3q|`0|9");
    EXPECT_EQ(Text(s), "\nk~x|y|z\nm~p`3q|`0|`9");  // the source text is never written
}

TEST_F(KeyListCopy, MissingAndInheritedLists) {
    SetText(s, "\na~x|y\ne~");
    SetText(d, "\na|b~old\ne~z\nq~1");
    setOption(&s, JEX_OPT_FALLBACK, 0);
    KeyCopy(&s, &d, "a|b");  // the source lacks it: removed
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(d), "\ne~z\nq~1");
    KeyCopy(&s, &d, "e");  // an empty list: removed
    EXPECT_EQ(Text(d), "\nq~1");

    setOption(&s, JEX_OPT_FALLBACK, 1);
    KeyCopy(&s, &d, "a|b");
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(d), "\nq~1\na|b~x|y");
}

TEST_F(KeyListCopy, DestinationsThatCannotTakeTheCopy) {
    SetText(s, "\nk~1|2|3|4|5");
    SetText(d, "\nk~old");

    setRtCode(&d, -100);
    KeyCopy(&s, &d, "k");
    EXPECT_EQ(getRtCode(&s), -1);
    EXPECT_EQ(getRtCode(&d), -100);
    EXPECT_EQ(Text(d), "\nk~old");

    KeyCopy(&s, nullptr, "k");
    EXPECT_EQ(getRtCode(&s), -1);

    Jext gone{};
    JextInit(&gone, 0);
    JextTeardown(&gone);
    KeyCopy(&s, &gone, "k");
    EXPECT_EQ(getRtCode(&s), -1);
    EXPECT_EQ(gone.rtCode, 0);

    // More items than the destination may address.
    setMaxArrayItemNum(&d, 3);
    KeyCopy(&s, &d, "k");
    EXPECT_EQ(getRtCode(&s), -103);
    EXPECT_EQ(d.rtCode, 0);
    EXPECT_EQ(Text(d), "\nk~old");
    setMaxArrayItemNum(&d, 1000);

    // More items than the source may address.
    setMaxArrayItemNum(&s, 3);
    KeyCopy(&s, &d, "k");
    EXPECT_EQ(getRtCode(&s), -103);
    EXPECT_EQ(Text(d), "\nk~old");
    setMaxArrayItemNum(&s, 1000);

    // A positive code in the destination does not stop the copy.
    setRtCode(&d, 5);
    KeyCopy(&s, &d, "k");
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(d.rtCode, 0);
    EXPECT_EQ(Text(d), "\nk~1|2|3|4|5");

    // The source's own state and key check.
    setRtCode(&s, -7);
    KeyCopy(&s, &d, "k");
    EXPECT_EQ(getRtCode(&s), -7);
    KeyCopy(&s, &d, "");
    EXPECT_EQ(getRtCode(&s), -201);
    KeyCopy(&s, &d, "k`");
    EXPECT_EQ(getRtCode(&s), -202);
    EXPECT_EQ(Text(d), "\nk~1|2|3|4|5");
}

TEST_F(KeyListCopy, RefusedSaveInTheDestinationKeepsItsOldList) {
    const std::string big(1900, 'x');
    SetText(s, "\nk~" + big);
    setMaxValueLen(&d, 1000);
    setMaxLen(&d, 4096);
    SetText(d, "\nk~old\n" + std::string(2100, 'f') + "~v");
    const std::string before = Text(d);
    KeyCopy(&s, &d, "k");
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(d.rtCode, 0);
    EXPECT_EQ(Text(d), before);
}

TEST_F(KeyListCopy, FamilyInTextOrderSkippingKeysOver100Bytes) {
    // A source that never held a list: its buffers grow during the first
    // member's copy, and the walk goes on in the new text buffer.
    SetText(s, "\na~1\nb~2\na|b~3\nab~4\na~5");
    const int32_t cap = s.capacity;
    KeyCopyFamily(&s, &d, "a");
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_NE(s.capacity, cap);
    EXPECT_EQ(Text(d), "\na|b~3\na~1");  // a copied from its first record, twice

    const std::string k100 = "p|" + std::string(98, 'x');
    const std::string k101 = "p|" + std::string(99, 'x');
    SetText(s, "\n" + k101 + "~long\n" + k100 + "~ok\np~root");
    Clear(&d);
    KeyCopyFamily(&s, &d, "p");
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(Text(d), "\n" + k100 + "~ok\np~root");
}

// The family test compared a prefix with a record's text across the key's
// own tilde: on "\na~b|x" the family "a~b" took the key "a".  A key never
// holds a tilde, so no key belongs to such a family, in a list or a copy.
TEST_F(KeyListCopy, FamilyWithATildeInItsPrefixTakesNoKey) {
    SetText(s, "\na~b|x\na|b~y\nk~a~b|z");
    for (const char *prefix : {"a~b", "a~", "a~b|x", "k~a"}) {
        EXPECT_EQ(KeyListFamily(&s, prefix), 0) << prefix;
        EXPECT_EQ(ArrayItemNum(&s), 0) << prefix;
        Clear(&d);
        KeyCopyFamily(&s, &d, prefix);
        EXPECT_EQ(getRtCode(&s), 0) << prefix;
        EXPECT_EQ(Text(d), "") << prefix;
    }
    // The members by the key itself are still found.
    KeyListFamily(&s, "a");
    EXPECT_EQ(ArrayItemNum(&s), 2);
    EXPECT_EQ(std::string(ArrayGet(&s, 1)), "a");
    EXPECT_EQ(std::string(ArrayGet(&s, 2)), "a|b");
    // The test itself, by the key's length.
    struct Row {
        const char *key;
        int32_t len;
        const char *prefix;
        int32_t in;
    } rows[] = {{"a~b|x", 1, "a~b", 0}, {"a", 1, "a", 1},     {"a|b", 3, "a", 1},
                {"ab", 2, "a", 0},      {"a|b", 1, "a|b", 0}, {"a|b", 3, "a|b", 1},
                {"a|bc", 4, "a|b", 0},  {nullptr, 0, "a", 0}, {"a", 1, nullptr, 0}};
    for (const Row &r : rows)
        EXPECT_EQ(KeyInFamily(r.key, r.len, r.prefix), r.in)
            << (r.key ? r.key : "null") << " in " << (r.prefix ? r.prefix : "null");
}

TEST_F(KeyListCopy, FamilyStopsAtTheFirstFailedMember) {
    SetText(s, "\na~1\na|`b~2\na|c~3");
    KeyCopyFamily(&s, &d, "a");
    EXPECT_EQ(getRtCode(&s), -202);
    EXPECT_EQ(Text(d), "\na~1");

    Clear(&d);
    KeyCopyFamily(&s, &d, "");
    EXPECT_EQ(getRtCode(&s), -201);
    setRtCode(&d, -100);
    KeyCopyFamily(&s, &d, "a");
    EXPECT_EQ(getRtCode(&s), -1);
    EXPECT_EQ(getRtCode(&d), -100);
    EXPECT_EQ(Text(d), "");
}

// ---- Copies within one store ------------------------------------------------

// Source and destination the same: KeyCopy stores the fetched list under the
// key again (its record moves to the end); KeyCopyFamily copies the members
// as they stood when it started, each record once, and ends.
TEST_F(KeyListTest, CopyWithinOneStore) {
    const struct {
        const char *text;
        const char *what;  // "k:" for KeyCopy, "f:" for KeyCopyFamily
        int32_t fallback;
        const char *after;
    } cases[] = {
        {"\nk~x|y\nz~1", "k:k", 1, "\nz~1\nk~x|y"},
        {"\na~x|y\nz~1", "k:a|b", 1, "\na~x|y\nz~1\na|b~x|y"},
        {"\na~x|y\nz~1", "k:a|b", 0, "\na~x|y\nz~1"},
        {"\nk~1\nz~2\nk~3", "k:k", 1, "\nz~2\nk~1"},
        {"\na~1\nb~2\na|b~3\nab~4", "f:a", 1, "\nb~2\nab~4\na~1\na|b~3"},
        {"\na~1\nb~2\na~9", "f:a", 1, "\nb~2\na~1"},
        {"\nb~2", "f:a", 1, "\nb~2"},
        {"\na|b~\na~p", "f:a", 1, "\na|b~p\na~p"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.what);
        SetText(s, c.text);
        setOption(&s, JEX_OPT_FALLBACK, c.fallback);
        if (c.what[0] == 'k')
            KeyCopy(&s, &s, c.what + 2);
        else
            KeyCopyFamily(&s, &s, c.what + 2);
        EXPECT_EQ(getRtCode(&s), 0);
        EXPECT_EQ(Text(s), c.after);
    }
}

TEST_F(KeyListTest, FamilyWithinOneStoreOfManyMembersEnds) {
    std::string text, after;
    for (int i = 0; i < 300; ++i) {
        std::string rec = "\nf|" + std::to_string(i) + "~" + std::to_string(i);
        text += rec;
        after += rec;
        if (i % 3 == 0) text += "\nother" + std::to_string(i) + "~o";
    }
    std::string others;
    for (int i = 0; i < 300; i += 3) others += "\nother" + std::to_string(i) + "~o";
    SetText(s, text);
    KeyCopyFamily(&s, &s, "f");
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(s), others + after);
}

// ---- Out of memory ------------------------------------------------------------

TEST(KeyListFaults, ListThatMustGrow) {
    std::string list;
    const std::string text = BarKeys(120, &list);
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        JextInit(&t, 0);
        setJex(&t, text.c_str());
        const int32_t cap = t.capacity;
        fault.Arm();
        int32_t r = KeyList(&t);
        bool fired = fault.Disarm();
        EXPECT_EQ(Text(t), text);
        if (fired) {
            ++failures;
            EXPECT_EQ(r, -1);
            EXPECT_EQ(getRtCode(&t), -1);
            EXPECT_EQ(t.capacity, cap);
            EXPECT_EQ(Check(&t), 0);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(Items(t), list);
        }
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GE(failures, 6);
}

// The records of a text, sorted: what must survive a copy within one store
// that runs out of memory half way.
std::vector<std::string> Records(const std::string &text) {
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = text.find('\n', at + 1);
        if (next == std::string::npos) next = text.size();
        records.push_back(text.substr(at, next - at));
        at = next;
    }
    std::sort(records.begin(), records.end());
    return records;
}

TEST(KeyListFaults, FamilyWithinOneStoreLosesNoRecord) {
    const std::string text = "\na~1\nb~2\na|b~3\nab~4\na|c~5";
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        JextInit(&t, 0);
        setJex(&t, text.c_str());
        fault.Arm();
        KeyCopyFamily(&t, &t, "a");
        bool fired = fault.Disarm();
        if (fired) {
            ++failures;
            EXPECT_EQ(getRtCode(&t), -1);
            EXPECT_EQ(Records(Text(t)), Records(text));
        } else {
            EXPECT_EQ(getRtCode(&t), 0);
            EXPECT_EQ(Text(t), "\nb~2\nab~4\na~1\na|b~3\na|c~5");
        }
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GE(failures, 2);
}

}  // namespace
