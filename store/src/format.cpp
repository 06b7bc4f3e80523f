// format.cpp -- the Jex text format: the text and key validators, the escape
// codec that keeps structural bytes out of values, and the small scanning
// helpers that the key, item-list, table and key-list operations share.
// Pure functions: no store, no rtCode, no allocation.
#include <cstdint>

#include "finder.h"
#include "internal.h"

namespace {

constexpr char kNewline = '\n';
constexpr char kTilde = '~';
constexpr char kBar = '|';
constexpr char kBackquote = '`';

// The byte an escape digit stands for; any other byte after a backquote
// stands for itself.
char Decoded(char digit) {
    switch (digit) {
        case '0': return '\0';
        case '1': return kNewline;
        case '2': return kTilde;
        case '3': return kBar;
        case '4': return kBackquote;
        default: return digit;
    }
}


}  // namespace

extern "C" {

int32_t JexValid(const char *text) {
    if (text == nullptr) return -101;
    if (text[0] == '\0') return 0;
    if (text[0] != kNewline) return -102;
    // The last structural byte seen; a tilde at the start stands for a
    // complete record before the text.
    char last = kTilde;
    for (const char *p = text; *p != '\0'; ++p) {
        switch (*p) {
            case kNewline:
                if (last != kTilde) return -102;
                last = kNewline;
                break;
            case kTilde:
                if (last != kNewline) return -102;
                last = kTilde;
                break;
            case kBackquote:
                // Escapes belong to values only, and take one digit 0..4.
                if (p[1] < '0' || p[1] > '4' || last != kTilde) return -102;
                ++p;
                break;
            default:
                break;
        }
    }
    return last == kTilde ? 0 : -102;
}

int32_t JexValidKey(const char *key) {
    // The key scan that opens every key operation (finder.cpp) is the rule:
    // a NUL within the first JEX_MAX_KEY + 1 bytes and not at the start, no
    // backquote or newline before it.
    jex::KeyShape shape;
    return jex::ScanKey(key, &shape);
}

void JexEscape(const char *src, int32_t n, char *dst) {
    // The escaping pass itself is a block scan (finder.cpp): runs of bytes
    // that stand for themselves are copied whole.
    *jex::EscapeBytes(dst, src, n > 0 ? static_cast<std::size_t>(n) : 0) = '\0';
}

int32_t JexUnescape(char *dst, const char *src, int32_t n) {
    int32_t out = 0;
    int32_t i = 0;
    while (i < n) {
        // A backquote that is the last byte of the range is copied: the
        // byte after the range is never read.
        if (src[i] == kBackquote && i + 1 < n) {
            dst[out++] = Decoded(src[i + 1]);
            i += 2;
        } else {
            dst[out++] = src[i++];
        }
    }
    return out;
}

int32_t CountChar(const char *s, char c) {
    int32_t count = 0;
    if (s == nullptr) return 0;
    for (; *s != '\0'; ++s)
        if (*s == c) ++count;
    return count;
}

int32_t ComparePrefix(const char *prefix, const char *text) {
    if (prefix == nullptr || text == nullptr) return -1;
    for (; *prefix != '\0'; ++prefix, ++text)
        if (*text != *prefix) return -1;
    return 0;
}

char *FindEither(const char *s, char a, char b) {
    if (s == nullptr) return nullptr;
    for (; *s != '\0'; ++s)
        if (*s == a || *s == b) return const_cast<char *>(s);
    return nullptr;
}

char *FindNth(const char *s, char c, int32_t n) {
    if (s == nullptr) return nullptr;
    if (n < 1) n = 1;
    for (; *s != '\0'; ++s)
        if (*s == c && --n == 0) return const_cast<char *>(s);
    return nullptr;
}

}  // extern "C"
