// finder.cpp -- the one record finder.  A record of key K starts at a
// newline followed by the bytes of K and a tilde (or, for a family, a tilde
// or a vertical bar).  Every scan of the text goes through here, so the scan
// stays within the text: it compares byte by byte and stops at the NUL.
#include <cstring>

#include "internal.h"

namespace jex {

const char *FindRecord(const char *from, const char *key, std::size_t keyLen,
                       Match match) {
    if (from == nullptr) return nullptr;
    for (const char *nl = std::strchr(from, '\n'); nl != nullptr;
         nl = std::strchr(nl + 1, '\n')) {
        if (match == Match::Any) return nl;
        const char *p = nl + 1;
        std::size_t i = 0;
        // Never past the text's NUL, whatever the key holds.
        while (i < keyLen && p[i] != '\0' && p[i] == key[i]) ++i;
        if (i < keyLen) {
            if (p[i] == '\0') return nullptr;
            continue;
        }
        char end = p[keyLen];
        if (end == '~' || (match == Match::Family && end == '|')) return nl;
        if (end == '\0') return nullptr;
    }
    return nullptr;
}

}  // namespace jex
