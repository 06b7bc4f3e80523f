// avx2.cpp -- the AVX2 path: the record finder's steps and the zero test on
// 32-byte blocks (two per step), the rest of the frame on the 16-byte blocks
// built with the VEX forms.  Built with the AVX2 flags on x86 only, and run
// only where the CPU has AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "scan/frame.h"
#include "scan/x86/sse.h"

namespace jex::scan {
namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr std::size_t kWidth = 32;
    // Two 32-byte blocks make a step: the gate's any-zero test, the loop's
    // own work and the prefetch weigh as much as the tests of a block, so
    // two steps share them.
    static constexpr bool kPairSteps = true;

    static JEX_SCAN_INLINE V Load(std::uintptr_t at) {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(at));
    }
    static JEX_SCAN_INLINE V LoadU(const char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static JEX_SCAN_INLINE V Splat(char c) { return _mm256_set1_epi8(c); }
    static JEX_SCAN_INLINE V Differ(V a, V b) { return _mm256_xor_si256(a, b); }
    static JEX_SCAN_INLINE V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static JEX_SCAN_INLINE V Or3(V a, V b, V c) {
        return _mm256_or_si256(_mm256_or_si256(a, b), c);
    }
    static JEX_SCAN_INLINE V Min(V a, V b) { return _mm256_min_epu8(a, b); }
    static JEX_SCAN_INLINE std::uint64_t Zeros(V v) {
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    }
    static JEX_SCAN_INLINE bool AnyZero(V v) {
        const V zeros = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
        return _mm256_testz_si256(zeros, zeros) == 0;
    }

    // The key's tail compare in 32 bytes.
    static constexpr std::size_t kTail = 32;
    using Tail = __m256i;
    static JEX_SCAN_INLINE Tail LoadTail(const char *p) { return LoadU(p); }
    static JEX_SCAN_INLINE std::uint32_t TailDiffers(const char *p, Tail t) {
        return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(LoadU(p), t)));
    }
};

}  // namespace

constinit const Scans kAvx2Scans = ScansFor<Avx2, Sse>();

}  // namespace jex::scan
