// scalar.cpp -- the scalar path: every scan by its rule, byte by byte.  It
// runs on any CPU, is the only path where no vector path is built, and is
// the rule the vector paths are tested against.  The key check and escaping
// are the text format's own rules (format.cpp).
#include <cstdint>
#include <cstring>

#include "format.h"
#include "scan/paths.h"

namespace jex::scan {
namespace {

template <Match kMatch>
const char *FindScalar(const char *from, const char *key, std::size_t keyLen) {
    return FindRecordScalar(from, key, keyLen, kMatch);
}

constexpr Finders kScalarFinders = {
    {FindScalar<Match::Exact>, FindScalar<Match::Exact>},
    {FindScalar<Match::Family>, FindScalar<Match::Family>},
};

int32_t ReadItemScalar(char *dst, const char *raw) {
    const char *end = raw;
    while (*end != '\0' && *end != kNewline && *end != kBar) ++end;
    return DecodeItem(dst, raw, static_cast<int32_t>(end - raw));
}

bool NextKeyScalar(const char *from, KeySpan *span) {
    const char *nl = std::strchr(from, kNewline);
    if (nl == nullptr) return false;
    const char *tilde = std::strchr(nl + 1, kTilde);
    if (tilde == nullptr) return false;
    *span = KeySpan{nl + 1, static_cast<std::size_t>(tilde - (nl + 1))};
    return true;
}

// The batch loops' own reads are not checked (paths.h); the scan and the
// escaping they call are.
__attribute__((no_sanitize("address", "thread"))) std::size_t ScanKeysScalar(
    const char *const *keys, std::size_t n, std::uint8_t *lengths, bool *tilde, int32_t *code) {
    return ScanKeysOf<ScanKeyByByte>(keys, n, lengths, tilde, code);
}

char *WriteRecordScalar(char *dst, const char *key, std::size_t keyLen, const char *value,
                        std::size_t n) {
    *dst++ = kNewline;
    std::memcpy(dst, key, keyLen);
    dst += keyLen;
    *dst++ = kTilde;
    return EscapeByByte(dst, value, n);
}

__attribute__((no_sanitize("address", "thread"))) bool WriteRecordsScalar(char **at,
                                                                          const char *limit,
                                                                          const RecordBatch &batch,
                                                                          std::size_t n) {
    return WriteRecordsOf<WriteRecordScalar, EscapedLengthByByte>(at, limit, batch, n);
}

__attribute__((no_sanitize("address", "thread"))) PassStop CheckAndWriteRecordsScalar(
    const CheckedBatch &batch, CheckedPass *pass, const char *limit) {
    return CheckAndWriteRecordsOf<HashedKeyOf<ScanKeyByByte>, WriteRecordScalar>(batch, pass,
                                                                                 limit);
}

bool BlockIsZeroScalar(const void *block, std::size_t bytes) {
    const auto *p = static_cast<const unsigned char *>(block);
    unsigned char any = 0;
    for (std::size_t i = 0; i < bytes; ++i) any |= p[i];
    return any == 0;
}

}  // namespace

// The rule: test every newline from `from` on, in order; the first whose
// record matches wins; the text's NUL ends the scan.
const char *FindRecordScalar(const char *from, const char *key, std::size_t keyLen, Match match) {
    if (from == nullptr) return nullptr;
    for (const char *p = from;; ++p) {
        if (*p == '\0') return p;
        if (*p != kNewline) continue;
        if (const char *r = VerifyAt(p, key, keyLen, match)) return r;
    }
}

const Scans kScalarScans = {&kScalarFinders, ReadItemScalar,
                            ScanKeyByByte,   BlockIsZeroScalar,
                            EscapeByByte,    EscapedLengthByByte,
                            NextKeyScalar,   WriteRecordsScalar,
                            ScanKeysScalar,  CheckAndWriteRecordsScalar};

}  // namespace jex::scan
