// probe.cpp -- the hooks of the bridge's probe build (Jex4VbProbe): the same
// bridge source, plus access to this library's own copy of the heap seam, so
// that tests can fail the bridge's n-th allocation and see that it gives
// every block back.
#include "jex/automation.h"
#include "jex/platform_testing.h"

extern "C" JEX_AUTOMATION_EXPORT void Jex4VbProbeFailHeapAt(long n, int sticky) {
    jex::platform::FailHeapAt(n, sticky != 0);
}

extern "C" JEX_AUTOMATION_EXPORT long Jex4VbProbeHeapCalls() { return jex::platform::HeapCalls(); }

extern "C" JEX_AUTOMATION_EXPORT long Jex4VbProbeHeapLive() { return jex::platform::HeapLive(); }
