// avx512.cpp -- the AVX-512 path: the record finder's steps and the zero
// test on one 64-byte block per step, whose zero tests go into mask
// registers (the gate makes one compare, the later tests each one more);
// escaping on 64-byte blocks under byte masks, a bulk put's keys hashed
// from the block their scan loaded; the rest of the frame on the
// 16-byte blocks built with these flags.  Built
// with the AVX-512 (BW, VL) flags on x86 only, and run only where the CPU
// and the system support them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scan/frame.h"
#include "scan/x86/sse.h"

namespace jex::scan {
namespace {

struct Avx512 {
    using V = __m512i;
    static constexpr std::size_t kWidth = 64;

    static JEX_SCAN_INLINE V Load(std::uintptr_t at) {
        return _mm512_load_si512(reinterpret_cast<const void *>(at));
    }
    static JEX_SCAN_INLINE V LoadU(const char *p) {
        return _mm512_loadu_si512(reinterpret_cast<const void *>(p));
    }
    static JEX_SCAN_INLINE V Splat(char c) { return _mm512_set1_epi8(c); }
    static JEX_SCAN_INLINE V Differ(V a, V b) { return _mm512_xor_si512(a, b); }
    static JEX_SCAN_INLINE V Or(V a, V b) { return _mm512_or_si512(a, b); }
    static JEX_SCAN_INLINE V Or3(V a, V b, V c) {
        return _mm512_ternarylogic_epi64(a, b, c, 0xFE);  // a | b | c
    }
    static JEX_SCAN_INLINE V Min(V a, V b) { return _mm512_min_epu8(a, b); }
    static JEX_SCAN_INLINE std::uint64_t Zeros(V v) { return _mm512_testn_epi8_mask(v, v); }
    static JEX_SCAN_INLINE bool AnyZero(V v) { return Zeros(v) != 0; }

    // The key's tail compare in 32 bytes, into a mask register.
    static constexpr std::size_t kTail = 32;
    using Tail = __m256i;
    static JEX_SCAN_INLINE Tail LoadTail(const char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static JEX_SCAN_INLINE std::uint32_t TailDiffers(const char *p, Tail t) {
        return static_cast<std::uint32_t>(_mm256_cmpneq_epi8_mask(LoadTail(p), t));
    }

    // The key scan of a key shorter than 64 bytes, as nearly all are, in
    // one block whose tests go into mask registers, when the block lies in
    // the page of the key's first byte; the frame's scan (on the 16-byte
    // blocks) otherwise.
    static JEX_SCAN_INLINE int32_t ScanKey(const char *key, KeyShape *shape) {
        static_assert(JEX_MAX_KEY >= 64, "a block holds no key that is too long");
        if (key == nullptr || !WindowFits(key, 64)) return ScanKeyOf<Sse>(key, shape);
        const V v = LoadU(key);
        const std::uint64_t nul = Zeros(v);
        if (nul == 0) return ScanKeyOf<Sse>(key, shape);
        if ((nul & 1u) != 0) return JEX_E_KEY_EMPTY;
        return KeyInWindow(nul, nul | Zeros(KeyStops<Avx512>(v)), Equal<Avx512>(v, kTilde),
                           Equal<Avx512>(v, kBar), shape);
    }

    // A checked batch's key step: the key scanned as above and, when the
    // key lies in that one block, hashed from it (its bytes kept, the rest
    // zero, in the words KeyHash reads), so that its bytes are read once.
    static JEX_SCAN_INLINE bool CheckedKey(const char *key, std::size_t *len, std::uint64_t *hash) {
        KeyShape shape;
        if (ScanKey(key, &shape) != 0 || shape.tilde) return false;
        *len = shape.len;
        if (shape.len >= 64 || !WindowFits(key, 64)) {
            *hash = KeyHash(key, shape.len);
            return true;
        }
        alignas(64) std::uint64_t words[8];
        _mm512_store_si512(words, _mm512_maskz_mov_epi8(Below(shape.len, 64), LoadU(key)));
        std::uint64_t h = KeyHashSeed(shape.len);
        for (std::size_t k = 0; 8 * k < shape.len; ++k) h = KeyHashStep(h, words[k]);
        *hash = KeyHashEnd(h);
        return true;
    }

    // Escaping in 64-byte blocks under byte masks: a value of up to 64
    // bytes, as nearly all are, is one load, the tests and, without a byte
    // to escape, one masked store, with no branch on its length.  The store
    // writes only the bytes under its mask.
    // The block of the bytes under `in` from `p`, which holds at least one:
    // a plain load when the 64 bytes lie in the page of `p`, the bytes past
    // the mask then being read but not used; a masked load otherwise, which
    // cannot fault on the bytes outside its mask but costs several times
    // more where they lie in another page (the escaped-length pass of a
    // bulk put took five times as long).
    static JEX_SCAN_INLINE V LoadUpto(const char *p, __mmask64 in) {
        return WindowFits(p, 64) ? LoadU(p) : _mm512_maskz_loadu_epi8(in, p);
    }
    // The bytes of `v` under `in` that take an escape sequence.
    static JEX_SCAN_INLINE __mmask64 CodedIn(V v, __mmask64 in) {
        return Zeros(scan::Coded<Avx512>(v)) & in;
    }
    // Each block up to its first byte to escape is stored as it is; that
    // byte is escaped and the next block starts after it.
    static JEX_SCAN_INLINE char *Escape(char *dst, const char *src, std::size_t n) {
        if (n == 0) return dst;  // `src` may then be any address
        for (std::size_t i = 0;;) {
            const std::size_t left = n - i;
            const __mmask64 in = Below(left, 64);
            const V v = LoadUpto(src + i, in);
            const __mmask64 coded = CodedIn(v, in);
            if (coded == 0) {
                _mm512_mask_storeu_epi8(dst, in, v);
                if (left <= 64) return dst + left;
                dst += 64;
                i += 64;
                continue;
            }
            const unsigned at = Ctz(coded);
            _mm512_mask_storeu_epi8(dst, BeforeFirst(coded), v);
            dst = EscapeByte(dst + at, src[i + at]);
            i += at + 1;
            if (i == n) return dst;
        }
    }
    // A record's key of up to 63 bytes in one load and one store under the
    // key's byte mask.
    static JEX_SCAN_INLINE void CopyKey(char *dst, const char *key, std::size_t keyLen) {
        if (keyLen == 0) return;
        if (keyLen >= 64) {
            std::memcpy(dst, key, keyLen);
            return;
        }
        const __mmask64 in = Below(keyLen, 64);
        _mm512_mask_storeu_epi8(dst, in, LoadUpto(key, in));
    }
    static JEX_SCAN_UNCHECKED std::size_t EscapedLength(const char *src, std::size_t n) {
        std::size_t length = n;
        for (std::size_t i = 0; i < n; i += 64) {
            const __mmask64 in = Below(n - i, 64);
            length +=
                static_cast<std::size_t>(__builtin_popcountll(CodedIn(LoadUpto(src + i, in), in)));
        }
        return length;
    }
};

}  // namespace

constinit const Scans kAvx512Scans = ScansFor<Avx512, Sse>();

}  // namespace jex::scan
