// format.h -- the Jex text format as the store's own files use it: the
// structural bytes, the escape table and its inverse, the key rule, escaping
// and decoding.  format.cpp states each rule byte by byte; the block scans
// (scan/) give the same answers faster and are tested against these.
#ifndef JEX_STORE_FORMAT_H
#define JEX_STORE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace jex {

// The structural bytes.  A record is a newline, its key, a tilde and its
// value; a vertical bar separates a key's levels and a value's items; a
// backquote and one digit stand for a byte that may not appear as itself.
constexpr char kNewline = '\n';
constexpr char kTilde = '~';
constexpr char kBar = '|';
constexpr char kBackquote = '`';

// The escape digits: a backquote and one of them stand for the byte each
// is named after.  They run without a gap, so a digit is a byte between
// the first and the last.
constexpr char kDigitNul = '0';
constexpr char kDigitNewline = '1';
constexpr char kDigitTilde = '2';
constexpr char kDigitBar = '3';
constexpr char kDigitBackquote = '4';
static_assert(kDigitNewline == kDigitNul + 1 && kDigitTilde == kDigitNul + 2 &&
                  kDigitBar == kDigitNul + 3 && kDigitBackquote == kDigitNul + 4,
              "the escape digits run without a gap");

// Internal linkage on purpose: the scan files are compiled with their own
// instruction-set flags, and an inline function with external linkage
// emitted there could be the copy the linker keeps for every other file.
namespace {

// The escape table: the digit that stands for a byte after a backquote, or
// 0 when the byte stands for itself.
inline char EscapeDigit(char c) {
    switch (c) {
        case '\0': return kDigitNul;
        case kNewline: return kDigitNewline;
        case kTilde: return kDigitTilde;
        case kBar: return kDigitBar;
        case kBackquote: return kDigitBackquote;
        default: return 0;
    }
}

// Its inverse: the byte an escape digit stands for; any other byte after a
// backquote stands for itself.
inline char UnescapedByte(char digit) {
    switch (digit) {
        case kDigitNul: return '\0';
        case kDigitNewline: return kNewline;
        case kDigitTilde: return kTilde;
        case kDigitBar: return kBar;
        case kDigitBackquote: return kBackquote;
        default: return digit;
    }
}

// True for a byte that may follow a backquote in a well-formed text.
inline bool IsEscapeDigit(char c) { return c >= kDigitNul && c <= kDigitBackquote; }

// One byte in its escaped form at `dst`; returns the end of what was written.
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

}  // namespace

// What one pass over a key learns besides its validity: its length, whether
// it holds a tilde (a nested path) and whether it holds a vertical bar (it
// has a parent key).  Set only when the check returns 0.
struct KeyShape {
    std::size_t len;
    bool tilde;
    bool bar;
};

// The key rule, byte by byte: JexValidKey's code for `key` (0, -200, -201
// or -202) and, for a valid key, its shape.  A NUL within the first
// JEX_MAX_KEY + 1 bytes and not at the start, no backquote or newline before
// it.  Reads no further than the key's NUL or its byte at offset JEX_MAX_KEY.
int32_t ScanKeyByByte(const char *key, KeyShape *shape);

// JexEscape's bytes for the n bytes at `src`, written at `dst` without a
// NUL; returns the end of what was written (at most 2n bytes).
char *EscapeByByte(char *dst, const char *src, std::size_t n);

// The length of that form: n plus one for each byte that takes an escape.
std::size_t EscapedLengthByByte(const char *src, std::size_t n);

// JexUnescape's result and bytes, copied in one piece when the n source
// bytes hold no backquote.  `dst` and `src` do not overlap.
int32_t DecodeItem(char *dst, const char *src, int32_t n);

}  // namespace jex

#endif  // JEX_STORE_FORMAT_H
