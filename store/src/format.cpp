// format.cpp -- the Jex text format: the fault finder and the text and key
// validators, the escape codec that keeps structural bytes out of values,
// and the scanning helpers that the key, item-list, table and key-list
// operations share.  The fault texts are in codes.cpp.
// The byte-by-byte rules of format.h live here too; the block scans (scan/)
// run them faster and fall back on them where no vector path exists.
// Pure functions: no store, no rtCode, no allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "internal.h"
#include "scan/scan.h"

namespace jex {

int32_t ScanKeyByByte(const char *key, KeyShape *shape) {
    if (key == nullptr || key[0] == '\0') return JEX_E_KEY_EMPTY;
    bool tilde = false;
    bool bar = false;
    for (std::size_t i = 0;; ++i) {
        const char c = key[i];
        if (c == '\0') {
            *shape = KeyShape{i, tilde, bar};
            return JEX_OK;
        }
        if (i >= JEX_MAX_KEY) return JEX_E_KEY_TOO_LONG;  // byte JEX_MAX_KEY is not the NUL
        if (c == kBackquote || c == kNewline) return JEX_E_KEY_BAD_BYTE;
        tilde = tilde || c == kTilde;
        bar = bar || c == kBar;
    }
}

char *EscapeByByte(char *dst, const char *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst = EscapeByte(dst, src[i]);
    return dst;
}

std::size_t EscapedLengthByByte(const char *src, std::size_t n) {
    std::size_t length = n;
    for (std::size_t i = 0; i < n; ++i) length += EscapeDigit(src[i]) != 0 ? 1 : 0;
    return length;
}

int32_t DecodeItem(char *dst, const char *src, int32_t n) {
    // Without a backquote the decoded bytes are the raw ones.
    if (n > 0 && std::memchr(src, kBackquote, static_cast<std::size_t>(n)) == nullptr) {
        std::memcpy(dst, src, static_cast<std::size_t>(n));
        return n;
    }
    return JexUnescape(dst, src, n);
}

namespace {

// The rule of a well-formed text, in one pass that keeps the last
// structural byte seen (newline or tilde): the first fault, or
// JEX_FAULT_NONE.
JexTextFault FirstFault(const char *text, std::size_t length) {
    if (length == 0) return {JEX_FAULT_NONE, 0, 0};
    if (text[0] == '\0') return {JEX_FAULT_NUL_BYTE, 0, 0};
    if (text[0] != kNewline) return {JEX_FAULT_NO_LEADING_NEWLINE, 0, 0};
    bool inKey = false;  // the last structural byte was a newline
    std::size_t record = 0;
    for (std::size_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case '\0': return {JEX_FAULT_NUL_BYTE, i, record};
            case kNewline:
                if (inKey) return {JEX_FAULT_KEY_NOT_ENDED, i, record};
                inKey = true;
                record = i;
                break;
            case kTilde:
                if (!inKey) return {JEX_FAULT_SECOND_TILDE, i, record};
                inKey = false;
                break;
            case kBackquote:
                if (inKey) return {JEX_FAULT_BACKQUOTE_IN_KEY, i, record};
                if (i + 1 >= length || !IsEscapeDigit(text[i + 1]))
                    return {JEX_FAULT_BAD_ESCAPE, i, record};
                ++i;  // the digit belongs to the sequence
                break;
            default: break;
        }
    }
    if (inKey) return {JEX_FAULT_KEY_NOT_ENDED, length, record};
    return {JEX_FAULT_NONE, 0, 0};
}

}  // namespace

}  // namespace jex

extern "C" {

int32_t JexFindFault(const char *text, size_t length, JexTextFault *where) {
    if (text == nullptr) {
        if (where != nullptr) *where = {JEX_FAULT_NONE, 0, 0};
        return JEX_E_NULL_TEXT;
    }
    const JexTextFault fault = jex::FirstFault(text, length);
    if (where != nullptr) *where = fault;
    return fault.fault == JEX_FAULT_NONE ? JEX_OK : JEX_E_MALFORMED;
}

int32_t JexValid(const char *text) {
    if (text == nullptr) return JEX_E_NULL_TEXT;
    // The text ends at its NUL, so the finder meets no NUL inside it.
    return JexFindFault(text, std::strlen(text), nullptr);
}

int32_t JexValidKey(const char *key) {
    // The key scan that opens every key operation (scan/) states the rule
    // of ScanKeyByByte in blocks.
    jex::KeyShape shape;
    return jex::ScanKey(key, &shape);
}

void JexEscape(const char *src, int32_t n, char *dst) {
    // The escaping pass itself is a block scan (scan/): runs of bytes that
    // stand for themselves are copied whole.
    *jex::EscapeBytes(dst, src, n > 0 ? static_cast<std::size_t>(n) : 0) = '\0';
}

int32_t JexUnescape(char *dst, const char *src, int32_t n) {
    int32_t out = 0;
    int32_t i = 0;
    while (i < n) {
        // A backquote that is the last byte of the range is copied: the
        // byte after the range is never read.
        if (src[i] == jex::kBackquote && i + 1 < n) {
            dst[out++] = jex::UnescapedByte(src[i + 1]);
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
