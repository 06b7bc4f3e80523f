// faults.cpp -- counters and fault injection shared by both platform sides.
#include "faults.h"

#include <atomic>
#include <cstring>

#include "jex/platform.h"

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
thread_local int tFileError = 0;

}  // namespace

namespace faults {

bool HeapFaultFires() { return heapCounter.Fires(); }
bool FileFaultFires() { return fileCounter.Fires(); }

bool FileFaultFiresWith(int reason) {
    if (!fileCounter.Fires()) return false;
    tFileError = reason;
    return true;
}

void SetFileError(int reason) { tFileError = reason; }

char *HeapCopy(const char *text) {
    const std::size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(HeapGet(length));
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}
void LiveUp() { liveBlocks.fetch_add(1); }
void LiveDown() { liveBlocks.fetch_sub(1); }

}  // namespace faults

void FailHeapAt(long n, bool sticky) { heapCounter.Arm(n, sticky); }
void FailFileAt(long n, bool sticky) { fileCounter.Arm(n, sticky); }
long HeapCalls() { return heapCounter.calls.load(); }
long FileCalls() { return fileCounter.calls.load(); }
long HeapLive() { return liveBlocks.load(); }
int LastFileError() { return tFileError; }

}  // namespace jex::platform
