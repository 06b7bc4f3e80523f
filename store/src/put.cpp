// put.cpp -- storing and removing keys.  A put takes every record of the key
// out of the text and appends one new record at the end: a newline, the key,
// a tilde and the escaped value.  Removal only takes the records out, in one
// compacting pass over the text.
//
// The first half of every put (and of the item-list save) is ClearForPut.
// It settles the buffer size before it touches a byte, so a put that is
// refused for room (-100) or finds no memory (-1) leaves the text exactly as
// it was, the key's old value included.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "internal.h"
#include "scan/scan.h"

namespace {

// Where a key's records lie, found in one pass that also finds the text's
// end.  Offsets, not pointers: they stay right when a reserve moves the text
// to a new buffer (it copies the text unchanged).
struct Records {
    std::size_t first = 0;     // the first record's newline
    std::size_t firstEnd = 0;  // the end of the first record
    std::size_t count = 0;     // how many records the key has
    std::size_t bytes = 0;     // their bytes, all together
    std::size_t length = 0;    // the text's length
};

Records Survey(const char *text, const char *key, std::size_t keyLen) {
    Records r;
    const char *p = jex::FindRecordOrEnd(text, key, keyLen, jex::Match::Exact);
    while (*p != '\0') {
        const char *end = jex::RecordEnd(p, keyLen);
        if (r.count == 0) {
            r.first = static_cast<std::size_t>(p - text);
            r.firstEnd = static_cast<std::size_t>(end - text);
        }
        ++r.count;
        r.bytes += static_cast<std::size_t>(end - p);
        p = jex::FindRecordOrEnd(end, key, keyLen, jex::Match::Exact);
    }
    r.length = static_cast<std::size_t>(p - text);
    return r;
}

// Takes every record of the key out of `text` in one pass: a write pointer
// trails the finder, and each stretch between two removed records is copied
// down once.  The survey saves the scan up to the first record, and for a
// key with one record (the usual case) the scan behind it: the rest of the
// text moves down in one piece.  Returns the new length.
std::size_t Compact(char *text, const Records &r, const char *key, std::size_t keyLen) {
    if (r.count == 0) return r.length;
    if (r.count == 1) {
        std::memmove(text + r.first, text + r.firstEnd, r.length - r.firstEnd + 1);
        return r.length - r.bytes;
    }
    char *write = text + r.first;
    const char *found = write;
    while (*found != '\0') {
        const char *keep = jex::RecordEnd(found, keyLen);
        found = jex::FindRecordOrEnd(keep, key, keyLen, jex::Match::Exact);
        const std::size_t n = static_cast<std::size_t>(found - keep);
        std::memmove(write, keep, n);
        write += n;
    }
    *write = '\0';
    return static_cast<std::size_t>(write - text);
}

std::size_t Compact(char *text, const char *key, std::size_t keyLen) {
    return Compact(text, Survey(text, key, keyLen), key, keyLen);
}

// ClearForPut, which also tells the text's length afterwards (`*length`, on
// success), so that the put appends without measuring the text again.
int32_t ClearAndMeasure(Jext *s, const char *key, std::size_t keyLen, int32_t extra,
                        std::size_t *length) {
    using namespace jex;
    if (!Prologue(s)) return JEX_E_UNUSABLE;
    JEX_ASSERT(key == nullptr || std::memchr(key, '\0', keyLen) == nullptr);
    if (key == nullptr) keyLen = 0;
    if (extra < 0) extra = 0;

    // L and R: the text, and the bytes of the key's records within it.
    Records records;
    if (key != nullptr) {
        records = Survey(s->text, key, keyLen);
    } else {
        records.length = std::strlen(s->text);
    }
    const int64_t textLen = static_cast<int64_t>(records.length);
    const int64_t recordBytes = static_cast<int64_t>(records.bytes);
    *length = records.length - records.bytes;

    // The size ReserveExtra chooses for the text after the removal plus
    // `extra`, and its keep window.  Decided here, before anything moves.
    const int64_t target = ReserveTarget(s, textLen - recordBytes + extra);
    const bool keep = KeepsBuffers(s, target);
    if (!keep && target > s->maxLen) {
        Record(s, JEX_E_TOO_LARGE);
        return JEX_E_TOO_LARGE;
    }

    if (keep || key == nullptr || recordBytes == 0) {
        // Nothing to resize, or nothing to remove: the reserve sees the same
        // text before and after the removal.
        if (!keep) {
            const int32_t code = ReserveExtra(s, extra);
            if (code != 0) return code;
        }
        if (recordBytes > 0) Compact(s->text, records, key, keyLen);
        return JEX_OK;
    }

    if (extra >= recordBytes) {
        // The records take no more room than `extra`, so the target lies
        // above the present text as well: reserve on the text as it stands,
        // for the bytes that the removal will not free.  Without memory the
        // reserve keeps the old buffers and the text.
        const int32_t code = ReserveExtra(s, static_cast<int32_t>(extra - recordBytes));
        if (code != 0) return code;
        Compact(s->text, records, key, keyLen);
        return JEX_OK;
    }

    // Shrinking: the target may lie below the present text, so the reserve
    // must see the text after the removal.  The text is kept aside in the
    // value buffer first (its content is dropped by any reallocation anyway);
    // if the reserve finds no memory it keeps the old buffers and the text is
    // put back whole.
    std::memcpy(s->value, s->text, static_cast<std::size_t>(textLen) + 1);
    Compact(s->text, records, key, keyLen);
    char *const oldText = s->text;
    const int32_t code = ReserveExtra(s, extra);
    if (code != 0) {
        if (s->text == oldText && s->value != nullptr)
            std::memcpy(s->text, s->value, static_cast<std::size_t>(textLen) + 1);
        if (s->value != nullptr) s->value[0] = '\0';
    }
    return code;
}

}  // namespace

namespace jex {

int32_t ClearForPut(Jext *s, const char *key, std::size_t keyLen, int32_t extra) {
    std::size_t length = 0;
    return ClearAndMeasure(s, key, keyLen, extra, &length);
}

char *StartRecord(char *end, const char *key, std::size_t keyLen) {
    *end++ = kNewline;
    std::memcpy(end, key, keyLen);
    end += keyLen;
    *end++ = kTilde;
    return end;
}

}  // namespace jex

extern "C" {

int32_t KeyPut(Jext *store, const char *key, const char *value, int32_t n) {
    if (!jex::Prologue(store)) return store != nullptr ? store->rtCode : JEX_E_UNUSABLE;
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return JEX_E_UNUSABLE;
    if ((store->options & JEX_OPT_NESTED) != 0 && key != nullptr &&
        std::strchr(key, '~') != nullptr)
        return KeyPutNested(store, key, value, n);
    return KeyPutFlat(store, key, value, n);
}

int32_t KeyPutFlat(Jext *store, const char *key, const char *value, int32_t n) {
    if (!jex::Prologue(store)) return JEX_E_UNUSABLE;
    if (n < 0) n = 0;
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return JEX_E_UNUSABLE;
    const int32_t keyCode = JexValidKey(key);
    jex::SetCode(store, keyCode);
    if (keyCode != 0) return keyCode;
    if (const int32_t code = jex::CheckPutValue(store, value, n); code != 0) return code;

    // Checked against the limit first, so that only what a put may take
    // is ever copied.
    if (!args.Bytes(&value, n)) return JEX_E_UNUSABLE;

    const std::size_t keyLen = std::strlen(key);
    // The escaped value takes at most 2n bytes; the reserve's 128 bytes of
    // slack cover the newline, the key, the tilde and the NUL.  2n beyond
    // the 32-bit range can never fit below maxLen, and is refused as such.
    const int64_t escaped = 2 * static_cast<int64_t>(n);
    const int32_t extra = escaped > INT32_MAX ? INT32_MAX : static_cast<int32_t>(escaped);
    std::size_t length = 0;
    const int32_t code = ClearAndMeasure(store, key, keyLen, extra, &length);
    if (code == 0 && n > 0)
        JexEscape(value, n, jex::StartRecord(store->text + length, key, keyLen));
    return code;
}

int32_t KeyPutInteger(Jext *store, const char *key, int32_t v) {
    char bytes[4];
    jex::WriteLe32(bytes, v);
    return KeyPut(store, key, bytes, 4);
}

void KeyRemove(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return;
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return;
    const int32_t code = JexValidKey(key);
    jex::SetCode(store, code);
    if (code != 0) return;
    Compact(store->text, key, std::strlen(key));
}

void RemoveRecords(Jext *store, const char *key) {
    if (!jex::Prologue(store) || key == nullptr) return;
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return;
    Compact(store->text, key, std::strlen(key));
}

}  // extern "C"
