// paths.h -- what the scan files share among themselves: the table of one
// path's scans, the table of the paths a build holds, and the record rule
// for one newline that every path falls back on.
//
// scalar.cpp builds everywhere; each vector path is one file of its
// instruction set's folder (x86/, arm/), compiled with its own flags, that
// instantiates the frame (frame.h) with its traits.  The folder's table.cpp
// (table_scalar.cpp for other CPUs) lists the paths in order of preference;
// dispatch.cpp walks it.
#ifndef JEX_STORE_SCAN_PATHS_H
#define JEX_STORE_SCAN_PATHS_H

#include <cstddef>
#include <cstdint>

#include "jex/jext.h"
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
using KeysScan = std::size_t (*)(const char *const *, std::size_t, std::uint8_t *, bool *,
                                 int32_t *);
using RecordsWrite = bool (*)(char **, const char *, const RecordBatch &, std::size_t);
using CheckedWrite = PassStop (*)(const CheckedBatch &, CheckedPass *, const char *);

// The scans of one path.
struct Scans {
    const Finders *find;
    ItemRead readItem;
    KeyScan scanKey;
    ZeroTest isZero;
    Escape escape;
    EscapeLength escapedLength;
    KeyWalk nextKey;
    RecordsWrite writeRecords;
    KeysScan scanKeys;
    CheckedWrite checkAndWrite;
};

// Each path's scans, defined by its own file (the vector ones exist only in
// builds for their CPUs, and only those builds' tables name them).
extern const Scans kScalarScans;
extern const Scans kSse2Scans;
extern const Scans kAvx2Scans;
extern const Scans kAvx512Scans;
extern const Scans kNeonScans;

// A row of the table of paths: what the path is called, whether this CPU
// (and its system) can run it, and its scans.
struct PathRow {
    ScanPath path;
    const char *name;
    bool (*available)();
    const Scans *scans;
};

// The paths this build holds, in order of preference: the widest first,
// the scalar rule last (table.cpp of the build's CPU folder, or
// table_scalar.cpp).  Adding a path is its file, its row in that table,
// and its names: an enumerator of ScanPath and its Scans above.
extern const PathRow kPathTable[];
extern const std::size_t kPathCount;

// The scalar finder: the record recognition rule byte by byte.
const char *FindRecordScalar(const char *from, const char *key, std::size_t keyLen, Match match);

// Internal linkage: see format.h.
namespace {

// The availability test of a path every CPU of the build runs.
inline bool Always() { return true; }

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

// The batch loops below are inlined into each path's kernel and marked as
// the kernels are (frame.h): a sanitizer's marks for the locals of an
// instrumented function inlined there would be left on the kernel's frame,
// which nothing instrumented clears.
#define JEX_SCAN_BATCH __attribute__((no_sanitize("address", "thread"), always_inline)) inline

// The batch key scan on one key scan, which it inlines: the keys' bytes are
// loaded a few keys ahead, since the caller's keys lie anywhere in memory.
template <int32_t (*kScan)(const char *, KeyShape *)>
JEX_SCAN_BATCH std::size_t ScanKeysOf(const char *const *keys, std::size_t n, std::uint8_t *lengths,
                                      bool *tilde, int32_t *code) {
    static_assert(JEX_MAX_KEY < 256, "a key's length fits a byte");
    constexpr std::size_t kAhead = 16;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(keys[i + kAhead]);
        KeyShape shape;
        const int32_t c = kScan(keys[i], &shape);
        if (c != 0) {
            *tilde = any;
            *code = c;
            return i;
        }
        lengths[i] = static_cast<std::uint8_t>(shape.len);
        any = any || shape.tilde;
    }
    *tilde = any;
    *code = 0;
    return n;
}

// The records of a batch on one record write and one escaped-length
// measure, both inlined.
// A record is measured exactly only where the room left is less than the
// most it can take.
template <char *(*kWrite)(char *, const char *, std::size_t, const char *, std::size_t),
          std::size_t (*kMeasure)(const char *, std::size_t)>
JEX_SCAN_BATCH bool WriteRecordsOf(char **at, const char *limit, const RecordBatch &batch,
                                   std::size_t n) {
    constexpr std::size_t kAhead = 64;  // the caller's keys and values lie anywhere in memory
    // The arrays in locals: the records' bytes may alias anything, and the
    // loop would read them from `batch` again after every store.
    const char *const *const keys = batch.keys;
    const char *const *const values = batch.values;
    const int32_t *const lengths = batch.lengths;
    const std::uint8_t *const keyLens = batch.keyLens;
    char *w = *at;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            __builtin_prefetch(keys[i + kAhead]);
            __builtin_prefetch(values[i + kAhead]);
        }
        const std::uint8_t k = keyLens[i];
        if ((k & kRecordWanted) == 0 || lengths[i] <= 0) continue;
        const std::size_t len = k & ~kRecordWanted;
        const auto valueLen = static_cast<std::size_t>(lengths[i]);
        const auto left = static_cast<std::size_t>(limit - w);
        if (left < 2 + len + 2 * valueLen && left < 2 + len + kMeasure(values[i], valueLen)) {
            *at = w;
            return false;
        }
        w = kWrite(w, keys[i], len, values[i], valueLen);
    }
    *at = w;
    return true;
}

// A key of a checked batch by one key scan, inlined: false for a key the
// scan refuses or one with a tilde, else its length and hash.
template <int32_t (*kScan)(const char *, KeyShape *)>
JEX_SCAN_BATCH bool HashedKeyOf(const char *key, std::size_t *len, std::uint64_t *hash) {
    KeyShape shape;
    if (kScan(key, &shape) != 0 || shape.tilde) return false;
    *len = shape.len;
    *hash = KeyHash(key, shape.len);
    return true;
}

// The checked batch on one key step and one record write, both inlined:
// one pass over the caller's keys and values, which reads each once.
template <bool (*kKey)(const char *, std::size_t *, std::uint64_t *),
          char *(*kWrite)(char *, const char *, std::size_t, const char *, std::size_t)>
JEX_SCAN_BATCH PassStop CheckAndWriteRecordsOf(const CheckedBatch &batch, CheckedPass *pass,
                                               const char *limit) {
    constexpr std::size_t kAhead = 32;  // the caller's keys and values lie anywhere in memory
    // The arrays in locals: the records' bytes may alias anything.
    const char *const *const keys = batch.keys;
    const char *const *const values = batch.values;
    const int32_t *const lengths = batch.lengths;
    std::uint8_t *const keyLens = batch.keyLens;
    std::uint64_t *const hashes = batch.hashes;
    const std::size_t n = batch.n;
    const int32_t maxValueLen = batch.maxValueLen;
    char *w = pass->write;
    std::int64_t plain = pass->plain;
    std::size_t i = pass->at;
    PassStop stop = PassStop::Done;
    for (; i < n; ++i) {
        if (i + kAhead < n) {
            __builtin_prefetch(keys[i + kAhead]);
            __builtin_prefetch(values[i + kAhead]);
        }
        const char *key = keys[i];
        std::size_t len;
        std::uint64_t hash;
        if (!kKey(key, &len, &hash)) {
            stop = PassStop::Refused;
            break;
        }
        const int32_t length = lengths[i] < 0 ? 0 : lengths[i];
        const char *value = values[i];
        if (length > maxValueLen || value == nullptr) {
            stop = PassStop::Refused;
            break;
        }
        keyLens[i] = static_cast<std::uint8_t>(len | kRecordWanted);
        hashes[i] = hash;
        if (length == 0) continue;
        const auto valueLen = static_cast<std::size_t>(length);
        if (static_cast<std::size_t>(limit - w) < kCheckedSlack + 2 + len + 2 * valueLen) {
            stop = PassStop::Full;
            break;
        }
        plain += static_cast<std::int64_t>(2 + len + valueLen);
        w = kWrite(w, key, len, value, valueLen);
    }
    pass->at = i;
    pass->write = w;
    pass->plain = plain;
    return stop;
}

}  // namespace

}  // namespace jex::scan

#endif  // JEX_STORE_SCAN_PATHS_H
