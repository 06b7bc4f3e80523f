// strings.cpp -- BSTRs and the conversion of multibyte text to UTF-16.
//
// A BSTR is one block from the C allocator: a 32-bit byte count, the UTF-16
// code units and a NUL code unit; the BSTR points at the first code unit.
// MultiByteToWideChar reads CP_ACP as the encoding of the current C locale.
// The C locale and UTF-8 locales are decoded here; any other locale's
// encoding goes through mbrtowc.  Invalid input never fails a conversion: it
// becomes U+FFFD.
#include <langinfo.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "jex/com.h"
#include "layer.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends one code point as one or two UTF-16 code units.
void Emit(char32_t c, char16_t *out, std::size_t &units) {
    if (c >= 0x10000) {
        c -= 0x10000;
        if (out != nullptr) {
            out[units] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[units + 1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
        units += 2;
    } else {
        if (out != nullptr) out[units] = static_cast<char16_t>(c);
        units += 1;
    }
}

// True when CP_ACP is read as UTF-8: a UTF-8 locale, or the C locale, whose
// ASCII is a part of UTF-8.
bool LocaleIsUtf8() {
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr) return true;
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

// The locale's own encoding through mbrtowc (wchar_t holds a code point).
std::size_t DecodeLocale(const char *text, std::size_t n, char16_t *out) {
    std::mbstate_t state{};
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < n) {
        wchar_t wc = 0;
        std::size_t used = std::mbrtowc(&wc, text + i, n - i, &state);
        char32_t c;
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            // An invalid or broken-off sequence: one replacement per byte.
            c = kReplacement;
            used = 1;
            state = std::mbstate_t{};
        } else if (used == 0) {
            c = 0;  // the NUL character
            used = 1;
        } else {
            c = static_cast<char32_t>(wc);
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
        }
        Emit(c, out, units);
        i += used;
    }
    return units;
}

std::size_t Decode(const char *text, std::size_t n, char16_t *out) {
    return LocaleIsUtf8() ? jex::automation::DecodeUtf8(text, n, out) : DecodeLocale(text, n, out);
}

unsigned char *BlockOf(BSTR text) { return reinterpret_cast<unsigned char *>(text) - 4; }

}  // namespace

namespace jex::automation {

std::size_t DecodeUtf8(const char *text, std::size_t n, char16_t *out) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < n) {
        const unsigned lead = s[i];
        if (lead < 0x80) {
            Emit(lead, out, units);
            ++i;
            continue;
        }
        // The well-formed sequences: the number of continuation bytes, the
        // lead's payload, and the range allowed for the first continuation
        // byte (narrower after E0, ED, F0 and F4).
        std::size_t need;
        char32_t c;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            Emit(kReplacement, out, units);
            ++i;
            continue;
        }
        ++i;
        std::size_t got = 0;
        while (got < need && i < n) {
            const unsigned next = s[i];
            if (next < low || next > high) break;
            c = (c << 6) | (next & 0x3F);
            ++i;
            ++got;
            low = 0x80;
            high = 0xBF;
        }
        // A sequence that breaks off is one replacement; the byte that broke
        // it starts the next round.
        Emit(got == need ? c : kReplacement, out, units);
    }
    return units;
}

}  // namespace jex::automation

BSTR SysAllocString(const OLECHAR *text) {
    if (text == nullptr) return nullptr;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    if (n > (UINT32_MAX - 8) / 2) return nullptr;
    const auto bytes = static_cast<std::uint32_t>(2 * n);
    auto *block = static_cast<unsigned char *>(std::malloc(4 + 2 * n + 2));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, 4);
    auto *units = reinterpret_cast<OLECHAR *>(block + 4);
    std::memcpy(units, text, 2 * n);
    units[n] = 0;
    return units;
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(BlockOf(text));
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, BlockOf(text), 4);
    return bytes / 2;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                        int units) {
    if (codePage != CP_ACP || flags != 0 || text == nullptr || bytes == 0 || bytes < -1 ||
        units < 0 || (units > 0 && wide == nullptr))
        return 0;
    const std::size_t n = bytes == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(bytes);
    const std::size_t count = Decode(text, n, nullptr);
    if (count > static_cast<std::size_t>(INT_MAX)) return 0;
    if (units == 0) return static_cast<int>(count);
    if (count > static_cast<std::size_t>(units)) return 0;
    Decode(text, n, wide);
    return static_cast<int>(count);
}
