// table.cpp -- the paths of an x86 build in order of preference: AVX-512
// (BW and VL), AVX2, SSE2, then the scalar rule, each with the test of
// whether this CPU can run it (the compiler's CPU test counts AVX and
// AVX-512 only where the system also saves their registers).  Built with the
// target's default flags: it runs before anything knows what the CPU offers.
#include "scan/paths.h"

namespace jex::scan {
namespace {

bool HasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}

bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

bool HasSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
}

}  // namespace

const PathRow kPathTable[] = {
    {ScanPath::Avx512, "AVX-512", HasAvx512, &kAvx512Scans},
    {ScanPath::Avx2, "AVX2", HasAvx2, &kAvx2Scans},
    {ScanPath::Sse2, "SSE2", HasSse2, &kSse2Scans},
    {ScanPath::Scalar, "scalar", Always, &kScalarScans},
};
const std::size_t kPathCount = sizeof kPathTable / sizeof kPathTable[0];

}  // namespace jex::scan
