// blocks.h -- the bodies the vector paths share (sse2.cpp, avx2.cpp, avx512.cpp):
// block masks, the 16-byte block walk, short copies, the item read and key
// scan bodies, and the frame of the record finder's 64-byte steps.  Each
// file compiles them with its own instruction-set flags (built for AVX2 they
// take the VEX forms, which need no register copies), so everything here has
// internal linkage: no copy built for one instruction set can stand in for
// another's.
//
// How the vector paths give the scalar rule's answers faster:
//
//   - They read the text in aligned blocks: 16 bytes (SSE2), 32 (AVX2) or 64 (AVX-512),
//     in steps of 64 bytes that start on a 64-byte boundary.  An aligned
//     step never crosses a page, so a step that holds the NUL may read a few
//     bytes beyond it but never touches a page the text does not reach.
//     Those bytes are masked out before anything looks at them.
//     AddressSanitizer and ThreadSanitizer would report such a read as one
//     outside the text's allocation, so the vector kernels (and only they)
//     are built without that instrumentation; the key comparison they call
//     stays instrumented.
//   - A record of a key of L bytes is a newline at i and a tilde at i + L + 1
//     (with the key's bytes between).  The kernels index the pattern by its
//     tilde position j: the aligned step supplies the tilde and the NUL tests
//     at j, unaligned loads ending inside the same step supply the newline at
//     j - L - 1 and up to three of the key's bytes (Probe and Mode: at first
//     its last, its first and its middle one, then bytes learned from
//     candidates that failed; the fewer the steps need, the faster).  Those loads
//     lie within the text already known to be free of the NUL and the
//     current step, so they are as safe as the aligned ones.  Each candidate
//     that passes the tests has the key's tail compared, in one vector
//     compare of the bytes that end at j - 1; once the tests sit on the
//     bytes that tell the text's keys from the one sought, that is rare even
//     where all keys share one shape, so the loop runs at close to the speed
//     of memory.
//   - The first step is the one that holds `from`; its positions before
//     `from` are masked out.  Its loads reach back up to L + 1 bytes before
//     the step, so it is taken only when those bytes lie in the same page
//     (nearly always).  Otherwise a walk over the newlines up to the first
//     step whose loads stay at or after `from` tests those records one by
//     one and also makes sure the NUL does not come first.
//   - Unaligned loads that may reach beyond the bytes they need (the key
//     compares, the windows of the key scan and the item read) are made
//     only where they stay within one page.
#ifndef JEX_STORE_SCAN_BLOCKS_H
#define JEX_STORE_SCAN_BLOCKS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "invariant.h"
#include "jex/jext.h"
#include "scan/paths.h"

namespace jex::scan {
namespace {

// Keys longer than this go to the scalar rule: no caller passes one (keys
// have at most 100 bytes), and the vector paths' offsets stay small.
constexpr std::size_t kLongestVectorKey = 4096;

// The smallest page of the CPUs the store runs on.
constexpr std::uintptr_t kPage = 4096;

// ---- Block masks -------------------------------------------------------------

inline const char *At(std::uintptr_t address) { return reinterpret_cast<const char *>(address); }

inline std::uint64_t LowestBit(std::uint64_t bits) { return bits & (std::uint64_t{0} - bits); }

// The bits of a 64-byte step's mask at and above position n (n > 0).
inline std::uint64_t Above(std::uintptr_t n) { return n >= 64 ? 0 : ~std::uint64_t{0} << n; }

// The bits of a block mask below position n (0 to 16): the bytes before a
// limit that falls inside the block.
inline std::uint32_t Below(std::uintptr_t n) { return n >= 16 ? 0xFFFFu : (1u << n) - 1u; }

// ---- Scans in aligned 16-byte blocks -------------------------------------------

// The bytes of `v` equal to `c`, one bit each.
__attribute__((always_inline)) inline std::uint32_t Equal(__m128i v, char c) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// The bytes of `v` equal to `a` or `b`, one bit each.
__attribute__((always_inline)) inline std::uint32_t Either(__m128i v, char a, char b) {
    const __m128i either =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(either));
}

// Aligned 16-byte blocks from the one that holds `p`: `keep` masks the
// bytes of the current block at or after `p`.  Aligned loads never cross a
// page, so a scan that stops at the NUL reads no page the text does not reach.
struct Blocks16 {
    std::uintptr_t start;
    std::uintptr_t block;
    std::uint32_t keep;

    explicit Blocks16(const char *p)
        : start(reinterpret_cast<std::uintptr_t>(p)),
          block(start & ~std::uintptr_t{15}),
          keep(0xFFFFu & ~Below(start - block)) {}

    __attribute__((always_inline)) __m128i Load() const {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(At(block)));
    }
    void Next() {
        block += 16;
        keep = 0xFFFFu;
    }
    // The offset from `p` of the byte at `bit` of the current block.
    std::size_t Offset(std::uint32_t bits) const {
        return block + static_cast<unsigned>(__builtin_ctz(bits)) - start;
    }
};

// The bits below the lowest set one.
inline std::uint32_t BeforeFirst(std::uint32_t bits) { return (bits & (0u - bits)) - 1u; }

// ---- The item read -----------------------------------------------------------

// The bytes that end an item: newline, vertical bar, NUL.
__attribute__((always_inline)) inline std::uint32_t ItemEnds(__m128i v) {
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kNewline)),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(kBar))),
                                      _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(ends));
}

// True when the `width` bytes from `p` lie in one page, so that a window
// read from there touches no page the byte at `p` is not on.
inline bool WindowFits(const char *p, std::uintptr_t width) {
    return (reinterpret_cast<std::uintptr_t>(p) & (kPage - 1)) <= kPage - width;
}

// Copies sizeof(Word) <= n <= 2 * sizeof(Word) bytes as the first and the
// last word.
template <typename Word>
inline void CopyEnds(char *dst, const char *src, std::size_t n) {
    Word head, tail;
    std::memcpy(&head, src, sizeof head);
    std::memcpy(&tail, src + n - sizeof tail, sizeof tail);
    std::memcpy(dst, &head, sizeof head);
    std::memcpy(dst + n - sizeof tail, &tail, sizeof tail);
}

// Copies n < 64 bytes (no overlap) without a call: loads and stores that may
// overlap in the middle, never a byte outside either range (the value
// buffer is kept zero beyond its contents, so nothing may be written past n).
__attribute__((always_inline)) inline void CopyShort(char *dst, const char *src, std::size_t n) {
    if (n >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16), d);
    } else if (n >= 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), head);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16), tail);
    } else if (n >= 8) {
        CopyEnds<std::uint64_t>(dst, src, n);
    } else if (n >= 4) {
        CopyEnds<std::uint32_t>(dst, src, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

// The item at `raw` decoded into `dst`: its end and its backquotes found in
// the same pass.  An item shorter than 64 bytes, as most are, is read in one
// window from `raw` and copied without a call; a longer one, or one whose
// window would reach into the next page, in aligned blocks.  One body for
// the SSE2 and AVX2 paths: built for AVX2 it takes the VEX forms, which
// need no register copies.
__attribute__((no_sanitize("address", "thread"), always_inline)) inline int32_t ReadItemBody(
    char *dst, const char *raw) {
    if (WindowFits(raw, 64)) {
        std::uint64_t ends = 0;
        std::uint64_t quotes = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(raw + 16 * i));
            ends |= static_cast<std::uint64_t>(ItemEnds(v)) << (16 * i);
            quotes |= static_cast<std::uint64_t>(Equal(v, kBackquote)) << (16 * i);
        }
        if (ends != 0) {
            const auto n = static_cast<int32_t>(__builtin_ctzll(ends));
            if ((quotes & (LowestBit(ends) - 1u)) != 0) return JexUnescape(dst, raw, n);
            CopyShort(dst, raw, static_cast<std::size_t>(n));
            return n;
        }
    }
    std::uint32_t escaped = 0;
    for (Blocks16 at(raw);; at.Next()) {
        const __m128i v = at.Load();
        const std::uint32_t ends = ItemEnds(v) & at.keep;
        const std::uint32_t quotes = Equal(v, kBackquote) & at.keep;
        if (ends == 0) {
            escaped |= quotes;
            continue;
        }
        escaped |= quotes & BeforeFirst(ends);
        const auto n = static_cast<int32_t>(at.Offset(ends));
        if (escaped != 0) return JexUnescape(dst, raw, n);
        std::memcpy(dst, raw, static_cast<std::size_t>(n));
        return n;
    }
}

// ---- The key scan ------------------------------------------------------------

// The key rule (ScanKeyByByte, format.cpp) on aligned 16-byte blocks: the first NUL, backquote or
// newline decides, and its offset says which code applies.  One body for
// the SSE2 and AVX2 paths, as for the item read.
__attribute__((no_sanitize("address", "thread"), always_inline)) inline int32_t ScanKeyBody(
    const char *key, KeyShape *shape) {
    if (key == nullptr || key[0] == '\0') return JEX_E_KEY_EMPTY;
    static_assert(JEX_MAX_KEY >= 32, "a window holds no key that is too long");
    // A key shorter than 32 bytes, as nearly all are, in one window from the
    // key when that window lies in one page.  Its NUL comes before offset
    // JEX_MAX_KEY, so the length is never the one at fault.
    if (WindowFits(key, 32)) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
        const std::uint32_t nul = Equal(lo, '\0') | (Equal(hi, '\0') << 16);
        if (nul != 0) {
            const std::uint32_t stop =
                nul | Either(lo, kBackquote, kNewline) | (Either(hi, kBackquote, kNewline) << 16);
            const std::uint32_t before = BeforeFirst(stop);
            if ((nul & (before + 1u)) == 0) return JEX_E_KEY_BAD_BYTE;
            const std::uint32_t tildes = Equal(lo, kTilde) | (Equal(hi, kTilde) << 16);
            const std::uint32_t bars = Equal(lo, kBar) | (Equal(hi, kBar) << 16);
            *shape = KeyShape{static_cast<std::size_t>(__builtin_ctz(stop)), (tildes & before) != 0,
                              (bars & before) != 0};
            return JEX_OK;
        }
    }
    std::uint32_t tildes = 0;
    std::uint32_t bars = 0;
    for (Blocks16 at(key);; at.Next()) {
        const __m128i v = at.Load();
        const std::uint32_t nul = Equal(v, '\0') & at.keep;
        const std::uint32_t stop = (nul | Equal(v, kBackquote) | Equal(v, kNewline)) & at.keep;
        const std::uint32_t tl = Equal(v, kTilde) & at.keep;
        const std::uint32_t br = Equal(v, kBar) & at.keep;
        if (stop == 0) {
            tildes |= tl;
            bars |= br;
            if (at.block + 15 - at.start >= JEX_MAX_KEY)
                return JEX_E_KEY_TOO_LONG;  // byte JEX_MAX_KEY is here
            continue;
        }
        const std::size_t offset = at.Offset(stop);
        const bool isNul = (nul & stop & (0u - stop)) != 0;
        if (offset > JEX_MAX_KEY || (offset == JEX_MAX_KEY && !isNul)) return JEX_E_KEY_TOO_LONG;
        if (!isNul) return JEX_E_KEY_BAD_BYTE;
        const std::uint32_t before = BeforeFirst(stop);
        *shape = KeyShape{offset, (tildes | (tl & before)) != 0, (bars | (br & before)) != 0};
        return JEX_OK;
    }
}

// ---- The record finder's 64-byte steps -----------------------------------------

// A step the kernel left to its caller: its candidates (those before the
// NUL) that the kernel could not compare itself, and its NULs.
struct Step {
    std::uintptr_t at;
    std::uint64_t cand;
    std::uint64_t nul;
};

// The kinds of steps the kernels take.  Each step makes a gate of tests on
// all 64 tilde positions at once (the tilde, then one or two bytes before
// it); only the steps the gate lets through make the later tests.  Every
// test costs one load per block, so the gate is kept as small as the text
// allows:
//   Lean    gate: one key byte;            later: the newline, a second key byte
//   Normal  gate: the newline, a key byte; later: a second key byte
//   Both    gate: two key bytes;           later: a third key byte (the
//           newline is looked at per candidate: a vector test of it in every
//           step the gate lets through cost more than it saved)
// A scan starts Lean.  Where the gate lets too many steps through (Dense),
// the kernel moves on: Lean to Normal (keys of other lengths pass one key
// byte), Normal to Both (keys of one length: the newline tells nothing), and
// Both back to Normal.  Normal and Both last at most kSpan bytes; then the
// kernel tries the cheaper steps again (Both to Normal, Normal to Lean).
// Which tests run where changes the speed, never an answer.
enum class Mode : unsigned char { Lean, Normal, Both };

// What the blocks look for, set up once per scan.  `tail` holds the key's
// last bytes right-aligned in 32 bytes (all of it when it is that short,
// else its last `width` bytes), `tailMask` the bits of those bytes: a
// candidate at tilde position j agrees with the key's tail when the bytes
// ending at j - 1 agree with `tail` under the mask.
//
// The key bytes tested are `test[0]`, `test[1]` and `test[2]` bytes before
// the tilde.  They start as the key's last, first and middle byte.  Where
// many keys share a shape (one length, one last byte, a long prefix) those
// pass nearly every record, so each candidate that fails its compare
// teaches the probe: the first byte of the key that differed becomes
// test[0], and the others move down one place.  Within a few candidates the
// tests sit on the bytes that tell the stored keys from the one sought, and
// candidates become rare again.  Any byte of the key is a sound test (a
// record of the key holds it there), so what is learned changes only the
// speed, never an answer.
struct Probe {
    const char *key;
    std::size_t keyLen;
    std::size_t back;         // keyLen + 1: from the tilde back to the newline
    std::size_t test[3];      // 1 to keyLen: the key bytes tested, counted back from the tilde
    bool wholeKey;            // the tail compare covers the whole key
    bool tailInKey;           // the kernels load `tail` straight from the key
    std::uintptr_t candFrom;  // the first tilde position of a record at or after `from`
    std::uintptr_t nulFrom;   // `from`: bytes before it are not the text's
    std::uint32_t tailMask;
    // The kind of steps (until `modeUntil` for Normal and Both), and how
    // dense the candidates are: the steps the gate let through since
    // `windowFrom`.
    Mode mode;
    unsigned dense;
    std::uintptr_t windowFrom;
    std::uintptr_t modeUntil;
    alignas(32) char tail[32];

    // The byte `n` bytes before the tilde of a record of the key (1 to
    // back): a key byte, or the record's newline.
    __attribute__((always_inline)) char Expect(std::size_t n) const {
        return n == back ? kNewline : key[keyLen - n];
    }

    // The offsets before the tilde that the steps of `kMode` test: [0] and
    // [1] in the gate, [2] and [3] later ([1] is unused in Lean steps, [3]
    // in the others).  For the empty key the gate's one test is the newline
    // and there are no later ones.
    template <Mode kMode>
    __attribute__((no_sanitize("address", "thread"), always_inline)) void Tests(
        std::size_t at[4]) const {
        if (kMode == Mode::Lean) {
            at[0] = test[0], at[1] = test[0], at[2] = back, at[3] = test[1];
        } else if (kMode == Mode::Normal) {
            at[0] = test[0], at[1] = back, at[2] = test[1], at[3] = test[1];
        } else {
            at[0] = test[0], at[1] = test[1], at[2] = test[2], at[3] = test[2];
        }
        if (keyLen == 0) at[0] = at[1] = at[2] = at[3] = back;
    }

    // A candidate failed its compare at the key byte `n` bytes before the
    // tilde (1 to keyLen): test that byte from now on.
    void Learn(std::size_t n) {
        test[2] = test[1];
        test[1] = test[0];
        test[0] = n;
    }

    // The step at `b` got through the gate: true when more than kDenseSteps
    // of the steps in the last kWindow bytes did, so that the kernel should
    // take other steps.
    bool Dense(std::uintptr_t b) {
        if (b - windowFrom >= kWindow) {
            windowFrom = b;
            dense = 0;
        }
        return ++dense > kDenseSteps;
    }

    // Leaves the kernel after the step at `b` (all of it handled, no NUL in
    // it) to go on with the steps of `to`, for at most the next kSpan bytes
    // unless they are Lean.
    const char *Hand(std::uintptr_t b, Step *step, Mode to);

    static constexpr std::uintptr_t kWindow = 256 * 64;
    static constexpr unsigned kDenseSteps = 16;
    static constexpr std::uintptr_t kSpan = 2048 * 64;
};

// The steps that follow those of `from` when their gate is too dense, and
// when their span is over.
constexpr Mode DenserThan(Mode from) { return from == Mode::Normal ? Mode::Both : Mode::Normal; }
constexpr Mode CheaperThan(Mode from) { return from == Mode::Both ? Mode::Normal : Mode::Lean; }

inline void SetUp(Probe *probe, const char *key, std::size_t keyLen, std::size_t width) {
    probe->key = key;
    probe->keyLen = keyLen;
    probe->back = keyLen + 1;
    probe->test[0] = 1;
    probe->test[1] = keyLen;
    probe->test[2] = (keyLen + 1) / 2;
    probe->wholeKey = keyLen <= width;
    probe->tailInKey = false;
    probe->tailMask = 0;
    probe->mode = Mode::Lean;
    probe->dense = 0;
    probe->windowFrom = 0;
    probe->modeUntil = 0;
    if (keyLen == 0) {
        std::memset(probe->tail, 0, sizeof probe->tail);
        return;
    }
    const std::uint32_t all = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    // A longer key's last `width` bytes lie within the key: they are loaded
    // from it, and a candidate whose tail agrees has the rest compared by
    // the caller.
    if (keyLen > width) {
        probe->tailInKey = true;
        probe->tailMask = all;
        return;
    }
    probe->tailMask = all & ~((1u << (width - keyLen)) - 1u);
    // The `width` bytes that end with the key's last byte, read straight from
    // the key, hold the tail under the mask.  That is safe when they lie in
    // the page of that last byte, as they almost always do.  Otherwise the
    // key is copied into `tail`; a vector load of bytes just stored one by
    // one waits for the stores, which is why it is not the common way.
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(key) + keyLen - 1;
    if ((last & (kPage - 1)) >= width - 1) {
        probe->tailInKey = true;
        return;
    }
    std::memset(probe->tail, 0, sizeof probe->tail);
    std::memcpy(probe->tail + width - keyLen, key, keyLen);
}

// Of a step's candidates and NULs, those that belong to the text: none
// before `from` (the first step may start before it), and only candidates
// whose pattern ends before the NUL.
__attribute__((always_inline)) inline void KeepTextOnly(std::uintptr_t b, const Probe &probe,
                                                        std::uint64_t *cand, std::uint64_t *nul) {
    if (b < probe.candFrom) *cand &= Above(probe.candFrom - b);
    if (b < probe.nulFrom) *nul &= Above(probe.nulFrom - b);
    if (*nul != 0) *cand &= LowestBit(*nul) - 1u;
}

// The key byte, counted back from the tilde, where a candidate's tail
// compare first failed: `differ` holds the bits of the bytes that differ
// (under the mask, so not 0), bit i for the byte `width - i` before the
// tilde.
inline std::size_t FirstDiffering(std::uint32_t differ, std::size_t width) {
    return width - static_cast<unsigned>(__builtin_ctz(differ));
}

// Everything the kernels inline is marked as they are: a sanitizer's marks
// for an inlined function's locals would be left on the kernel's frame,
// which nothing instrumented clears.
//
// The rest of a step whose gate let something through: its candidates
// `cand` (KeepTextOnly applied) in text order, then its NULs `nul`.
// `differ(j)` gives the bits of the key's tail that differ from the bytes
// before the tilde position j, in one vector compare of kWidth bytes;
// `relearn()` reloads the kernel's tests once the probe has learned.  True
// when the kernel returns `*result`: the record found, the NUL, or null with
// `*step` set (candidates for the caller, or a change of steps).
template <Mode kMode, bool kBytes, std::size_t kWidth, typename Differ, typename Relearn>
__attribute__((no_sanitize("address", "thread"), always_inline)) inline bool EndStep(
    std::uintptr_t b, std::uint64_t cand, std::uint64_t nul, Probe &probe, Step *step,
    const char **result, const Differ &differ, const Relearn &relearn) {
    for (; cand != 0; cand &= cand - 1) {
        const std::uintptr_t j = b + static_cast<unsigned>(__builtin_ctzll(cand));
        if (kMode == Mode::Both && *At(j - probe.back) != kNewline) continue;
        // A compare that would reach into the page before, or a long key
        // whose tail agreed: the caller's.
        if (((j - 1) & (kPage - 1)) < kWidth - 1) {
            *step = Step{b, cand, nul};
            *result = nullptr;
            return true;
        }
        const std::uint32_t bits = differ(j);
        if (bits == 0) {
            if (!probe.wholeKey) *step = Step{b, cand, nul};
            *result = probe.wholeKey ? At(j - probe.back) : nullptr;
            return true;
        }
        if (kBytes) {
            probe.Learn(FirstDiffering(bits, kWidth));
            relearn();
        }
    }
    if (nul != 0) {
        *result = At(b + static_cast<unsigned>(__builtin_ctzll(nul)));
        return true;
    }
    if (kBytes && probe.Dense(b)) {
        *result = probe.Hand(b, step, DenserThan(kMode));
        return true;
    }
    return false;
}

inline const char *Probe::Hand(std::uintptr_t b, Step *step, Mode to) {
    mode = to;
    modeUntil = b + kSpan;
    windowFrom = b;
    dense = 0;
    *step = Step{b, 0, 0};
    return nullptr;
}

// How far ahead the blocks ask for the text: far enough that memory keeps up
// with a large text.  A prefetch never faults, whatever the address.
constexpr std::uintptr_t kPrefetch = 8192;

using Scan = const char *(*)(std::uintptr_t, Probe &, Step *);

// The blocks from `first` (aligned to 64) on, for the text from `from`:
// `first` may lie before `from` (the positions before it are masked out);
// the text between `from` and `first` holds no NUL.  The kernel decides
// most steps itself; the candidates it hands back (a long key whose tail
// agreed, or a compare that would reach into the page before) have their
// keys compared here, and a key that differs teaches the probe as in the
// kernel.
template <Scan kScan, std::size_t kWidth>
const char *Blocks(std::uintptr_t first, const char *from, const char *key, std::size_t keyLen) {
    JEX_ASSERT(first <= reinterpret_cast<std::uintptr_t>(from) ||
               std::memchr(from, '\0', first - reinterpret_cast<std::uintptr_t>(from)) == nullptr);
    Probe probe;
    SetUp(&probe, key, keyLen, kWidth);
    probe.nulFrom = reinterpret_cast<std::uintptr_t>(from);
    probe.candFrom = probe.nulFrom + probe.back;
    for (std::uintptr_t b = first;; b += 64) {
        Step step;
        if (const char *r = kScan(b, probe, &step)) return r;
        b = step.at;
        for (; step.cand != 0; step.cand &= step.cand - 1) {
            const char *nl = At(b + static_cast<unsigned>(__builtin_ctzll(step.cand)) - probe.back);
            // Both steps look at the newline per candidate and may hand
            // over candidates they have not looked at yet.
            if (*nl != kNewline) continue;
            if (std::memcmp(nl + 1, key, keyLen) == 0) return nl;
            std::size_t i = 0;
            while (nl[1 + i] == key[i]) ++i;
            probe.Learn(keyLen - i);
        }
        if (step.nul != 0) return At(b + static_cast<unsigned>(__builtin_ctzll(step.nul)));
    }
}

// One vector path for one match and kind of key (with the key-byte tests
// when the key is not empty).  The blocks start with the 64-byte step
// that holds `from` when the bytes their loads reach before that step (back
// to the newline of a tilde at its start) lie in the same page, which is
// nearly always; the positions before `from` are masked out.  Otherwise the
// walk takes the records up to the first step whose loads stay at or after
// `from`.
template <Scan kScan, std::size_t kWidth, Match kMatch>
const char *FindVector(const char *from, const char *key, std::size_t keyLen) {
    if (keyLen > kLongestVectorKey) return FindRecordScalar(from, key, keyLen, kMatch);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t back = keyLen + 1;
    std::uintptr_t first = start & ~std::uintptr_t{63};
    if ((first & (kPage - 1)) < back) {
        // The first tilde position the blocks test: far enough from `from`
        // that the record's newline lies at or after it.  Records that end
        // before it are the walk's, which also stops at a NUL before it.
        first = (start + back + 63) & ~std::uintptr_t{63};
        if (const char *r = WalkSse2(from, first - back, first, key, keyLen, kMatch)) return r;
    }
    return Blocks<kScan, kWidth>(first, from, key, keyLen);
}

}  // namespace
}  // namespace jex::scan

#endif  // JEX_STORE_SCAN_BLOCKS_H
