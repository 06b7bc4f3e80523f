// avx2.cpp -- the AVX2 path: the record finder's kernel that tests a 64-byte
// step in two 32-byte blocks, the zero test in 32-byte blocks, and the item
// read and key scan of blocks.h built with the VEX forms.  Built with the
// AVX2 flags on x86 only, and run only where the CPU has AVX2.  The block
// walk, the key walk and escaping are the SSE2 path's (sse2.cpp): they gain
// nothing from wider blocks on the short runs they see.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "format.h"
#include "scan/blocks.h"
#include "scan/paths.h"

namespace jex::scan {
namespace {

__attribute__((no_sanitize("address", "thread"))) int32_t ReadItemAvx2(char *dst, const char *raw) {
    return ReadItemBody(dst, raw);
}

__attribute__((no_sanitize("address", "thread"))) int32_t ScanKeyAvx2(const char *key,
                                                                      KeyShape *shape) {
    return ScanKeyBody(key, shape);
}

__attribute__((no_sanitize("address", "thread"))) bool BlockIsZeroAvx2(const void *block,
                                                                       std::size_t bytes) {
    const auto *p = static_cast<const __m256i *>(block);
    __m256i a = _mm256_setzero_si256(), b = a;
    for (std::size_t i = 0; i < bytes / 32; i += 2) {
        a = _mm256_or_si256(a, _mm256_load_si256(p + i));
        b = _mm256_or_si256(b, _mm256_load_si256(p + i + 1));
    }
    const __m256i all = _mm256_or_si256(a, b);
    return _mm256_testz_si256(all, all) != 0;
}

// The steps of the kernel: those of sse2.cpp on two 32-byte blocks per
// step.  Each step tests the tilde and two of the newline and the two key
// bytes; the third is tested only in the steps those let through.  Normally
// the newline and the first key byte come first; with kBoth, where the
// first key byte alone lets too many steps through, the two key bytes do.
template <bool kFamily, bool kBytes, bool kBoth>
__attribute__((no_sanitize("address", "thread"), always_inline)) inline const char *StepsAvx2(
    std::uintptr_t b, Probe &probe, Step *step) {
    const __m256i newline = _mm256_set1_epi8(kNewline);
    const __m256i tilde = _mm256_set1_epi8(kTilde);
    const __m256i bar = _mm256_set1_epi8(kBar);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i tail =
        probe.tailInKey
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(probe.key + probe.keyLen - 32))
            : _mm256_load_si256(reinterpret_cast<const __m256i *>(probe.tail));
    const std::size_t back = probe.back;
    // The first test's offset and byte, the key byte's, and the later test's.
    std::size_t first = back, at0 = probe.test[0], later = probe.test[1];
    __m256i byteFirst = newline;
    __m256i byte0 = _mm256_set1_epi8(kBytes ? probe.Before(at0) : '\0');
    __m256i byteLater = _mm256_set1_epi8(kBytes ? probe.Before(later) : '\0');
    if (kBoth) {
        first = later;
        byteFirst = byteLater;
        later = back;
        byteLater = newline;
    }
    for (;; b += 64) {
        const char *p = At(b);
        _mm_prefetch(At(b + kPrefetch), _MM_HINT_T0);
        if (kBoth && b >= probe.bothUntil) return probe.Hand(b - 64, step, false);
        __m256i a[2];
        __m256i c[2];
        for (int i = 0; i < 2; ++i) {
            const char *q = p + 32 * i;
            a[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(q));
            __m256i t = _mm256_cmpeq_epi8(a[i], tilde);
            if (kFamily) t = _mm256_or_si256(t, _mm256_cmpeq_epi8(a[i], bar));
            const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q - first));
            c[i] = _mm256_and_si256(t, _mm256_cmpeq_epi8(n, byteFirst));
            if (kBytes) {
                const __m256i k0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q - at0));
                c[i] = _mm256_and_si256(c[i], _mm256_cmpeq_epi8(k0, byte0));
            }
        }
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c[0], c[1]),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(a[0], a[1]), zero));
        if (_mm256_testz_si256(any, any) != 0) continue;
        std::uint64_t cand = 0;
        std::uint64_t nul = 0;
        for (int i = 0; i < 2; ++i) {
            // The later test runs only in steps the others let through: it
            // thins out dense candidates at little cost.
            if (kBytes) {
                const __m256i k1 =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i - later));
                c[i] = _mm256_and_si256(c[i], _mm256_cmpeq_epi8(k1, byteLater));
            }
            const auto shift = static_cast<unsigned>(32 * i);
            cand |=
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(c[i])))
                << shift;
            nul |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                       _mm256_movemask_epi8(_mm256_cmpeq_epi8(a[i], zero))))
                   << shift;
        }
        KeepTextOnly(b, probe, &cand, &nul);
        for (; cand != 0; cand &= cand - 1) {
            const std::uintptr_t j = b + static_cast<unsigned>(__builtin_ctzll(cand));
            if (((j - 1) & (kPage - 1)) < 32 - 1) {
                *step = Step{b, cand, nul};
                return nullptr;
            }
            const __m256i got = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(At(j - 32)));
            const auto same =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(got, tail)));
            const std::uint32_t differ = ~same & probe.tailMask;
            if (differ == 0) {
                if (probe.wholeKey) return At(j - back);
                *step = Step{b, cand, nul};
                return nullptr;
            }
            if (kBytes) {
                probe.Learn(FirstDiffering(differ, 32));
                at0 = probe.test[0];
                byte0 = _mm256_set1_epi8(probe.Before(at0));
                const std::size_t at1 = probe.test[1];
                const __m256i byte1 = _mm256_set1_epi8(probe.Before(at1));
                if (kBoth) {
                    first = at1;
                    byteFirst = byte1;
                } else {
                    later = at1;
                    byteLater = byte1;
                }
            }
        }
        if (nul != 0) return At(b + static_cast<unsigned>(__builtin_ctzll(nul)));
        if (kBytes && probe.Dense(b)) return probe.Hand(b, step, !kBoth);
    }
}

// The kernel: the steps that test both key bytes first while the first
// alone lets too many steps through, the others otherwise.
template <bool kFamily, bool kBytes>
__attribute__((no_sanitize("address", "thread"), noinline)) const char *ScanAvx2(std::uintptr_t b,
                                                                                 Probe &probe,
                                                                                 Step *step) {
    if (kBytes && probe.both) return StepsAvx2<kFamily, kBytes, true>(b, probe, step);
    return StepsAvx2<kFamily, kBytes, false>(b, probe, step);
}

constexpr Finders kAvx2Finders = {
    {FindVector<ScanAvx2<false, false>, 32, Match::Exact>,
     FindVector<ScanAvx2<false, true>, 32, Match::Exact>},
    {FindVector<ScanAvx2<true, false>, 32, Match::Family>,
     FindVector<ScanAvx2<true, true>, 32, Match::Family>},
};

}  // namespace

const Scans kAvx2Scans = {&kAvx2Finders,   ReadItemAvx2,      ScanKeyAvx2, BlockIsZeroAvx2,
                          EscapeBytesSse2, EscapedLengthSse2, NextKeySse2};

}  // namespace jex::scan
