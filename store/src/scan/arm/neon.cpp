// neon.cpp -- the NEON path of 64-bit ARM: the whole frame (frame.h) on
// 16-byte blocks, the record finder's steps in four of them.  AArch64's
// Advanced SIMD is always there, so the path needs no test of the CPU.
//
// NEON has no move-mask instruction.  The gate of a step asks only whether
// any byte is zero, and a narrowing shift answers that in one instruction
// (each 16-bit lane's middle byte of the compare, 4 bits per byte, read as
// one 64-bit word).  The masks of single bits per byte that the frame's
// other tests use are made where they are needed, and for a step only when
// its gate passed: each compare is and-ed with the weights 1, 2, 4 ... 128 of
// its byte within its 8-byte half, and pairwise additions sum the weights of
// each half into one byte; four blocks go into one 64-bit mask with four
// additions.  docs/performance.md says why.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "scan/frame.h"

namespace jex::scan {
namespace {

struct Neon {
    using V = uint8x16_t;
    static constexpr std::size_t kWidth = 16;

    static JEX_SCAN_INLINE V Load(std::uintptr_t at) {
        return vld1q_u8(reinterpret_cast<const std::uint8_t *>(at));
    }
    static JEX_SCAN_INLINE V LoadU(const char *p) {
        return vld1q_u8(reinterpret_cast<const std::uint8_t *>(p));
    }
    static JEX_SCAN_INLINE void StoreU(char *p, V v) {
        vst1q_u8(reinterpret_cast<std::uint8_t *>(p), v);
    }
    static JEX_SCAN_INLINE V Splat(char c) { return vdupq_n_u8(static_cast<std::uint8_t>(c)); }
    static JEX_SCAN_INLINE V Differ(V a, V b) { return veorq_u8(a, b); }
    static JEX_SCAN_INLINE V Or(V a, V b) { return vorrq_u8(a, b); }
    static JEX_SCAN_INLINE V Or3(V a, V b, V c) { return vorrq_u8(vorrq_u8(a, b), c); }
    static JEX_SCAN_INLINE V Min(V a, V b) { return vminq_u8(a, b); }

    // The weight of each byte within its 8-byte half, and-ed with a compare.
    static JEX_SCAN_INLINE V Weighed(V v) {
        static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                      1, 2, 4, 8, 16, 32, 64, 128};
        return vandq_u8(vceqzq_u8(v), vld1q_u8(kWeights));
    }
    static JEX_SCAN_INLINE std::uint64_t Zeros(V v) {
        V sum = Weighed(v);
        sum = vpaddq_u8(sum, sum);
        sum = vpaddq_u8(sum, sum);
        sum = vpaddq_u8(sum, sum);
        return vgetq_lane_u16(vreinterpretq_u16_u8(sum), 0);
    }
    static JEX_SCAN_INLINE std::uint64_t Zeros64(const V (&v)[4]) {
        const V low = vpaddq_u8(Weighed(v[0]), Weighed(v[1]));
        const V high = vpaddq_u8(Weighed(v[2]), Weighed(v[3]));
        V sum = vpaddq_u8(low, high);
        sum = vpaddq_u8(sum, sum);
        return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
    }
    static JEX_SCAN_INLINE bool AnyZero(V v) {
        const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(vceqzq_u8(v)), 4);
        return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) != 0;
    }
    static JEX_SCAN_INLINE V FromWords(std::uint64_t lo, std::uint64_t hi) {
        return vcombine_u8(vcreate_u8(lo), vcreate_u8(hi));
    }

    // The key's tail compare in 16 bytes.
    static constexpr std::size_t kTail = 16;
    using Tail = uint8x16_t;
    static JEX_SCAN_INLINE Tail LoadTail(const char *p) { return LoadU(p); }
    static JEX_SCAN_INLINE std::uint32_t TailDiffers(const char *p, Tail t) {
        return ~static_cast<std::uint32_t>(Zeros(Differ(LoadU(p), t))) & 0xFFFFu;
    }
};

}  // namespace

constinit const Scans kNeonScans = ScansFor<Neon, Neon>();

}  // namespace jex::scan
