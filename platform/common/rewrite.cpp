// rewrite.cpp -- the temporary name of a rewrite, made here for both sides.
#include "rewrite.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace jex::platform::rewrite {

void TemporaryName(char (&name)[kTemporaryNameSize]) {
    static std::atomic<std::uint32_t> counter{0};
    const auto ticks =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The multiplier is odd, so distinct tick counts stay distinct modulo 2^64.
    std::uint64_t unique = ticks * 0x9E3779B97F4A7C15ull;
    unique ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter)) << 12;
    // The atomic add gives threads that read the same tick different values.
    unique += counter.fetch_add(1) + 1;

    constexpr char kPrefix[] = ".jex-tmp-";
    // sizeof kPrefix is 10 with its NUL, which reserves the terminator's byte: 26 - 10 leaves 16
    // digits.
    constexpr std::size_t kDigits = kTemporaryNameSize - sizeof kPrefix;
    std::memcpy(name, kPrefix, sizeof kPrefix - 1);
    char *digits = name + sizeof kPrefix - 1;
    // Highest nibble first: i = 0 shifts by 60, i = 15 by 0.
    for (std::size_t i = 0; i < kDigits; ++i)
        digits[i] = "0123456789abcdef"[(unique >> (4 * (kDigits - 1 - i))) & 0xF];
    digits[kDigits] = '\0';
}

}  // namespace jex::platform::rewrite
