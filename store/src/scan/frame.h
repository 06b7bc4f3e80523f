// frame.h -- the scan frame every vector path shares, written once against a
// small trait of its instruction set: the block walk, the item read, the key
// scan, the key walk, escaping, the zero test and the record finder's 64-byte
// steps with their probe.  docs/performance.md says how the steps work and
// why they are safe next to pages that cannot be read.
//
// A path's file (x86/, arm/) defines its traits and instantiates the frame
// with ScansFor<Steps, Blocks>: `Steps` for the finder's steps and the zero
// test (blocks of 16, 32 or 64 bytes), `Blocks` for the rest (16-byte blocks:
// keys, items and escapes are short).  A trait holds:
//
//   V                   a block of kWidth bytes
//   Load(address)       the aligned block there; LoadU(p): unaligned
//   StoreU(p, v)        (block traits) an unaligned store
//   Splat(c)            every byte c
//   Differ(a, b)        zero exactly in the bytes where a and b agree
//   Or(a, b), Or3(a, b, c), Min(a, b) (unsigned bytes)
//   Zeros(v)            one bit per zero byte of v, bit i for byte i
//   AnyZero(v)          Zeros(v) != 0, as cheaply as the set allows
//   Zeros64(v[])        (optional) Zeros of the 64 bytes of 64 / kWidth blocks
//   FromWords(lo, hi)   (block traits) the block of two 8-byte words
//   kTail, Tail, LoadTail(p), TailDiffers(p, t)  (step traits) the key's
//                       tail compare: the bits of the kTail bytes at p that
//                       differ from t
//   kPairSteps          (optional, step traits) two steps behind one gate test
//   ScanKey(key, shape), Escape(dst, src, n), EscapedLength(src, n),
//   CopyKey(dst, key, keyLen), CheckedKey(key, len, hash)
//                       (optional, step traits) the path's own key scan,
//                       escaping, copy of a record's key and checked
//                       batch's key step, in place of the frame's
//
// Everything here has internal linkage: each path's file builds it with its
// own instruction-set flags, and no copy built for one may stand in for
// another's.
#ifndef JEX_STORE_SCAN_FRAME_H
#define JEX_STORE_SCAN_FRAME_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "invariant.h"
#include "jex/jext.h"
#include "scan/paths.h"

// Inlined into the kernels, whose text loads are not instrumented (they may
// read bytes of the text's page outside its allocation): a sanitizer's marks
// for an inlined function's locals would be left on the kernel's frame,
// which nothing instrumented clears, so whatever a kernel inlines is marked
// as the kernel is.
#define JEX_SCAN_ALWAYS __attribute__((no_sanitize("address", "thread"), always_inline))
#define JEX_SCAN_INLINE JEX_SCAN_ALWAYS inline
#define JEX_SCAN_UNCHECKED __attribute__((no_sanitize("address", "thread")))

namespace jex::scan {
namespace {

// Keys longer than this go to the scalar rule: no caller passes one (keys
// have at most 100 bytes), and the vector paths' offsets stay small.
constexpr std::size_t kLongestVectorKey = 4096;

// The smallest page of the CPUs the store runs on.
constexpr std::uintptr_t kPage = 4096;

// ---- Bit masks -----------------------------------------------------------------

inline const char *At(std::uintptr_t address) { return reinterpret_cast<const char *>(address); }

inline std::uint64_t LowestBit(std::uint64_t bits) { return bits & (std::uint64_t{0} - bits); }

// The bits below the lowest set one.
inline std::uint64_t BeforeFirst(std::uint64_t bits) { return LowestBit(bits) - 1u; }

// The bits of a 64-byte step's mask at and above position n (n > 0).
inline std::uint64_t Above(std::uintptr_t n) { return n >= 64 ? 0 : ~std::uint64_t{0} << n; }

// The bits of a mask of w bytes.
constexpr std::uint64_t AllOf(std::size_t w) {
    return w >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << w) - 1u;
}

// The bits of a block mask of w bytes below position n (0 to w): the bytes
// before a limit that falls inside the block.
inline std::uint64_t Below(std::uintptr_t n, std::size_t w) {
    return n >= w ? AllOf(w) : (std::uint64_t{1} << n) - 1u;
}

inline unsigned Ctz(std::uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

// True when the `width` bytes from `p` lie in one page, so that a window
// read from there touches no page the byte at `p` is not on.
inline bool WindowFits(const char *p, std::uintptr_t width) {
    return (reinterpret_cast<std::uintptr_t>(p) & (kPage - 1)) <= kPage - width;
}

// ---- What the frame derives from a trait -----------------------------------------

// The zero bytes of the 64 bytes in 64 / kWidth blocks, one bit each: the
// trait's own reduction where it has one (a set without a move-mask
// instruction reduces the four blocks together), else block by block.
template <typename T>
JEX_SCAN_INLINE std::uint64_t Zeros64(const typename T::V (&v)[64 / T::kWidth]) {
    if constexpr (requires { T::Zeros64(v); }) {
        return T::Zeros64(v);
    } else {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 64 / T::kWidth; ++i)
            bits |= static_cast<std::uint64_t>(T::Zeros(v[i])) << (T::kWidth * i);
        return bits;
    }
}

// The bytes of `v` equal to `c`, one bit each.
template <typename T>
JEX_SCAN_INLINE std::uint64_t Equal(typename T::V v, char c) {
    return T::Zeros(T::Differ(v, T::Splat(c)));
}

// Zero where the byte ends an item: newline, vertical bar, NUL.
template <typename T>
JEX_SCAN_INLINE typename T::V ItemEnds(typename T::V v) {
    return T::Min(T::Min(T::Differ(v, T::Splat(kNewline)), T::Differ(v, T::Splat(kBar))), v);
}

// Aligned blocks from the one that holds `p`: `keep` masks the bytes of the
// current block at or after `p`.  Aligned loads never cross a page, so a
// scan that stops at the NUL reads no page the text does not reach.
template <typename T>
struct Walker {
    static constexpr std::size_t kW = T::kWidth;
    std::uintptr_t start;
    std::uintptr_t block;
    std::uint64_t keep;

    explicit Walker(const char *p)
        : start(reinterpret_cast<std::uintptr_t>(p)),
          block(start & ~std::uintptr_t{kW - 1}),
          keep(AllOf(kW) & ~Below(start - block, kW)) {}

    JEX_SCAN_INLINE typename T::V Load() const { return T::Load(block); }
    void Next() {
        block += kW;
        keep = AllOf(kW);
    }
    // The offset from `p` of the byte of the lowest bit of `bits`.
    std::size_t Offset(std::uint64_t bits) const { return block + Ctz(bits) - start; }
};

// ---- Short copies ----------------------------------------------------------------

// Copies sizeof(Word) <= n <= 2 * sizeof(Word) bytes as the first and the
// last word.
template <typename Word>
JEX_SCAN_INLINE void CopyEnds(char *dst, const char *src, std::size_t n) {
    Word head, tail;
    std::memcpy(&head, src, sizeof head);
    std::memcpy(&tail, src + n - sizeof tail, sizeof tail);
    std::memcpy(dst, &head, sizeof head);
    std::memcpy(dst + n - sizeof tail, &tail, sizeof tail);
}

// Copies n < 64 bytes (no overlap) without a call: loads and stores that may
// overlap in the middle, never a byte outside either range (the value
// buffer is kept zero beyond its contents, so nothing may be written past n).
template <typename B>
JEX_SCAN_INLINE void CopyShort(char *dst, const char *src, std::size_t n) {
    static_assert(B::kWidth == 16);
    if (n >= 32) {
        const auto a = B::LoadU(src), b = B::LoadU(src + 16);
        const auto c = B::LoadU(src + n - 32), d = B::LoadU(src + n - 16);
        B::StoreU(dst, a);
        B::StoreU(dst + 16, b);
        B::StoreU(dst + n - 32, c);
        B::StoreU(dst + n - 16, d);
    } else if (n >= 16) {
        const auto head = B::LoadU(src), tail = B::LoadU(src + n - 16);
        B::StoreU(dst, head);
        B::StoreU(dst + n - 16, tail);
    } else if (n >= 8) {
        CopyEnds<std::uint64_t>(dst, src, n);
    } else if (n >= 4) {
        CopyEnds<std::uint32_t>(dst, src, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

// ---- The item read -----------------------------------------------------------

// The item at `raw` decoded into `dst`: its end and its backquotes found in
// the same pass.  An item shorter than 64 bytes, as most are, is read in one
// window from `raw` and copied without a call; a longer one, or one whose
// window would reach into the next page, in aligned blocks.
template <typename B>
JEX_SCAN_UNCHECKED int32_t ReadItemOf(char *dst, const char *raw) {
    using V = typename B::V;
    if (WindowFits(raw, 64)) {
        V ends[4], quotes[4];
        for (int i = 0; i < 4; ++i) {
            const V v = B::LoadU(raw + 16 * i);
            ends[i] = ItemEnds<B>(v);
            quotes[i] = B::Differ(v, B::Splat(kBackquote));
        }
        const std::uint64_t end = Zeros64<B>(ends);
        if (end != 0) {
            const auto n = static_cast<int32_t>(Ctz(end));
            if ((Zeros64<B>(quotes) & BeforeFirst(end)) != 0) return JexUnescape(dst, raw, n);
            CopyShort<B>(dst, raw, static_cast<std::size_t>(n));
            return n;
        }
    }
    std::uint64_t escaped = 0;
    for (Walker<B> at(raw);; at.Next()) {
        const V v = at.Load();
        const std::uint64_t ends = B::Zeros(ItemEnds<B>(v)) & at.keep;
        const std::uint64_t quotes = Equal<B>(v, kBackquote) & at.keep;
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

// Zero where the byte stops a key's bytes: backquote or newline.
template <typename B>
JEX_SCAN_INLINE typename B::V KeyStops(typename B::V v) {
    return B::Min(B::Differ(v, B::Splat(kBackquote)), B::Differ(v, B::Splat(kNewline)));
}

// The key rule on a window from the key's first byte that holds its NUL
// (so shorter than JEX_MAX_KEY), from the window's bits: `nul` its NUL
// bytes, `stop` those and the bytes that stop a key, `tildes` and `bars`.
inline int32_t KeyInWindow(std::uint64_t nul, std::uint64_t stop, std::uint64_t tildes,
                           std::uint64_t bars, KeyShape *shape) {
    const std::uint64_t before = BeforeFirst(stop);
    if ((nul & (before + 1u)) == 0) return JEX_E_KEY_BAD_BYTE;
    *shape = KeyShape{Ctz(stop), (tildes & before) != 0, (bars & before) != 0};
    return JEX_OK;
}

// The key rule (ScanKeyByByte, format.cpp) on aligned blocks: the first NUL,
// backquote or newline decides, and its offset says which code applies.
template <typename B>
JEX_SCAN_UNCHECKED int32_t ScanKeyOf(const char *key, KeyShape *shape) {
    using V = typename B::V;
    if (key == nullptr || key[0] == '\0') return JEX_E_KEY_EMPTY;
    static_assert(JEX_MAX_KEY >= 32, "a window holds no key that is too long");
    const auto stops = [](V v) JEX_SCAN_ALWAYS { return KeyStops<B>(v); };
    // A key shorter than 32 bytes, as nearly all are, in one window from the
    // key when that window lies in one page.  Its NUL comes before offset
    // JEX_MAX_KEY, so the length is never the one at fault.
    if (WindowFits(key, 32)) {
        const V lo = B::LoadU(key);
        const V hi = B::LoadU(key + 16);
        const std::uint64_t nul = B::Zeros(lo) | (B::Zeros(hi) << 16);
        if (nul != 0) {
            const std::uint64_t stop = nul | B::Zeros(stops(lo)) | (B::Zeros(stops(hi)) << 16);
            const std::uint64_t tildes = Equal<B>(lo, kTilde) | (Equal<B>(hi, kTilde) << 16);
            const std::uint64_t bars = Equal<B>(lo, kBar) | (Equal<B>(hi, kBar) << 16);
            return KeyInWindow(nul, stop, tildes, bars, shape);
        }
    }
    std::uint64_t tildes = 0;
    std::uint64_t bars = 0;
    for (Walker<B> at(key);; at.Next()) {
        const V v = at.Load();
        const std::uint64_t nul = B::Zeros(v) & at.keep;
        const std::uint64_t stop = (nul | B::Zeros(stops(v))) & at.keep;
        const std::uint64_t tl = Equal<B>(v, kTilde) & at.keep;
        const std::uint64_t br = Equal<B>(v, kBar) & at.keep;
        if (stop == 0) {
            tildes |= tl;
            bars |= br;
            if (at.block + B::kWidth - 1 - at.start >= JEX_MAX_KEY)
                return JEX_E_KEY_TOO_LONG;  // byte JEX_MAX_KEY is here
            continue;
        }
        const std::size_t offset = at.Offset(stop);
        const bool isNul = (nul & LowestBit(stop)) != 0;
        if (offset > JEX_MAX_KEY || (offset == JEX_MAX_KEY && !isNul)) return JEX_E_KEY_TOO_LONG;
        if (!isNul) return JEX_E_KEY_BAD_BYTE;
        const std::uint64_t before = BeforeFirst(stop);
        *shape = KeyShape{offset, (tildes | (tl & before)) != 0, (bars | (br & before)) != 0};
        return JEX_OK;
    }
}

// ---- The block walk and the key walk ---------------------------------------------

// The walk that takes the records before the finder's first step, when that
// step's loads would reach into the page before `from`: in aligned blocks
// from the one holding `from` up to `stop` (exclusive) and in text order,
// every newline before `nlLimit` and every NUL before `stop`.  It returns the
// first newline whose record matches, the NUL when the text ends first, or
// null when it reached `stop` with nothing decided.  A key of 1 to 31 bytes
// is compared in two block compares of the 32 bytes after the newline
// against the 32 bytes from the key, when each of the two ranges lies in one
// page (it nearly always does); the bytes beyond the key are masked out.
// VerifyAt's byte loop does the rest.
template <typename B>
JEX_SCAN_UNCHECKED const char *WalkOf(const char *from, std::uintptr_t nlLimit, std::uintptr_t stop,
                                      const char *key, std::size_t keyLen, Match match) {
    using V = typename B::V;
    static_assert(B::kWidth == 16);
    const bool wide = keyLen > 0 && keyLen < 32 && WindowFits(key, 32);
    const V zero = B::Splat(0);
    const V key0 = wide ? B::LoadU(key) : zero;
    const V key1 = wide ? B::LoadU(key + 16) : zero;
    const std::uint64_t keyBits = wide ? AllOf(keyLen) : 0u;
    for (Walker<B> at(from); at.block < stop; at.Next()) {
        const V v = at.Load();
        const std::uint64_t nl = Equal<B>(v, kNewline) & at.keep &
                                 (nlLimit > at.block ? Below(nlLimit - at.block, 16) : 0u);
        const std::uint64_t nul = B::Zeros(v) & at.keep & Below(stop - at.block, 16);
        for (std::uint64_t events = nl | nul; events != 0; events &= events - 1) {
            const unsigned bit = Ctz(events);
            const char *p = At(at.block + bit);
            if ((nul >> bit) & 1u) return p;
            if (!wide || !WindowFits(p + 1, 32)) {
                if (const char *r = VerifyAt(p, key, keyLen, match)) return r;
                continue;
            }
            const V w0 = B::LoadU(p + 1);
            const V w1 = B::LoadU(p + 17);
            const std::uint64_t differ =
                B::Zeros(B::Differ(w0, key0)) | (B::Zeros(B::Differ(w1, key1)) << 16);
            const std::uint64_t nuls = B::Zeros(w0) | (B::Zeros(w1) << 16);
            // The first byte of the key that differs or is the text's NUL.
            const std::uint64_t stopBits = (~differ | nuls) & keyBits;
            if (stopBits != 0) {
                const unsigned i = Ctz(stopBits);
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
// false when the NUL comes first.  One pass of aligned blocks.
template <typename B>
JEX_SCAN_UNCHECKED bool NextKeyOf(const char *from, KeySpan *span) {
    using V = typename B::V;
    const char *key = nullptr;
    for (Walker<B> at(from);; at.Next()) {
        const V v = at.Load();
        std::uint64_t keep = at.keep;
        const std::uint64_t nul = B::Zeros(v);
        if (key == nullptr) {
            const std::uint64_t events =
                B::Zeros(B::Min(B::Differ(v, B::Splat(kNewline)), v)) & keep;
            if (events == 0) continue;
            const std::uint64_t first = LowestBit(events);
            if ((first & nul) != 0) return false;
            key = At(at.block) + Ctz(first) + 1;
            keep &= ~((first << 1) - 1u);  // the bytes after the newline
        }
        const std::uint64_t events = B::Zeros(B::Min(B::Differ(v, B::Splat(kTilde)), v)) & keep;
        if (events == 0) continue;
        const std::uint64_t first = LowestBit(events);
        if ((first & nul) != 0) return false;
        *span = KeySpan{key, static_cast<std::size_t>(At(at.block) + Ctz(first) - key)};
        return true;
    }
}

// ---- Escaping ----------------------------------------------------------------

// Zero where the byte takes an escape sequence.
template <typename B>
JEX_SCAN_INLINE typename B::V Coded(typename B::V v) {
    const auto a = B::Min(B::Differ(v, B::Splat(kNewline)), B::Differ(v, B::Splat(kTilde)));
    const auto b = B::Min(B::Differ(v, B::Splat(kBar)), B::Differ(v, B::Splat(kBackquote)));
    return B::Min(B::Min(a, b), v);
}

// The bytes of the n bytes at `p` (4 <= n <= 16) that take an escape, one
// bit each.  They are read as two halves that overlap in the middle, so
// nothing outside them is read.
template <typename B>
JEX_SCAN_INLINE std::uint64_t CodedBits(const char *p, std::size_t n) {
    if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + n - 8, 8);
        const std::uint64_t bits = B::Zeros(Coded<B>(B::FromWords(head, tail)));
        return (bits & 0xFFu) | ((bits >> 8) << (n - 8));
    }
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    const std::uint64_t bits =
        B::Zeros(Coded<B>(B::FromWords(head | (std::uint64_t{tail} << 32), 0)));
    return (bits & 0xFu) | (((bits >> 4) & 0xFu) << (n - 4));
}

// A block at a time: a block without escapes is stored whole; in a block
// with one, the bytes up to and including the first are written one by one.
// A shorter rest (keys, most often) is copied in the runs between its
// escapes.  The loads and stores are unaligned and stay within the ranges.
template <typename B>
JEX_SCAN_UNCHECKED char *EscapeOf(char *dst, const char *src, std::size_t n) {
    constexpr std::size_t kW = B::kWidth;
    std::size_t i = 0;
    while (n - i >= kW) {
        const auto v = B::LoadU(src + i);
        const std::uint64_t coded = B::Zeros(Coded<B>(v));
        if (coded == 0) {
            B::StoreU(dst, v);
            dst += kW;
            i += kW;
            continue;
        }
        const std::size_t stop = i + Ctz(coded);
        for (; i <= stop; ++i) dst = EscapeByte(dst, src[i]);
    }
    const std::size_t rest = n - i;
    if (rest < 4) return EscapeByByte(dst, src + i, rest);
    // The rest in runs between the bytes that take an escape.
    const char *p = src + i;
    std::size_t done = 0;
    for (std::uint64_t coded = CodedBits<B>(p, rest); coded != 0; coded &= coded - 1) {
        const std::size_t at = Ctz(coded);
        CopyShort<B>(dst, p + done, at - done);
        dst = EscapeByte(dst + (at - done), p[at]);
        done = at + 1;
    }
    CopyShort<B>(dst, p + done, rest - done);
    return dst + (rest - done);
}

// The first m < 16 bytes of a readable 16-byte window at `src`, stored at
// `dst` without a branch on m and nothing written past m: the pieces of 8,
// 4 and 1 bytes that fit in m are stored at both ends of the m bytes (and
// byte m / 2), the others into a spare.  Every piece is read from the
// window, never past it.
JEX_SCAN_INLINE void StoreFirst(char *dst, const char *src, std::size_t m) {
    char spare[8];
    const bool eight = m >= 8, four = m >= 4, one = m >= 1;
    const std::size_t back8 = eight ? m - 8 : 0, back4 = four ? m - 4 : 0, last = one ? m - 1 : 0;
    std::uint64_t head8, tail8;
    std::uint32_t head4, tail4;
    std::memcpy(&head8, src, 8);
    std::memcpy(&tail8, src + back8, 8);
    std::memcpy(&head4, src, 4);
    std::memcpy(&tail4, src + back4, 4);
    const char first = src[0], middle = src[m / 2], end = src[last];
    std::memcpy(eight ? dst : spare, &head8, 8);
    std::memcpy(eight ? dst + back8 : spare, &tail8, 8);
    std::memcpy(four ? dst : spare, &head4, 4);
    std::memcpy(four ? dst + back4 : spare, &tail4, 4);
    *(one ? dst : spare) = first;
    *(one ? dst + m / 2 : spare) = middle;
    *(one ? dst + last : spare) = end;
}

// Escaping in 16-byte windows, the form of the 16-byte paths.  While 16
// source bytes or more are left, the output has room for 16 bytes too, so
// each window is stored whole and the bytes after its first escape are
// written over by what follows.  The rest of under 16 bytes, when the last
// whole window held no escape, is the window that ends with the source:
// without escapes it is stored over the end of that window's copy, which it
// repeats.  Otherwise the rest goes in windows from its first byte where
// they lie in its page, the bytes up to the end or to an escape stored by
// StoreFirst; else the runs of EscapeOf.
template <typename B>
JEX_SCAN_UNCHECKED char *EscapeInWindowsOf(char *dst, const char *src, std::size_t n) {
    constexpr std::size_t kW = B::kWidth;
    static_assert(kW == 16);
    std::size_t i = 0;
    bool plainBefore = false;
    while (n - i >= kW) {
        const auto v = B::LoadU(src + i);
        const std::uint64_t coded = B::Zeros(Coded<B>(v));
        B::StoreU(dst, v);
        plainBefore = coded == 0;
        if (coded == 0) {
            dst += kW;
            i += kW;
            continue;
        }
        const std::size_t plain = Ctz(coded);
        dst = EscapeByte(dst + plain, src[i + plain]);
        i += plain + 1;
    }
    const std::size_t left = n - i;
    if (plainBefore) {
        const auto v = B::LoadU(src + n - kW);
        if ((B::Zeros(Coded<B>(v)) >> (kW - left)) == 0) {
            B::StoreU(dst + left - kW, v);
            return dst + left;
        }
    }
    while (i < n && WindowFits(src + i, kW)) {
        const std::size_t rest = n - i;
        const std::uint64_t coded = B::Zeros(Coded<B>(B::LoadU(src + i))) & Below(rest, kW);
        const std::size_t plain = Ctz(coded | (std::uint64_t{1} << rest));
        StoreFirst(dst, src + i, plain);
        dst += plain;
        i += plain;
        if (coded == 0) return dst;
        dst = EscapeByte(dst, src[i++]);
    }
    return EscapeOf<B>(dst, src + i, n - i);
}

// The bits set in a 64-bit mask, in a dozen instructions on any CPU: the
// SSE2 path runs where the count instruction may be missing, and the library
// is built without it, which made each count a call.
inline std::size_t CountBits(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555ull;
    bits = (bits & 0x3333333333333333ull) + ((bits >> 2) & 0x3333333333333333ull);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::size_t>((bits * 0x0101010101010101ull) >> 56);
}

// A 64-byte window of four blocks at a time while it lies in the page of
// its first byte, so that a value of up to 64 bytes takes one step whatever
// its length; the rest in blocks and, under 16 bytes, in two halves.
template <typename B>
JEX_SCAN_UNCHECKED std::size_t EscapedLengthOf(const char *src, std::size_t n) {
    using V = typename B::V;
    constexpr std::size_t kW = B::kWidth;
    std::size_t length = n;
    std::size_t i = 0;
    for (; i < n && WindowFits(src + i, 64); i += 64) {
        V coded[64 / kW];
        for (std::size_t k = 0; k < 64 / kW; ++k) coded[k] = Coded<B>(B::LoadU(src + i + kW * k));
        length += CountBits(Zeros64<B>(coded) & Below(n - i, 64));
        if (n - i <= 64) return length;
    }
    for (; n - i >= kW; i += kW) length += CountBits(B::Zeros(Coded<B>(B::LoadU(src + i))));
    const std::size_t rest = n - i;
    if (rest < 4) return length + EscapedLengthByByte(src + i, rest) - rest;
    return length + CountBits(CodedBits<B>(src + i, rest));
}

// ---- Zero blocks ---------------------------------------------------------------

// 64 bytes a step, each block into its own accumulator.
template <typename S>
JEX_SCAN_UNCHECKED bool IsZeroOf(const void *block, std::size_t bytes) {
    constexpr std::size_t kN = 64 / S::kWidth;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    typename S::V acc[kN];
    for (std::size_t k = 0; k < kN; ++k) acc[k] = S::Splat(0);
    for (std::size_t i = 0; i < bytes; i += 64)
        for (std::size_t k = 0; k < kN; ++k)
            acc[k] = S::Or(acc[k], S::Load(at + i + S::kWidth * k));
    for (std::size_t k = 1; k < kN; ++k) acc[0] = S::Or(acc[0], acc[k]);
    return S::Zeros(acc[0]) == AllOf(S::kWidth);
}

// ---- The record finder's 64-byte steps -----------------------------------------

// A step the kernel left to its caller: its candidates (those before the
// NUL) that the kernel could not compare itself, and its NULs.
struct Step {
    std::uintptr_t at;
    std::uint64_t cand;
    std::uint64_t nul;
};

// The kinds of steps the kernels take (docs/performance.md):
//   Lean    gate: one key byte;            later: the newline, a second key byte
//   Normal  gate: the newline, a key byte; later: a second key byte
//   Both    gate: two key bytes;           later: a third key byte (the
//           newline is looked at per candidate)
// A scan starts Lean; where the gate lets too many steps through (Dense) the
// kernel moves on (Lean to Normal, Normal to Both, Both back to Normal), and
// Normal and Both last at most kSpan bytes before the cheaper steps are tried
// again.  Which tests run where changes the speed, never an answer.
enum class Mode : unsigned char { Lean, Normal, Both };

// What the steps look for, set up once per scan.  `tail` holds the key's
// last bytes right-aligned in the tail width (all of it when it is that
// short), `tailMask` the bits of those bytes: a candidate at tilde position
// j agrees with the key's tail when the bytes ending at j - 1 agree with
// `tail` under the mask.
//
// The key bytes tested are `test[0]`, `test[1]` and `test[2]` bytes before
// the tilde: at first the key's last, first and middle byte; each candidate
// that fails its compare makes the first byte of the key that differed
// test[0] and moves the others down one place.  Any byte of the key is a
// sound test (a record of the key holds it there), so what is learned
// changes only the speed, never an answer.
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
    std::uintptr_t span;  // what the next denser steps last, kSpan to kLongestSpan
    alignas(32) char tail[32];

    // The byte `n` bytes before the tilde of a record of the key (1 to
    // back): a key byte, or the record's newline.
    JEX_SCAN_INLINE char Expect(std::size_t n) const {
        return n == back ? kNewline : key[keyLen - n];
    }

    // The offsets before the tilde that the steps of `kMode` test: [0] and
    // [1] in the gate, [2] and [3] later ([1] is unused in Lean steps, [3]
    // in the others).  For the empty key the gate's one test is the newline
    // and there are no later ones.
    template <Mode kMode>
    JEX_SCAN_INLINE void Tests(std::size_t at[4]) const {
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
    // it) to go on with the steps of `to`, for at most the next `span` bytes
    // unless they are Lean.  Each move to denser steps doubles the span (up
    // to kLongestSpan): where the text stays dense, the cheaper steps are
    // tried again ever more rarely, and each try costs the steps the gate
    // lets through until it shows the density again.
    const char *Hand(std::uintptr_t b, Step *step, Mode to, bool denser) {
        if (denser && span < kLongestSpan) span *= 2;
        mode = to;
        modeUntil = b + span;
        windowFrom = b;
        dense = 0;
        *step = Step{b, 0, 0};
        return nullptr;
    }

    static constexpr std::uintptr_t kWindow = 256 * 64;
    static constexpr unsigned kDenseSteps = 16;
    static constexpr std::uintptr_t kSpan = 2048 * 64;
    static constexpr std::uintptr_t kLongestSpan = 16 * kSpan;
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
    probe->span = Probe::kSpan / 2;
    if (keyLen == 0) {
        std::memset(probe->tail, 0, sizeof probe->tail);
        return;
    }
    const auto all = static_cast<std::uint32_t>(AllOf(width));
    // A longer key's last `width` bytes lie within the key: they are loaded
    // from it, and a candidate whose tail agrees has the rest compared by
    // the caller.
    if (keyLen > width) {
        probe->tailInKey = true;
        probe->tailMask = all;
        return;
    }
    probe->tailMask = all & ~static_cast<std::uint32_t>(AllOf(width - keyLen));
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
JEX_SCAN_INLINE void KeepTextOnly(std::uintptr_t b, const Probe &probe, std::uint64_t *cand,
                                  std::uint64_t *nul) {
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

// The rest of a step whose gate let something through: its candidates
// `cand` (KeepTextOnly applied) in text order, then its NULs `nul`.
// `differ(j)` gives the bits of the key's tail that differ from the bytes
// before the tilde position j, in one vector compare of kTail bytes;
// `relearn()` reloads the kernel's tests once the probe has learned.  True
// when the kernel returns `*result`: the record found, the NUL, or null with
// `*step` set (candidates for the caller, or a change of steps).
template <Mode kMode, bool kBytes, std::size_t kTail, typename Differ, typename Relearn>
JEX_SCAN_INLINE bool EndStep(std::uintptr_t b, std::uint64_t cand, std::uint64_t nul, Probe &probe,
                             Step *step, const char **result, const Differ &differ,
                             const Relearn &relearn) {
    for (; cand != 0; cand &= cand - 1) {
        const std::uintptr_t j = b + Ctz(cand);
        if (kMode == Mode::Both && *At(j - probe.back) != kNewline) continue;
        // A compare that would reach into the page before, or a long key
        // whose tail agreed: the caller's.
        if (((j - 1) & (kPage - 1)) < kTail - 1) {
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
            probe.Learn(FirstDiffering(bits, kTail));
            relearn();
        }
    }
    if (nul != 0) {
        *result = At(b + Ctz(nul));
        return true;
    }
    if (kBytes && probe.Dense(b)) {
        *result = probe.Hand(b, step, DenserThan(kMode), true);
        return true;
    }
    return false;
}

// How far ahead the steps ask for the text: far enough that memory keeps up
// with a large text.  A prefetch never faults, whatever the address.
constexpr std::uintptr_t kPrefetch = 8192;

// The steps of `kMode` from `b` (aligned to 64) on, each testing the 64
// tilde positions j in [b, b + 64) in 64 / kWidth blocks.  The gate is made
// in bytes that are zero where its tests pass (the tilde, or for a family a
// bar, at j and the gate's one or two bytes before it), together with the
// NUL, and reduced to one any-zero test; only the steps it lets through make
// the later tests and reduce their blocks to the 64-bit masks of candidates
// and NULs.  A candidate is compared in one vector compare of the key's tail
// when the compare's load stays in one page; one that fails teaches the
// probe.  The result is the record found or the NUL; or null, with `*step`
// holding candidates left to the caller (a long key whose tail agreed, or a
// compare that would cross into the page before) or none (the kernel goes on
// with other steps).  The kernel calls nothing, so its constants stay in
// registers.
template <typename S, bool kFamily, bool kBytes, Mode kMode>
JEX_SCAN_INLINE const char *Steps(std::uintptr_t b, Probe &probe, Step *step) {
    using V = typename S::V;
    constexpr std::size_t kW = S::kWidth;
    constexpr std::size_t kN = 64 / kW;
    // Whether the trait asks for two steps behind one gate test (where that
    // test and the loop's own work weigh as much as a block's tests).
    constexpr bool kPairs = [] {
        if constexpr (requires { S::kPairSteps; })
            return S::kPairSteps;
        else
            return false;
    }();
    const V tilde = S::Splat(kTilde);
    const V bar = S::Splat(kBar);
    const auto tail =
        S::LoadTail(probe.tailInKey ? probe.key + probe.keyLen - S::kTail : probe.tail);
    const std::uint32_t tailMask = probe.tailMask;
    const auto differ = [&](std::uintptr_t j) JEX_SCAN_ALWAYS {
        return S::TailDiffers(At(j - S::kTail), tail) & tailMask;
    };
    // The offsets of the tests, as distances back from the tilde (`at`) and
    // as signed displacements (`off`): a load at a block plus a displacement
    // takes one addressing mode, no arithmetic of its own in the loop.
    std::size_t at[4];
    std::ptrdiff_t off[4];
    V want[4] = {};
    const auto tests = [&]() JEX_SCAN_ALWAYS {
        probe.Tests<kMode>(at);
        // Only the tests the steps of kMode make (Probe::Tests).
        for (int i = 0; i < 4; ++i) {
            off[i] = -static_cast<std::ptrdiff_t>(at[i]);
            if (i != (kMode == Mode::Lean ? 1 : 3)) want[i] = S::Splat(probe.Expect(at[i]));
        }
    };
    tests();
    // The bytes before each position of the block at q, at a displacement,
    // against w.  The load may reach before the text within its page: masked
    // out later.
    const auto test = [&](const char *q, std::ptrdiff_t d, V w)
                          JEX_SCAN_ALWAYS { return S::Differ(S::LoadU(q + d), w); };
    // Constant for the call: only Hand changes it, and the kernel returns.
    const std::uintptr_t until = probe.modeUntil;
    // The gate of the step at `sb`: its blocks and misses, and the bytes
    // that are zero where a position passes it or the text holds a NUL.
    const auto gate = [&](std::uintptr_t sb, V(&a)[kN], V(&miss)[kN]) JEX_SCAN_ALWAYS {
        const char *p = At(sb);
        V stop;
        for (std::size_t i = 0; i < kN; ++i) {
            const char *q = p + kW * i;
            a[i] = S::Load(sb + kW * i);
            V m = S::Differ(a[i], tilde);
            if (kFamily) m = S::Min(m, S::Differ(a[i], bar));
            if (kBytes && kMode != Mode::Lean)
                m = S::Or3(m, test(q, off[0], want[0]), test(q, off[1], want[1]));
            else
                m = S::Or(m, test(q, off[0], want[0]));
            miss[i] = m;
            stop = i == 0 ? S::Min(m, a[i]) : S::Min(stop, S::Min(m, a[i]));
        }
        return stop;
    };
    // The later tests of a step the gate let through, into its misses.
    const auto later = [&](std::uintptr_t sb, V(&miss)[kN]) JEX_SCAN_ALWAYS {
        if (kBytes) {
            const char *p = At(sb);
            for (std::size_t i = 0; i < kN; ++i) {
                const char *q = p + kW * i;
                if (kMode == Mode::Lean)
                    miss[i] = S::Or3(miss[i], test(q, off[2], want[2]), test(q, off[3], want[3]));
                else
                    miss[i] = S::Or(miss[i], test(q, off[2], want[2]));
            }
        }
    };
    // The end of a step whose misses hold the later tests: true when the
    // kernel returns `*result`.
    const auto finish = [&](std::uintptr_t sb, V(&a)[kN], V(&miss)[kN],
                            const char **result) JEX_SCAN_ALWAYS {
        std::uint64_t cand = Zeros64<S>(miss);
        std::uint64_t nul = Zeros64<S>(a);
        KeepTextOnly(sb, probe, &cand, &nul);
        return EndStep<kMode, kBytes, S::kTail>(sb, cand, nul, probe, step, result, differ, tests);
    };
    // The rest of a step the gate let through: true when the kernel returns
    // `*result`.
    const auto rest = [&](std::uintptr_t sb, V(&a)[kN], V(&miss)[kN], const char **result)
                          JEX_SCAN_ALWAYS {
                              later(sb, miss);
                              return finish(sb, a, miss, result);
                          };
    // The minimum of a step's blocks: zero where it holds a NUL.
    const auto lowest = [](const V(&a)[kN]) JEX_SCAN_ALWAYS {
        V m = a[0];
        for (std::size_t i = 1; i < kN; ++i) m = S::Min(m, a[i]);
        return m;
    };
    // The pairs of the denser steps read the text at about half strlen's
    // pace, where the CPU's own prefetch keeps up; their prefetches only
    // took the load slots the tests need.
    constexpr bool kPrefetches = !kPairs || kMode == Mode::Lean;
    for (;; b += 64) {
        if (kPrefetches) __builtin_prefetch(At(b + kPrefetch), 0, 3);
        if (kMode != Mode::Lean && b >= until)
            return probe.Hand(b - 64, step, CheaperThan(kMode), false);
        V a[kN], miss[kN];
        const char *result;
        if constexpr (kPairs) {
            // Two steps behind one any-zero test, from a 128-byte boundary,
            // so that the pair never crosses a page.  The tests the first
            // step's candidates teach apply to the second step's later
            // tests; any test is sound, so mixing them is too.
            if ((b & 64) == 0) {
                if (kPrefetches) __builtin_prefetch(At(b + 64 + kPrefetch), 0, 3);
                V a1[kN], miss1[kN];
                const V stop0 = gate(b, a, miss);
                const V stop1 = gate(b + 64, a1, miss1);
                b += 64;
                if (!S::AnyZero(S::Min(stop0, stop1))) continue;
                // Most pairs the gate lets through hold no candidate once
                // the later tests are made, and no NUL: those are taken in
                // one piece, with one branch that nearly always goes the
                // same way instead of one per step that goes either way (a
                // branch that goes the unexpected way costs more than a
                // step's tests), and count once for Dense.  The gate of the
                // denser steps is made again here: the blocks and misses of
                // a pair of three tests then need not stay in registers
                // across the loop, where they did not fit and were stored
                // and loaded again in every pair.
                if (kMode != Mode::Lean) {
                    gate(b - 64, a, miss);
                    gate(b, a1, miss1);
                }
                later(b - 64, miss);
                later(b, miss1);
                if (!S::AnyZero(S::Min(lowest(a), lowest(a1)))) {
                    std::uint64_t cand0 = Zeros64<S>(miss), cand1 = Zeros64<S>(miss1);
                    std::uint64_t nul0 = 0, nul1 = 0;
                    KeepTextOnly(b - 64, probe, &cand0, &nul0);
                    KeepTextOnly(b, probe, &cand1, &nul1);
                    if ((cand0 | cand1) == 0) {
                        if (kBytes && probe.Dense(b))
                            return probe.Hand(b, step, DenserThan(kMode), true);
                        continue;
                    }
                }
                // The steps with a candidate or a NUL, in text order.
                if (S::AnyZero(S::Min(lowest(miss), lowest(a))) && finish(b - 64, a, miss, &result))
                    return result;
                if (S::AnyZero(S::Min(lowest(miss1), lowest(a1))) && finish(b, a1, miss1, &result))
                    return result;
                continue;
            }
        }
        if (!S::AnyZero(gate(b, a, miss))) continue;
        if (rest(b, a, miss, &result)) return result;
    }
}

// The kernel: the steps of the probe's mode.  The path files are built
// without the straight-line vectorizer (store/CMakeLists.txt): it read the
// probe's fields, just written one by one, as one vector, and such a load
// waits until those stores are done: a scan that ends in its first step took
// twice as long.  Each kernel starts on a 128-byte boundary, so that where
// its loops fall against the CPU's fetch blocks depends on its own code
// only: with the default alignment, code added elsewhere in a path's file
// moved the loops, and that alone made the AVX-512 steps of random digits
// 1.4 or 1.6 times strlen and the AVX2 ones of keys of 91 to 100 bytes 1.5
// or 1.8 times, from build to build of the same kernels.
template <typename S, bool kFamily, bool kBytes>
__attribute__((no_sanitize("address", "thread"), noinline, aligned(128))) const char *Kernel(
    std::uintptr_t b, Probe &probe, Step *step) {
    if (kBytes && probe.mode == Mode::Normal)
        return Steps<S, kFamily, kBytes, Mode::Normal>(b, probe, step);
    if (kBytes && probe.mode == Mode::Both)
        return Steps<S, kFamily, kBytes, Mode::Both>(b, probe, step);
    return Steps<S, kFamily, kBytes, Mode::Lean>(b, probe, step);
}

// The steps from `first` (aligned to 64) on, for the text from `from`:
// `first` may lie before `from` (the positions before it are masked out);
// the text between `from` and `first` holds no NUL.  The kernel decides
// most steps itself; the candidates it hands back (a long key whose tail
// agreed, or a compare that would reach into the page before) have their
// keys compared here, and a key that differs teaches the probe as in the
// kernel.
template <typename S, bool kFamily, bool kBytes>
const char *StepsFrom(std::uintptr_t first, const char *from, const char *key, std::size_t keyLen) {
    JEX_ASSERT(first <= reinterpret_cast<std::uintptr_t>(from) ||
               std::memchr(from, '\0', first - reinterpret_cast<std::uintptr_t>(from)) == nullptr);
    Probe probe;
    SetUp(&probe, key, keyLen, S::kTail);
    probe.nulFrom = reinterpret_cast<std::uintptr_t>(from);
    probe.candFrom = probe.nulFrom + probe.back;
    for (std::uintptr_t b = first;; b += 64) {
        Step step;
        if (const char *r = Kernel<S, kFamily, kBytes>(b, probe, &step)) return r;
        b = step.at;
        for (; step.cand != 0; step.cand &= step.cand - 1) {
            const char *nl = At(b + Ctz(step.cand) - probe.back);
            // Both steps look at the newline per candidate and may hand
            // over candidates they have not looked at yet.
            if (*nl != kNewline) continue;
            if (std::memcmp(nl + 1, key, keyLen) == 0) return nl;
            std::size_t i = 0;
            while (nl[1 + i] == key[i]) ++i;
            probe.Learn(keyLen - i);
        }
        if (step.nul != 0) return At(b + Ctz(step.nul));
    }
}

// One vector path's finder for one match and kind of key (with the key-byte
// tests when the key is not empty).  The steps start with the one that holds
// `from` when the bytes their loads reach before that step (back to the
// newline of a tilde at its start) lie in the same page, which is nearly
// always; the positions before `from` are masked out.  Otherwise the walk
// takes the records up to the first step whose loads stay at or after
// `from`.
template <typename S, typename B, Match kMatch, bool kBytes>
const char *FindOf(const char *from, const char *key, std::size_t keyLen) {
    if (keyLen > kLongestVectorKey) return FindRecordScalar(from, key, keyLen, kMatch);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t back = keyLen + 1;
    std::uintptr_t first = start & ~std::uintptr_t{63};
    if ((first & (kPage - 1)) < back) {
        // The first tilde position the steps test: far enough from `from`
        // that the record's newline lies at or after it.  Records that end
        // before it are the walk's, which also stops at a NUL before it.
        first = (start + back + 63) & ~std::uintptr_t{63};
        if (const char *r = WalkOf<B>(from, first - back, first, key, keyLen, kMatch)) return r;
    }
    return StepsFrom<S, kMatch == Match::Family, kBytes>(first, from, key, keyLen);
}

// The finders of one path: [match is Family][key is not empty].
template <typename S, typename B>
constexpr Finders kFindersOf = {
    {FindOf<S, B, Match::Exact, false>, FindOf<S, B, Match::Exact, true>},
    {FindOf<S, B, Match::Family, false>, FindOf<S, B, Match::Family, true>},
};

// Every scan of one path: the finder's steps and the zero test on the
// blocks of `S`, the rest on the 16-byte blocks of `B`, but the key scan
// and escaping by `S`'s own where it has them.
// ---- A put's record ------------------------------------------------------------

// The escaping of a path and its measure: the trait's own, else the
// frame's.
template <typename S, typename B>
JEX_SCAN_INLINE char *EscapeFor(char *dst, const char *src, std::size_t n) {
    if constexpr (requires { S::Escape(nullptr, nullptr, 0); })
        return S::Escape(dst, src, n);
    else
        return EscapeInWindowsOf<B>(dst, src, n);
}
template <typename S, typename B>
JEX_SCAN_INLINE std::size_t EscapedLengthFor(const char *src, std::size_t n) {
    if constexpr (requires { S::EscapedLength(nullptr, 0); })
        return S::EscapedLength(src, n);
    else
        return EscapedLengthOf<B>(src, n);
}

// The record of a put: its key copied without a call (keys are short) by
// the trait's own copy where it has one, and the value escaped, all inlined
// into the batch's loop, which then makes no call a record.
template <typename S, typename B>
JEX_SCAN_INLINE char *WriteRecordOf(char *dst, const char *key, std::size_t keyLen,
                                    const char *value, std::size_t n) {
    *dst = kNewline;
    if constexpr (requires { S::CopyKey(dst, key, keyLen); }) {
        S::CopyKey(dst + 1, key, keyLen);
    } else if (keyLen < 64) {
        CopyShort<B>(dst + 1, key, keyLen);
    } else {
        std::memcpy(dst + 1, key, keyLen);
    }
    dst[1 + keyLen] = kTilde;
    return EscapeFor<S, B>(dst + 2 + keyLen, value, n);
}

// The key scan of a path: the trait's own, else the frame's.
template <typename S, typename B>
JEX_SCAN_INLINE int32_t ScanKeyFor(const char *key, KeyShape *shape) {
    if constexpr (requires { S::ScanKey(nullptr, nullptr); })
        return S::ScanKey(key, shape);
    else
        return ScanKeyOf<B>(key, shape);
}

template <typename S, typename B>
JEX_SCAN_UNCHECKED std::size_t ScanKeysFor(const char *const *keys, std::size_t n,
                                           std::uint8_t *lengths, bool *tilde, int32_t *code) {
    return ScanKeysOf<ScanKeyFor<S, B>>(keys, n, lengths, tilde, code);
}

template <typename S, typename B>
JEX_SCAN_UNCHECKED bool WriteRecordsFor(char **at, const char *limit, const RecordBatch &batch,
                                        std::size_t n) {
    return WriteRecordsOf<WriteRecordOf<S, B>, EscapedLengthFor<S, B>>(at, limit, batch, n);
}

// A checked batch's key step: the trait's own (a key hashed from the block
// its scan loaded), else the path's key scan and KeyHash.
template <typename S, typename B>
JEX_SCAN_INLINE bool CheckedKeyFor(const char *key, std::size_t *len, std::uint64_t *hash) {
    if constexpr (requires { S::CheckedKey(nullptr, nullptr, nullptr); })
        return S::CheckedKey(key, len, hash);
    else
        return HashedKeyOf<ScanKeyFor<S, B>>(key, len, hash);
}

template <typename S, typename B>
JEX_SCAN_UNCHECKED PassStop CheckAndWriteRecordsFor(const CheckedBatch &batch, CheckedPass *pass,
                                                    const char *limit) {
    return CheckAndWriteRecordsOf<CheckedKeyFor<S, B>, WriteRecordOf<S, B>>(batch, pass, limit);
}

template <typename S, typename B>
constexpr Scans ScansFor() {
    Scans scans{&kFindersOf<S, B>,    ReadItemOf<B>,
                ScanKeyOf<B>,         IsZeroOf<S>,
                EscapeInWindowsOf<B>, EscapedLengthOf<B>,
                NextKeyOf<B>,         WriteRecordsFor<S, B>,
                ScanKeysFor<S, B>,    CheckAndWriteRecordsFor<S, B>};
    if constexpr (requires { S::ScanKey(nullptr, nullptr); }) scans.scanKey = S::ScanKey;
    if constexpr (requires { S::Escape(nullptr, nullptr, 0); }) {
        scans.escape = S::Escape;
        scans.escapedLength = S::EscapedLength;
    }
    return scans;
}

}  // namespace
}  // namespace jex::scan

#endif  // JEX_STORE_SCAN_FRAME_H
