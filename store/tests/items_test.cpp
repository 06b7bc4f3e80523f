// Tests of item lists: the list format, the buffered operations on the
// current list, the direct forms that address one item of one key, integer
// pairs, and what a refused or memory-starved save leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace {

using namespace std::string_literals;

// Starts a list and gives it the raw text `list`.
void SetList(Jext &j, const std::string &list) {
    ASSERT_EQ(ArrayNew(&j), 0);
    std::memcpy(j.items, list.data(), list.size());
    j.items[list.size()] = '\0';
}

void SetText(Jext &j, const std::string &text) {
    setJex(&j, text.c_str());
    ASSERT_EQ(j.rtCode, 0);
}

std::string Got(const Jext &j, const char *result) {
    return std::string(result, static_cast<std::size_t>(j.valueLen));
}

std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

using ItemsList = StoreTest;

TEST_F(ItemsList, ItemNumCountsSeparators) {
    const struct {
        const char *list;
        int32_t n;
    } cases[] = {{"", 0}, {"a", 1}, {"|", 2}, {"a||c", 3}, {"||", 3}, {"`3", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        SetList(s, c.list);
        EXPECT_EQ(ArrayItemNum(&s), c.n);
    }
}

TEST_F(ItemsList, ItemNumClearsAPositiveCodeAndYieldsToANegativeOne) {
    SetList(s, "a|b");
    setRtCode(&s, 5);
    EXPECT_EQ(ArrayItemNum(&s), 2);
    EXPECT_EQ(s.rtCode, 0);
    setRtCode(&s, -100);
    EXPECT_EQ(ArrayItemNum(&s), 0);
    EXPECT_EQ(s.rtCode, -100);
}

TEST_F(ItemsList, PutReplacesPadsAndKeepsTheTail) {
    const struct {
        const char *list;
        std::string data;
        int32_t index;
        const char *after;
    } cases[] = {
        {"", "x", 3, "||x"},
        {"", "x", 1, "x"},
        {"a|b|c", "X", 1, "X|b|c"},
        {"a|b|c", "X", 2, "a|X|c"},
        {"a|b|c", "X", 3, "a|b|X"},
        {"a|b|c", "X", 5, "a|b|c||X"},
        {"a|b|c", "X", 4, "a|b|c|X"},
        {"a|bb|c", "longer", 2, "a|longer|c"},
        {"a|longer|c", "z", 2, "a|z|c"},
        {"a|b", "", 2, "a|"},
        {"a", "", 1, ""},
        {"|", "x", 1, "x|"},
        {"||", "y", 2, "|y|"},
        {"a`3b|c", "q", 2, "a`3b|q"},
        {"", "p|q~`\n\0"s, 1, "p`3q`2`4`1`0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " <- " + c.data + " at " + std::to_string(c.index));
        SetList(s, c.list);
        ArrayPut(&s, c.data.data(), static_cast<int32_t>(c.data.size()), c.index);
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_EQ(Items(s), c.after);
    }
}

TEST_F(ItemsList, PutRefusalsLeaveTheListAlone) {
    const struct {
        const char *name;
        int32_t maxItems;
        const char *data;
        int32_t index;
        int32_t code;
    } cases[] = {
        {"index 0", 1000, "x", 0, -103},
        {"index -1", 1000, "x", -1, -103},
        {"one above maxArrayItemNum", 1000, "x", 1001, -103},
        {"negative maxArrayItemNum", -1, "x", 1, -103},
        {"maxArrayItemNum 0", 0, "x", 1, -103},
        {"null data", 1000, nullptr, 1, -302},
        {"bad index before null data", 1000, nullptr, 0, -103},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetList(s, "a|b");
        setMaxArrayItemNum(&s, c.maxItems);
        ArrayPut(&s, c.data, 1, c.index);
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(Items(s), "a|b");
        setMaxArrayItemNum(&s, 1000);
    }
}

TEST_F(ItemsList, PutAtTheLastValidIndexPadsToIt) {
    setMaxArrayItemNum(&s, 5);
    SetList(s, "");
    ArrayPut(&s, "x", 1, 5);
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(Items(s), "||||x");
    EXPECT_EQ(ArrayItemNum(&s), 5);
}

TEST_F(ItemsList, PutSizeTestPassesOnEqualityAndRefusesOneMore) {
    // index + list length + 2 * length + 128 against capacity.
    for (int32_t over : {0, 1}) {
        SCOPED_TRACE(over);
        SetList(s, "ab");
        const int32_t cap = s.capacity;
        const int32_t index = 2 + over;  // capacity is even: (cap - 132) / 2 is whole
        const int32_t length = (cap - 128 - 2 - 2) / 2;
        std::string data(static_cast<std::size_t>(length), 'd');
        ArrayPut(&s, data.data(), length, index);
        if (over == 0) {
            EXPECT_EQ(s.rtCode, 0);
            EXPECT_EQ(Items(s), "ab|" + data);
        } else {
            EXPECT_EQ(getRtCode(&s), -301);
            EXPECT_EQ(Items(s), "ab");
        }
        EXPECT_EQ(s.capacity, cap);  // ArrayPut never resizes
    }
}

TEST_F(ItemsList, EveryByteValueRoundTrips) {
    const std::string bytes = AllBytes();
    SetList(s, "first");
    ArrayPut(&s, bytes.data(), 256, 2);
    ASSERT_EQ(s.rtCode, 0);
    // One escape sequence for each of NUL, newline, tilde, bar and backquote.
    EXPECT_EQ(std::strlen(s.items), std::strlen("first|") + 256 + 5);
    char *got = ArrayGet(&s, 2);
    EXPECT_EQ(s.valueLen, 256);
    EXPECT_EQ(Got(s, got), bytes);
    EXPECT_EQ(ArrayItemNum(&s), 2);

    ASSERT_EQ(ArraySave(&s, "k"), static_cast<int32_t>(std::strlen(s.items)));
    got = KeyGetM(&s, "k", 2);
    EXPECT_EQ(Got(s, got), bytes);
    ArrayFetch(&s, "k");
    got = ArrayGet(&s, 2);
    EXPECT_EQ(Got(s, got), bytes);
}

TEST_F(ItemsList, IntegersRoundTripAndZeroTakesEightBytes) {
    SetList(s, "");
    ArrayPutInteger(&s, 0, 1);
    EXPECT_EQ(Items(s), "`0`0`0`0");
    const int32_t values[] = {0, -1, 1, INT32_MIN, INT32_MAX, 0x7C7C7C7C, 0x0A7E6000, 124};
    for (int32_t v : values) {
        SCOPED_TRACE(v);
        ArrayPutInteger(&s, v, 2);
        EXPECT_EQ(ArrayGetInteger(&s, 2), v);
        EXPECT_EQ(s.rtCode, 0);
    }
    SetList(s, "a||b");
    EXPECT_EQ(ArrayGetInteger(&s, 2), 0);  // empty item
    EXPECT_EQ(ArrayGetInteger(&s, 9), 0);  // missing item
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(ArrayGetInteger(&s, 0), 0);
    EXPECT_EQ(getRtCode(&s), -103);
}

TEST_F(ItemsList, GetMissingItemsAndBadIndexes) {
    SetList(s, "a|b");
    char *got = ArrayGet(&s, 4);
    EXPECT_EQ(got, EmptyResult(nullptr));
    EXPECT_EQ(s.valueLen, 0);
    EXPECT_EQ(s.rtCode, 0);
    got = ArrayGet(&s, 2);
    EXPECT_EQ(Got(s, got), "b");
    for (int32_t index : {0, -1, 1001}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ArrayGet(&s, index), EmptyResult(nullptr));
        EXPECT_EQ(getRtCode(&s), -103);
    }
    // A pending error is kept: the index test of ArrayGet follows the prologue.
    setRtCode(&s, -100);
    EXPECT_EQ(ArrayGet(&s, 0), EmptyResult(nullptr));
    EXPECT_EQ(s.rtCode, -100);
}

TEST_F(ItemsList, RemoveItem) {
    const struct {
        const char *list;
        int32_t index;
        const char *after;
    } cases[] = {
        {"a|b|c", 2, "a|c"},   {"a|b|c", 3, "a|b"}, {"a|b|c", 1, "b|c"},
        {"a|b|c", 4, "a|b|c"}, {"a", 1, ""},        {"", 1, ""},
        {"a|", 2, "a"},        {"|b", 1, "b"},      {"a||c", 2, "a|c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " minus " + std::to_string(c.index));
        SetList(s, c.list);
        ArrayRemoveItem(&s, c.index);
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_EQ(Items(s), c.after);
    }
    for (int32_t index : {0, -1, 1001}) {
        SetList(s, "a|b");
        ArrayRemoveItem(&s, index);
        EXPECT_EQ(getRtCode(&s), -103);
        EXPECT_EQ(Items(s), "a|b");
    }
}

using ItemsFetch = StoreTest;

TEST_F(ItemsFetch, LoadsTheFirstRecordVerbatimAndInheritsWholeLists) {
    SetText(s, "\nk~a`3b|c\nk~second\na~x|y\na|c~p\nt~~v");
    const struct {
        const char *key;
        int32_t fallback;
        const char *list;  // the current list afterwards
        int32_t code;
    } cases[] = {
        {"k", 1, "a`3b|c", 0},  // raw, not decoded; the first record wins
        {"a|b", 0, "", 0},      // missing, fallback off
        {"a|b", 1, "x|y", 0},   // inherited whole
        {"a|c", 1, "p", 0},     // present: no item comes from a
        {"a|c|d", 1, "p", 0},
        {"|x", 1, "", -201},  // the cut key is empty
        {"|x", 0, "", 0},
        {"t", 1, "~v", 0},            // the value runs to the next newline
        {"k`", 1, "old|list", -202},  // the key check stops before the list
        {"", 1, "old|list", -201},
        {nullptr, 1, "old|list", -201},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        setOption(&s, JEX_OPT_FALLBACK, c.fallback);
        SetList(s, "old|list");
        ArrayFetch(&s, c.key);
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(Items(s), c.list);
    }
}

TEST_F(ItemsFetch, KeysWithTildesAreLiteral) {
    setOption(&s, JEX_OPT_NESTED, 0);
    ASSERT_EQ(KeyPut(&s, "a~b", "v|w", 3), 0);
    ArrayFetch(&s, "a~b");
    EXPECT_EQ(Items(s), "v`3w");
    setOption(&s, JEX_OPT_NESTED, 1);
    ArrayNew(&s);
    ArrayPut(&s, "z", 1, 2);
    ASSERT_EQ(ArraySave(&s, "x~y"), 2);
    EXPECT_EQ(Text(s), "\na~b~v`3w\nx~y~|z");
}

TEST_F(ItemsFetch, PendingErrorChangesNothing) {
    SetText(s, "\nk~a|b");
    SetList(s, "keep");
    setRtCode(&s, -5);
    ArrayFetch(&s, "k");
    EXPECT_EQ(ArrayNew(&s), -5);
    EXPECT_EQ(ArraySave(&s, "k"), -5);
    EXPECT_EQ(Items(s), "keep");
    EXPECT_EQ(Text(s), "\nk~a|b");
    EXPECT_EQ(s.rtCode, -5);
}

using ItemsSave = StoreTest;

TEST_F(ItemsSave, AppendsAtTheEndAndRemovesEveryOldRecord) {
    SetText(s, "\nk~old\nz~1\nk~older\ny~2");
    SetList(s, "new|list");
    EXPECT_EQ(ArraySave(&s, "k"), 8);
    EXPECT_EQ(Text(s), "\nz~1\ny~2\nk~new|list");
    EXPECT_EQ(Items(s), "new|list");  // the saved list stays current

    SetList(s, "");
    EXPECT_EQ(ArraySave(&s, "z"), 0);
    EXPECT_EQ(Text(s), "\ny~2\nk~new|list");
    EXPECT_EQ(s.rtCode, 0);
}

TEST_F(ItemsSave, BadKeysLeaveTheText) {
    SetText(s, "\nk~v");
    SetList(s, "x");
    const std::string k100(100, 'k'), k101(101, 'k');
    const struct {
        const char *key;
        int32_t code;
    } cases[] = {{nullptr, -201}, {"", -201}, {"a`b", -202}, {"a\nb", -202}, {k101.c_str(), -200}};
    for (const auto &c : cases) {
        EXPECT_EQ(ArraySave(&s, c.key), c.code);
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(Text(s), "\nk~v");
    }
    EXPECT_EQ(ArraySave(&s, k100.c_str()), 1);
    EXPECT_EQ(Text(s), "\nk~v\n" + k100 + "~x");
}

// A save that would take the buffers above maxLen is refused with -100 and
// keeps the key's old list: the removal happens only once the room is sure.
TEST_F(ItemsSave, RefusedSaveKeepsTheOldList) {
    setMaxValueLen(&s, 100);
    setMaxLen(&s, 4096);
    SetText(s, "\nk~old|list\n" + std::string(2100, 'f') + "~v");
    SetList(s, "");
    ASSERT_EQ(s.capacity, 4096);
    std::string big(1900, 'x');
    ArrayPut(&s, big.data(), 1900, 1);
    ASSERT_EQ(s.rtCode, 0);
    const std::string before = Text(s);
    EXPECT_EQ(ArraySave(&s, "k"), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(Text(s), before);
    ArrayFetch(&s, "k");
    EXPECT_EQ(Items(s), "old|list");

    // The same through KeyPutM, which ends with the save.
    EXPECT_EQ(KeyPutM(&s, "k", big.data(), 1900, 2), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(Text(s), before);
}

using ItemsDirect = StoreTest;

TEST_F(ItemsDirect, GetMInheritsItemByItem) {
    SetText(s, "\na|b~p||q\na~x|y\nk~a|b\nz~c|d");
    const struct {
        const char *key;
        int32_t index;
        int32_t fallback;
        const char *value;
        int32_t code;
    } cases[] = {
        {"a|b", 1, 1, "p", 0},  {"a|b", 2, 1, "y", 0},  // empty item: inherited from a
        {"a|b", 2, 0, "", 0},   {"a|b", 3, 1, "q", 0}, {"a|b", 4, 1, "", 0},  // missing in both
        {"a|c", 2, 1, "y", 0},                       // no record: inherited
        {"a|c", 2, 0, "", 0},   {"k", 3, 1, "", 0},  // items stop at the record's end
        {"|x", 1, 1, "", -201}, {"|x", 1, 0, "", 0},   {"k`", 1, 1, "", -202},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " item " + std::to_string(c.index));
        setOption(&s, JEX_OPT_FALLBACK, c.fallback);
        SetList(s, "current");
        char *got = KeyGetM(&s, c.key, c.index);
        EXPECT_EQ(Got(s, got), c.value);
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(Items(s), "current");  // KeyGetM reads the text directly
    }
}

TEST_F(ItemsDirect, IndexTestRunsBeforeThePrologue) {
    SetText(s, "\nk~a|b");
    setRtCode(&s, -100);
    EXPECT_EQ(KeyGetM(&s, "k", 0), EmptyResult(nullptr));
    EXPECT_EQ(getRtCode(&s), -103);

    setRtCode(&s, -100);
    EXPECT_EQ(KeyPutM(&s, "k", "x", 1, 0), -103);
    EXPECT_EQ(getRtCode(&s), -103);
    setRtCode(&s, -100);
    EXPECT_EQ(KeyPutMInteger(&s, "k", 7, 1001), -103);
    EXPECT_EQ(getRtCode(&s), -103);
    // KeyGetMInteger opens with the prologue.
    setRtCode(&s, -100);
    EXPECT_EQ(KeyGetMInteger(&s, "k", 0), 0);
    EXPECT_EQ(getRtCode(&s), -100);
    // A valid index with the error pending does nothing.
    setRtCode(&s, -100);
    EXPECT_EQ(KeyPutM(&s, "k", "x", 1, 1), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(Text(s), "\nk~a|b");

    Jext gone{};
    JextInit(&gone, 0);
    JextTeardown(&gone);
    KeyGetM(&gone, "k", 0);
    EXPECT_EQ(gone.rtCode, -103);
    gone.rtCode = 0;
    KeyGetM(&gone, "k", 1);
    EXPECT_EQ(gone.rtCode, -1);
    gone.rtCode = 0;
    EXPECT_EQ(KeyPutM(&gone, "k", "x", 1, 1), -1);
}

TEST_F(ItemsDirect, PutMSavesUnderTheKeyAndLeavesTheParent) {
    SetText(s, "\na~x|y");
    EXPECT_EQ(KeyPutM(&s, "a|b", "z", 1, 2), 3);
    EXPECT_EQ(Text(s), "\na~x|y\na|b~x|z");
    EXPECT_EQ(Items(s), "x|z");

    setOption(&s, JEX_OPT_FALLBACK, 0);
    EXPECT_EQ(KeyPutM(&s, "a|c", "z", 1, 2), 2);
    EXPECT_EQ(Text(s), "\na~x|y\na|b~x|z\na|c~|z");

    // A negative length counts as 0; the only item emptied removes the key.
    EXPECT_EQ(KeyPutM(&s, "n", "q", 1, 1), 1);
    EXPECT_EQ(KeyPutM(&s, "n", "q", -4, 1), 0);
    EXPECT_EQ(Text(s), "\na~x|y\na|b~x|z\na|c~|z");
    EXPECT_EQ(KeyPutM(&s, "a", nullptr, 1, 1), -302);
    EXPECT_EQ(getRtCode(&s), -302);
    EXPECT_EQ(Text(s), "\na~x|y\na|b~x|z\na|c~|z");
}

TEST_F(ItemsDirect, IntegerItemsOfKeys) {
    const int32_t values[] = {0, -1, 0x7C600A7E, INT32_MIN};
    for (int32_t v : values) {
        SCOPED_TRACE(v);
        ASSERT_GT(KeyPutMInteger(&s, "n", v, 3), 0);
        EXPECT_EQ(KeyGetMInteger(&s, "n", 3), v);
        EXPECT_EQ(KeyGetMInteger(&s, "n", 1), 0);  // empty item
        EXPECT_EQ(s.rtCode, 0);
    }
    EXPECT_EQ(KeyGetMInteger(&s, "missing", 1), 0);
    EXPECT_EQ(KeyGetMInteger(&s, "n", 0), 0);
    EXPECT_EQ(getRtCode(&s), -103);
}

TEST_F(ItemsDirect, Pairs) {
    SetText(s, "\np~a|b|c|d\nq~1");
    EXPECT_GT(KeyPutPair(&s, "p", 7, -9), 0);
    int32_t a = 99, b = 99;
    KeyGetPair(&s, "p", &a, &b);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, -9);
    EXPECT_EQ(ArrayItemNum(&s), 2);  // the earlier four items are gone
    EXPECT_EQ(CountChar(s.text, '\n'), 2);

    a = b = 99;
    KeyGetPair(&s, "p|child", &a, &b);  // inherits the parent's pair
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, -9);
    a = b = 99;
    KeyGetPair(&s, "none", &a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    a = b = 99;
    KeyGetPair(&s, "", &a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(getRtCode(&s), -201);

    // Item 2 is not addressable: nothing is saved, the old pair stays.
    const std::string before = Text(s);
    setMaxArrayItemNum(&s, 1);
    EXPECT_EQ(KeyPutPair(&s, "p", 1, 2), -103);
    EXPECT_EQ(getRtCode(&s), -103);
    EXPECT_EQ(Text(s), before);
}

// ---- Out of memory ------------------------------------------------------------

// Each body builds a store whose save has to grow the buffers, fails the
// n-th heap request, and checks that a failure kept the text byte for byte.
// Data that lies in the store's own buffers (a lookup's result, the current
// list) used to be overwritten by the tail ArrayPut moves through `value`,
// and freed by the fetch of KeyPutM when it resized the buffers.
TEST_F(ItemsDirect, DataTakenFromTheStoreItself) {
    SetList(s, "alpha|b|c");
    const char *first = ArrayGet(&s, 1);
    ASSERT_EQ(ArrayPut(&s, first, s.valueLen, 2), 0);
    EXPECT_STREQ(s.items, "alpha|alpha|c");
    ASSERT_EQ(ArrayPut(&s, s.items + 6, 5, 3), 0);  // straight from the list
    EXPECT_STREQ(s.items, "alpha|alpha|alpha");

    Jext fresh{};
    JextInit(&fresh, 0);
    ASSERT_EQ(KeyPut(&fresh, "a", "x|y", 3), 0);
    const int32_t before = fresh.capacity;
    const char *value = KeyGet(&fresh, "a");
    // The fetch grows the buffers; the saved list is "|x`3y".
    EXPECT_EQ(KeyPutM(&fresh, "m", value, fresh.valueLen, 2), 5);
    EXPECT_GT(fresh.capacity, before);
    EXPECT_EQ(Got(fresh, KeyGetFlat(&fresh, "m")), "");
    EXPECT_EQ(Got(fresh, KeyGetM(&fresh, "m", 2)), "x|y");
    JextTeardown(&fresh);

    // No memory for the copy of an item too long to be copied without the
    // heap: -1, and the list as it was.
    const std::string list = std::string(300, 'l') + "|b";
    SetList(s, list.c_str());
    first = ArrayGet(&s, 1);
    jex::platform::FailHeapAt(1, false);
    EXPECT_EQ(ArrayPut(&s, first, s.valueLen, 2), -1);
    jex::platform::FailHeapAt(0, false);
    EXPECT_EQ(std::string(s.items), list);
    EXPECT_EQ(getRtCode(&s), -1);
}

TEST(ItemsFaults, SavesThatMustGrow) {
    enum class Op { ArraySave, KeyPutM };
    for (Op op : {Op::ArraySave, Op::KeyPutM}) {
        SCOPED_TRACE(op == Op::ArraySave ? "ArraySave" : "KeyPutM");
        int failures = 0;  // the save really has to grow
        SweepHeapFaults([&](HeapFault &fault) {
            Jext t{};
            JextInit(&t, 0);
            std::string text = "\nk~old\n" + std::string(6000, 'f') + "~v";
            setJex(&t, text.c_str());
            std::string data(4500, 'x');
            int32_t r = 0;
            int32_t cap = 0;
            if (op == Op::ArraySave) {
                ArrayNew(&t);
                ArrayPut(&t, data.data(), 4500, 1);
                EXPECT_EQ(t.rtCode, 0);
                cap = t.capacity;
                fault.Arm();
                r = ArraySave(&t, "k");
            } else {
                cap = t.capacity;
                fault.Arm();
                r = KeyPutM(&t, "k", data.data(), 4500, 2);
            }
            bool fired = fault.Disarm();
            if (fired) {
                ++failures;
                EXPECT_EQ(r, -1);
                EXPECT_EQ(getRtCode(&t), -1);
                EXPECT_EQ(Text(t), text);
                EXPECT_EQ(Check(&t), 0);
                if (op == Op::ArraySave) {
                    EXPECT_EQ(t.capacity, cap);
                }
            } else {
                const std::string list = op == Op::ArraySave ? data : "old|" + data;
                EXPECT_EQ(r, static_cast<int32_t>(list.size()));
                EXPECT_EQ(getRtCode(&t), 0);
                EXPECT_GT(t.capacity, cap);
                EXPECT_EQ(Text(t), "\n" + std::string(6000, 'f') + "~v\nk~" + list);
            }
            JextTeardown(&t);
            return fired;
        });
        EXPECT_GE(failures, op == Op::ArraySave ? 6 : 12);  // 3 requests, once and sticky
    }
}

}  // namespace
