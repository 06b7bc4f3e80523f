// base64.cpp -- the base64 of the portable JSON form (to-json --base64,
// read back by from-json): keys and values that are not valid UTF-8 travel
// as base64 (RFC 4648, with padding), which every JSON tool keeps exactly.
#include <string>
#include <string_view>

#include "cli.h"

namespace jexcli {
namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

bool FromBase64(std::string_view text, std::string &bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t v = 0;
        std::size_t pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding only at the very end, and only as the last one or two.
            if (c == '=' && last && k >= 2 && (pad > 0 || k == 2 ? text[i + 3] == '=' : true)) {
                ++pad;
                v <<= 6;
                continue;
            }
            const int d = Value(c);
            if (d < 0 || pad > 0) return false;
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        for (std::size_t k = 0; k < 3 - pad; ++k)
            bytes += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
    }
    // The canonical form only: the bits that padding leaves over are zero,
    // so each byte string has one base64 form.
    return Base64(bytes) == text;
}

}  // namespace jexcli
