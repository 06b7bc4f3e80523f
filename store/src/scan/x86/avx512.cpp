// avx512.cpp -- the AVX-512 path: the record finder's steps and the zero
// test on one 64-byte block per step, whose zero tests go into mask
// registers (the gate makes one compare, the later tests each one more); the
// rest of the frame on the 16-byte blocks built with these flags.  Built
// with the AVX-512 (BW, VL) flags on x86 only, and run only where the CPU
// and the system support them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "scan/frame.h"
#include "scan/x86/sse.h"

namespace jex::scan {
namespace {

struct Avx512 {
    using V = __m512i;
    static constexpr std::size_t kWidth = 64;

    static JEX_SCAN_INLINE V Load(std::uintptr_t at) {
        return _mm512_load_si512(reinterpret_cast<const void *>(at));
    }
    static JEX_SCAN_INLINE V LoadU(const char *p) {
        return _mm512_loadu_si512(reinterpret_cast<const void *>(p));
    }
    static JEX_SCAN_INLINE V Splat(char c) { return _mm512_set1_epi8(c); }
    static JEX_SCAN_INLINE V Differ(V a, V b) { return _mm512_xor_si512(a, b); }
    static JEX_SCAN_INLINE V Or(V a, V b) { return _mm512_or_si512(a, b); }
    static JEX_SCAN_INLINE V Or3(V a, V b, V c) {
        return _mm512_ternarylogic_epi64(a, b, c, 0xFE);  // a | b | c
    }
    static JEX_SCAN_INLINE V Min(V a, V b) { return _mm512_min_epu8(a, b); }
    static JEX_SCAN_INLINE std::uint64_t Zeros(V v) { return _mm512_testn_epi8_mask(v, v); }
    static JEX_SCAN_INLINE bool AnyZero(V v) { return Zeros(v) != 0; }

    // The key's tail compare in 32 bytes, into a mask register.
    static constexpr std::size_t kTail = 32;
    using Tail = __m256i;
    static JEX_SCAN_INLINE Tail LoadTail(const char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static JEX_SCAN_INLINE std::uint32_t TailDiffers(const char *p, Tail t) {
        return static_cast<std::uint32_t>(_mm256_cmpneq_epi8_mask(LoadTail(p), t));
    }
};

}  // namespace

constinit const Scans kAvx512Scans = ScansFor<Avx512, Sse>();

}  // namespace jex::scan
