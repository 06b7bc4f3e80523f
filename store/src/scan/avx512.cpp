// avx512.cpp -- the AVX-512 path: the record finder's kernel that tests a
// 64-byte step in one 64-byte block, with the tests kept in mask registers,
// and the zero test in 64-byte blocks.  The item read and the key scan are
// the bodies of blocks.h built with these flags; the block walk, the key
// walk and escaping are the SSE2 path's (sse2.cpp), as for AVX2.  Built with
// the AVX-512 (BW, VL) flags on x86 only, and run only where the CPU and the
// system support them.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "format.h"
#include "scan/blocks.h"
#include "scan/paths.h"

namespace jex::scan {
namespace {

__attribute__((no_sanitize("address", "thread"))) int32_t ReadItemAvx512(char *dst,
                                                                         const char *raw) {
    return ReadItemBody(dst, raw);
}

__attribute__((no_sanitize("address", "thread"))) int32_t ScanKeyAvx512(const char *key,
                                                                        KeyShape *shape) {
    return ScanKeyBody(key, shape);
}

__attribute__((no_sanitize("address", "thread"))) bool BlockIsZeroAvx512(const void *block,
                                                                         std::size_t bytes) {
    const auto *p = static_cast<const __m512i *>(block);
    __m512i a = _mm512_setzero_si512();
    for (std::size_t i = 0; i < bytes / 64; ++i) a = _mm512_or_si512(a, _mm512_load_si512(p + i));
    return _mm512_test_epi8_mask(a, a) == 0;
}

// The 64 bytes at `at`, which may lie before the text within its page (the
// bytes there are masked out): not instrumented, as the kernels.
__attribute__((no_sanitize("address", "thread"), always_inline)) inline __m512i Load64(
    std::uintptr_t at) {
    return _mm512_loadu_si512(reinterpret_cast<const void *>(at));
}

// The bits of the key's tail (32 bytes, under `mask`) that differ from the
// bytes before the tilde position j.  The load stays in j's page but may
// reach before the text: not instrumented, as the kernels.
struct TailAvx512 {
    __m256i tail;
    std::uint32_t mask;
    __attribute__((no_sanitize("address", "thread"), always_inline)) std::uint32_t operator()(
        std::uintptr_t j) const {
        const __m256i got = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(At(j - 32)));
        return static_cast<std::uint32_t>(_mm256_cmpneq_epi8_mask(got, tail)) & mask;
    }
};

// The steps of `kMode` (blocks.h) on one 64-byte block per step: the gate
// (the tilde or bar in the aligned block, and its key bytes or newline) in
// one mask compare, then the later tests, each narrowing that mask, only in
// the steps the gate lets through.  A candidate is compared in one 32-byte compare of the key's
// tail; one that fails teaches the probe.  The result is the record found or
// the NUL; or null, with `*step` holding candidates left to the caller (a
// long key whose tail agreed, or a compare that would cross into the page
// before) or none (the kernel goes on with other steps): the caller compares
// them with memcmp and calls again from the next step.  The kernel calls
// nothing, so its constants stay in registers.
template <bool kFamily, bool kBytes, Mode kMode>
__attribute__((no_sanitize("address", "thread"), always_inline)) inline const char *StepsAvx512(
    std::uintptr_t b, Probe &probe, Step *step) {
    const __m512i tilde = _mm512_set1_epi8(kTilde);
    const __m512i bar = _mm512_set1_epi8(kBar);
    const __m256i tail =
        probe.tailInKey
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(probe.key + probe.keyLen - 32))
            : _mm256_load_si256(reinterpret_cast<const __m256i *>(probe.tail));
    const TailAvx512 differ{tail, probe.tailMask};
    std::size_t at[4];
    __m512i want[4] = {};
    // Marked as the kernel (see EndStep).
    const auto tests = [&]() __attribute__((no_sanitize("address", "thread"), always_inline)) {
        probe.Tests<kMode>(at);
        // Only the tests the steps of kMode make (Probe::Tests).
        for (int i = 0; i < 4; ++i)
            if (i != (kMode == Mode::Lean ? 1 : 3)) want[i] = _mm512_set1_epi8(probe.Expect(at[i]));
    };
    tests();
    for (;; b += 64) {
        _mm_prefetch(At(b + kPrefetch), _MM_HINT_T0);
        if (kMode != Mode::Lean && b >= probe.modeUntil)
            return probe.Hand(b - 64, step, CheaperThan(kMode));
        // The gate in bytes that are zero where its tests pass: the compares
        // into mask registers are the step's narrowest resource, so the gate
        // makes one, of the tests and the NUL together.
        const __m512i a = _mm512_load_si512(reinterpret_cast<const void *>(b));
        __m512i miss = _mm512_xor_si512(a, tilde);
        if (kFamily) miss = _mm512_min_epu8(miss, _mm512_xor_si512(a, bar));
        const __m512i miss0 = _mm512_xor_si512(Load64(b - at[0]), want[0]);
        if (kBytes && kMode != Mode::Lean) {
            const __m512i miss1 = _mm512_xor_si512(Load64(b - at[1]), want[1]);
            miss = _mm512_ternarylogic_epi64(miss, miss0, miss1, 0xFE);  // a | b | c
        } else {
            miss = _mm512_or_si512(miss, miss0);
        }
        const __m512i stop = _mm512_min_epu8(miss, a);
        if (_mm512_testn_epi8_mask(stop, stop) == 0) continue;
        __mmask64 c = _mm512_testn_epi8_mask(miss, miss);
        std::uint64_t nul = _mm512_testn_epi8_mask(a, a);
        if (kBytes) {
            c = _mm512_mask_cmpeq_epi8_mask(c, Load64(b - at[2]), want[2]);
            if (kMode == Mode::Lean) c = _mm512_mask_cmpeq_epi8_mask(c, Load64(b - at[3]), want[3]);
        }
        std::uint64_t cand = c;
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
__attribute__((no_sanitize("address", "thread"), noinline)) const char *ScanAvx512(std::uintptr_t b,
                                                                                   Probe &probe,
                                                                                   Step *step) {
    if (kBytes && probe.mode == Mode::Normal)
        return StepsAvx512<kFamily, kBytes, Mode::Normal>(b, probe, step);
    if (kBytes && probe.mode == Mode::Both)
        return StepsAvx512<kFamily, kBytes, Mode::Both>(b, probe, step);
    return StepsAvx512<kFamily, kBytes, Mode::Lean>(b, probe, step);
}

constexpr Finders kAvx512Finders = {
    {FindVector<ScanAvx512<false, false>, 32, Match::Exact>,
     FindVector<ScanAvx512<false, true>, 32, Match::Exact>},
    {FindVector<ScanAvx512<true, false>, 32, Match::Family>,
     FindVector<ScanAvx512<true, true>, 32, Match::Family>},
};

}  // namespace

const Scans kAvx512Scans = {&kAvx512Finders, ReadItemAvx512,    ScanKeyAvx512, BlockIsZeroAvx512,
                            EscapeBytesSse2, EscapedLengthSse2, NextKeySse2};

}  // namespace jex::scan
