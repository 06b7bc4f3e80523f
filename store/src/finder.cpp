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
//     passes the three tests has its whole key compared, in one vector
//     compare of the bytes that end at j - 1; in real texts that is rare (a
//     key of the same length with the same last byte), so the loop runs at
//     close to the speed of memory.
//   - The first step is the one that holds `from`; its positions before
//     `from` are masked out.  Its loads reach back up to L + 1 bytes before
//     the step, so it is taken only when those bytes lie in the same page
//     (nearly always).  Otherwise a walk over the newlines up to the first
//     step whose loads stay at or after `from` tests those records one by
//     one and also makes sure the NUL does not come first.
//   - Unaligned loads that may reach beyond the bytes they need (the key
//     compares, the windows of the key scan and the item read) are made
//     only where they stay within one page.
//
// The path is chosen once, at the first scan, from what the CPU offers:
// AVX2, else SSE2 (every x86-64 CPU and every CPU a 32-bit Windows build
// meets), else the scalar rule.  The other block scans of the hot paths
// live here too, on the same choice of path: the key scan that opens every
// key operation, the item read of a lookup (the end of the first item and
// its decoding, in one pass), the walk over every key of the key lists,
// escaping, and the test of the empty result's block.
#include <immintrin.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "finder.h"

namespace jex {
namespace {

constexpr char kNewline = '\n';
constexpr char kTilde = '~';
constexpr char kBar = '|';
constexpr char kBackquote = '`';

// Keys longer than this go to the scalar rule: no caller passes one (keys
// have at most 100 bytes), and the vector paths' offsets stay small.
constexpr std::size_t kLongestVectorKey = 4096;

// The smallest page of the CPUs the store runs on.
constexpr std::uintptr_t kPage = 4096;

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

// The bits of a 64-byte step's mask at and above position n (n > 0).
inline std::uint64_t Above(std::uintptr_t n) { return n >= 64 ? 0 : ~std::uint64_t{0} << n; }

// The bits of a block mask below position n (0 to 16): the bytes before a
// limit that falls inside the block.
inline std::uint32_t Below(std::uintptr_t n) {
    return n >= 16 ? 0xFFFFu : (1u << n) - 1u;
}

// ---- Scans in aligned 16-byte blocks -------------------------------------------

// The bytes of `v` equal to `c`, one bit each.
__attribute__((target("sse2"), always_inline)) inline std::uint32_t Equal(__m128i v, char c) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// The bytes of `v` equal to `a` or `b`, one bit each.
__attribute__((target("sse2"), always_inline)) inline std::uint32_t Either(__m128i v, char a, char b) {
    const __m128i either = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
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

    __attribute__((target("sse2"), always_inline)) __m128i Load() const {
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

// Walks aligned 16-byte blocks from the one holding `from` up to `stop`
// (exclusive) and handles, in text order, every newline before `nlLimit` and
// every NUL before `stop`: returns the first newline whose record matches,
// the NUL when the text ends first, or null when the walk reached `stop`
// with nothing decided.
//
// A key of 1 to 31 bytes is compared in two 16-byte compares of the 32
// bytes after the newline against the 32 bytes from the key, when each of
// the two ranges lies in one page (it nearly always does); the bytes beyond
// the key are masked out.  VerifyAt's byte loop does the rest.
__attribute__((target("sse2"), no_sanitize("address", "thread")))
const char *WalkSse2(const char *from, std::uintptr_t nlLimit, std::uintptr_t stop,
                     const char *key, std::size_t keyLen, Match match) {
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

// The bytes that end an item: newline, vertical bar, NUL.
__attribute__((target("sse2"), always_inline)) inline std::uint32_t ItemEnds(__m128i v) {
    const __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kNewline)), _mm_cmpeq_epi8(v, _mm_set1_epi8(kBar))),
        _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(ends));
}

const char *ItemEndScalar(const char *p) {
    while (*p != '\0' && *p != kNewline && *p != kBar) ++p;
    return p;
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
__attribute__((target("sse2"), always_inline)) inline void CopyShort(char *dst, const char *src,
                                                                    std::size_t n) {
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
__attribute__((target("sse2"), no_sanitize("address", "thread"), always_inline))
inline int32_t ReadItemBody(char *dst, const char *raw) {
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

__attribute__((target("sse2"), no_sanitize("address", "thread")))
int32_t ReadItemSse2(char *dst, const char *raw) { return ReadItemBody(dst, raw); }

__attribute__((target("avx2"), no_sanitize("address", "thread")))
int32_t ReadItemAvx2(char *dst, const char *raw) { return ReadItemBody(dst, raw); }

int32_t ReadItemScalar(char *dst, const char *raw) {
    return DecodeItem(dst, raw, static_cast<int32_t>(ItemEndScalar(raw) - raw));
}

// ---- The key walk --------------------------------------------------------------

// The next key by the key walk's rule: the first newline at or after
// `from`, then the first tilde after it (past further newlines, if any);
// false when the NUL comes first.  One pass of aligned 16-byte blocks.
__attribute__((target("sse2"), no_sanitize("address", "thread")))
bool NextKeySse2(const char *from, KeySpan *span) {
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

bool NextKeyScalar(const char *from, KeySpan *span) {
    const char *nl = std::strchr(from, kNewline);
    if (nl == nullptr) return false;
    const char *tilde = std::strchr(nl + 1, kTilde);
    if (tilde == nullptr) return false;
    *span = KeySpan{nl + 1, static_cast<std::size_t>(tilde - (nl + 1))};
    return true;
}

// ---- The key scan ------------------------------------------------------------

int32_t ScanKeyScalar(const char *key, KeyShape *shape) {
    if (key == nullptr || key[0] == '\0') return -201;
    bool tilde = false;
    bool bar = false;
    for (std::size_t i = 0;; ++i) {
        const char c = key[i];
        if (c == '\0') {
            *shape = KeyShape{i, tilde, bar};
            return 0;
        }
        if (i >= JEX_MAX_KEY) return -200;  // byte JEX_MAX_KEY is not the NUL
        if (c == kBackquote || c == kNewline) return -202;
        tilde = tilde || c == kTilde;
        bar = bar || c == kBar;
    }
}

// The same rule on aligned 16-byte blocks: the first NUL, backquote or
// newline decides, and its offset says which code applies.  One body for
// the SSE2 and AVX2 paths, as for the item read.
__attribute__((target("sse2"), no_sanitize("address", "thread"), always_inline))
inline int32_t ScanKeyBody(const char *key, KeyShape *shape) {
    if (key == nullptr || key[0] == '\0') return -201;
    static_assert(JEX_MAX_KEY >= 32, "a window holds no key that is too long");
    // A key shorter than 32 bytes, as nearly all are, in one window from the
    // key when that window lies in one page.  Its NUL comes before offset
    // JEX_MAX_KEY, so the length is never the one at fault.
    if (WindowFits(key, 32)) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
        const std::uint32_t nul = Equal(lo, '\0') | (Equal(hi, '\0') << 16);
        if (nul != 0) {
            const std::uint32_t stop = nul | Either(lo, kBackquote, kNewline) |
                                       (Either(hi, kBackquote, kNewline) << 16);
            const std::uint32_t before = BeforeFirst(stop);
            if ((nul & (before + 1u)) == 0) return -202;
            const std::uint32_t tildes = Equal(lo, kTilde) | (Equal(hi, kTilde) << 16);
            const std::uint32_t bars = Equal(lo, kBar) | (Equal(hi, kBar) << 16);
            *shape = KeyShape{static_cast<std::size_t>(__builtin_ctz(stop)), (tildes & before) != 0,
                              (bars & before) != 0};
            return 0;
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
            if (at.block + 15 - at.start >= JEX_MAX_KEY) return -200;  // byte JEX_MAX_KEY is here
            continue;
        }
        const std::size_t offset = at.Offset(stop);
        const bool isNul = (nul & stop & (0u - stop)) != 0;
        if (offset > JEX_MAX_KEY || (offset == JEX_MAX_KEY && !isNul)) return -200;
        if (!isNul) return -202;
        const std::uint32_t before = BeforeFirst(stop);
        *shape = KeyShape{offset, (tildes | (tl & before)) != 0, (bars | (br & before)) != 0};
        return 0;
    }
}

__attribute__((target("sse2"), no_sanitize("address", "thread")))
int32_t ScanKeySse2(const char *key, KeyShape *shape) { return ScanKeyBody(key, shape); }

__attribute__((target("avx2"), no_sanitize("address", "thread")))
int32_t ScanKeyAvx2(const char *key, KeyShape *shape) { return ScanKeyBody(key, shape); }

// ---- Escaping ----------------------------------------------------------------

// The bytes that take an escape sequence.
__attribute__((target("sse2"), always_inline)) inline std::uint32_t Coded(__m128i v) {
    return Equal(v, '\0') | Equal(v, kNewline) | Equal(v, kTilde) | Equal(v, kBar) |
           Equal(v, kBackquote);
}

inline char *EscapeByte(char *dst, char c) {
    const char digit = EscapeDigit(c);
    if (digit == 0) {
        *dst++ = c;
    } else {
        *dst++ = kBackquote;
        *dst++ = digit;
    }
    return dst;
}

char *EscapeBytesScalar(char *dst, const char *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst = EscapeByte(dst, src[i]);
    return dst;
}

// The bytes of the n bytes at `p` (4 <= n <= 16) that take an escape, one
// bit each.  They are read as two halves that overlap in the middle, so
// nothing outside them is read.
__attribute__((target("sse2"), always_inline)) inline std::uint32_t CodedBits(const char *p,
                                                                             std::size_t n) {
    if (n >= 8) {
        const __m128i halves = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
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

// Sixteen bytes at a time: a block without escapes is stored whole; in a
// block with one, the bytes up to and including the first are written one
// by one.  A shorter rest (keys, most often) is copied in the runs between
// its escapes.  The loads and stores are unaligned and stay within the
// ranges.
__attribute__((target("sse2")))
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
    if (rest < 4) return EscapeBytesScalar(dst, src + i, rest);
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

std::size_t EscapedLengthScalar(const char *src, std::size_t n) {
    std::size_t length = n;
    for (std::size_t i = 0; i < n; ++i) length += EscapeDigit(src[i]) != 0 ? 1 : 0;
    return length;
}

__attribute__((target("sse2")))
std::size_t EscapedLengthSse2(const char *src, std::size_t n) {
    std::size_t length = n;
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        length += static_cast<std::size_t>(__builtin_popcount(Coded(v)));
    }
    const std::size_t rest = n - i;
    if (rest < 4) return length + EscapedLengthScalar(src + i, rest) - rest;
    return length + static_cast<std::size_t>(__builtin_popcount(CodedBits(src + i, rest)));
}

// ---- Zero blocks ---------------------------------------------------------------

__attribute__((target("sse2"), no_sanitize("address", "thread")))
bool BlockIsZeroSse2(const void *block, std::size_t bytes) {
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

__attribute__((target("avx2"), no_sanitize("address", "thread")))
bool BlockIsZeroAvx2(const void *block, std::size_t bytes) {
    const auto *p = static_cast<const __m256i *>(block);
    __m256i a = _mm256_setzero_si256(), b = a;
    for (std::size_t i = 0; i < bytes / 32; i += 2) {
        a = _mm256_or_si256(a, _mm256_load_si256(p + i));
        b = _mm256_or_si256(b, _mm256_load_si256(p + i + 1));
    }
    const __m256i all = _mm256_or_si256(a, b);
    return _mm256_testz_si256(all, all) != 0;
}

bool BlockIsZeroScalar(const void *block, std::size_t bytes) {
    const auto *p = static_cast<const unsigned char *>(block);
    unsigned char any = 0;
    for (std::size_t i = 0; i < bytes; ++i) any |= p[i];
    return any == 0;
}

// What the blocks look for, set up once per scan.  `tail` holds the key's
// last bytes right-aligned in 32 bytes (all of it when it is that short),
// `tailMask` the bits of those bytes: a candidate at tilde position j is the
// key when the 32 bytes ending at j - 1 agree with `tail` under the mask.
struct Probe {
    const char *key;
    std::size_t keyLen;
    std::size_t back;      // keyLen + 1: from the tilde back to the newline
    char lastByte;
    bool vectorCompare;    // the key fits the compare's width
    bool tailInKey;        // the kernels load `tail` straight from the key
    std::uintptr_t candFrom;  // the first tilde position of a record at or after `from`
    std::uintptr_t nulFrom;   // `from`: bytes before it are not the text's
    std::uint32_t tailMask;
    alignas(32) char tail[32];
};

inline void SetUp(Probe *probe, const char *key, std::size_t keyLen, std::size_t width) {
    probe->key = key;
    probe->keyLen = keyLen;
    probe->back = keyLen + 1;
    probe->lastByte = keyLen > 0 ? key[keyLen - 1] : '\0';
    probe->vectorCompare = keyLen <= width;
    probe->tailInKey = false;
    probe->tailMask = 0;
    if (!probe->vectorCompare || keyLen == 0) {
        std::memset(probe->tail, 0, sizeof probe->tail);
        return;
    }
    const std::uint32_t all = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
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
inline void KeepTextOnly(std::uintptr_t b, const Probe &probe, std::uint64_t *cand,
                         std::uint64_t *nul) {
    if (b < probe.candFrom) *cand &= Above(probe.candFrom - b);
    if (b < probe.nulFrom) *nul &= Above(probe.nulFrom - b);
    if (*nul != 0) *cand &= LowestBit(*nul) - 1u;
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
// key fits and the compare's load stays in one page.  The result is the
// record found or the NUL; or null, with `*step` holding candidates the
// kernel cannot compare (a long key, or a compare that would cross into
// the page before): the caller compares them with memcmp and calls again
// from the next step.  The kernels call nothing, so their constants stay in
// registers.
template <bool kFamily, bool kLastByte>
__attribute__((target("sse2"), no_sanitize("address", "thread"), noinline))
const char *ScanSse2(std::uintptr_t b, const Probe &probe, Step *step) {
    const __m128i newline = _mm_set1_epi8(kNewline);
    const __m128i tilde = _mm_set1_epi8(kTilde);
    const __m128i bar = _mm_set1_epi8(kBar);
    const __m128i zero = _mm_setzero_si128();
    const __m128i last = _mm_set1_epi8(probe.lastByte);
    const __m128i tail =
        probe.tailInKey
            ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(probe.key + probe.keyLen - 16))
            : _mm_load_si128(reinterpret_cast<const __m128i *>(probe.tail));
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
        KeepTextOnly(b, probe, &cand, &nul);
        for (; cand != 0; cand &= cand - 1) {
            const std::uintptr_t j = b + static_cast<unsigned>(__builtin_ctzll(cand));
            if (!probe.vectorCompare || ((j - 1) & (kPage - 1)) < 16 - 1) {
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
    const __m256i tail =
        probe.tailInKey
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(probe.key + probe.keyLen - 32))
            : _mm256_load_si256(reinterpret_cast<const __m256i *>(probe.tail));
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
        KeepTextOnly(b, probe, &cand, &nul);
        for (; cand != 0; cand &= cand - 1) {
            const std::uintptr_t j = b + static_cast<unsigned>(__builtin_ctzll(cand));
            if (!probe.vectorCompare || ((j - 1) & (kPage - 1)) < 32 - 1) {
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

// The blocks from `first` (aligned to 64) on, for the text from `from`:
// `first` may lie before `from` (the positions before it are masked out);
// the text between `from` and `first` holds no NUL.  The kernel decides
// most steps itself; the candidates it hands back have their keys compared
// here.
template <Scan kScan, std::size_t kWidth>
const char *Blocks(std::uintptr_t first, const char *from, const char *key, std::size_t keyLen) {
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
            if (std::memcmp(nl + 1, key, keyLen) == 0) return nl;
        }
        if (step.nul != 0) return At(b + static_cast<unsigned>(__builtin_ctzll(step.nul)));
    }
}

// One vector path for one match and kind of key (with the last-byte test
// when the key has a last byte).  The blocks start with the 64-byte step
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

template <Match kMatch>
const char *FindScalar(const char *from, const char *key, std::size_t keyLen) {
    return FindRecordScalar(from, key, keyLen, kMatch);
}

// A finder for one match and kind of key.
using Find = const char *(*)(const char *, const char *, std::size_t);

// The finders of a path: [match is Family][key is not empty].
using Finders = Find[2][2];

constexpr Finders kScalarFinders = {
    {FindScalar<Match::Exact>, FindScalar<Match::Exact>},
    {FindScalar<Match::Family>, FindScalar<Match::Family>},
};
constexpr Finders kSse2Finders = {
    {FindVector<ScanSse2<false, false>, 16, Match::Exact>, FindVector<ScanSse2<false, true>, 16, Match::Exact>},
    {FindVector<ScanSse2<true, false>, 16, Match::Family>, FindVector<ScanSse2<true, true>, 16, Match::Family>},
};
constexpr Finders kAvx2Finders = {
    {FindVector<ScanAvx2<false, false>, 32, Match::Exact>, FindVector<ScanAvx2<false, true>, 32, Match::Exact>},
    {FindVector<ScanAvx2<true, false>, 32, Match::Family>, FindVector<ScanAvx2<true, true>, 32, Match::Family>},
};

using ItemRead = int32_t (*)(char *, const char *);
using KeyScan = int32_t (*)(const char *, KeyShape *);
using ZeroTest = bool (*)(const void *, std::size_t);
using Escape = char *(*)(char *, const char *, std::size_t);
using EscapeLength = std::size_t (*)(const char *, std::size_t);
using KeyWalk = bool (*)(const char *, KeySpan *);

FinderPath Widest() {
    if (FinderPathAvailable(FinderPath::Avx2)) return FinderPath::Avx2;
    if (FinderPathAvailable(FinderPath::Sse2)) return FinderPath::Sse2;
    return FinderPath::Scalar;
}

// The scans in use, chosen at the first one.
struct Scans {
    const Finders *find;
    ItemRead readItem;
    KeyScan scanKey;
    ZeroTest isZero;
    Escape escape;
    EscapeLength escapedLength;
    KeyWalk nextKey;
};

Scans ScansOf(FinderPath path) {
    switch (path) {
        case FinderPath::Avx2:
            return {&kAvx2Finders,   ReadItemAvx2,    ScanKeyAvx2,
                    BlockIsZeroAvx2, EscapeBytesSse2, EscapedLengthSse2, NextKeySse2};
        case FinderPath::Sse2:
            return {&kSse2Finders,   ReadItemSse2,    ScanKeySse2,
                    BlockIsZeroSse2, EscapeBytesSse2, EscapedLengthSse2, NextKeySse2};
        case FinderPath::Scalar: break;
    }
    return {&kScalarFinders,   ReadItemScalar,    ScanKeyScalar,
            BlockIsZeroScalar, EscapeBytesScalar, EscapedLengthScalar, NextKeyScalar};
}

// The scans in use, once chosen; null before the first scan.
std::atomic<const Scans *> inUse{nullptr};

// The first scan's choice, out of line: the scans' own calls then hold no
// more than one load and a test for it.
__attribute__((noinline, cold)) const Scans &ChooseScans() {
    static const Scans scans = ScansOf(FinderPathInUse());
    inUse.store(&scans, std::memory_order_release);
    return scans;
}

inline const Scans &InUse() {
    const Scans *scans = inUse.load(std::memory_order_acquire);
    return scans != nullptr ? *scans : ChooseScans();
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
        if (const char *r = VerifyAt(p, key, keyLen, match)) return r;
    }
}

const char *FindRecordOrEndWith(FinderPath path, const char *from, const char *key,
                                std::size_t keyLen, Match match) {
    if (from == nullptr) return nullptr;
    return (*ScansOf(path).find)[match == Match::Family][keyLen > 0](from, key, keyLen);
}

const char *FindRecordOrEnd(const char *from, const char *key, std::size_t keyLen,
                            Match match) {
    if (from == nullptr) return nullptr;
    return (*InUse().find)[match == Match::Family][keyLen > 0](from, key, keyLen);
}

const char *FindRecord(const char *from, const char *key, std::size_t keyLen, Match match) {
    const char *found = FindRecordOrEnd(from, key, keyLen, match);
    return found != nullptr && *found != '\0' ? found : nullptr;
}

}  // namespace jex

namespace jex {

int32_t ReadItem(char *dst, const char *raw) { return InUse().readItem(dst, raw); }

int32_t ReadItemWith(FinderPath path, char *dst, const char *raw) {
    return ScansOf(path).readItem(dst, raw);
}

int32_t ScanKey(const char *key, KeyShape *shape) { return InUse().scanKey(key, shape); }

int32_t ScanKeyWith(FinderPath path, const char *key, KeyShape *shape) {
    return ScansOf(path).scanKey(key, shape);
}

bool BlockIsZero(const void *block, std::size_t bytes) { return InUse().isZero(block, bytes); }

char *EscapeBytes(char *dst, const char *src, std::size_t n) { return InUse().escape(dst, src, n); }

std::size_t EscapedLength(const char *src, std::size_t n) { return InUse().escapedLength(src, n); }

char *EscapeBytesWith(FinderPath path, char *dst, const char *src, std::size_t n) {
    return ScansOf(path).escape(dst, src, n);
}

std::size_t EscapedLengthWith(FinderPath path, const char *src, std::size_t n) {
    return ScansOf(path).escapedLength(src, n);
}

bool NextKey(const char *from, KeySpan *span) { return InUse().nextKey(from, span); }

bool NextKeyWith(FinderPath path, const char *from, KeySpan *span) {
    return ScansOf(path).nextKey(from, span);
}

bool BlockIsZeroWith(FinderPath path, const void *block, std::size_t bytes) {
    return ScansOf(path).isZero(block, bytes);
}

int32_t DecodeItem(char *dst, const char *src, int32_t n) {
    // Without a backquote the decoded bytes are the raw ones.
    if (n > 0 && std::memchr(src, '`', static_cast<std::size_t>(n)) == nullptr) {
        std::memcpy(dst, src, static_cast<std::size_t>(n));
        return n;
    }
    return JexUnescape(dst, src, n);
}

}  // namespace jex
