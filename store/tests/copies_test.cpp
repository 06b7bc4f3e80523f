// Tests of counted copies (their layout, lifetime and the empty result
// standing in for them), the copy forms of the reads, the forms that take a
// NUL-terminated value, BoundedCopy, and copies made without memory.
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

// The length comes from CopyLen and not from the first NUL, so copies with NUL bytes inside
// compare whole. The copy is only read here; the caller still has to free it.
std::string Bytes(const char *copy) {
    return std::string(copy, static_cast<std::size_t>(CopyLen(copy)));
}

// Tests compare results with this pointer by address: EXPECT_EQ on two char pointers compares the
// pointers, not the text. A heap copy of 0 bytes therefore does not count as the empty result.
char *Empty() { return EmptyResult(nullptr); }

// A copy is a heap block with a four-byte length word directly before the returned pointer, and a
// NUL and an 'm' after the data. For the 4 bytes here the word at copy - 4 holds 4, the NUL is
// copy[4] and the 'm' copy[5].
TEST(CopiesBlock, LayoutOfACountedCopy) {
    const long live = jex::platform::HeapLive();
    const std::string data = "a\0b\0"s;
    char *copy = CopyNew(data.data(), 4);
    ASSERT_NE(copy, Empty());
    EXPECT_EQ(jex::platform::HeapLive(), live + 1);
    int32_t word;
    std::memcpy(&word, copy - 4, 4);
    EXPECT_EQ(word, 4);
    EXPECT_EQ(CopyLen(copy), 4);
    EXPECT_EQ(Bytes(copy), data);
    EXPECT_EQ(copy[4], '\0');
    EXPECT_EQ(copy[5], 'm');
    CopyFree(copy);
    EXPECT_EQ(jex::platform::HeapLive(), live);

    // A negative length copies nothing, but it is still a block to free.
    copy = CopyNew("xyz", -3);
    EXPECT_EQ(CopyLen(copy), 0);
    EXPECT_EQ(copy[0], '\0');
    // The 'm' follows the NUL even at length 0, which tells this block from the empty result,
    // whose second byte is NUL.
    EXPECT_EQ(copy[1], 'm');
    CopyFree(copy);
    EXPECT_EQ(jex::platform::HeapLive(), live);

    EXPECT_EQ(CopyNew(nullptr, 5), Empty());
    EXPECT_EQ(jex::platform::HeapLive(), live);
}

// Callers may pass the empty result or null to CopyFree without a check: the heap count stays as
// it was.
TEST(CopiesBlock, EmptyResultAndNullAreNotFreed) {
    const long live = jex::platform::HeapLive();
    char *empty = Empty();
    EXPECT_EQ(CopyLen(empty), 0);
    CopyFree(empty);
    CopyFree(nullptr);
    EXPECT_EQ(CopyLen(nullptr), 0);
    EXPECT_EQ(jex::platform::HeapLive(), live);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(empty[1], '\0');
}

using CopiesReads = StoreTest;

TEST_F(CopiesReads, CopiesOutliveTheStoreOperations) {
    const long live = jex::platform::HeapLive();
    ASSERT_EQ(KeyPut(&s, "k", "v\0w", 3), 0);
    // The 5 returned is the length of the key's whole value, "|item": an empty first item, the
    // separator and four bytes.
    ASSERT_EQ(KeyPutM(&s, "m", "item", 4, 2), 5);
    char *key = KeyGetCopy(&s, "k");
    char *item = KeyGetMCopy(&s, "m", 2);
    char *whole = getJexCopy(&s);
    ArrayFetch(&s, "m");
    char *listed = ArrayGetCopy(&s, 2);
    char *cell = TableGetCopy(&s, 2);
    const std::string text = Text(s);
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(jex::platform::HeapLive(), live + 5);

    // The text is wiped and written again, so a copy that merely pointed into the store's buffers
    // would show it below.
    Clear(&s);
    ASSERT_EQ(KeyPut(&s, "k", "other", 5), 0);
    EXPECT_EQ(Bytes(key), "v\0w"s);
    EXPECT_EQ(key[3], '\0');
    EXPECT_EQ(Bytes(item), "item");
    EXPECT_EQ(Bytes(whole), text);
    EXPECT_EQ(Bytes(listed), "item");
    EXPECT_EQ(Bytes(cell), "item");
    for (char *c : {key, item, whole, listed, cell}) CopyFree(c);
    EXPECT_EQ(jex::platform::HeapLive(), live);
}

TEST_F(CopiesReads, NothingToCopyGivesTheEmptyResult) {
    const long live = jex::platform::HeapLive();
    ASSERT_EQ(KeyPut(&s, "k", "v", 1), 0);
    setOption(&s, JEX_OPT_FALLBACK, 0);
    const struct {
        const char *name;
        char *(*get)(Jext *);
        int32_t code;
    } cases[] = {
        {"absent key", [](Jext *j) { return KeyGetCopy(j, "absent"); }, 0},
        {"bad key", [](Jext *j) { return KeyGetCopy(j, "a`b"); }, -202},
        {"absent item", [](Jext *j) { return KeyGetMCopy(j, "k", 2); }, 0},
        {"bad index", [](Jext *j) { return KeyGetMCopy(j, "k", 0); }, -103},
        {"empty list item", [](Jext *j) { return ArrayGetCopy(j, 1); }, 0},
        {"bad column", [](Jext *j) { return TableGetCopy(j, 1001); }, -103},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with an empty item list, which the empty list item case needs, and
        // with a stale valueLen of 9, so the 0 expected below must have been written by the call.
        ArrayNew(&s);
        s.valueLen = 9;
        EXPECT_EQ(c.get(&s), Empty());
        EXPECT_EQ(s.valueLen, 0);
        // getRtCode also clears the code; otherwise the -202 of the bad key would still be pending
        // in the next case, which expects 0.
        EXPECT_EQ(getRtCode(&s), c.code);
    }
    Clear(&s);
    EXPECT_EQ(getJexCopy(&s), Empty());
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(jex::platform::HeapLive(), live);
}

TEST_F(CopiesReads, PendingErrorsAndStoresNotUsable) {
    ASSERT_EQ(KeyPut(&s, "k", "v", 1), 0);
    setRtCode(&s, -100);
    EXPECT_EQ(KeyGetCopy(&s, "k"), Empty());
    EXPECT_EQ(KeyGetMCopy(&s, "k", 0), Empty());  // the prologue comes first here
    EXPECT_EQ(ArrayGetCopy(&s, 1), Empty());
    EXPECT_EQ(getJexCopy(&s), Empty());
    EXPECT_EQ(CopyResult(&s, "x", 1), Empty());
    // Index 0 alone would give -103, so the unchanged -100 shows that a pending error stops
    // KeyGetMCopy before it checks the index. The field is read directly, which leaves the code in
    // place.
    EXPECT_EQ(s.rtCode, -100);

    Jext gone{};
    JextInit(&gone, 0);
    JextTeardown(&gone);
    EXPECT_EQ(CopyResult(&gone, "x", 1), Empty());
    EXPECT_EQ(getRtCode(&gone), -1);
    EXPECT_EQ(KeyGetCopy(&gone, "k"), Empty());
    EXPECT_EQ(getRtCode(&gone), -1);
    EXPECT_EQ(CopyResult(nullptr, "x", 1), Empty());
}

TEST_F(CopiesReads, CopyResultLengths) {
    const long live = jex::platform::HeapLive();
    EXPECT_EQ(CopyResult(&s, "abc", 0), Empty());
    EXPECT_EQ(s.rtCode, 0);
    char *copy = CopyResult(&s, "abc", 3);
    EXPECT_EQ(Bytes(copy), "abc");
    EXPECT_EQ(s.rtCode, 0);
    CopyFree(copy);
    // A negative length gives a copy of 0 bytes that differs from what was
    // asked: -300, and the block is the caller's to free.
    copy = CopyResult(&s, "abc", -2);
    EXPECT_EQ(CopyLen(copy), 0);
    EXPECT_EQ(getRtCode(&s), -300);
    CopyFree(copy);
    EXPECT_EQ(jex::platform::HeapLive(), live);
}

using CopiesStrings = StoreTest;

TEST_F(CopiesStrings, MeasureUpToTheNul) {
    EXPECT_EQ(KeyPutString(&s, "k", "a|b"), 0);
    EXPECT_EQ(Text(s), "\nk~a`3b");
    EXPECT_EQ(KeyPutMString(&s, "m", "x", 2), 2);
    EXPECT_EQ(Text(s), "\nk~a`3b\nm~|x");
    ArrayNew(&s);
    EXPECT_EQ(ArrayPutString(&s, "one", 1), 0);
    // Writing column 3 after one item fills the gap with an empty second item, hence the two
    // separators in a row.
    EXPECT_EQ(TablePutString(&s, "three", 3), 0);
    EXPECT_EQ(Items(s), "one||three");
    EXPECT_EQ(KeyPutString(&s, "k", ""), 0);  // an empty value removes the key
    EXPECT_EQ(Text(s), "\nm~|x");
}

// A null value takes precedence over the store's state: -302 replaces a code already pending, here
// -1 and 7, and is written even into a torn-down store. The text stays untouched.
TEST_F(CopiesStrings, NullValueWritesMinus302WhateverTheState) {
    using Put = void (*)(Jext *);
    const Put puts[] = {
        [](Jext *j) { KeyPutString(j, "k", nullptr); },
        [](Jext *j) { KeyPutMString(j, "k", nullptr, 0); },
        [](Jext *j) { ArrayPutString(j, nullptr, 1); },
        [](Jext *j) { TablePutString(j, nullptr, 1); },
    };
    Jext gone{};
    JextInit(&gone, 0);
    JextTeardown(&gone);
    ASSERT_EQ(KeyPut(&s, "k", "v", 1), 0);
    for (const Put &put : puts) {
        for (int32_t before : {0, -1, 7}) {
            SCOPED_TRACE(before);
            setRtCode(&s, before);
            put(&s);
            EXPECT_EQ(getRtCode(&s), -302);
            EXPECT_EQ(Text(s), "\nk~v");
        }
        gone.rtCode = -100;
        put(&gone);
        EXPECT_EQ(gone.rtCode, -302);
    }
}

// The size counts the terminator: with 5, hello is cut to hell and a NUL. Room left over is filled
// with NULs up to the size, as the 4 written for an empty text show, and the bytes beyond keep
// their #. At size 0 or below not even a terminator is written.
TEST(CopiesBounded, Table) {
    const struct {
        const char *text;
        int32_t size;
        std::string buffer;  // the first 8 bytes afterwards
    } cases[] = {
        {"hello", 8, "hello\0\0\0"s}, {"hello", 6, "hello\0##"s},
        {"hello", 5, "hell\0###"s},   {"hello", 1, "\0#######"s},
        {"", 4, "\0\0\0\0####"s},     {"hello", 0, "########"},  // nothing written
        {"hello", -3, "########"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(BoundedCopy(buffer, c.text, c.size), buffer);
        EXPECT_EQ(std::string(buffer, 8), c.buffer.substr(0, 8));
    }
    EXPECT_EQ(BoundedCopy(nullptr, "x", 4), nullptr);
}

// ---- Out of memory ------------------------------------------------------------

TEST(CopiesFaults, CopyNewAndKeyGetCopy) {
    int failures = 0;
    SweepHeapFaults([&](HeapFault &fault) {
        fault.Arm();
        char *copy = CopyNew("abc", 3);
        bool fired = fault.Disarm();
        if (fired) {
            ++failures;
            EXPECT_EQ(copy, Empty());
        } else {
            EXPECT_EQ(Bytes(copy), "abc");
        }
        CopyFree(copy);
        return fired;
    });

    SweepHeapFaults([&](HeapFault &fault) {
        Jext t{};
        JextInit(&t, 0);
        // The store and its record are made before the fault is armed, so that only memory asked
        // for by KeyGetCopy can be refused.
        EXPECT_EQ(KeyPut(&t, "k", "value", 5), 0);
        const std::string text = Text(t);
        fault.Arm();
        char *copy = KeyGetCopy(&t, "k");
        bool fired = fault.Disarm();
        EXPECT_EQ(Text(t), text);
        if (fired) {
            ++failures;
            EXPECT_EQ(copy, Empty());
            // CopyNew has no store to record a failure in; KeyGetCopy records -300 and leaves the
            // text as it was.
            EXPECT_EQ(getRtCode(&t), -300);
        } else {
            EXPECT_EQ(Bytes(copy), "value");
            EXPECT_EQ(getRtCode(&t), 0);
        }
        CopyFree(copy);
        JextTeardown(&t);
        return fired;
    });
    EXPECT_GE(failures, 4);
}

}  // namespace
