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

// The bytes `n` before each position of the block at `q`, compared with `w`
// (the load may reach before the text within its page: masked out).
__attribute__((no_sanitize("address", "thread"), always_inline)) inline __m256i TestAvx2(
    const char *q, std::size_t n, __m256i w) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q - n)), w);
}

// The bits of the key's tail (32 bytes, under `mask`) that differ from the
// bytes before the tilde position j.  The load stays in j's page but may
// reach before the text: not instrumented, as the kernels.
struct TailAvx2 {
    __m256i tail;
    std::uint32_t mask;
    __attribute__((no_sanitize("address", "thread"), always_inline)) std::uint32_t operator()(
        std::uintptr_t j) const {
        const __m256i got = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(At(j - 32)));
        return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(got, tail))) &
               mask;
    }
};

// The steps of `kMode` (blocks.h) on two 32-byte blocks per step, as in
// avx512.cpp: the tilde (or bar) in the aligned blocks and the gate's tests
// first, the later tests only in the steps the gate lets through.
template <bool kFamily, bool kBytes, Mode kMode>
__attribute__((no_sanitize("address", "thread"), always_inline)) inline const char *StepsAvx2(
    std::uintptr_t b, Probe &probe, Step *step) {
    const __m256i tilde = _mm256_set1_epi8(kTilde);
    const __m256i bar = _mm256_set1_epi8(kBar);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i tail =
        probe.tailInKey
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(probe.key + probe.keyLen - 32))
            : _mm256_load_si256(reinterpret_cast<const __m256i *>(probe.tail));
    const TailAvx2 differ{tail, probe.tailMask};
    std::size_t at[4];
    __m256i want[4] = {};
    // Marked as the kernel (see EndStep).
    const auto tests = [&]() __attribute__((no_sanitize("address", "thread"), always_inline)) {
        probe.Tests<kMode>(at);
        // Only the tests the steps of kMode make (Probe::Tests).
        for (int i = 0; i < 4; ++i)
            if (i != (kMode == Mode::Lean ? 1 : 3)) want[i] = _mm256_set1_epi8(probe.Expect(at[i]));
    };
    tests();
    for (;; b += 64) {
        const char *p = At(b);
        _mm_prefetch(At(b + kPrefetch), _MM_HINT_T0);
        if (kMode != Mode::Lean && b >= probe.modeUntil)
            return probe.Hand(b - 64, step, CheaperThan(kMode));
        __m256i a[2];
        __m256i c[2];
        for (int i = 0; i < 2; ++i) {
            const char *q = p + 32 * i;
            a[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(q));
            __m256i t = _mm256_cmpeq_epi8(a[i], tilde);
            if (kFamily) t = _mm256_or_si256(t, _mm256_cmpeq_epi8(a[i], bar));
            c[i] = _mm256_and_si256(t, TestAvx2(q, at[0], want[0]));
            if (kBytes && kMode != Mode::Lean)
                c[i] = _mm256_and_si256(c[i], TestAvx2(q, at[1], want[1]));
        }
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c[0], c[1]),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(a[0], a[1]), zero));
        if (_mm256_testz_si256(any, any) != 0) continue;
        std::uint64_t cand = 0;
        std::uint64_t nul = 0;
        for (int i = 0; i < 2; ++i) {
            const char *q = p + 32 * i;
            if (kBytes) {
                c[i] = _mm256_and_si256(c[i], TestAvx2(q, at[2], want[2]));
                if (kMode == Mode::Lean) c[i] = _mm256_and_si256(c[i], TestAvx2(q, at[3], want[3]));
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
        const char *result;
        if (EndStep<kMode, kBytes, 32>(b, cand, nul, probe, step, &result, differ, tests))
            return result;
    }
}

// The kernel: the steps of the probe's mode.  This file is built without
// the straight-line vectorizer (store/CMakeLists.txt): it read the probe's
// fields, just written one by one, as one vector, and such a load waits
// until those stores are done: a scan that ends in its first step took twice
// as long.
template <bool kFamily, bool kBytes>
__attribute__((no_sanitize("address", "thread"), noinline)) const char *ScanAvx2(std::uintptr_t b,
                                                                                 Probe &probe,
                                                                                 Step *step) {
    if (kBytes && probe.mode == Mode::Normal)
        return StepsAvx2<kFamily, kBytes, Mode::Normal>(b, probe, step);
    if (kBytes && probe.mode == Mode::Both)
        return StepsAvx2<kFamily, kBytes, Mode::Both>(b, probe, step);
    return StepsAvx2<kFamily, kBytes, Mode::Lean>(b, probe, step);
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
