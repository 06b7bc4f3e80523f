// scan.h -- the block scans of the hot paths: the record finder, the key
// scan before it, the read of the first item after it, the walk over every
// key, escaping, a put's record, a bulk put's checked records and the zero
// test of a block; the hash of a key.  FindRecord is the one entry
// every search for a record uses.
//
// Each scan exists on several paths: the scalar one states the rule byte by
// byte and runs on any CPU; the vector ones (SSE2, AVX2 and AVX-512 on x86,
// NEON on 64-bit ARM) read the text in blocks and give the same answers
// faster.  The path in use is the widest one the CPU offers, chosen at the
// first scan, unless the environment variable JEX_SCAN_PATH names another
// available one.  The `...With` forms run one given path, so that tests can
// hold each against the rule.
#ifndef JEX_STORE_SCAN_SCAN_H
#define JEX_STORE_SCAN_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "format.h"

namespace jex {

// ---- The record finder ------------------------------------------------------

enum class Match {
    Exact,   // newline, key, '~'
    Family,  // newline, key, then '~' or '|'
};

// Scans from `from` (inclusive) to the text's NUL and returns the first
// newline that starts a matching record, or null.  `key` holds keyLen bytes
// and no NUL.  Every search for a record goes through here (the walk over
// all keys is NextKey).
const char *FindRecord(const char *from, const char *key, std::size_t keyLen, Match match);

// As FindRecord, but a scan that meets no matching record returns the
// position of the text's terminating NUL instead of null, so a caller that
// needs the text's end learns it from the same pass.  A record found starts
// with a newline, never a NUL, so the two outcomes cannot be confused.
// Null only for a null `from`.
const char *FindRecordOrEnd(const char *from, const char *key, std::size_t keyLen, Match match);

// ---- The paths ----------------------------------------------------------------

// The ways the scans can run.  Scalar compares byte by byte and runs on any
// CPU; the vector paths read the text in aligned 16-, 32- or 64-byte blocks
// (never across a page, so never past the page that holds the NUL).
enum class ScanPath {
    Scalar,
    Sse2,
    Avx2,
    Avx512,
    Neon,
};

// The paths this build holds, in order of preference (the widest first, the
// scalar one last), whether or not this CPU can run them.
std::span<const ScanPath> ScanPaths();

// The path's name as the benchmarks print it: "AVX-512", "NEON", "scalar".
// "?" for a path this build does not hold.
const char *ScanPathName(ScanPath path);

// True when this build and this CPU can run the path.
bool ScanPathAvailable(ScanPath path);

// The path every scan uses, chosen at the first scan: the one JEX_SCAN_PATH
// names (a path's name, case and '-' ignored: "avx2", "sse2", "scalar"),
// when it is available; otherwise the first available one of ScanPaths().
// A name that is unknown or names a path this CPU cannot run is passed
// over, so the variable can slow the scans down but never stop them.
ScanPath ScanPathInUse();

// FindRecordOrEnd through one given path, which must be available.
const char *FindRecordOrEndWith(ScanPath path, const char *from, const char *key,
                                std::size_t keyLen, Match match);

// ---- The key scan that comes before a find --------------------------------

// ScanKeyByByte's code and shape (format.h), from one pass that reads no
// further than the key's NUL or its byte at offset JEX_MAX_KEY (the vector
// paths read in aligned 16-byte blocks, or in one 32-byte window that lies
// in the page of the key's first byte, so never beyond the page that holds
// the last byte they need).
int32_t ScanKey(const char *key, KeyShape *shape);

// ScanKey through one given path, which must be available (the AVX2 path
// scans a key as the SSE2 one does: keys are short).
int32_t ScanKeyWith(ScanPath path, const char *key, KeyShape *shape);

// The key scan of a batch: ScanKey of keys[0], keys[1] ... in order, each
// key's length written to lengths[i], up to the first key that fails.
// Returns how many keys passed (n when all did), with `*code` the failing
// key's code (0 when none failed) and `*tilde` whether a key that passed
// holds a tilde.  One call for the batch, the scan of each key inlined.
std::size_t ScanKeys(const char *const *keys, std::size_t n, std::uint8_t *lengths, bool *tilde,
                     int32_t *code);

// ScanKeys through one given path, which must be available.
std::size_t ScanKeysWith(ScanPath path, const char *const *keys, std::size_t n,
                         std::uint8_t *lengths, bool *tilde, int32_t *code);

// ---- The item read that follows a find --------------------------------------

// Decodes the item that starts at `raw` (up to the first newline, vertical
// bar or NUL) into `dst` and returns its decoded length, writing nothing
// beyond it.  One pass finds both the item's end and whether it holds a
// backquote; like the finder, it reads past the item's end only within the
// page of a byte it needs.
int32_t ReadItem(char *dst, const char *raw);

// ReadItem through one given path, which must be available.
int32_t ReadItemWith(ScanPath path, char *dst, const char *raw);

// ---- The key walk ----------------------------------------------------------------

// A key in the text: its first byte and its length.
struct KeySpan {
    const char *key;
    std::size_t len;
};

// One step of the walk over a text's keys (the key lists and family copies):
// the first newline at or after `from` and the key after it, which runs to
// the first tilde after the newline (past further newlines, if any).  False,
// with `span` untouched, when the text's NUL comes before either.  The next
// step starts after that tilde.
bool NextKey(const char *from, KeySpan *span);

// NextKey through one given path, which must be available.
bool NextKeyWith(ScanPath path, const char *from, KeySpan *span);

// ---- Escaping -----------------------------------------------------------------

// EscapeByByte and EscapedLengthByByte (format.h) in blocks: writes
// nothing outside the escaped bytes, and reads past the source only within
// the page of a source byte (as the finder does).
char *EscapeBytes(char *dst, const char *src, std::size_t n);
std::size_t EscapedLength(const char *src, std::size_t n);

// The two through one given path, which must be available.
char *EscapeBytesWith(ScanPath path, char *dst, const char *src, std::size_t n);
std::size_t EscapedLengthWith(ScanPath path, const char *src, std::size_t n);

// ---- Records -------------------------------------------------------------------

// The records a bulk put appends, in the caller's arrays: key i's record is
// wanted when its byte keyLens[i] has kRecordWanted set (the key's length
// in the bits below) and its value is not empty (lengths[i] > 0; a
// negative length counts as 0).
struct RecordBatch {
    const char *const *keys;
    const char *const *values;
    const int32_t *lengths;
    const std::uint8_t *keyLens;
};
constexpr std::uint8_t kRecordWanted = 0x80;

// Writes the wanted records of batch keys 0 to n - 1 in order from `*at`,
// each a newline, the key, a tilde and the value escaped (EscapeBytes),
// while each fits before `limit`: true when all were written, false at the
// first that would not fit (its value takes more escapes than the room was
// made for).  `*at` is left at the end of what was written; no NUL is
// written, nor anything past the records.  It reads past the keys and
// values only within the page of a byte it needs, as EscapeBytes does.
bool WriteRecords(char **at, const char *limit, const RecordBatch &batch, std::size_t n);

// WriteRecords through one given path, which must be available.
bool WriteRecordsWith(ScanPath path, char **at, const char *limit, const RecordBatch &batch,
                      std::size_t n);

// ---- A key's hash ----------------------------------------------------------------

// The hash of a key's bytes that the bulk calls' tables and filters use:
// eight bytes a step, the last step's word padded with zero bytes, the
// length in the seed.  The steps are given on their own so that a path can
// hash a key from the block it has loaded (little-endian words, as every
// CPU the store runs on reads them) and get the same hash.
constexpr std::uint64_t KeyHashSeed(std::size_t len) { return 0x9E3779B97F4A7C15ull ^ len; }
constexpr std::uint64_t KeyHashStep(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}
constexpr std::uint64_t KeyHashEnd(std::uint64_t h) { return h ^ (h >> 29); }
inline std::uint64_t KeyHash(const char *key, std::size_t len) {
    std::uint64_t h = KeyHashSeed(len);
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, key + i, 8);
        h = KeyHashStep(h, word);
    }
    if (i < len) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; i + k < len; ++k)
            word |= std::uint64_t{static_cast<unsigned char>(key[i + k])} << (8 * k);
        h = KeyHashStep(h, word);
    }
    return KeyHashEnd(h);
}

// ---- A bulk put into a text without records ---------------------------------------

// The keys and values of a batch put into a text that holds no record,
// checked and written in one pass: what the pass learns of each key it
// passes goes into keyLens[i] (its length, with kRecordWanted set) and
// hashes[i] (KeyHash of it).
struct CheckedBatch {
    const char *const *keys;
    const char *const *values;
    const int32_t *lengths;
    std::uint8_t *keyLens;
    std::uint64_t *hashes;
    std::size_t n;
    int32_t maxValueLen;
};

// Where the pass stands: the next key, the end of the records written, and
// the bytes those records take with their values unescaped.
struct CheckedPass {
    std::size_t at;
    char *write;
    std::int64_t plain;
};

enum class PassStop {
    Done,     // every key passed
    Refused,  // key `at` is one the batch leaves to KeyPut
    Full,     // key `at`'s record may not fit before the limit
};

// The room the pass keeps free after a record beyond the most the record
// can take (its value escaped twice), so that a path may write whole
// blocks past the record's end.
constexpr std::size_t kCheckedSlack = 128;

// From key pass->at on, in order: each key checked by the key rule (a key
// the rule refuses, or one with a tilde, stops the pass Refused) and its
// value by the put's value rule (longer than maxValueLen or null: Refused),
// then its length and hash recorded and, for a value that is not empty,
// its record written at pass->write as WriteRecords writes it, while the
// room before `limit` exceeds the record's most by kCheckedSlack (else
// Full, key `at` not written).  `pass` is left where the pass stopped;
// bytes past the records' end may have been written, up to the limit.
PassStop CheckAndWriteRecords(const CheckedBatch &batch, CheckedPass *pass, const char *limit);

// CheckAndWriteRecords through one given path, which must be available.
PassStop CheckAndWriteRecordsWith(ScanPath path, const CheckedBatch &batch, CheckedPass *pass,
                                  const char *limit);

// ---- Zero blocks ------------------------------------------------------------------

// True when the `bytes` bytes at `block` are all zero.  `block` is aligned to
// 64 bytes and `bytes` is a multiple of 64.  Plain loads: for a block that
// other threads only read.
bool BlockIsZero(const void *block, std::size_t bytes);

// BlockIsZero through one given path, which must be available.
bool BlockIsZeroWith(ScanPath path, const void *block, std::size_t bytes);

}  // namespace jex

#endif  // JEX_STORE_SCAN_SCAN_H
