// paths.h -- what the scan files share among themselves: the table of one
// path's scans, the tables each path's file defines, and the record rule
// for one newline that every path falls back on.
//
// scalar.cpp builds everywhere; sse2.cpp and avx2.cpp only for x86, each
// compiled with its own instruction-set flags.  The CPU choice (cpu_x86.cpp,
// or cpu_other.cpp elsewhere) names the tables that exist; dispatch.cpp
// picks one at the first scan.
#ifndef JEX_STORE_SCAN_PATHS_H
#define JEX_STORE_SCAN_PATHS_H

#include <cstddef>
#include <cstdint>

#include "scan/scan.h"

namespace jex::scan {

// A finder for one match and kind of key.
using Find = const char *(*)(const char *, const char *, std::size_t);

// The finders of a path: [match is Family][key is not empty].
using Finders = Find[2][2];

using ItemRead = int32_t (*)(char *, const char *);
using KeyScan = int32_t (*)(const char *, KeyShape *);
using ZeroTest = bool (*)(const void *, std::size_t);
using Escape = char *(*)(char *, const char *, std::size_t);
using EscapeLength = std::size_t (*)(const char *, std::size_t);
using KeyWalk = bool (*)(const char *, KeySpan *);

// The scans of one path.
struct Scans {
    const Finders *find;
    ItemRead readItem;
    KeyScan scanKey;
    ZeroTest isZero;
    Escape escape;
    EscapeLength escapedLength;
    KeyWalk nextKey;
};

// Each path's scans, defined by its own file (the vector ones exist on x86
// builds only, and only the CPU choice of such a build names them).
extern const Scans kScalarScans;
extern const Scans kSse2Scans;
extern const Scans kAvx2Scans;
extern const Scans kAvx512Scans;

// The scans of a path this build holds (cpu_x86.cpp or cpu_other.cpp).
const Scans &ScansOf(ScanPath path);

// The scalar finder: the record recognition rule byte by byte.
const char *FindRecordScalar(const char *from, const char *key, std::size_t keyLen, Match match);

// The SSE2 walk and scans the AVX2 path uses as they are (sse2.cpp).  The
// walk handles, in aligned 16-byte blocks from the one holding `from` up to
// `stop` (exclusive) and in text order, every newline before `nlLimit` and
// every NUL before `stop`: it returns the first newline whose record
// matches, the NUL when the text ends first, or null when it reached `stop`
// with nothing decided.
const char *WalkSse2(const char *from, std::uintptr_t nlLimit, std::uintptr_t stop, const char *key,
                     std::size_t keyLen, Match match);
char *EscapeBytesSse2(char *dst, const char *src, std::size_t n);
std::size_t EscapedLengthSse2(const char *src, std::size_t n);
bool NextKeySse2(const char *from, KeySpan *span);

// Internal linkage: see format.h.
namespace {

// The record at the newline `nl` against the key, reading no byte past the
// NUL: `nl` on a match, the NUL when the text ends first, null when the
// record is another key's.
inline const char *VerifyAt(const char *nl, const char *key, std::size_t keyLen, Match match) {
    const char *p = nl + 1;
    std::size_t i = 0;
    while (i < keyLen && p[i] != '\0' && p[i] == key[i]) ++i;
    if (i < keyLen) return p[i] == '\0' ? p + i : nullptr;
    const char end = p[keyLen];
    if (end == kTilde || (match == Match::Family && end == kBar)) return nl;
    return end == '\0' ? p + keyLen : nullptr;
}

}  // namespace

}  // namespace jex::scan

#endif  // JEX_STORE_SCAN_PATHS_H
