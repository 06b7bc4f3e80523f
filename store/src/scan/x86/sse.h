// sse.h -- the 16-byte block trait of the x86 paths (frame.h): what the key
// scan, the item read, the key walk, escaping and the walk before the
// finder's steps are made of on x86.  Every x86 path's file includes it and
// builds it with its own flags (for AVX2 and AVX-512 the compiler takes the
// VEX forms, which need no register copies), so it has internal linkage.
#ifndef JEX_STORE_SCAN_X86_SSE_H
#define JEX_STORE_SCAN_X86_SSE_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "scan/frame.h"

namespace jex::scan {
namespace {

struct Sse {
    using V = __m128i;
    static constexpr std::size_t kWidth = 16;

    static JEX_SCAN_INLINE V Load(std::uintptr_t at) {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(at));
    }
    static JEX_SCAN_INLINE V LoadU(const char *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static JEX_SCAN_INLINE void StoreU(char *p, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    static JEX_SCAN_INLINE V Splat(char c) { return _mm_set1_epi8(c); }
    static JEX_SCAN_INLINE V Differ(V a, V b) { return _mm_xor_si128(a, b); }
    static JEX_SCAN_INLINE V Or(V a, V b) { return _mm_or_si128(a, b); }
    static JEX_SCAN_INLINE V Or3(V a, V b, V c) { return _mm_or_si128(_mm_or_si128(a, b), c); }
    static JEX_SCAN_INLINE V Min(V a, V b) { return _mm_min_epu8(a, b); }
    static JEX_SCAN_INLINE std::uint64_t Zeros(V v) {
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    }
    static JEX_SCAN_INLINE bool AnyZero(V v) { return Zeros(v) != 0; }
    static JEX_SCAN_INLINE V FromWords(std::uint64_t lo, std::uint64_t hi) {
        return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    }

    // The key's tail compare in 16 bytes.
    static constexpr std::size_t kTail = 16;
    using Tail = __m128i;
    static JEX_SCAN_INLINE Tail LoadTail(const char *p) { return LoadU(p); }
    static JEX_SCAN_INLINE std::uint32_t TailDiffers(const char *p, Tail t) {
        return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(LoadU(p), t))) &
               0xFFFFu;
    }
};

}  // namespace
}  // namespace jex::scan

#endif  // JEX_STORE_SCAN_X86_SSE_H
