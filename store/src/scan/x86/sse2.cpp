// sse2.cpp -- the SSE2 path: the frame (frame.h) on 16-byte blocks, the
// record finder's steps in four of them.  Built with the SSE2 flags on x86
// only (every x86-64 CPU and every CPU a 32-bit Windows build meets has
// SSE2).
#include "scan/x86/sse.h"

namespace jex::scan {

constinit const Scans kSse2Scans = ScansFor<Sse, Sse>();

}  // namespace jex::scan
