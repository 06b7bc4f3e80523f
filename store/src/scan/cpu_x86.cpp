// cpu_x86.cpp -- which paths an x86 build holds and this CPU can run: the
// scalar one always, SSE2, AVX2 and AVX-512 (BW and VL) as the CPU reports
// them (the compiler's CPU test counts AVX and AVX-512 only where the system
// also saves their registers).  Built with the target's default flags: it
// runs before anything knows what the CPU offers.
#include "invariant.h"
#include "scan/paths.h"
#include "scan/scan.h"

namespace jex {

bool ScanPathAvailable(ScanPath path) {
    __builtin_cpu_init();
    switch (path) {
        case ScanPath::Avx512:
            return __builtin_cpu_supports("avx512bw") != 0 &&
                   __builtin_cpu_supports("avx512vl") != 0;
        case ScanPath::Avx2: return __builtin_cpu_supports("avx2") != 0;
        case ScanPath::Sse2: return __builtin_cpu_supports("sse2") != 0;
        case ScanPath::Scalar: return true;
    }
    return false;
}

namespace scan {

const Scans &ScansOf(ScanPath path) {
    JEX_ASSERT(ScanPathAvailable(path));
    switch (path) {
        case ScanPath::Avx512: return kAvx512Scans;
        case ScanPath::Avx2: return kAvx2Scans;
        case ScanPath::Sse2: return kSse2Scans;
        case ScanPath::Scalar: break;
    }
    return kScalarScans;
}

}  // namespace scan
}  // namespace jex
