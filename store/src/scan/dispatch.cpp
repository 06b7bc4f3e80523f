// dispatch.cpp -- the choice of path and every scan's entry.  The path is
// chosen once, at the first scan, from the table of paths (paths.h): the
// first row this CPU can run, unless JEX_SCAN_PATH names another that it
// can.  The scans in use are then reached through one atomic pointer, so a
// scan's call costs one load and a test.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "invariant.h"
#include "scan/paths.h"
#include "scan/scan.h"

namespace jex {
namespace {

using scan::kPathCount;
using scan::kPathTable;
using scan::PathRow;
using scan::Scans;

// The row of a path this build holds, or null.
const PathRow *RowOf(ScanPath path) {
    for (std::size_t i = 0; i < kPathCount; ++i)
        if (kPathTable[i].path == path) return &kPathTable[i];
    return nullptr;
}

// The scans of a path, which must be available.
const Scans &ScansOf(ScanPath path) {
    JEX_ASSERT(ScanPathAvailable(path));
    return *RowOf(path)->scans;
}

// A path's name against the environment's word: equal but for case and '-'.
bool NameIs(const char *name, const char *word) {
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (;; ++name, ++word) {
        if (*name == '-') ++name;
        if (*word == '-') ++word;
        if (fold(*name) != fold(*word)) return false;
        if (*name == '\0') return true;
    }
}

ScanPath Choose() {
    if (const char *forced = std::getenv("JEX_SCAN_PATH"); forced != nullptr) {
        for (std::size_t i = 0; i < kPathCount; ++i)
            if (NameIs(kPathTable[i].name, forced) && kPathTable[i].available())
                return kPathTable[i].path;
    }
    for (std::size_t i = 0; i < kPathCount; ++i)
        if (kPathTable[i].available()) return kPathTable[i].path;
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

std::span<const ScanPath> ScanPaths() {
    static const auto paths = [] {
        struct List {
            ScanPath at[8];
            std::size_t n = 0;
        } list;
        for (std::size_t i = 0; i < kPathCount && i < 8; ++i)
            list.at[list.n++] = kPathTable[i].path;
        return list;
    }();
    return {paths.at, paths.n};
}

const char *ScanPathName(ScanPath path) {
    const PathRow *row = RowOf(path);
    return row != nullptr ? row->name : "?";
}

bool ScanPathAvailable(ScanPath path) {
    const PathRow *row = RowOf(path);
    return row != nullptr && row->available();
}

ScanPath ScanPathInUse() {
    static const ScanPath path = Choose();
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

std::size_t ScanKeys(const char *const *keys, std::size_t n, std::uint8_t *lengths, bool *tilde,
                     int32_t *code) {
    return InUse().scanKeys(keys, n, lengths, tilde, code);
}

std::size_t ScanKeysWith(ScanPath path, const char *const *keys, std::size_t n,
                         std::uint8_t *lengths, bool *tilde, int32_t *code) {
    return ScansOf(path).scanKeys(keys, n, lengths, tilde, code);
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

bool WriteRecords(char **at, const char *limit, const RecordBatch &batch, std::size_t n) {
    return InUse().writeRecords(at, limit, batch, n);
}

bool WriteRecordsWith(ScanPath path, char **at, const char *limit, const RecordBatch &batch,
                      std::size_t n) {
    return ScansOf(path).writeRecords(at, limit, batch, n);
}

PassStop CheckAndWriteRecords(const CheckedBatch &batch, CheckedPass *pass, const char *limit) {
    return InUse().checkAndWrite(batch, pass, limit);
}
PassStop CheckAndWriteRecordsWith(ScanPath path, const CheckedBatch &batch, CheckedPass *pass,
                                  const char *limit) {
    return ScansOf(path).checkAndWrite(batch, pass, limit);
}

bool BlockIsZero(const void *block, std::size_t bytes) {
    JEX_ASSERT(reinterpret_cast<std::uintptr_t>(block) % 64 == 0 && bytes % 64 == 0);
    return InUse().isZero(block, bytes);
}

bool BlockIsZeroWith(ScanPath path, const void *block, std::size_t bytes) {
    return ScansOf(path).isZero(block, bytes);
}

}  // namespace jex
