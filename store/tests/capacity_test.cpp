// Tests of the two reserve routines: the target arithmetic, the keep window,
// what survives a reallocation, refusals and running out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace {

constexpr int32_t kUnit = 2048;
constexpr int32_t kMaxLen = 33554432;

// Writes a record of `len` bytes in all ("\nk~" and filler) as the text.
void PutText(Jext &j, int32_t len) {
    std::memset(j.text, 0, static_cast<std::size_t>(j.capacity));
    if (len <= 0) return;
    std::string t = "\nk~" + std::string(static_cast<std::size_t>(len), 'v');
    std::memcpy(j.text, t.data(), static_cast<std::size_t>(len));
}

// Grows a fresh store to `units` units with an empty text.
void GrowTo(Jext &j, int32_t units) {
    if (units > 1) ASSERT_EQ(ReserveText(&j, units * kUnit - 128), 0);
    ASSERT_EQ(j.capacity, units * kUnit);
}

enum class Routine { Text, Extra };

using Capacity = StoreTest;

// The worked figures with the default limits.
TEST_F(Capacity, TargetAndKeepWindowTable) {
    const struct {
        const char *situation;
        int32_t startUnits;  // capacity before, in units
        int32_t textLen;     // L
        Routine routine;
        int32_t arg;
        int32_t result;
        int32_t capacity;  // after
    } cases[] = {
        {"fresh store, ReserveText 0 grows", 1, 0, Routine::Text, 0, 0, 2 * kUnit},
        {"two units minus 128", 1, 0, Routine::Text, 2 * kUnit - 128, 0, 2 * kUnit},
        {"one byte more: three units", 1, 0, Routine::Text, 2 * kUnit - 127, 0, 3 * kUnit},
        {"item list room (2 x maxValueLen)", 1, 0, Routine::Text, 2 * 4096, 0, 5 * kUnit},
        {"text longer than length wins", 20, 6000, Routine::Text, 10, 0, 3 * kUnit},
        {"negative length counts as unit", 1, 0, Routine::Text, -5000, 0, 2 * kUnit},
        {"extra to one unit minus 128: kept", 1, 1000, Routine::Extra, 920, 0, kUnit},
        {"one unit target kept at six units", 6, 0, Routine::Extra, kUnit - 128, 0, 6 * kUnit},
        {"one unit target shrinks seven units", 7, 0, Routine::Extra, kUnit - 128, 0, kUnit},
        {"one byte more: two units", 1, 1000, Routine::Extra, 921, 0, 2 * kUnit},
        {"negative extra is 0", 1, 1920, Routine::Extra, -100000, 0, kUnit},
        {"negative extra is 0, one over", 1, 1921, Routine::Extra, -1, 0, 2 * kUnit},
        {"49 units, empty text, ReserveText 1 shrinks", 49, 0, Routine::Text, 1, 0, 2 * kUnit},
        {"maxLen minus 128 allowed", 1, 0, Routine::Text, kMaxLen - 128, 0, kMaxLen},
        {"maxLen minus 127 refused", 1, 0, Routine::Text, kMaxLen - 127, -100, kUnit},
        {"extra past maxLen refused", 1, 10, Routine::Extra, kMaxLen - 137, -100, kUnit},
        {"largest extra refused", 1, 10, Routine::Extra, std::numeric_limits<int32_t>::max(), -100,
         kUnit},
        {"largest length refused", 1, 0, Routine::Text, std::numeric_limits<int32_t>::max(), -100,
         kUnit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.situation);
        Jext t{};
        JextInit(&t, 0);
        GrowTo(t, c.startUnits);
        PutText(t, c.textLen);
        std::string before = Text(t);
        int32_t r = c.routine == Routine::Text ? ReserveText(&t, c.arg) : ReserveExtra(&t, c.arg);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(t.rtCode, c.result);
        EXPECT_EQ(t.capacity, c.capacity);
        EXPECT_EQ(Text(t), before);
        EXPECT_EQ(Check(&t), 0);
        JextTeardown(&t);
    }
}

// The window's edges: a surplus of exactly unitSize + 2 * maxValueLen keeps
// the buffers, one byte more shrinks them; a surplus of 0 keeps them too.
TEST(CapacityWindow, Edges) {
    const struct {
        int32_t capacity;  // made by JextInit with this unit, then unitSize 2048
        int32_t maxValueLen;
        int32_t after;
    } cases[] = {
        {12288, 4096, 12288},  // surplus 10240 = window
        {12289, 4096, 2048},   // one byte over
        {12289, 4097, 12289},  // window widened by two bytes
        {2048, 4096, 2048},    // surplus 0
        {2049, 1, 2049},       // surplus 1, window 2050
        {4099, 1, 2048},       // surplus 2051, window 2050
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capacity << " / " << c.maxValueLen);
        Jext t{};
        JextInit(&t, c.capacity);
        setUnitSize(&t, kUnit);
        setMaxValueLen(&t, c.maxValueLen);
        EXPECT_EQ(ReserveExtra(&t, 0), 0);
        EXPECT_EQ(t.capacity, c.after);
        JextTeardown(&t);
    }
}

TEST_F(Capacity, SecondShortTextKeepsTheBuffers) {
    EXPECT_EQ(ReserveText(&s, 5), 0);
    EXPECT_EQ(s.capacity, 4096);
    char *text = s.text;
    EXPECT_EQ(ReserveText(&s, 7), 0);
    EXPECT_EQ(s.capacity, 4096);
    EXPECT_EQ(s.text, text);
}

TEST_F(Capacity, ReallocationCarriesTextAndItemsAndDropsTheValue) {
    PutText(s, 1500);
    std::strcpy(s.items, "a|b`3|c");
    std::memcpy(s.value, "xyz", 4);
    s.valueLen = 3;
    std::string text = Text(s);
    EXPECT_EQ(ReserveExtra(&s, 5000), 0);
    EXPECT_EQ(s.capacity, 4 * kUnit);
    EXPECT_EQ(Text(s), text);
    EXPECT_STREQ(s.items, "a|b`3|c");
    EXPECT_EQ(s.value[0], '\0');
    EXPECT_EQ(s.valueLen, 3);
    // Zero-filled beyond the contents.
    for (int32_t i = static_cast<int32_t>(text.size()); i < s.capacity; ++i)
        ASSERT_EQ(s.text[i], 0) << i;
    for (int32_t i = 7; i < s.capacity; ++i) ASSERT_EQ(s.items[i], 0) << i;
    for (int32_t i = 0; i < s.capacity; ++i) ASSERT_EQ(s.value[i], 0) << i;
}

TEST_F(Capacity, ShrinkCutsTheItemTextButNeverTheText) {
    GrowTo(s, 20);
    std::memset(s.items, 'i', 30000);
    PutText(s, 100);
    EXPECT_EQ(ReserveText(&s, 0), 0);
    EXPECT_EQ(s.capacity, 2 * kUnit);
    EXPECT_EQ(Items(s), std::string(2 * kUnit - 1, 'i'));
    EXPECT_EQ(Text(s).size(), 100u);
}

TEST_F(Capacity, PendingErrorOrNotUsable) {
    setRtCode(&s, -302);
    EXPECT_EQ(ReserveText(&s, 100000), -1);
    EXPECT_EQ(ReserveExtra(&s, 100000), -1);
    EXPECT_EQ(s.capacity, kUnit);
    EXPECT_EQ(getRtCode(&s), -302);

    Jext t{};
    JextInit(&t, 0);
    JextTeardown(&t);
    EXPECT_EQ(ReserveText(&t, 1), -1);
    EXPECT_EQ(getRtCode(&t), -1);
    EXPECT_EQ(ReserveExtra(&t, 1), -1);
    EXPECT_EQ(getRtCode(&t), -1);
}

TEST_F(Capacity, LowerMaxLenTakesEffectAtTheNextReallocation) {
    GrowTo(s, 49);
    setMaxLen(&s, kUnit);
    EXPECT_EQ(s.capacity, 49 * kUnit);
    // Within the window nothing is reallocated, so nothing is measured.
    PutText(s, 45 * kUnit);
    EXPECT_EQ(ReserveExtra(&s, 0), 0);
    EXPECT_EQ(s.capacity, 49 * kUnit);
    // A shrink whose target is still above maxLen is refused.
    PutText(s, 0);
    EXPECT_EQ(ReserveText(&s, 1), -100);
    EXPECT_EQ(s.capacity, 49 * kUnit);
    EXPECT_EQ(getRtCode(&s), -100);
}

TEST_F(Capacity, WideLimitsDoNotOverflow) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    setMaxLen(&s, kMax);
    setUnitSize(&s, kMax);
    setMaxValueLen(&s, kMax);
    // Target 2 * kMax: above maxLen.
    EXPECT_EQ(ReserveText(&s, kMax), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(ReserveExtra(&s, kMax), -100);
    EXPECT_EQ(getRtCode(&s), -100);
    EXPECT_EQ(s.capacity, kUnit);
}

// Without memory for a new buffer the old buffers stay, with their text and
// item text byte for byte, the store stays usable with -1 recorded, and a
// store chained behind it is left alone.
TEST(CapacityFaults, NoMemoryKeepsTheOldBuffers) {
    const struct {
        const char *name;
        int32_t startUnits;
        Routine routine;
        int32_t arg;
    } cases[] = {{"ReserveText grows", 1, Routine::Text, 3 * kUnit},
                 {"ReserveText shrinks", 20, Routine::Text, 0},
                 {"ReserveExtra grows", 1, Routine::Extra, 20000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SweepHeapFaults([&](HeapFault &fault) {
            Jext t{};
            JextInit(&t, 0);
            GrowTo(t, c.startUnits);
            Jext *chained = newHandle(&t);
            EXPECT_NE(chained, nullptr);
            PutText(t, 1000);
            std::strcpy(t.items, "one|two`3|three");
            std::memcpy(t.value, "val", 4);
            t.valueLen = 3;
            std::string text = Text(t);
            fault.Arm();
            int32_t r =
                c.routine == Routine::Text ? ReserveText(&t, c.arg) : ReserveExtra(&t, c.arg);
            bool fired = fault.Disarm();
            EXPECT_EQ(Check(&t), 0);
            EXPECT_EQ(Check(chained), 0);
            EXPECT_EQ(Text(t), text);
            EXPECT_STREQ(t.items, "one|two`3|three");
            if (fired) {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(getRtCode(&t), -1);
                EXPECT_EQ(t.capacity, c.startUnits * kUnit);
                EXPECT_EQ(Value(t), "val");
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(getRtCode(&t), 0);
                EXPECT_NE(t.capacity, c.startUnits * kUnit);
            }
            JextTeardown(&t);
            jex::platform::HeapPut(chained);
            return fired;
        });
    }
}

}  // namespace
