// finder.cpp -- the one record finder.  A record of key K starts at a
// newline followed by the bytes of K and a tilde (or, for a family, a tilde
// or a vertical bar).  Every scan of the text goes through here, so the speed
// of this scan is the speed of every key operation.
//
// The rule, byte by byte (FindRecordScalar): test every newline from `from`
// on, in order; the first whose record matches wins; the text's NUL ends
// the scan.  The vector paths give the same answer faster:
//
//   - They read the text in aligned blocks: 16 bytes (SSE2) or 32 (AVX2),
//     in steps of 64 bytes that start on a 64-byte boundary.  An aligned
//     step never crosses a page, so a step that holds the NUL may read a few
//     bytes beyond it but never touches a page the text does not reach.
//     Those bytes are masked out before anything looks at them.
//     AddressSanitizer and ThreadSanitizer would report such a read as one
//     outside the text's allocation, so the vector kernels (and only they)
//     are built without that instrumentation; the key comparison they call
//     stays instrumented.
//   - A record of a key of L bytes is a newline at i and a tilde at i + L + 1
//     (with the key's last byte at i + L).  The kernels index the pattern by
//     its tilde position j: the aligned step supplies the tilde and the NUL
//     tests at j, two unaligned loads ending inside the same step supply the
//     newline at j - L - 1 and the last key byte at j - 1.  Those loads lie
//     within the text already known to be free of the NUL and the current
//     step, so they are as safe as the aligned ones.  Each candidate that
//     passes the three tests has its whole key compared; in real texts that
//     is rare (a key of the same length with the same last byte), so the
//     loop runs at close to the speed of memory.
//   - Tilde positions below the first step (the record starts near `from`)
//     are handled by a walk over the newlines there, which tests each record
//     byte by byte and also makes sure the NUL does not come first.
//
// The path is chosen once, at the first scan, from what the CPU offers:
// AVX2, else SSE2 (every x86-64 CPU and every CPU a 32-bit Windows build
// meets), else the scalar rule.  The item scans of a lookup (the end of the
// first item, its decoding) live here too.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "finder.h"

namespace jex {
namespace {

constexpr char kNewline = '\n';
constexpr char kTilde = '~';
constexpr char kBar = '|';

// Keys longer than this go to the scalar rule: no caller passes one (keys
// have at most 100 bytes), and the vector paths' offsets stay small.
constexpr std::size_t kLongestVectorKey = 4096;

constexpr std::uintptr_t kNoLimit = ~std::uintptr_t{0};

// The record at the newline `nl` against the key, reading no byte past the
// NUL: `nl` on a match, the NUL when the text ends first, null when the
// record is another key's.
inline const char *VerifyAt(const char *nl, const char *key, std::size_t keyLen, Match match) {
    const char *p = nl + 1;
    std::size_t i = 0;
    while (i < keyLen && p[i] != '\0' && p[i] == key[i]) ++i;
    if (i < keyLen) return p[i] == '\0' ? p + i : nullptr;
    const char end = p[keyLen];
    if (end == kTilde || (match == Match::Family && end == kBar)) return nl;
    return end == '\0' ? p + keyLen : nullptr;
}

inline const char *At(std::uintptr_t address) { return reinterpret_cast<const char *>(address); }

inline std::uint64_t LowestBit(std::uint64_t bits) { return bits & (std::uint64_t{0} - bits); }

// The bits of a block mask below position n (0 to 16): the bytes before a
// limit that falls inside the block.
inline std::uint32_t Below(std::uintptr_t n) {
    return n >= 16 ? 0xFFFFu : (1u << n) - 1u;
}

// Walks aligned 16-byte blocks from the one holding `from` up to `stop`
// (exclusive) and handles, in text order, every newline before `nlLimit` and
// every NUL before `stop`: returns the first newline whose record matches
// (any newline for Match::Any), the NUL when the text ends first, or null
// when the walk reached `stop` with nothing decided.
__attribute__((target("sse2"), no_sanitize("address", "thread")))
const char *WalkSse2(const char *from, std::uintptr_t nlLimit, std::uintptr_t stop,
                     const char *key, std::size_t keyLen, Match match) {
    const __m128i newline = _mm_set1_epi8(kNewline);
    const __m128i zero = _mm_setzero_si128();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from);
    std::uintptr_t block = start & ~std::uintptr_t{15};
    // Bytes of the first block that lie before `from`.
    std::uint32_t keep = 0xFFFFu & ~Below(start - block);
    for (; block < stop; block += 16, keep = 0xFFFFu) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(At(block)));
        std::uint32_t nl = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
        std::uint32_t nul = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        nl &= keep & (nlLimit > block ? Below(nlLimit - block) : 0u);
        nul &= keep & Below(stop - block);
        for (std::uint32_t events = nl | nul; events != 0; events &= events - 1) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(events));
            const char *p = At(block + bit);
            if ((nul >> bit) & 1u) return p;
            if (match == Match::Any) return p;
            if (const char *r = VerifyAt(p, key, keyLen, match)) return r;
        }
    }
    return nullptr;
}

// The first newline, vertical bar or NUL at or after `p`, in aligned
// 16-byte blocks.
__attribute__((target("sse2"), no_sanitize("address", "thread")))
const char *ItemEndSse2(const char *p) {
    const __m128i newline = _mm_set1_epi8(kNewline);
    const __m128i bar = _mm_set1_epi8(kBar);
    const __m128i zero = _mm_setzero_si128();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t block = start & ~std::uintptr_t{15};
    std::uint32_t keep = 0xFFFFu & ~Below(start - block);
    for (;; block += 16, keep = 0xFFFFu) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(At(block)));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, bar)),
                                         _mm_cmpeq_epi8(v, zero));
        const std::uint32_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(hit)) & keep;
        if (bits != 0) return At(block + static_cast<unsigned>(__builtin_ctz(bits)));
    }
}

const char *ItemEndScalar(const char *p) {
    while (*p != '\0' && *p != kNewline && *p != kBar) ++p;
    return p;
}

// What the blocks look for, set up once per scan.  `tail` holds the key's
// last bytes right-aligned in 32 bytes (all of it when it is that short),
// `tailMask` the bits of those bytes: a candidate at tilde position j is the
// key when the 32 bytes ending at j - 1 agree with `tail` under the mask.
struct Probe {
    std::uintptr_t start;  // `from`: the vector compare reads no byte before it
    const char *key;
    std::size_t keyLen;
    std::size_t back;      // keyLen + 1: from the tilde back to the newline
    char lastByte;
    bool vectorCompare;    // the key fits the compare's width
    std::uint32_t tailMask;
    alignas(32) char tail[32];
};

void SetUp(Probe *probe, const char *from, const char *key, std::size_t keyLen,
           std::size_t width) {
    probe->start = reinterpret_cast<std::uintptr_t>(from);
    probe->key = key;
    probe->keyLen = keyLen;
    probe->back = keyLen + 1;
    probe->lastByte = keyLen > 0 ? key[keyLen - 1] : '\0';
    probe->vectorCompare = keyLen <= width;
    std::memset(probe->tail, 0, sizeof probe->tail);
    probe->tailMask = 0;
    if (probe->vectorCompare && keyLen > 0) {
        std::memcpy(probe->tail + width - keyLen, key, keyLen);
        const std::uint32_t all = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
        probe->tailMask = all & ~((1u << (width - keyLen)) - 1u);
    }
}

// A step the kernel left to its caller: its candidates (those before the
// NUL) that the kernel could not compare itself, and its NULs.
struct Step {
    std::uintptr_t at;
    std::uint64_t cand;
    std::uint64_t nul;
};

// How far ahead the blocks ask for the text: far enough that memory keeps up
// with a large text.  A prefetch never faults, whatever the address.
constexpr std::uintptr_t kPrefetch = 8192;

// The kernels.  From `b` (aligned to 64) on, each step tests the 64 tilde
// positions j in [b, b + 64): a tilde (or, for a family, a bar) at j, a
// newline at j - back and, with kLastByte, the key's last byte at j - 1; and
// looks for the NUL.  A candidate is compared in one vector compare when the
// key fits and the compare stays at or after `start`.  The result is the
// record found or the NUL; or null, with `*step` holding candidates the
// kernel cannot compare (a long key, or a record next to `start`): the
// caller compares them with memcmp and calls again from the next step.  The
// kernels call nothing, so their constants stay in registers.
template <bool kFamily, bool kLastByte>
__attribute__((target("sse2"), no_sanitize("address", "thread"), noinline))
const char *ScanSse2(std::uintptr_t b, const Probe &probe, Step *step) {
    const __m128i newline = _mm_set1_epi8(kNewline);
    const __m128i tilde = _mm_set1_epi8(kTilde);
    const __m128i bar = _mm_set1_epi8(kBar);
    const __m128i zero = _mm_setzero_si128();
    const __m128i last = _mm_set1_epi8(probe.lastByte);
    const __m128i tail = _mm_load_si128(reinterpret_cast<const __m128i *>(probe.tail));
    const std::size_t back = probe.back;
    for (;; b += 64) {
        const char *p = At(b);
        _mm_prefetch(At(b + kPrefetch), _MM_HINT_T0);
        __m128i a[4];
        __m128i c[4];
        for (int i = 0; i < 4; ++i) {
            const char *q = p + 16 * i;
            a[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(q));
            __m128i t = _mm_cmpeq_epi8(a[i], tilde);
            if (kFamily) t = _mm_or_si128(t, _mm_cmpeq_epi8(a[i], bar));
            const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q - back));
            c[i] = _mm_and_si128(t, _mm_cmpeq_epi8(n, newline));
            if (kLastByte) {
                const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q - 1));
                c[i] = _mm_and_si128(c[i], _mm_cmpeq_epi8(k, last));
            }
        }
        const __m128i low = _mm_min_epu8(_mm_min_epu8(a[0], a[1]), _mm_min_epu8(a[2], a[3]));
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(c[0], c[1]), _mm_or_si128(c[2], c[3])),
                                         _mm_cmpeq_epi8(low, zero));
        if (_mm_movemask_epi8(any) == 0) continue;
        std::uint64_t cand = 0;
        std::uint64_t nul = 0;
        for (int i = 0; i < 4; ++i) {
            const auto shift = static_cast<unsigned>(16 * i);
            cand |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(c[i])))
                    << shift;
            nul |= static_cast<std::uint64_t>(
                       static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a[i], zero))))
                   << shift;
        }
        // Only a pattern that ends before the NUL lies inside the text.
        if (nul != 0) cand &= LowestBit(nul) - 1u;
        for (; cand != 0; cand &= cand - 1) {
            const std::uintptr_t j = b + static_cast<unsigned>(__builtin_ctzll(cand));
            if (!probe.vectorCompare || j - 16 < probe.start) {
                *step = Step{b, cand, nul};
                return nullptr;
            }
            const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i *>(At(j - 16)));
            const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, tail)));
            if ((same & probe.tailMask) == probe.tailMask) return At(j - back);
        }
        if (nul != 0) return At(b + static_cast<unsigned>(__builtin_ctzll(nul)));
    }
}

template <bool kFamily, bool kLastByte>
__attribute__((target("avx2"), no_sanitize("address", "thread"), noinline))
const char *ScanAvx2(std::uintptr_t b, const Probe &probe, Step *step) {
    const __m256i newline = _mm256_set1_epi8(kNewline);
    const __m256i tilde = _mm256_set1_epi8(kTilde);
    const __m256i bar = _mm256_set1_epi8(kBar);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi8(probe.lastByte);
    const __m256i tail = _mm256_load_si256(reinterpret_cast<const __m256i *>(probe.tail));
    const std::size_t back = probe.back;
    for (;; b += 64) {
        const char *p = At(b);
        _mm_prefetch(At(b + kPrefetch), _MM_HINT_T0);
        __m256i a[2];
        __m256i c[2];
        for (int i = 0; i < 2; ++i) {
            const char *q = p + 32 * i;
            a[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(q));
            __m256i t = _mm256_cmpeq_epi8(a[i], tilde);
            if (kFamily) t = _mm256_or_si256(t, _mm256_cmpeq_epi8(a[i], bar));
            const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q - back));
            c[i] = _mm256_and_si256(t, _mm256_cmpeq_epi8(n, newline));
            if (kLastByte) {
                const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q - 1));
                c[i] = _mm256_and_si256(c[i], _mm256_cmpeq_epi8(k, last));
            }
        }
        const __m256i any = _mm256_or_si256(_mm256_or_si256(c[0], c[1]),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(a[0], a[1]), zero));
        if (_mm256_testz_si256(any, any) != 0) continue;
        std::uint64_t cand = 0;
        std::uint64_t nul = 0;
        for (int i = 0; i < 2; ++i) {
            const auto shift = static_cast<unsigned>(32 * i);
            cand |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(c[i])))
                    << shift;
            nul |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                       _mm256_movemask_epi8(_mm256_cmpeq_epi8(a[i], zero))))
                   << shift;
        }
        if (nul != 0) cand &= LowestBit(nul) - 1u;
        for (; cand != 0; cand &= cand - 1) {
            const std::uintptr_t j = b + static_cast<unsigned>(__builtin_ctzll(cand));
            if (!probe.vectorCompare || j - 32 < probe.start) {
                *step = Step{b, cand, nul};
                return nullptr;
            }
            const __m256i got = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(At(j - 32)));
            const auto same =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(got, tail)));
            if ((same & probe.tailMask) == probe.tailMask) return At(j - back);
        }
        if (nul != 0) return At(b + static_cast<unsigned>(__builtin_ctzll(nul)));
    }
}

using Scan = const char *(*)(std::uintptr_t, const Probe &, Step *);

// The blocks after the walk: tilde positions from `first` (aligned to 64)
// on; the text before `first` holds no NUL.  The kernel decides most steps
// itself; the candidates it hands back have their keys compared here.
template <Scan kScan, std::size_t kWidth>
const char *Blocks(std::uintptr_t first, const char *from, const char *key, std::size_t keyLen) {
    Probe probe;
    SetUp(&probe, from, key, keyLen, kWidth);
    for (std::uintptr_t b = first;; b += 64) {
        Step step;
        if (const char *r = kScan(b, probe, &step)) return r;
        b = step.at;
        for (; step.cand != 0; step.cand &= step.cand - 1) {
            const char *nl = At(b + static_cast<unsigned>(__builtin_ctzll(step.cand)) - probe.back);
            if (std::memcmp(nl + 1, key, keyLen) == 0) return nl;
        }
        if (step.nul != 0) return At(b + static_cast<unsigned>(__builtin_ctzll(step.nul)));
    }
}

using BlocksFn = const char *(*)(std::uintptr_t, const char *, const char *, std::size_t);

// One vector path: the walk up to the first 64-byte step, then the blocks,
// in the variant for the match and the key.
const char *FindVector(const BlocksFn (&blocks)[2][2], const char *from, const char *key,
                       std::size_t keyLen, Match match) {
    if (match == Match::Any) return WalkSse2(from, kNoLimit, kNoLimit, key, keyLen, match);
    if (keyLen > kLongestVectorKey) return FindRecordScalar(from, key, keyLen, match);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from);
    // The first tilde position the blocks test: far enough from `from` that
    // the record's newline lies at or after it.  Records that end before it
    // are the walk's, which also stops at a NUL before it.
    const std::uintptr_t first = (start + keyLen + 1 + 63) & ~std::uintptr_t{63};
    if (const char *r = WalkSse2(from, first - keyLen - 1, first, key, keyLen, match)) return r;
    return blocks[match == Match::Family ? 1 : 0][keyLen > 0 ? 1 : 0](first, from, key, keyLen);
}

constexpr BlocksFn kSse2Blocks[2][2] = {
    {Blocks<ScanSse2<false, false>, 16>, Blocks<ScanSse2<false, true>, 16>},
    {Blocks<ScanSse2<true, false>, 16>, Blocks<ScanSse2<true, true>, 16>},
};
constexpr BlocksFn kAvx2Blocks[2][2] = {
    {Blocks<ScanAvx2<false, false>, 32>, Blocks<ScanAvx2<false, true>, 32>},
    {Blocks<ScanAvx2<true, false>, 32>, Blocks<ScanAvx2<true, true>, 32>},
};

const char *FindSse2(const char *from, const char *key, std::size_t keyLen, Match match) {
    return FindVector(kSse2Blocks, from, key, keyLen, match);
}

const char *FindAvx2(const char *from, const char *key, std::size_t keyLen, Match match) {
    return FindVector(kAvx2Blocks, from, key, keyLen, match);
}

using Kernel = const char *(*)(const char *, const char *, std::size_t, Match);
using ItemEnd = const char *(*)(const char *);

FinderPath Widest() {
    if (FinderPathAvailable(FinderPath::Avx2)) return FinderPath::Avx2;
    if (FinderPathAvailable(FinderPath::Sse2)) return FinderPath::Sse2;
    return FinderPath::Scalar;
}

Kernel KernelOf(FinderPath path) {
    switch (path) {
        case FinderPath::Avx2: return FindAvx2;
        case FinderPath::Sse2: return FindSse2;
        case FinderPath::Scalar: break;
    }
    return FindRecordScalar;
}

// The scans in use, chosen at the first one.
struct Scans {
    Kernel find;
    ItemEnd itemEnd;
};

const Scans &InUse() {
    static const Scans scans = {KernelOf(FinderPathInUse()),
                                FinderPathInUse() == FinderPath::Scalar ? ItemEndScalar : ItemEndSse2};
    return scans;
}

}  // namespace

bool FinderPathAvailable(FinderPath path) {
    __builtin_cpu_init();
    switch (path) {
        case FinderPath::Avx2: return __builtin_cpu_supports("avx2") != 0;
        case FinderPath::Sse2: return __builtin_cpu_supports("sse2") != 0;
        case FinderPath::Scalar: return true;
    }
    return false;
}

FinderPath FinderPathInUse() {
    static const FinderPath path = Widest();
    return path;
}

const char *FindRecordScalar(const char *from, const char *key, std::size_t keyLen,
                             Match match) {
    if (from == nullptr) return nullptr;
    for (const char *p = from;; ++p) {
        if (*p == '\0') return p;
        if (*p != kNewline) continue;
        if (match == Match::Any) return p;
        if (const char *r = VerifyAt(p, key, keyLen, match)) return r;
    }
}

const char *FindRecordOrEndWith(FinderPath path, const char *from, const char *key,
                                std::size_t keyLen, Match match) {
    if (from == nullptr) return nullptr;
    return KernelOf(path)(from, key, keyLen, match);
}

const char *FindRecordOrEnd(const char *from, const char *key, std::size_t keyLen,
                            Match match) {
    if (from == nullptr) return nullptr;
    return InUse().find(from, key, keyLen, match);
}

const char *FindRecord(const char *from, const char *key, std::size_t keyLen, Match match) {
    const char *found = FindRecordOrEnd(from, key, keyLen, match);
    return found != nullptr && *found != '\0' ? found : nullptr;
}

}  // namespace jex

namespace jex {

const char *FindItemEnd(const char *p) { return InUse().itemEnd(p); }

int32_t DecodeItem(char *dst, const char *src, int32_t n) {
    // Without a backquote the decoded bytes are the raw ones.
    if (n > 0 && std::memchr(src, '`', static_cast<std::size_t>(n)) == nullptr) {
        std::memcpy(dst, src, static_cast<std::size_t>(n));
        return n;
    }
    return JexUnescape(dst, src, n);
}

}  // namespace jex
