// dispatch.cpp -- the choice of path and every scan's entry.  The path is
// chosen once, at the first scan, from what the build holds and the CPU
// offers: AVX-512, else AVX2, else SSE2, else the scalar rule (cpu_x86.cpp or
// cpu_other.cpp say which exist).  The scans in use are then reached through
// one atomic pointer, so a scan's call costs one load and a test.
#include <atomic>
#include <cstdint>

#include "invariant.h"
#include "scan/paths.h"
#include "scan/scan.h"

namespace jex {
namespace {

using scan::Scans;
using scan::ScansOf;

ScanPath Widest() {
    if (ScanPathAvailable(ScanPath::Avx512)) return ScanPath::Avx512;
    if (ScanPathAvailable(ScanPath::Avx2)) return ScanPath::Avx2;
    if (ScanPathAvailable(ScanPath::Sse2)) return ScanPath::Sse2;
    return ScanPath::Scalar;
}

// The scans in use, once chosen; null before the first scan.
std::atomic<const Scans *> inUse{nullptr};

// The first scan's choice, out of line: the scans' own calls then hold no
// more than one load and a test for it.
__attribute__((noinline, cold)) const Scans &ChooseScans() {
    const Scans &scans = ScansOf(ScanPathInUse());
    inUse.store(&scans, std::memory_order_release);
    return scans;
}

inline const Scans &InUse() {
    const Scans *scans = inUse.load(std::memory_order_acquire);
    return scans != nullptr ? *scans : ChooseScans();
}

}  // namespace

ScanPath ScanPathInUse() {
    static const ScanPath path = Widest();
    return path;
}

const char *FindRecordOrEndWith(ScanPath path, const char *from, const char *key,
                                std::size_t keyLen, Match match) {
    if (from == nullptr) return nullptr;
    return (*ScansOf(path).find)[match == Match::Family][keyLen > 0](from, key, keyLen);
}

const char *FindRecordOrEnd(const char *from, const char *key, std::size_t keyLen, Match match) {
    if (from == nullptr) return nullptr;
    return (*InUse().find)[match == Match::Family][keyLen > 0](from, key, keyLen);
}

const char *FindRecord(const char *from, const char *key, std::size_t keyLen, Match match) {
    const char *found = FindRecordOrEnd(from, key, keyLen, match);
    return found != nullptr && *found != '\0' ? found : nullptr;
}

int32_t ReadItem(char *dst, const char *raw) { return InUse().readItem(dst, raw); }

int32_t ReadItemWith(ScanPath path, char *dst, const char *raw) {
    return ScansOf(path).readItem(dst, raw);
}

int32_t ScanKey(const char *key, KeyShape *shape) { return InUse().scanKey(key, shape); }

int32_t ScanKeyWith(ScanPath path, const char *key, KeyShape *shape) {
    return ScansOf(path).scanKey(key, shape);
}

bool NextKey(const char *from, KeySpan *span) { return InUse().nextKey(from, span); }

bool NextKeyWith(ScanPath path, const char *from, KeySpan *span) {
    return ScansOf(path).nextKey(from, span);
}

char *EscapeBytes(char *dst, const char *src, std::size_t n) { return InUse().escape(dst, src, n); }

std::size_t EscapedLength(const char *src, std::size_t n) { return InUse().escapedLength(src, n); }

char *EscapeBytesWith(ScanPath path, char *dst, const char *src, std::size_t n) {
    return ScansOf(path).escape(dst, src, n);
}

std::size_t EscapedLengthWith(ScanPath path, const char *src, std::size_t n) {
    return ScansOf(path).escapedLength(src, n);
}

bool BlockIsZero(const void *block, std::size_t bytes) {
    JEX_ASSERT(reinterpret_cast<std::uintptr_t>(block) % 64 == 0 && bytes % 64 == 0);
    return InUse().isZero(block, bytes);
}

bool BlockIsZeroWith(ScanPath path, const void *block, std::size_t bytes) {
    return ScansOf(path).isZero(block, bytes);
}

}  // namespace jex
