// finder.h -- the record finder's paths and the other block scans of the
// hot paths.  FindRecord (internal.h) is the one entry every scan of records
// uses; this header adds the form that also reports the text's end, names
// the finder's paths so that tests can run each of them against the
// byte-by-byte rule, and offers the steps around a find: the key scan before
// it, the read of the first item after it, escaping, and the zero test of a
// block.
#ifndef JEX_STORE_FINDER_H
#define JEX_STORE_FINDER_H

#include <cstddef>
#include <cstdint>

#include "internal.h"

namespace jex {

// As FindRecord, but a scan that meets no matching record returns the
// position of the text's terminating NUL instead of null, so a caller that
// needs the text's end learns it from the same pass.  A record found starts
// with a newline, never a NUL, so the two outcomes cannot be confused.
// Null only for a null `from`.
const char *FindRecordOrEnd(const char *from, const char *key, std::size_t keyLen,
                            Match match);

// The ways the finder can scan.  Scalar compares byte by byte and runs on
// any CPU; the vector paths read the text in aligned 16- or 32-byte blocks
// (never across a page, so never past the page that holds the NUL).
enum class FinderPath {
    Scalar,
    Sse2,
    Avx2,
};

// True when this CPU can run the path.
bool FinderPathAvailable(FinderPath path);

// The path FindRecord and FindRecordOrEnd use: the widest one available,
// chosen at the first scan.
FinderPath FinderPathInUse();

// FindRecordOrEnd through one given path, which must be available.
const char *FindRecordOrEndWith(FinderPath path, const char *from, const char *key,
                                std::size_t keyLen, Match match);

// The scalar path: the record recognition rule byte by byte.
const char *FindRecordScalar(const char *from, const char *key, std::size_t keyLen,
                             Match match);

// ---- The key scan that comes before a find --------------------------------

// What one pass over a key learns besides its validity: its length, whether
// it holds a tilde (a nested path) and whether it holds a vertical bar (it
// has a parent key).  Set only when the scan returns 0.
struct KeyShape {
    std::size_t len;
    bool tilde;
    bool bar;
};

// JexValidKey's code for `key` (0, -200, -201 or -202) and, for a valid key,
// its shape, from one pass that reads no further than the key's NUL or its
// byte at offset JEX_MAX_KEY (the vector paths read in aligned 16-byte
// blocks, or in one 32-byte window that lies in the page of the key's first
// byte, so never beyond the page that holds the last byte they need).
int32_t ScanKey(const char *key, KeyShape *shape);

// ScanKey through one given path, which must be available (the AVX2 path
// scans a key as the SSE2 one does: keys are short).
int32_t ScanKeyWith(FinderPath path, const char *key, KeyShape *shape);

// ---- The item read that follows a find --------------------------------------

// JexUnescape's result and bytes, copied in one piece when the n source
// bytes hold no backquote.  `dst` and `src` do not overlap.
int32_t DecodeItem(char *dst, const char *src, int32_t n);

// Decodes the item that starts at `raw` (up to the first newline, vertical
// bar or NUL) into `dst` and returns its decoded length, writing nothing
// beyond it.  One pass finds both the item's end and whether it holds a
// backquote; like the finder, it reads past the item's end only within the
// page of a byte it needs.
int32_t ReadItem(char *dst, const char *raw);

// ReadItem through one given path, which must be available.
int32_t ReadItemWith(FinderPath path, char *dst, const char *raw);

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
bool NextKeyWith(FinderPath path, const char *from, KeySpan *span);

// ---- Escaping -----------------------------------------------------------------

// JexEscape's bytes for the n bytes at `src`, written at `dst` without a
// NUL; returns the end of what was written (at most 2n bytes).  Reads and
// writes nothing outside those ranges.
char *EscapeBytes(char *dst, const char *src, std::size_t n);

// The length of that form: n plus one for each byte that takes an escape.
std::size_t EscapedLength(const char *src, std::size_t n);

// The two through one given path, which must be available.
char *EscapeBytesWith(FinderPath path, char *dst, const char *src, std::size_t n);
std::size_t EscapedLengthWith(FinderPath path, const char *src, std::size_t n);

// True when the `bytes` bytes at `block` are all zero.  `block` is aligned to
// 64 bytes and `bytes` is a multiple of 64.  Plain loads: for a block that
// other threads only read.
bool BlockIsZero(const void *block, std::size_t bytes);

// BlockIsZero through one given path, which must be available.
bool BlockIsZeroWith(FinderPath path, const void *block, std::size_t bytes);

}  // namespace jex

#endif  // JEX_STORE_FINDER_H
