// threads_test.cpp -- distinct stores used from distinct threads at once.
//
// A store belongs to one thread at a time, but many threads may each drive a
// store of their own, and all of them share the module's empty result and
// the platform's counters.  Every thread here runs the same workload through
// every family of operations (failing ones that hand out the empty result
// among them) on stores of its own, and logs what it saw; every log must
// equal the one a single thread wrote beforehand.  Under ThreadSanitizer
// (the linux-tsan preset) the same run shows the library free of data races.
//
// Heap and file faults are left out: their trigger is one per process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace fs = std::filesystem;

namespace {

struct Log {
    std::string text;
    void Add(const char *what, const std::string &got) {
        text += std::string(what) + "=" + got + ";";
    }
    void Add(const char *what, int64_t n) { Add(what, std::to_string(n)); }
};

std::string Got(const Jext &s, const char *result) {
    return std::string(result, static_cast<std::size_t>(s.valueLen));
}

// True when `r` is the empty result: an empty text whose length word reads 0.
bool IsEmptyResult(const Jext &s, const char *r) {
    int32_t word = 1;
    std::memcpy(&word, r - 4, 4);
    return r == EmptyResult(nullptr) && r[0] == '\0' && word == 0 && s.valueLen == 0;
}

// The workload: one pass through every family on two fresh stores; `file`
// is a file name of this thread's own.
std::string Workload(const std::string &file) {
    Log log;
    Jext s{};
    Jext d{};
    JextInit(&s, 0);
    JextInit(&d, 0);

    // Single keys, integers, nested paths.
    const std::string big(3000, 'b');
    KeyPut(&s, "k", "v|1", 3);
    KeyPut(&s, "big", big.data(), static_cast<int32_t>(big.size()));
    KeyPutInteger(&s, "n", -123456);
    KeyPutString(&s, "a|b", "inherited");
    KeyPut(&s, "a~b~c", "deep", 4);
    log.Add("get", Got(s, KeyGet(&s, "k")));
    log.Add("big", static_cast<int64_t>(std::string(KeyGet(&s, "big")) == big));
    log.Add("int", KeyGetInteger(&s, "n"));
    log.Add("fallback", Got(s, KeyGet(&s, "a|b|c")));
    log.Add("nested", Got(s, KeyGet(&s, "a~b~c")));
    log.Add("ifdef", KeyIfDef(&s, "missing"));
    KeyRemove(&s, "big");
    log.Add("removed", Got(s, KeyGet(&s, "big")));
    log.Add("code", getRtCode(&s));

    // Failing operations: each returns the shared empty result.
    const char *r = KeyGet(&s, "");
    log.Add("bad key", static_cast<int64_t>(IsEmptyResult(s, r)));
    log.Add("bad key code", getRtCode(&s));
    r = ArrayGet(&s, 0);
    log.Add("bad index", static_cast<int64_t>(IsEmptyResult(s, r)));
    log.Add("bad index code", getRtCode(&s));
    setRtCode(&s, -7);
    r = getJex(&s);
    log.Add("pending", static_cast<int64_t>(IsEmptyResult(s, r)));
    log.Add("pending code", getRtCode(&s));
    r = KeyGet(&s, "~a");
    log.Add("empty segment", static_cast<int64_t>(IsEmptyResult(s, r)));
    log.Add("empty segment code", getRtCode(&s));

    // Item lists, direct and through the current list.
    KeyPutM(&s, "m", "x", 1, 3);
    KeyPutMInteger(&s, "m", 99, 1);
    log.Add("m2", Got(s, KeyGetM(&s, "m", 3)));
    log.Add("m1", KeyGetMInteger(&s, "m", 1));
    KeyPutPair(&s, "pair", 4, 5);
    int32_t pa = 0, pb = 0;
    KeyGetPair(&s, "pair", &pa, &pb);
    log.Add("pair", pa * 10 + pb);
    ArrayFetch(&s, "m");
    ArrayPut(&s, "y|z", 3, 2);
    ArrayPutInteger(&s, 7, 4);
    ArrayRemoveItem(&s, 1);
    log.Add("items", ArrayItemNum(&s));
    log.Add("item1", Got(s, ArrayGet(&s, 1)));
    log.Add("item3", ArrayGetInteger(&s, 3));
    log.Add("saved", ArraySave(&s, "m"));

    // Tables.
    TableCreate(&s, "t");
    TableNewRow(&s);
    TablePut(&s, "r1c1", 4, 1);
    TablePutInteger(&s, 42, 2);
    TableSaveRow(&s, 1);
    TableSave(&s, 2, 1, 1);
    TableOpen(&s, "t");
    log.Add("cols", TableGetColNum(&s));
    TableFetchRow(&s, 1);
    log.Add("cell", Got(s, TableGet(&s, 1)));
    log.Add("cell int", TableGetInteger(&s, 2));
    log.Add("code", getRtCode(&s));

    // Key lists and copies between the thread's two stores.
    KeyList(&s);
    log.Add("keys", ArrayItemNum(&s));
    KeyListFamily(&s, "t");
    log.Add("family", s.items);
    KeyCopy(&s, &d, "m");
    KeyCopyFamily(&s, &d, "t");
    KeyCopy(&s, &s, "k");
    log.Add("copied", d.text);
    log.Add("code", getRtCode(&s));

    // Counted copies and the string forms.
    char *c1 = KeyGetCopy(&s, "k");
    char *c2 = getJexCopy(&d);
    char *c3 = KeyGetCopy(&s, "missing");
    log.Add("copy", std::string(c1, static_cast<std::size_t>(CopyLen(c1))));
    log.Add("text copy", CopyLen(c2) == getLen(&d) ? 1 : 0);
    log.Add("empty copy", CopyLen(c3));
    CopyFree(c1);
    CopyFree(c2);
    CopyFree(c3);
    char bounded[8];
    log.Add("bounded", BoundedCopy(bounded, "0123456789", 8));

    // Whole text and files.
    const std::string text = getJex(&s);
    JexDump(&s, file.c_str());
    Clear(&s);
    log.Add("cleared", getLen(&s));
    JexLoad(&s, file.c_str());
    log.Add("reloaded", static_cast<int64_t>(text == getJex(&s)));
    setJex(&d, "\nz~1\ny~2");
    setJexN(&d, "\nq~1\0rest", 9);
    log.Add("setJexN", d.text);
    log.Add("valid", JexValid(getJex(&s)));
    log.Add("code", getRtCode(&s) + getRtCode(&d));

    // Limits, options, status, chains.
    setMaxValueLen(&s, 2);
    log.Add("too long", KeyPut(&s, "k", "abc", 3));
    getRtCode(&s);
    setOption(&s, JEX_OPT_FALLBACK, 0);
    log.Add("no fallback", Got(s, KeyGet(&s, "a|b|c")));
    setStatus(&s, 5);
    log.Add("status", getStatus(&s));
    Jext *chained = newHandle(&s);
    KeyPut(chained, "c", "1", 1);
    log.Add("chained", Got(*chained, KeyGet(chained, "c")));
    closeHandle(&s);
    KeyGet(chained, "c");
    log.Add("closed", getRtCode(chained));
    jex::platform::HeapPut(chained);

    // A torn-down store refuses everything with -1.
    JextTeardown(&d);
    r = KeyGet(&d, "z");
    log.Add("torn down", static_cast<int64_t>(IsEmptyResult(d, r)));
    log.Add("torn down code", getRtCode(&d));

    JextTeardown(&s);
    std::error_code ignored;
    fs::remove(file, ignored);
    return log.text;
}

TEST(ThreadsStores, ManyThreadsEachWithTheirOwnStores) {
    const Folder folder;
    const fs::path &dir = folder.dir;
    const long live = jex::platform::HeapLive();
    const std::string reference = Workload((dir / "reference.jex").string());
    ASSERT_NE(reference.find("nested=deep"), std::string::npos) << reference;

    constexpr int kThreads = 16;
    constexpr int kRounds = 12;
    std::vector<std::string> logs(kThreads);
    std::vector<int> differing(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &dir, &logs, &differing, &reference] {
            const std::string file = (dir / ("thread-" + std::to_string(t) + ".jex")).string();
            for (int round = 0; round < kRounds; ++round) {
                std::string got = Workload(file);
                if (got != reference) {
                    ++differing[static_cast<std::size_t>(t)];
                    logs[static_cast<std::size_t>(t)] = got;
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(differing[static_cast<std::size_t>(t)], 0)
            << "thread " << t << " saw\n"
            << logs[static_cast<std::size_t>(t)] << "\nnot\n"
            << reference;
    }
    EXPECT_EQ(jex::platform::HeapLive(), live) << "heap blocks leaked";
}

}  // namespace
