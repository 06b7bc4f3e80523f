// Tests of the store object: initialisation, teardown, the integrity check,
// the accessors, the sticky code, chains and the empty result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace {

// Looks at n bytes and does not stop at a NUL, so it can show that a whole buffer is zeroed. With
// n of 0 it gives true.
bool AllZero(const char *p, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A chained store made by newHandle lives until the process ends; the tests
// give the structures back once nothing can reach them any more.
void FreeStructure(Jext *chained) { jex::platform::HeapPut(chained); }

// The rows stand on both sides of the limit: 2047 becomes 2048, 2048 and 2049 stay as they are,
// and zero or a negative size is raised too, without an error.
TEST(StoreInit, UnitSizeIsRaisedTo2048AndOtherwiseKept) {
    const struct {
        int32_t arg, unit;
    } cases[] = {{0, 2048},    {-5, 2048},   {100, 2048},  {2047, 2048},
                 {2048, 2048}, {2049, 2049}, {3000, 3000}, {10000, 10000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        Jext t{};
        JextInit(&t, c.arg);
        EXPECT_EQ(t.unitSize, c.unit);
        EXPECT_EQ(t.capacity, c.unit);
        ASSERT_TRUE(jex::Usable(&t));
        // The check reads capacity bytes from each buffer, so every buffer has to be at least that
        // long and zeroed to its last byte, not just at the front.
        EXPECT_TRUE(AllZero(t.text, t.capacity));
        EXPECT_TRUE(AllZero(t.value, t.capacity));
        EXPECT_TRUE(AllZero(t.items, t.capacity));
        EXPECT_EQ(Check(&t), 0);
        JextTeardown(&t);
    }
}

TEST(StoreInit, InitialisesEveryFieldWhateverTheMemoryHeld) {
    Jext t;
    // Filling the structure with a pattern that is neither zero nor a default makes a field that
    // JextInit forgets stand out below. A zeroed structure would hide a missing null or 0.
    std::memset(static_cast<void *>(&t), 0xA5, sizeof t);
    JextInit(&t, 0);
    EXPECT_EQ(t.maxLen, 33554432);
    EXPECT_EQ(t.maxValueLen, 4096);
    EXPECT_EQ(t.maxArrayItemNum, 1000);
    EXPECT_EQ(t.valueLen, 0);
    EXPECT_EQ(t.options, 3);
    EXPECT_EQ(t.colNum, 0);
    EXPECT_EQ(t.rowNum, 0);
    EXPECT_EQ(t.startRow, 1);
    EXPECT_EQ(t.rtCode, 0);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.tableName[0], '\0');
    EXPECT_EQ(t.handle, nullptr);
    EXPECT_EQ(t.module, nullptr);
    EXPECT_EQ(t.bridge, nullptr);
    EXPECT_EQ(t.entry, nullptr);
    EXPECT_EQ(t.signature[7], '\0');
    // The seven bytes in front of the NUL must be visible ASCII characters; 0x21 to 0x7E leaves
    // out the space and the control characters.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(t.signature[i] >= 0x21 && t.signature[i] <= 0x7E) << i;
    EXPECT_EQ(Check(&t), 0);
    JextTeardown(&t);
}

using StoreAccessors = StoreTest;

TEST_F(StoreAccessors, DefaultsOfAFreshStore) {
    EXPECT_EQ(getMaxLen(&s), 33554432);
    EXPECT_EQ(getMaxValueLen(&s), 4096);
    EXPECT_EQ(getMaxArrayItemNum(&s), 1000);
    EXPECT_EQ(getUnitSize(&s), 2048);
    EXPECT_EQ(getOption(&s, 3), 3);
    EXPECT_EQ(getStatus(&s), 0);
    EXPECT_EQ(getHandle(&s), nullptr);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Check(&s), 0);
}

// Names a setter and getter pair, so that one table can drive all four parameters through Set and
// Get below.
enum class Param { MaxLen, UnitSize, MaxValueLen, MaxArrayItemNum };

void Set(Jext *j, Param p, int32_t n) {
    switch (p) {
        case Param::MaxLen: setMaxLen(j, n); break;
        case Param::UnitSize: setUnitSize(j, n); break;
        case Param::MaxValueLen: setMaxValueLen(j, n); break;
        case Param::MaxArrayItemNum: setMaxArrayItemNum(j, n); break;
    }
}

int32_t Get(Jext *j, Param p) {
    switch (p) {
        case Param::MaxLen: return getMaxLen(j);
        case Param::UnitSize: return getUnitSize(j);
        case Param::MaxValueLen: return getMaxValueLen(j);
        case Param::MaxArrayItemNum: return getMaxArrayItemNum(j);
    }
    // Reached only if p holds none of the enumerators; it gives the function a result on every
    // path.
    return 0;
}

// The lower limits differ: 2048 for the text length and the unit size, 1 for the value length, and
// none for the item count, where -1 is kept. The largest int32_t passes unchanged where it is
// tried.
TEST_F(StoreAccessors, SettersClampAndStore) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const struct {
        Param p;
        int32_t in, stored;
    } cases[] = {
        {Param::MaxLen, 100, 2048},           {Param::MaxLen, 2047, 2048},
        {Param::MaxLen, 2048, 2048},          {Param::MaxLen, kMin, 2048},
        {Param::MaxLen, kMax, kMax},          {Param::UnitSize, 100, 2048},
        {Param::UnitSize, -1, 2048},          {Param::UnitSize, 2049, 2049},
        {Param::MaxValueLen, 0, 1},           {Param::MaxValueLen, -5, 1},
        {Param::MaxValueLen, 1, 1},           {Param::MaxValueLen, 77, 77},
        {Param::MaxArrayItemNum, -1, -1},     {Param::MaxArrayItemNum, 0, 0},
        {Param::MaxArrayItemNum, kMax, kMax},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "param " << static_cast<int>(c.p) << " set " << c.in);
        Set(&s, c.p, c.in);
        EXPECT_EQ(Get(&s, c.p), c.stored);
        // Clamping is silent: a value out of range is replaced and no code is recorded for it.
        EXPECT_EQ(s.rtCode, 0);
    }
    // Setters only store: the buffers keep their size.
    EXPECT_EQ(s.capacity, 2048);
}

TEST_F(StoreAccessors, OptionBits) {
    // The bits start at 3. Setting 4 gives 7, clearing 1 gives 6, clearing 6 gives 0, and bit 30
    // is then the only one left. A mask may name several bits at once, and bits outside it keep
    // their state.
    setOption(&s, 4, 1);
    EXPECT_EQ(getOption(&s, 7), 7);
    setOption(&s, 1, 0);
    EXPECT_EQ(getOption(&s, 7), 6);
    EXPECT_EQ(getOption(&s, 1), 0);
    setOption(&s, 6, 0);
    // A mask of -1 has every bit set, so this reads the whole option word and would show a stray
    // bit that a narrow mask hides.
    EXPECT_EQ(getOption(&s, -1), 0);
    setOption(&s, 1 << 30, 5);  // any non-zero `on` sets
    EXPECT_EQ(getOption(&s, -1), 1 << 30);
}

TEST_F(StoreAccessors, PendingErrorBlocksParameterAccessorsOnly) {
    setStatus(&s, 7);
    setRtCode(&s, -301);
    EXPECT_EQ(getMaxLen(&s), 0);
    EXPECT_EQ(getUnitSize(&s), 0);
    EXPECT_EQ(getMaxValueLen(&s), 0);
    EXPECT_EQ(getMaxArrayItemNum(&s), 0);
    EXPECT_EQ(getOption(&s, 3), 0);
    // 9999 is a value these setters would accept, so an unchanged field below means the call was
    // refused and not that its argument was clamped.
    setMaxLen(&s, 9999);
    setUnitSize(&s, 9999);
    setMaxValueLen(&s, 9999);
    setMaxArrayItemNum(&s, 9999);
    setOption(&s, 3, 0);
    // The fields are read directly because the getters answer 0 for as long as the code is
    // pending.
    EXPECT_EQ(s.maxLen, 33554432);
    EXPECT_EQ(s.unitSize, 2048);
    EXPECT_EQ(s.maxValueLen, 4096);
    EXPECT_EQ(s.maxArrayItemNum, 1000);
    EXPECT_EQ(s.options, 3);
    EXPECT_EQ(s.rtCode, -301);  // the prologue leaves a pending code alone
    // The accessors without the prologue still work.
    EXPECT_EQ(getStatus(&s), 7);
    Jext other{};
    setHandle(&s, &other);
    EXPECT_EQ(getHandle(&s), &other);
    // other ends with this test's body, so the link is taken off before a later teardown of s
    // could follow it.
    setHandle(&s, nullptr);
    // Reading the code also clears it: the first call gives -301, the second 0, and from then on
    // the parameter accessors answer again.
    EXPECT_EQ(getRtCode(&s), -301);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(getMaxLen(&s), 33554432);
}

TEST_F(StoreAccessors, RtCodeTakesAnyValueAndPositiveCodesDoNotBlock) {
    for (int32_t code : {5, 0, -1, -601, std::numeric_limits<int32_t>::min()}) {
        setRtCode(&s, code);
        EXPECT_EQ(getRtCode(&s), code);
        EXPECT_EQ(s.rtCode, 0);
    }
    // The code goes from 5 to -100, stays there when -301 is recorded, and becomes -202 through
    // SetCode. Only a negative code is kept against Record.
    setRtCode(&s, 5);
    EXPECT_EQ(getUnitSize(&s), 2048);
    // A sticky write replaces a positive code, a plain write any code.
    jex::Record(&s, -100);
    jex::Record(&s, -301);
    EXPECT_EQ(s.rtCode, -100);
    jex::SetCode(&s, -202);
    EXPECT_EQ(s.rtCode, -202);
    jex::SetCode(&s, 0);
}

TEST(StoreNotUsable, ParameterAccessorsRecordMinusOneUnlessAnErrorIsPending) {
    Jext t{};
    JextInit(&t, 0);
    t.status = 3;
    JextTeardown(&t);
    // Teardown has left the code at 0, so the -1 seen next comes from getUnitSize meeting a store
    // without buffers.
    EXPECT_EQ(t.rtCode, 0);
    EXPECT_EQ(getUnitSize(&t), 0);
    EXPECT_EQ(t.rtCode, -1);
    // With an error already pending, the accessor on the unusable store must not replace it with
    // -1; the first cause stays readable.
    t.rtCode = -500;
    setMaxLen(&t, 4096);
    EXPECT_EQ(t.rtCode, -500);
    EXPECT_EQ(getRtCode(&t), -500);
    // The getRtCode just before cleared -500, so this call is free to record -1. The options keep
    // their 3, which shows that nothing is written to an unusable store.
    setOption(&t, 4, 1);
    EXPECT_EQ(t.options, 3);
    EXPECT_EQ(getRtCode(&t), -1);
    EXPECT_EQ(getStatus(&t), 3);
}

TEST(StoreCheck, Codes) {
    EXPECT_EQ(Check(nullptr), -1);

    Jext t{};
    JextInit(&t, 0);
    // An odd pending code is planted for the whole test, to show at the end that none of the Check
    // calls touched it.
    t.rtCode = -777;
    EXPECT_EQ(Check(&t), 0);
    // Every byte of the signature counts, its NUL included.
    for (std::size_t i = 0; i < sizeof t.signature; ++i) {
        SCOPED_TRACE(i);
        char saved = t.signature[i];
        // Flipping one bit changes the byte whatever it holds; the closing NUL turns into a space.
        // Each byte is put back before the next is tried, so one wrong byte at a time has to be
        // enough.
        t.signature[i] = static_cast<char>(saved ^ 0x20);
        EXPECT_EQ(Check(&t), -3);
        t.signature[i] = saved;
    }
    t.unitSize = 2047;
    EXPECT_EQ(Check(&t), -4);
    t.signature[0] = 'x';
    // Both the signature and the unit size are wrong here, and -3 shows that the signature is
    // tested first.
    EXPECT_EQ(Check(&t), -3);  // first match wins
    t.signature[0] = 'J';
    t.unitSize = 2048;
    // Going through the addresses of the pointers lets each buffer go missing alone. The saved
    // pointer is put back each time, so that teardown can still release the buffer.
    for (char **buffer : {&t.text, &t.value, &t.items}) {
        char *saved = *buffer;
        *buffer = nullptr;
        EXPECT_EQ(Check(&t), -2);
        *buffer = saved;
    }
    EXPECT_EQ(t.rtCode, -777);  // Check neither reads nor writes it
    t.rtCode = 0;
    JextTeardown(&t);
    // Teardown also blanks the first signature byte, yet the answer is -2 and not -3: missing
    // buffers are tested ahead of the signature. The order is therefore -2, -3, -4.
    EXPECT_EQ(Check(&t), -2);
}

TEST(StoreTeardown, ReleasesBuffersAndKeepsTheRest) {
    long live = jex::platform::HeapLive();
    Jext t{};
    JextInit(&t, 0);
    // The three blocks are the text, value and items buffers; the structure itself is on the stack
    // and is not counted.
    EXPECT_EQ(jex::platform::HeapLive(), live + 3);
    t.status = 11;
    t.valueLen = 5;
    t.maxValueLen = 99;
    t.options = 1;
    t.colNum = 2;
    std::strcpy(t.tableName, "tab");
    int cookie = 0;
    // Any address serves, since the test only compares the pointer afterwards; teardown has to
    // leave it alone.
    t.bridge = &cookie;
    // A pending error must not stop teardown: the buffers are released all the same and the code
    // is reset to 0.
    t.rtCode = -103;
    JextTeardown(&t);
    EXPECT_EQ(jex::platform::HeapLive(), live);
    EXPECT_EQ(t.text, nullptr);
    EXPECT_EQ(t.value, nullptr);
    EXPECT_EQ(t.items, nullptr);
    EXPECT_EQ(t.rtCode, 0);
    EXPECT_EQ(t.signature[0], '\0');
    EXPECT_EQ(t.status, 11);
    EXPECT_EQ(t.valueLen, 5);
    EXPECT_EQ(t.maxValueLen, 99);
    EXPECT_EQ(t.options, 1);
    EXPECT_EQ(t.colNum, 2);
    EXPECT_STREQ(t.tableName, "tab");
    EXPECT_EQ(t.bridge, &cookie);
    JextTeardown(&t);  // twice is harmless
    EXPECT_EQ(jex::platform::HeapLive(), live);
    // A torn-down store can be initialised again.
    JextInit(&t, 0);
    EXPECT_EQ(Check(&t), 0);
    JextTeardown(&t);
    JextTeardown(nullptr);
}

using StoreChain = StoreTest;

// newHandle replaces the link without tearing down the store linked before. From then on the
// caller's own pointer is the only way to the older store, and the caller has to relink it or tear
// it down.
TEST_F(StoreChain, NewHandleTwiceKeepsTheFirstChainedStoreAlive) {
    Jext *first = newHandle(&s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(getHandle(&s), first);
    EXPECT_EQ(Check(first), 0);
    // Serves as a mark: finding 42 again later shows that the second newHandle neither
    // reinitialised nor reused the first store.
    first->status = 42;
    Jext *second = newHandle(&s);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(getHandle(&s), second);
    EXPECT_EQ(Check(first), 0);
    EXPECT_EQ(getStatus(first), 42);
    EXPECT_EQ(getUnitSize(first), 2048);
    // Relinked, it goes down with the chain again.
    setHandle(&s, first);
    closeHandle(&s);
    EXPECT_EQ(getHandle(&s), nullptr);
    EXPECT_EQ(Check(first), -2);
    EXPECT_EQ(Check(second), 0);
    EXPECT_EQ(Check(&s), 0);
    // second was out of the chain when closeHandle ran, so its buffers are still held. They go
    // first, because FreeStructure gives back the structure alone and the pointers to the buffers
    // would go with it.
    JextTeardown(second);
    FreeStructure(first);
    FreeStructure(second);
}

TEST_F(StoreChain, CloseHandle) {
    closeHandle(&s);  // no chained store: nothing happens
    EXPECT_EQ(Check(&s), 0);
    EXPECT_EQ(s.rtCode, 0);

    Jext *chained = newHandle(&s);
    ASSERT_NE(chained, nullptr);
    // The chain is now s, chained, behind. Closing s must reach the last one too, not just its
    // direct neighbour.
    Jext *behind = newHandle(chained);
    ASSERT_NE(behind, nullptr);
    closeHandle(&s);
    EXPECT_EQ(getHandle(&s), nullptr);
    EXPECT_EQ(Check(&s), 0);
    EXPECT_EQ(Check(chained), -2);
    EXPECT_EQ(Check(behind), -2);
    EXPECT_EQ(getHandle(chained), behind);  // the structure stays as it was
    // The former chained store stays safe to use and reports -1.
    EXPECT_EQ(getMaxLen(chained), 0);
    EXPECT_EQ(getRtCode(chained), -1);
    FreeStructure(chained);
    FreeStructure(behind);
}

TEST(StoreChainTeardown, ChainOfThree) {
    long live = jex::platform::HeapLive();
    Jext t{};
    JextInit(&t, 0);
    Jext *a = newHandle(&t);
    Jext *b = newHandle(a);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Codes other than 0 are planted so that the check below proves teardown resets the code in
    // every store of the chain, not only in the first.
    a->rtCode = -100;
    b->rtCode = -1;
    JextTeardown(&t);
    for (Jext *j : {&t, a, b}) {
        EXPECT_FALSE(jex::Usable(j));
        EXPECT_EQ(j->rtCode, 0);
        EXPECT_EQ(Check(j), -2);
    }
    EXPECT_EQ(t.handle, a);
    EXPECT_EQ(a->handle, b);
    FreeStructure(a);
    FreeStructure(b);
    // The count is level only after both FreeStructure calls: teardown released the buffers of the
    // three stores, while the two chained structures were still held and readable for the checks
    // above.
    EXPECT_EQ(jex::platform::HeapLive(), live);
}

// setHandle can link a chain back on itself; teardown must visit each store
// once and stop.
TEST(StoreChainTeardown, LoopsAreFollowedOnceRound) {
    // In the last row the links run 0, 1, 2, 3, 4 and back to 2. Stores 0 and 1 lie outside the
    // loop, so a walk that waited to meet its starting store again would never end.
    const struct {
        const char *name;
        int length;     // stores in the chain
        int loopsBack;  // index of the store the last one links to
    } cases[] = {{"self", 1, 0},
                 {"two", 2, 0},
                 {"three", 3, 0},
                 {"three into tail", 3, 1},
                 {"five into middle", 5, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long live = jex::platform::HeapLive();
        // The vector gets its full size at once, because the links hold addresses of its elements
        // and growth would move them.
        std::vector<Jext> stores(static_cast<std::size_t>(c.length));
        for (Jext &j : stores) JextInit(&j, 0);
        for (int i = 0; i + 1 < c.length; ++i)
            setHandle(&stores[static_cast<std::size_t>(i)],
                      &stores[static_cast<std::size_t>(i + 1)]);
        setHandle(&stores.back(), &stores[static_cast<std::size_t>(c.loopsBack)]);
        JextTeardown(&stores[0]);
        for (Jext &j : stores) EXPECT_EQ(Check(&j), -2);
        EXPECT_EQ(jex::platform::HeapLive(), live);
        // Teardown never rewires the chain.
        EXPECT_EQ(stores.back().handle, &stores[static_cast<std::size_t>(c.loopsBack)]);
    }
}

// The stores form a ring. With three, 0 links to 1, 1 to 2 and 2 back to 0; closing store 0 tears
// down 1 and 2 but must not come round to 0 itself. With one store linked to itself, only the link
// is cleared.
TEST(StoreChainTeardown, CloseHandleStopsAtTheClosingStore) {
    const int lengths[] = {1, 2, 3};
    for (int n : lengths) {
        SCOPED_TRACE(n);
        std::vector<Jext> stores(static_cast<std::size_t>(n));
        for (Jext &j : stores) JextInit(&j, 0);
        for (int i = 0; i < n; ++i)
            setHandle(&stores[static_cast<std::size_t>(i)],
                      &stores[static_cast<std::size_t>((i + 1) % n)]);
        closeHandle(&stores[0]);
        EXPECT_EQ(getHandle(&stores[0]), nullptr);
        EXPECT_EQ(Check(&stores[0]), 0);
        for (int i = 1; i < n; ++i) EXPECT_EQ(Check(&stores[static_cast<std::size_t>(i)]), -2);
        JextTeardown(&stores[0]);
    }
}

using StoreResults = StoreTest;

TEST_F(StoreResults, EmptyResultShape) {
    s.valueLen = 12;
    char *e = EmptyResult(&s);
    EXPECT_EQ(s.valueLen, 0);
    EXPECT_EQ(e[0], '\0');
    // The four bytes in front of the result read as a little-endian length, which is 0 to match
    // the empty string.
    EXPECT_EQ(jex::ReadLe32(e - 4), 0);
    // A null store gets the same address, so the block belongs to no store; there is simply no
    // valueLen to reset.
    EXPECT_EQ(EmptyResult(nullptr), e);
    // Whatever a careless caller wrote into it is gone at the next use.
    std::memcpy(e - 4, "abcdefgh", 8);
    // This byte is far from the front, so clearing just the length and the first characters would
    // not be enough for the check below.
    e[1015] = 'z';
    char *again = EmptyResult(nullptr);
    EXPECT_EQ(again, e);
    EXPECT_TRUE(AllZero(e - 4, JEX_EMPTY_BLOCK));
}

TEST_F(StoreResults, ReturnValue) {
    std::memcpy(s.value, "abcdef", 6);
    // The value is cut in place: the NUL goes over the 'd' at index 3, and the result points into
    // the store's own buffer without a copy.
    char *r = ReturnValue(&s, 3);
    EXPECT_EQ(r, s.value);
    EXPECT_EQ(s.valueLen, 3);
    EXPECT_STREQ(r, "abc");

    setRtCode(&s, -300);
    s.valueLen = 3;
    r = ReturnValue(&s, 2);
    EXPECT_EQ(r[0], '\0');
    // With an error pending the caller gets the shared empty block and not the value buffer, which
    // still holds the earlier bytes.
    EXPECT_NE(r, s.value);
    EXPECT_EQ(s.valueLen, 0);
    EXPECT_EQ(s.rtCode, -300);
}

TEST(StoreResultsNotUsable, ReturnValueAndReturnErrorRecordMinusOne) {
    Jext t{};
    JextInit(&t, 0);
    JextTeardown(&t);
    char *r = ReturnValue(&t, 4);
    EXPECT_EQ(r[0], '\0');
    EXPECT_EQ(t.rtCode, -1);
    t.rtCode = 0;
    r = ReturnError(&t, -301);
    EXPECT_EQ(r[0], '\0');
    // That the store is unusable outranks the code passed in, so -301 is not recorded. The code
    // was set to 0 beforehand, so this -1 is a new one.
    EXPECT_EQ(t.rtCode, -1);
    EXPECT_EQ(ReturnError(nullptr, -301), EmptyResult(nullptr));
}

TEST_F(StoreResults, ReturnErrorIsSticky) {
    s.valueLen = 9;
    char *r = ReturnError(&s, -100);
    EXPECT_EQ(r, EmptyResult(nullptr));
    EXPECT_EQ(s.valueLen, 0);
    EXPECT_EQ(s.rtCode, -100);
    ReturnError(&s, -301);
    EXPECT_EQ(getRtCode(&s), -100);
    // A positive code counts as no error, so the -302 that follows replaces it, where the -301
    // above had to give way to -100.
    setRtCode(&s, 4);
    ReturnError(&s, -302);
    EXPECT_EQ(getRtCode(&s), -302);
}

// Many threads with stores of their own failing at once all get the empty
// result; run under ThreadSanitizer this also shows the block is race-free.
TEST(StoreResultsThreads, EmptyResultFromManyThreads) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Each thread counts in an element of its own, and the counts are read after the joins, so no
    // lock is needed.
    std::vector<int> bad(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &bad] {
            Jext t{};
            JextInit(&t, 0);
            JextTeardown(&t);
            for (int k = 0; k < 2000; ++k) {
                char *r = ReturnError(&t, -301);
                if (r[0] != '\0' || jex::ReadLe32(r - 4) != 0 || t.rtCode != -1)
                    ++bad[static_cast<std::size_t>(i)];
                // Cleared in each round so that the next ReturnError has to record -1 again;
                // otherwise the first one would satisfy all the later checks.
                t.rtCode = 0;
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(bad[static_cast<std::size_t>(i)], 0) << "thread " << i;
}

// ---- Out of memory ---------------------------------------------------------

TEST(StoreFaults, JextInitWithoutMemoryLeavesANotUsableStore) {
    SweepHeapFaults([](HeapFault &fault) {
        Jext t;
        // The garbage makes the null pointers checked below JextInit's own work. Pointers left as
        // they were would send the teardown at the end to wild addresses.
        std::memset(static_cast<void *>(&t), 0x5A, sizeof t);
        fault.Arm();
        JextInit(&t, 0);
        // Disarmed before anything is checked, so that the fault can hit only the allocations of
        // JextInit.
        bool fired = fault.Disarm();
        // Whichever allocation failed, all three pointers must be null: buffers obtained before
        // the failure are given back and not left half in place.
        if (fired) {
            EXPECT_EQ(t.rtCode, -1);
            EXPECT_EQ(t.text, nullptr);
            EXPECT_EQ(t.value, nullptr);
            EXPECT_EQ(t.items, nullptr);
            EXPECT_EQ(Check(&t), -2);
            EXPECT_EQ(t.handle, nullptr);
            EXPECT_EQ(getUnitSize(&t), 0);
        } else {
            EXPECT_EQ(Check(&t), 0);
            EXPECT_EQ(t.rtCode, 0);
        }
        JextTeardown(&t);
        return fired;
    });
}

// The failure has two forms. Without memory for the structure the result is null; without memory
// for a buffer the structure comes back linked but not usable, with -1 in its own code.
TEST(StoreFaults, NewHandleWithoutMemory) {
    Jext t{};
    JextInit(&t, 0);
    Jext *older = newHandle(&t);
    ASSERT_NE(older, nullptr);
    SweepHeapFaults([&](HeapFault &fault) {
        // Every round ends with the link cleared, so the older store is linked again to give
        // newHandle something to replace.
        setHandle(&t, older);
        fault.Arm();
        Jext *chained = newHandle(&t);
        bool fired = fault.Disarm();
        // The link follows the result even when that is null, so after a failure t no longer leads
        // to the older store.
        EXPECT_EQ(getHandle(&t), chained);
        EXPECT_EQ(Check(&t), 0);
        EXPECT_EQ(t.rtCode, 0);      // newHandle records nothing
        EXPECT_EQ(Check(older), 0);  // the store linked before stays alive
        if (chained == nullptr) {
            EXPECT_TRUE(fired);
        } else {
            if (fired) {
                EXPECT_EQ(Check(chained), -2);
                EXPECT_EQ(chained->rtCode, -1);
            } else {
                EXPECT_EQ(Check(chained), 0);
            }
            // Closing comes first because it still reads the chained structure and takes the link
            // off; only then can the structure be given back.
            closeHandle(&t);
            FreeStructure(chained);
        }
        return fired;
    });
    // Linked once more so that the teardown of t also releases the older store's buffers; its
    // structure is given back separately.
    setHandle(&t, older);
    JextTeardown(&t);
    FreeStructure(older);
}

// A broken invariant, where assertions are on (every build but release),
// ends the process and names the condition; the result the read would have
// set up (valueLen at the capacity, a NUL past the buffer) never exists.
TEST(Invariants, ABrokenOneEndsTheProcessWhereAssertionsAreOn) {
    if (!JEX_ASSERTS) GTEST_SKIP() << "JEX_ASSERT is off in this build";
    Jext s{};
    JextInit(&s, 0);
    ASSERT_EQ(s.rtCode, 0);
    // The closing NUL needs a byte as well, so the longest length is the capacity less one. At
    // 2048 the NUL would land at index 2048, just past the last byte at 2047. The death runs in a
    // child process, so s stays intact here.
    EXPECT_DEATH(jex::FinishRead(&s, s.capacity), "assertion failed: n >= 0");
    EXPECT_DEATH(jex::FinishRead(&s, -1), "assertion failed: n >= 0");
    JextTeardown(&s);
}

}  // namespace
