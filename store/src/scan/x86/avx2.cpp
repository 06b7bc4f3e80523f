// avx2.cpp -- the AVX2 path: the record finder's steps and the zero test on
// 32-byte blocks (two per step), escaping in 32-byte windows, the rest of
// the frame on the 16-byte blocks built with the VEX forms.  Built with the
// AVX2 flags on x86 only, and run only where the CPU has AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

    // Escaping in 32-byte windows read from the source where they lie in
    // the page of its first byte (else, and for the last 3 bytes or fewer,
    // the frame's escaping on 16-byte blocks).  The m < 32 bytes of a window
    // up to the end or to a byte to escape are stored without a branch on m:
    // the whole 4-byte words under a word mask, then the last 4 bytes, which
    // overlap them.  The frame's form branches on the length of every short
    // rest, which costs more than the rest.
    static JEX_SCAN_INLINE void StoreFirst(char *dst, const char *src, V v, std::size_t m) {
        const __m256i words = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(m / 4)),
                                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_maskstore_epi32(reinterpret_cast<int *>(dst), words, v);
        std::memcpy(dst + m - 4, src + m - 4, 4);
    }
    static JEX_SCAN_UNCHECKED char *Escape(char *dst, const char *src, std::size_t n) {
        std::size_t i = 0;
        while (n - i >= 4 && WindowFits(src + i, 32)) {
            const std::size_t left = n - i;
            const V v = LoadU(src + i);
            const std::uint64_t coded = Zeros(Coded<Avx2>(v)) & Below(left, 32);
            if (coded == 0 && left >= 32) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
                dst += 32;
                i += 32;
                continue;
            }
            const std::size_t plain = coded == 0 ? left : Ctz(coded);
            if (plain >= 4) {
                StoreFirst(dst, src + i, v, plain);
            } else {
                for (std::size_t k = 0; k < plain; ++k) dst[k] = src[i + k];
            }
            dst += plain;
            i += plain;
            if (coded == 0) return dst;
            dst = EscapeByte(dst, src[i++]);
        }
        return EscapeOf<Sse>(dst, src + i, n - i);
    }
    // The measure in 64-byte windows of two blocks, so that a value of up
    // to 64 bytes takes one step whatever its length.
    static JEX_SCAN_UNCHECKED std::size_t EscapedLength(const char *src, std::size_t n) {
        std::size_t length = n;
        std::size_t i = 0;
        for (; i < n && WindowFits(src + i, 64); i += 64) {
            const std::uint64_t coded = (Zeros(Coded<Avx2>(LoadU(src + i))) |
                                         (Zeros(Coded<Avx2>(LoadU(src + i + 32))) << 32)) &
                                        Below(n - i, 64);
            length += static_cast<std::size_t>(__builtin_popcountll(coded));
            if (n - i <= 64) return length;
        }
        return length + EscapedLengthOf<Sse>(src + i, n - i) - (n - i);
    }
};

}  // namespace

constinit const Scans kAvx2Scans = ScansFor<Avx2, Sse>();

}  // namespace jex::scan
