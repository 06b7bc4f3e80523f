// sse2.cpp -- the SSE2 path: the scans in aligned 16-byte blocks, and the
// record finder's kernel that tests a 64-byte step in four of them.  Built
// with the SSE2 flags on x86 only (every x86-64 CPU and every CPU a 32-bit
// Windows build meets has SSE2).  The AVX2 path takes this file's block
// walk, key walk and escaping as they are.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "format.h"
#include "scan/blocks.h"
#include "scan/paths.h"

namespace jex::scan {

// ---- The block walk and the key walk ---------------------------------------------

// The walk of paths.h.  A key of 1 to 31 bytes is compared in two 16-byte compares of the 32
// bytes after the newline against the 32 bytes from the key, when each of
// the two ranges lies in one page (it nearly always does); the bytes beyond
// the key are masked out.  VerifyAt's byte loop does the rest.
__attribute__((no_sanitize("address", "thread"))) const char *WalkSse2(
    const char *from, std::uintptr_t nlLimit, std::uintptr_t stop, const char *key,
    std::size_t keyLen, Match match) {
    const __m128i zero = _mm_setzero_si128();
    const bool wide = keyLen > 0 && keyLen < 32 &&
                      (reinterpret_cast<std::uintptr_t>(key) & (kPage - 1)) <= kPage - 32;
    const __m128i key0 = wide ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(key)) : zero;
    const __m128i key1 = wide ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16)) : zero;
    const std::uint32_t keyBits = wide ? (1u << keyLen) - 1u : 0u;
    for (Blocks16 at(from); at.block < stop; at.Next()) {
        const __m128i v = at.Load();
        const std::uint32_t nl =
            Equal(v, kNewline) & at.keep & (nlLimit > at.block ? Below(nlLimit - at.block) : 0u);
        const std::uint32_t nul = Equal(v, '\0') & at.keep & Below(stop - at.block);
        for (std::uint32_t events = nl | nul; events != 0; events &= events - 1) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(events));
            const char *p = At(at.block + bit);
            if ((nul >> bit) & 1u) return p;
            if (!wide || (reinterpret_cast<std::uintptr_t>(p + 1) & (kPage - 1)) > kPage - 32) {
                if (const char *r = VerifyAt(p, key, keyLen, match)) return r;
                continue;
            }
            const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
            const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 17));
            const std::uint32_t same =
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w0, key0))) |
                (static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w1, key1))) << 16);
            const std::uint32_t nuls = Equal(w0, '\0') | (Equal(w1, '\0') << 16);
            // The first byte of the key that differs or is the text's NUL.
            const std::uint32_t stopBits = (~same | nuls) & keyBits;
            if (stopBits != 0) {
                const unsigned i = static_cast<unsigned>(__builtin_ctz(stopBits));
                if ((nuls >> i) & 1u) return p + 1 + i;
                continue;
            }
            // The whole key matched and holds no NUL, so the byte after it
            // is still within the text (at worst its NUL).
            const char end = p[1 + keyLen];
            if (end == kTilde || (match == Match::Family && end == kBar)) return p;
            if (end == '\0') return p + 1 + keyLen;
        }
    }
    return nullptr;
}

// The next key by the key walk's rule: the first newline at or after
// `from`, then the first tilde after it (past further newlines, if any);
// false when the NUL comes first.  One pass of aligned 16-byte blocks.
__attribute__((no_sanitize("address", "thread"))) bool NextKeySse2(const char *from,
                                                                   KeySpan *span) {
    const char *key = nullptr;
    for (Blocks16 at(from);; at.Next()) {
        const __m128i v = at.Load();
        std::uint32_t keep = at.keep;
        const std::uint32_t nul = Equal(v, '\0');
        if (key == nullptr) {
            const std::uint32_t events = (Equal(v, kNewline) | nul) & keep;
            if (events == 0) continue;
            const std::uint32_t first = events & (0u - events);
            if ((first & nul) != 0) return false;
            key = At(at.block) + __builtin_ctz(first) + 1;
            keep &= ~((first << 1) - 1u);  // the bytes after the newline
        }
        const std::uint32_t events = (Equal(v, kTilde) | nul) & keep;
        if (events == 0) continue;
        const std::uint32_t first = events & (0u - events);
        if ((first & nul) != 0) return false;
        *span = KeySpan{key, static_cast<std::size_t>(At(at.block) + __builtin_ctz(first) - key)};
        return true;
    }
}

// ---- Escaping ----------------------------------------------------------------

namespace {

// The bytes that take an escape sequence.
__attribute__((always_inline)) inline std::uint32_t Coded(__m128i v) {
    return Equal(v, '\0') | Equal(v, kNewline) | Equal(v, kTilde) | Equal(v, kBar) |
           Equal(v, kBackquote);
}

// The bytes of the n bytes at `p` (4 <= n <= 16) that take an escape, one
// bit each.  They are read as two halves that overlap in the middle, so
// nothing outside them is read.
__attribute__((always_inline)) inline std::uint32_t CodedBits(const char *p, std::size_t n) {
    if (n >= 8) {
        const __m128i halves =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + n - 8)));
        const std::uint32_t bits = Coded(halves);
        return (bits & 0xFFu) | ((bits >> 8) << (n - 8));
    }
    std::int32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    const std::uint32_t bits =
        Coded(_mm_unpacklo_epi32(_mm_cvtsi32_si128(head), _mm_cvtsi32_si128(tail)));
    return (bits & 0xFu) | (((bits >> 4) & 0xFu) << (n - 4));
}

}  // namespace

// Sixteen bytes at a time: a block without escapes is stored whole; in a
// block with one, the bytes up to and including the first are written one
// by one.  A shorter rest (keys, most often) is copied in the runs between
// its escapes.  The loads and stores are unaligned and stay within the
// ranges.
char *EscapeBytesSse2(char *dst, const char *src, std::size_t n) {
    std::size_t i = 0;
    while (n - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const std::uint32_t coded = Coded(v);
        if (coded == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
            dst += 16;
            i += 16;
            continue;
        }
        const std::size_t stop = i + static_cast<unsigned>(__builtin_ctz(coded));
        for (; i <= stop; ++i) dst = EscapeByte(dst, src[i]);
    }
    const std::size_t rest = n - i;
    if (rest < 4) return EscapeByByte(dst, src + i, rest);
    // The rest in runs between the bytes that take an escape.
    const char *p = src + i;
    std::size_t done = 0;
    for (std::uint32_t coded = CodedBits(p, rest); coded != 0; coded &= coded - 1) {
        const auto at = static_cast<std::size_t>(__builtin_ctz(coded));
        CopyShort(dst, p + done, at - done);
        dst = EscapeByte(dst + (at - done), p[at]);
        done = at + 1;
    }
    CopyShort(dst, p + done, rest - done);
    return dst + (rest - done);
}

std::size_t EscapedLengthSse2(const char *src, std::size_t n) {
    std::size_t length = n;
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        length += static_cast<std::size_t>(__builtin_popcount(Coded(v)));
    }
    const std::size_t rest = n - i;
    if (rest < 4) return length + EscapedLengthByByte(src + i, rest) - rest;
    return length + static_cast<std::size_t>(__builtin_popcount(CodedBits(src + i, rest)));
}

namespace {

// ---- The item read and the key scan ------------------------------------------------

__attribute__((no_sanitize("address", "thread"))) int32_t ReadItemSse2(char *dst, const char *raw) {
    return ReadItemBody(dst, raw);
}

__attribute__((no_sanitize("address", "thread"))) int32_t ScanKeySse2(const char *key,
                                                                      KeyShape *shape) {
    return ScanKeyBody(key, shape);
}

// ---- Zero blocks ---------------------------------------------------------------

__attribute__((no_sanitize("address", "thread"))) bool BlockIsZeroSse2(const void *block,
                                                                       std::size_t bytes) {
    const auto *p = static_cast<const __m128i *>(block);
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (std::size_t i = 0; i < bytes / 16; i += 4) {
        a = _mm_or_si128(a, _mm_load_si128(p + i));
        b = _mm_or_si128(b, _mm_load_si128(p + i + 1));
        c = _mm_or_si128(c, _mm_load_si128(p + i + 2));
        d = _mm_or_si128(d, _mm_load_si128(p + i + 3));
    }
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) == 0xFFFF;
}

// ---- The record finder -------------------------------------------------------------

// The bytes `n` before each position of the block at `q`, compared with `w`
// (the load may reach before the text within its page: masked out).
__attribute__((no_sanitize("address", "thread"), always_inline)) inline __m128i TestSse2(
    const char *q, std::size_t n, __m128i w) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q - n)), w);
}

// The bits of the key's tail (16 bytes, under `mask`) that differ from the
// bytes before the tilde position j.  The load stays in j's page but may
// reach before the text: not instrumented, as the kernels.
struct TailSse2 {
    __m128i tail;
    std::uint32_t mask;
    __attribute__((no_sanitize("address", "thread"), always_inline)) std::uint32_t operator()(
        std::uintptr_t j) const {
        const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i *>(At(j - 16)));
        return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, tail))) & mask;
    }
};

// The kernel's steps: from `b` (aligned to 64) on, each step tests the 64
// tilde positions j in [b, b + 64) in four 16-byte blocks, with the tests
// of `kMode` (blocks.h): a tilde (or, for a family, a bar) at j and the
// gate's tests, the later tests only in the steps the gate lets through;
// and looks for the NUL.  A candidate is compared in one vector compare of
// the key's tail when the compare's load stays in one page; one that fails
// teaches the probe.  The result is the record found or the NUL; or null,
// with `*step` holding candidates left to the caller (a long key whose tail
// agreed, or a compare that would cross into the page before) or none (the
// kernel goes on with other steps): the caller compares them with memcmp
// and calls again from the next step.  The kernel calls nothing, so its
// constants stay in registers.
template <bool kFamily, bool kBytes, Mode kMode>
__attribute__((no_sanitize("address", "thread"), always_inline)) inline const char *StepsSse2(
    std::uintptr_t b, Probe &probe, Step *step) {
    const __m128i tilde = _mm_set1_epi8(kTilde);
    const __m128i bar = _mm_set1_epi8(kBar);
    const __m128i zero = _mm_setzero_si128();
    const __m128i tail =
        probe.tailInKey
            ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(probe.key + probe.keyLen - 16))
            : _mm_load_si128(reinterpret_cast<const __m128i *>(probe.tail));
    const TailSse2 differ{tail, probe.tailMask};
    std::size_t at[4];
    __m128i want[4] = {};
    // Marked as the kernel (see EndStep).
    const auto tests = [&]() __attribute__((no_sanitize("address", "thread"), always_inline)) {
        probe.Tests<kMode>(at);
        // Only the tests the steps of kMode make (Probe::Tests).
        for (int i = 0; i < 4; ++i)
            if (i != (kMode == Mode::Lean ? 1 : 3)) want[i] = _mm_set1_epi8(probe.Expect(at[i]));
    };
    tests();
    for (;; b += 64) {
        const char *p = At(b);
        _mm_prefetch(At(b + kPrefetch), _MM_HINT_T0);
        if (kMode != Mode::Lean && b >= probe.modeUntil)
            return probe.Hand(b - 64, step, CheaperThan(kMode));
        __m128i a[4];
        __m128i c[4];
        for (int i = 0; i < 4; ++i) {
            const char *q = p + 16 * i;
            a[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(q));
            __m128i t = _mm_cmpeq_epi8(a[i], tilde);
            if (kFamily) t = _mm_or_si128(t, _mm_cmpeq_epi8(a[i], bar));
            c[i] = _mm_and_si128(t, TestSse2(q, at[0], want[0]));
            if (kBytes && kMode != Mode::Lean)
                c[i] = _mm_and_si128(c[i], TestSse2(q, at[1], want[1]));
        }
        const __m128i low = _mm_min_epu8(_mm_min_epu8(a[0], a[1]), _mm_min_epu8(a[2], a[3]));
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(c[0], c[1]), _mm_or_si128(c[2], c[3])),
                         _mm_cmpeq_epi8(low, zero));
        if (_mm_movemask_epi8(any) == 0) continue;
        std::uint64_t cand = 0;
        std::uint64_t nul = 0;
        for (int i = 0; i < 4; ++i) {
            const char *q = p + 16 * i;
            if (kBytes) {
                c[i] = _mm_and_si128(c[i], TestSse2(q, at[2], want[2]));
                if (kMode == Mode::Lean) c[i] = _mm_and_si128(c[i], TestSse2(q, at[3], want[3]));
            }
            const auto shift = static_cast<unsigned>(16 * i);
            cand |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(c[i])))
                    << shift;
            nul |= static_cast<std::uint64_t>(
                       static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a[i], zero))))
                   << shift;
        }
        KeepTextOnly(b, probe, &cand, &nul);
        const char *result;
        if (EndStep<kMode, kBytes, 16>(b, cand, nul, probe, step, &result, differ, tests))
            return result;
    }
}

// The kernel: the steps of the probe's mode.  This file is built without
// the straight-line vectorizer (store/CMakeLists.txt): it read the probe's
// fields, just written one by one, as one vector, and such a load waits
// until those stores are done: a scan that ends in its first step took twice
// as long.
template <bool kFamily, bool kBytes>
__attribute__((no_sanitize("address", "thread"), noinline)) const char *ScanSse2(std::uintptr_t b,
                                                                                 Probe &probe,
                                                                                 Step *step) {
    if (kBytes && probe.mode == Mode::Normal)
        return StepsSse2<kFamily, kBytes, Mode::Normal>(b, probe, step);
    if (kBytes && probe.mode == Mode::Both)
        return StepsSse2<kFamily, kBytes, Mode::Both>(b, probe, step);
    return StepsSse2<kFamily, kBytes, Mode::Lean>(b, probe, step);
}

constexpr Finders kSse2Finders = {
    {FindVector<ScanSse2<false, false>, 16, Match::Exact>,
     FindVector<ScanSse2<false, true>, 16, Match::Exact>},
    {FindVector<ScanSse2<true, false>, 16, Match::Family>,
     FindVector<ScanSse2<true, true>, 16, Match::Family>},
};

}  // namespace

const Scans kSse2Scans = {&kSse2Finders,   ReadItemSse2,      ScanKeySse2, BlockIsZeroSse2,
                          EscapeBytesSse2, EscapedLengthSse2, NextKeySse2};

}  // namespace jex::scan
