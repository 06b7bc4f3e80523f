// fixture.h -- what the store's tests share: a fresh store per test, a few
// readers of its buffers, and a sweep that fails every heap request of an
// operation in turn.
#ifndef JEX_STORE_TESTS_FIXTURE_H
#define JEX_STORE_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "jex/jext.h"
#include "jex/platform_testing.h"

// The seed of a test that draws random inputs: the run's random seed, which
// --gtest_random_seed=N sets (and which differs from run to run otherwise).
// Tests name it in their failure messages (SeedTrace), so that
// --gtest_random_seed=N replays a failure.
inline unsigned TestSeed() {
    return static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed());
}

inline std::string SeedTrace(unsigned seed) {
    return "seed " + std::to_string(seed) +
           " (replay: --gtest_random_seed=" + std::to_string(seed) + ")";
}

// A folder of its own, made under the system's temporary folder and removed
// with everything in it.  Test programs run side by side under ctest (each
// case natively, the whole program again with a forced scan path), so a
// file that a test writes never has a fixed name in a shared folder.
struct Folder {
    std::filesystem::path dir;
    Folder() {
        std::random_device random;
        dir = std::filesystem::temp_directory_path() /
              ("jex-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(dir);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    std::string Path(const std::string &name) const { return (dir / name).string(); }
    void Write(const std::string &name, const std::string &bytes) const {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Read(const std::string &name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names in `folder` (this one by default).
    std::set<std::string> Entries(const std::filesystem::path &folder = {}) const {
        std::set<std::string> names;
        for (const auto &entry :
             std::filesystem::directory_iterator(folder.empty() ? dir : folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

// A fresh store (JextInit(&s, 0)) per test, torn down afterwards.
struct StoreTest : ::testing::Test {
    Jext s{};
    void SetUp() override { JextInit(&s, 0); }
    void TearDown() override { JextTeardown(&s); }
};

// A fresh store and a folder of its own per test, removed afterwards with
// everything in it; file and heap faults are off again after each test.
struct FolderTest : StoreTest, Folder {
    void TearDown() override {
        jex::platform::FailFileAt(0, false);
        jex::platform::FailHeapAt(0, false);
        StoreTest::TearDown();
    }
};

// Runs `op` with the n-th file call failing (and every one after it when
// `sticky`), then lets file calls succeed again.  True when `op` reached
// that call, so the fault fired.
template <typename Op>
bool WithFileFault(long n, bool sticky, Op op) {
    jex::platform::FailFileAt(n, sticky);
    op();
    const bool fired = jex::platform::FileCalls() >= n;
    jex::platform::FailFileAt(0, false);
    return fired;
}

// The store's text, item list and decoded value as strings ("" when the
// buffer is missing).
inline std::string Text(const Jext &j) { return j.text ? std::string(j.text) : std::string(); }
inline std::string Items(const Jext &j) { return j.items ? std::string(j.items) : std::string(); }
inline std::string Value(const Jext &j) {
    if (j.value == nullptr || j.valueLen <= 0) return std::string();
    return std::string(j.value, static_cast<std::size_t>(j.valueLen));
}

// One run of a heap-fault sweep: the n-th heap request after Arm() fails
// (and with `sticky` every later one too).  A body calls Arm() right before
// the operation under test and Disarm() right after it; Disarm() tells
// whether the fault was reached.
struct HeapFault {
    long n;
    bool sticky;
    void Arm() const { jex::platform::FailHeapAt(n, sticky); }
    bool Disarm() const {
        bool fired = jex::platform::HeapCalls() >= n;
        jex::platform::FailHeapAt(0, false);
        return fired;
    }
};

// Runs body(HeapFault&) -> bool (the result of Disarm) for n = 1, 2, 3, ...,
// first with single faults and then with sticky ones, until a run completes
// without reaching its fault.  The body sets up its own state, checks the
// outcome and cleans up; after every run the number of live heap blocks must
// be back where it was.
template <class Body>
void SweepHeapFaults(Body body, long limit = 1000) {
    for (bool sticky : {false, true}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(::testing::Message()
                         << "heap fault at request " << n << (sticky ? " (sticky)" : " (once)"));
            long live = jex::platform::HeapLive();
            HeapFault fault{n, sticky};
            bool fired = body(fault);
            jex::platform::FailHeapAt(0, false);
            EXPECT_EQ(jex::platform::HeapLive(), live) << "heap blocks leaked";
            if (!fired) break;
            if (n >= limit) {
                ADD_FAILURE() << "operation still meets heap faults after " << limit << " requests";
                break;
            }
        }
    }
}

#endif  // JEX_STORE_TESTS_FIXTURE_H
