// faults.cpp -- the counters behind the fault points of common/faults.h and
// the fault injection of platform_testing.h, for both sides.
#include "../common/faults.h"

#include <atomic>

#include "jex/platform_testing.h"

namespace jex::platform {
namespace {

// One counter with its trigger: the n-th call after arming fails, and with
// sticky every later call too.  n of 0 means no fault.
struct Counter {
    std::atomic<long> calls{0};
    std::atomic<long> failAt{0};
    std::atomic<bool> sticky{false};

    void Arm(long n, bool stick) {
        failAt.store(n < 0 ? 0 : n);
        sticky.store(stick);
        calls.store(0);
    }

    bool Fires() {
        const long call = calls.fetch_add(1) + 1;
        const long at = failAt.load();
        if (at <= 0) return false;
        return call == at || (sticky.load() && call > at);
    }
};

Counter heapCounter;
Counter fileCounter;
std::atomic<long> liveBlocks{0};

}  // namespace

namespace faults {

bool HeapFaultFires() { return heapCounter.Fires(); }

bool FileFaultFiresWith(int reason) {
    if (!fileCounter.Fires()) return false;
    SetFileError(reason);
    return true;
}

void LiveUp() { liveBlocks.fetch_add(1); }
void LiveDown() { liveBlocks.fetch_sub(1); }

}  // namespace faults

void FailHeapAt(long n, bool sticky) { heapCounter.Arm(n, sticky); }
void FailFileAt(long n, bool sticky) { fileCounter.Arm(n, sticky); }
long HeapCalls() { return heapCounter.calls.load(); }
long FileCalls() { return fileCounter.calls.load(); }
long HeapLive() { return liveBlocks.load(); }

}  // namespace jex::platform
