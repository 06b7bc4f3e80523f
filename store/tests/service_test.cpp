// service_test.cpp -- binding a store to a service library: Locate,
// CallJexi, Unlocate.  The two test services (tests/service) share one
// source; the entry of A adds 1 to the store's status, that of B 1000.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "jex/jext.h"

namespace {

const char *const kServiceA = JEX_TEST_SERVICE_A;
const char *const kServiceB = JEX_TEST_SERVICE_B;
const char *const kEntry = "TestJexi";

using ServiceTest = StoreTest;

// A failed Locate returns its code, records nothing and leaves the store's
// binding (or its absence) exactly as it was.
TEST_F(ServiceTest, AFailedLocateLeavesTheBindingAlone) {
    const std::string missing = std::string(kServiceA) + ".missing";
    struct Row {
        const char *name;
        const char *library;
        const char *entry;
        int32_t code;
    } rows[] = {
        {"null library name", nullptr, kEntry, -1},
        {"null entry name", kServiceA, nullptr, -1},
        {"no such file", missing.c_str(), kEntry, -2},
        {"not a library", __FILE__, kEntry, -2},
        {"no such export", kServiceA, "NoSuchEntry", -3},
        // The service's own copy of the store library is not exported.
        {"store function of the service", kServiceA, "setJex", -3},
        {"another store function", kServiceA, "KeyPut", -3},
    };
    for (bool bound : {false, true}) {
        Jext t{};
        JextInit(&t, 0);
        if (bound) ASSERT_EQ(Locate(&t, kServiceB, kEntry), 0);
        void *const module = t.module;
        const JexiEntry entry = t.entry;
        for (const Row &row : rows) {
            SCOPED_TRACE(::testing::Message() << row.name << (bound ? ", bound" : ", unbound"));
            EXPECT_EQ(Locate(&t, row.library, row.entry), row.code);
            EXPECT_EQ(t.module, module);
            EXPECT_EQ(t.entry, entry);
            EXPECT_EQ(t.rtCode, 0);
        }
        CallJexi(&t, "x");
        EXPECT_EQ(getStatus(&t), bound ? 1000 : 0);
        JextTeardown(&t);
    }
    EXPECT_EQ(Locate(nullptr, kServiceA, kEntry), -1);
}

// An empty library name used to bind a symbol of the running program on
// POSIX (the loader's name for "this program"); CallJexi then called it.
TEST_F(ServiceTest, AnEmptyLibraryNameDoesNotBindTheRunningProgram) {
    EXPECT_EQ(Locate(&s, "", "abort"), -2);
    EXPECT_EQ(Locate(&s, "", kEntry), -2);
    EXPECT_EQ(s.module, nullptr);
    EXPECT_EQ(s.entry, nullptr);
    CallJexi(&s, "x");
    EXPECT_EQ(getRtCode(&s), 0);
}

// Neither Locate nor CallJexi looks at rtCode.
TEST_F(ServiceTest, LocateAndCallWorkWhileAnErrorIsPending) {
    setRtCode(&s, -5);
    EXPECT_EQ(Locate(&s, kServiceA, kEntry), 0);
    EXPECT_NE(s.module, nullptr);
    EXPECT_NE(s.entry, nullptr);
    EXPECT_EQ(s.rtCode, -5);
    CallJexi(&s, "x");
    EXPECT_EQ(getStatus(&s), 1);
    EXPECT_EQ(getRtCode(&s), -5);
}

TEST_F(ServiceTest, ASecondLocateReplacesTheBindingAndKeepsTheFirstLoaded) {
    ASSERT_EQ(Locate(&s, kServiceA, kEntry), 0);
    void *const moduleA = s.module;
    const JexiEntry entryA = s.entry;
    ASSERT_EQ(Locate(&s, kServiceB, kEntry), 0);
    EXPECT_NE(s.module, moduleA);
    EXPECT_NE(s.entry, entryA);
    CallJexi(&s, "x");
    EXPECT_EQ(getStatus(&s), 1000);

    Unlocate(&s);
    EXPECT_EQ(s.module, nullptr);
    EXPECT_EQ(s.entry, nullptr);
    // The first library was never released, so its entry can still run.
    entryA(&s, "x");
    EXPECT_EQ(getStatus(&s), 1001);
}

TEST_F(ServiceTest, UnlocateEndsTheBindingAndCallJexiThenCallsNothing) {
    Unlocate(&s);  // unbound: nothing to release
    EXPECT_EQ(s.module, nullptr);
    EXPECT_EQ(s.entry, nullptr);
    Unlocate(nullptr);

    ASSERT_EQ(Locate(&s, kServiceA, kEntry), 0);
    Unlocate(&s);
    EXPECT_EQ(s.module, nullptr);
    EXPECT_EQ(s.entry, nullptr);
    Unlocate(&s);
    CallJexi(&s, "code:-9");
    EXPECT_EQ(getStatus(&s), 0);
    EXPECT_EQ(getRtCode(&s), 0);

    // The released library binds again.
    ASSERT_EQ(Locate(&s, kServiceA, kEntry), 0);
    CallJexi(&s, "x");
    EXPECT_EQ(getStatus(&s), 1);
}

TEST_F(ServiceTest, CallJexiWithoutAnEntryCallsAndRecordsNothing) {
    setJex(&s, "\nk~v");
    CallJexi(&s, "code:-9");
    EXPECT_EQ(Locate(&s, kServiceA, "NoSuchEntry"), -3);
    CallJexi(&s, "code:-9");
    EXPECT_EQ(getStatus(&s), 0);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Text(s), "\nk~v");
    CallJexi(nullptr, "x");

    // A null command never reaches the entry.
    ASSERT_EQ(Locate(&s, kServiceA, kEntry), 0);
    CallJexi(&s, nullptr);
    EXPECT_EQ(getStatus(&s), 0);
}

// The entry works on the store through its own copy of the library; the
// buffers it obtains are the caller's to use, replace and free.
TEST_F(ServiceTest, AnEntryThatGrowsTheTextLeavesUsableBuffers) {
    setJex(&s, "\nk~v");
    ASSERT_EQ(Locate(&s, kServiceA, kEntry), 0);
    CallJexi(&s, "grow:100000");
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Check(&s), 0);
    EXPECT_EQ(getLen(&s), 4 + 100000);
    EXPECT_GE(s.capacity, 4 + 100000 + 128);
    EXPECT_EQ(Text(s), "\nk~v" + std::string(100000, 'g'));

    // The caller's copy replaces the entry's buffers (shrinking them).
    setJex(&s, "\nk~v");
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(s.capacity, 4096);

    CallJexi(&s, "put:name=Ada");
    EXPECT_STREQ(KeyGet(&s, "name"), "Ada");
    EXPECT_STREQ(KeyGet(&s, "k"), "v");

    CallJexi(&s, "code:-601");
    EXPECT_EQ(getRtCode(&s), -601);
}

TEST_F(ServiceTest, TeardownReleasesTheBinding) {
    ASSERT_EQ(Locate(&s, kServiceA, kEntry), 0);
    JextTeardown(&s);
    EXPECT_EQ(s.module, nullptr);
    EXPECT_EQ(s.entry, nullptr);
    JextInit(&s, 0);  // for the fixture's own teardown
}

}  // namespace
