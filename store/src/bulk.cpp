// bulk.cpp -- many keys in one call.  KeyPutMany puts n keys with one pass
// that removes the records of every key it puts and one append of the new
// records, giving the text that the same puts one by one would give (keys
// it leaves to KeyPut, such as nested paths, split the batch into runs);
// KeyGetMany reads n keys with one pass over the text for every key that is
// not a nested path; KeyPutItems builds a list of n items in one pass and
// saves it.
//
// A key's records are found by the rule of the record finder: a newline,
// the key, a tilde.  A key holds no newline, so only the last newline before
// a tilde can open a record of it: the walk takes the key walk's span (the
// first newline, up to the first tilde after it) and, when that span holds
// further newlines, the bytes after the last of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "scan/scan.h"

namespace {

using jex::platform::HeapGet;
using jex::platform::HeapPut;

// A heap block freed at the end of scope.
class Block {
public:
    explicit Block(std::size_t bytes) : p_(HeapGet(bytes == 0 ? 1 : bytes)) {}
    ~Block() { HeapPut(p_); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    template <class T>
    T *as() const {
        return static_cast<T *>(p_);
    }
    bool ok() const { return p_ != nullptr; }
    // The block, no longer freed here.
    template <class T>
    T *Release() {
        void *p = p_;
        p_ = nullptr;
        return static_cast<T *>(p);
    }

private:
    void *p_;
};

// One key of a read, with what the read learns about it.
struct Key {
    const char *key;
    int64_t found;  // the raw value of the key's first record, or -1
    uint32_t len;
    bool nested;  // a path that KeyGet follows into nested stores
};

// The keys of a call by their bytes, for the one pass over the text and
// the last put of each key: open addressing over 32-bit slots, at most half
// full (1 MB for 100,000 keys; fuller tables were slower, their runs of
// slots longer).  A slot holds the index of a key plus one in its low bits
// (0: empty) and, in the bits the indexes leave free, bits of the key's hash
// that the slot's place does not use, so that most slots of other keys are
// passed without a look at their bytes.  `Keys` gives key i's bytes and
// length: Bytes(i), Len(i).
template <class Keys>
class KeyTable {
public:
    KeyTable(const Keys &keys, std::size_t n) : keys_(keys) {
        if (n > SIZE_MAX / (4 * sizeof(std::uint32_t))) return;  // no table could hold them
        std::size_t size = 16;
        while (size < 2 * n) size *= 2;
        mask_ = size - 1;
        unsigned bits = 1;
        while (bits < 32 && (std::size_t{1} << bits) <= n) ++bits;
        index_ = bits >= 32 ? UINT32_MAX : (std::uint32_t{1} << bits) - 1u;
        slots_ = static_cast<std::uint32_t *>(jex::platform::HeapGetZeroed(size * sizeof *slots_));
    }
    ~KeyTable() { HeapPut(slots_); }
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;
    bool ok() const { return slots_ != nullptr; }

    // The keys' hash (scan.h), which the bulk put into an empty text also
    // takes from the key scan's pass.
    static std::uint64_t Hash(const char *key, std::size_t len) { return jex::KeyHash(key, len); }

    // Key i (of hash h) holds its bytes from now on; the key that held them
    // before, or kNone.
    std::size_t Put(std::size_t i, std::uint64_t h) {
        std::uint32_t *slot = Find(keys_.Bytes(i), keys_.Len(i), h);
        const std::uint32_t held = *slot;
        *slot = Tag(h) | static_cast<std::uint32_t>(i + 1);
        return held == 0 ? kNone : (held & index_) - 1u;
    }
    // Starts loading the slot where the search for hash h begins.
    void Prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
    // The key that holds these bytes, or kNone.
    std::size_t Get(const char *key, std::size_t len) const {
        const std::uint32_t held = *Find(key, len, Hash(key, len));
        return held == 0 ? kNone : (held & index_) - 1u;
    }

    static constexpr std::size_t kNone = SIZE_MAX;

private:
    std::uint32_t Tag(std::uint64_t h) const {
        return static_cast<std::uint32_t>(h >> 32) & ~index_;
    }

    // Whether the len bytes at a and at b are the same: most keys take two
    // 8-byte loads (overlapping), the rest a call.
    static bool SameBytes(const char *a, const char *b, std::size_t len) {
        if (len < 8 || len > 16) return std::memcmp(a, b, len) == 0;
        std::uint64_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + len - 8, 8);
        std::memcpy(&b1, b + len - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }

    // The slot that holds these bytes, or the empty one where they would go.
    std::uint32_t *Find(const char *key, std::size_t len, std::uint64_t h) const {
        const std::uint32_t tag = Tag(h);
        for (std::size_t at = static_cast<std::size_t>(h) & mask_;; at = (at + 1) & mask_) {
            const std::uint32_t held = slots_[at];
            if (held == 0) return &slots_[at];
            if ((held & ~index_) != tag) continue;
            const std::size_t j = (held & index_) - 1u;
            if (keys_.Len(j) == len && SameBytes(keys_.Bytes(j), key, len)) return &slots_[at];
        }
    }

    const Keys &keys_;
    std::size_t mask_ = 0;
    std::uint32_t index_ = 0;
    std::uint32_t *slots_ = nullptr;
};

// The keys of a read as a KeyTable sees them.
struct KeyArray {
    const Key *k;
    const char *Bytes(std::size_t i) const { return k[i].key; }
    std::size_t Len(std::size_t i) const { return k[i].len; }
};

// One step of the walk over the records a key could open, from `from`:
// false at the end.  `*open` is the newline, `*key` and `*len` the key
// after it, `*raw` the value after its tilde.
bool NextRecord(const char *from, const char **open, const char **key, std::size_t *len,
                const char **raw) {
    jex::KeySpan span;
    if (!jex::NextKey(from, &span)) return false;
    const char *start = span.key;
    if (std::memchr(span.key, jex::kNewline, span.len) != nullptr) {  // only where malformed
        for (const char *p = span.key + span.len; p > span.key; --p)
            if (p[-1] == jex::kNewline) {
                start = p;
                break;
            }
    }
    *open = start - 1;
    *key = start;
    *len = static_cast<std::size_t>(span.key + span.len - start);
    *raw = span.key + span.len + 1;
    return true;
}

// Walks the records of the text whose keys `set` holds, in text order:
// f(held, open, end) for each, `held` the key that holds the record's key
// in the table, [open, end) the record from its newline; the walk stops
// where f returns false, and then returns false.
template <class Keys, class F>
bool ForRecordsOf(const char *text, const KeyTable<Keys> &set, F f) {
    const char *open, *key, *raw;
    std::size_t len;
    for (const char *p = text; NextRecord(p, &open, &key, &len, &raw);) {
        const std::size_t held = set.Get(key, len);
        if (held == KeyTable<Keys>::kNone) {
            p = raw;
            continue;
        }
        const char *end = jex::ValueEnd(raw);
        if (!f(held, open, end)) return false;
        p = end;
    }
    return true;
}

// A put's keys and values: the caller's arrays, or arrays of copies where
// arguments lie in the store's buffers (HeldArguments), and what the call
// learns of each key: its length and whether it is the key's last put of
// the call, in one byte.  Items have no keys.
struct PutBatch {
    const char *const *keys;
    const char *const *values;
    const int32_t *lengths;
    std::uint8_t *shape;

    // The bit WriteRecords asks for.
    static constexpr std::uint8_t kLastPut = jex::kRecordWanted;
    static_assert(JEX_MAX_KEY < kLastPut, "a key's length fits below the flag");

    // A key the batch leaves to KeyPut itself, in the place of its length:
    // one the key scan refuses, one with a tilde (a nested path, or with
    // nesting off a key that the records' keys, cut at their first tilde,
    // cannot show), or one whose value the checks refuse.  KeyPut then
    // takes or refuses it by its own rules, in its place in the order.
    static constexpr std::uint8_t kAlone = 0x7F;
    static_assert(JEX_MAX_KEY < kAlone, "no key's length is the mark");

    const char *Bytes(std::size_t i) const { return keys[i]; }
    std::size_t Len(std::size_t i) const { return shape[i] & ~kLastPut; }
    bool Alone(std::size_t i) const { return shape[i] == kAlone; }
    // The keys from i on.
    PutBatch From(std::size_t i) const {
        return PutBatch{keys + i, values + i, lengths + i, shape + i};
    }
    bool Last(std::size_t i) const { return (shape[i] & kLastPut) != 0; }
    std::size_t ValueLen(std::size_t i) const {
        return lengths[i] < 0 ? 0 : static_cast<std::size_t>(lengths[i]);
    }
    // The bytes of key i's record: its newline, key, tilde and value
    // escaped; none for an empty value, which puts no record.
    int64_t RecordLen(std::size_t i) const {
        const std::size_t n = ValueLen(i);
        return n == 0 ? 0
                      : 2 + static_cast<int64_t>(Len(i)) +
                            static_cast<int64_t>(jex::EscapedLength(values[i], n));
    }
};

// The keys and values of a call (either may be absent: a read has no
// values, a list no keys), copied where they lie in the store's buffers,
// into one heap block with arrays of pointers to use in place of the
// caller's, so that what the call writes there (a read's value, a put's
// text, a reserve that replaces the buffers) leaves them as the caller
// passed them.  A key's copy ends with its NUL, read within the buffer it
// lies in; a value's copy holds its length (none beyond maxValueLen, which
// is refused before any byte is read), the bytes that lie in its buffer.
// Asked only when some argument lies there; false without memory.
class HeldArguments {
public:
    HeldArguments() = default;
    ~HeldArguments() { HeapPut(block_); }
    HeldArguments(const HeldArguments &) = delete;
    HeldArguments &operator=(const HeldArguments &) = delete;

    bool Take(const Jext *s, const char *const **keys, const char *const **values,
              const int32_t *lengths, std::size_t n) {
        const jex::StoreBuffers buffers(s);
        const std::size_t arrays = (keys != nullptr ? 1 : 0) + (values != nullptr ? 1 : 0);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (keys != nullptr && buffers.Hold((*keys)[i]))
                bytes += KeyLen(buffers, (*keys)[i]) + 1;
            if (values != nullptr && buffers.Hold((*values)[i]))
                bytes += ValueLen(s, lengths[i]);
        }
        block_ = HeapGet(arrays * n * sizeof(const char *) + bytes);
        if (block_ == nullptr) return false;
        const char **heldKeys = static_cast<const char **>(block_);
        const char **heldValues = heldKeys + (keys != nullptr ? n : 0);
        char *out = reinterpret_cast<char *>(heldKeys + arrays * n);
        for (std::size_t i = 0; i < n; ++i) {
            if (keys != nullptr) {
                const char *key = (*keys)[i];
                heldKeys[i] = key;
                if (buffers.Hold(key)) {
                    const std::size_t len = KeyLen(buffers, key);
                    std::memcpy(out, key, len);
                    out[len] = '\0';
                    heldKeys[i] = out;
                    out += len + 1;
                }
            }
            if (values != nullptr) {
                const char *value = (*values)[i];
                heldValues[i] = value;
                if (buffers.Hold(value)) {
                    const std::size_t len = ValueLen(s, lengths[i]);
                    const std::size_t room = Room(buffers, value);
                    const std::size_t in = len < room ? len : room;
                    std::memcpy(out, value, in);
                    std::memset(out + in, 0, len - in);
                    heldValues[i] = out;
                    out += len;
                }
            }
        }
        if (keys != nullptr) *keys = heldKeys;
        if (values != nullptr) *values = heldValues;
        return true;
    }

private:
    static std::size_t Room(const jex::StoreBuffers &buffers, const char *p) {
        return static_cast<std::size_t>(static_cast<const char *>(buffers.End(p)) - p);
    }
    // A key's bytes up to its NUL, within the buffer it lies in.
    static std::size_t KeyLen(const jex::StoreBuffers &buffers, const char *key) {
        const std::size_t room = Room(buffers, key);
        const void *nul = std::memchr(key, 0, room);
        return nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - key)
                              : room;
    }
    static std::size_t ValueLen(const Jext *s, int32_t length) {
        return length <= 0 || length > s->maxValueLen ? 0 : static_cast<std::size_t>(length);
    }
    void *block_ = nullptr;
};

// The key rule for a key of a read, recorded as the single get records
// it: 0 or the code.
inline int32_t CheckKey(Jext *s, const char *key, jex::KeyShape *shape) {
    const int32_t code = jex::ScanKey(key, shape);
    if (code != 0) jex::SetCode(s, code);
    return code;
}

// The room a batch's records take: with every value as it is, and with
// every value escaped to twice its bytes (the most it can take).
struct Room {
    int64_t plain = 0;
    int64_t atMost = 0;
    // Counts key i's record in (`sign` 1) or out (-1).
    void Add(const PutBatch &b, std::size_t i, int sign) {
        const auto n = static_cast<int64_t>(b.ValueLen(i));
        if (n == 0) return;
        plain += sign * (2 + static_cast<int64_t>(b.Len(i)) + n);
        atMost += sign * (2 + static_cast<int64_t>(b.Len(i)) + 2 * n);
    }
};

// Appends the records of the batch's last puts at `*write`, each as the
// single put writes it, while they fit before `limit` (the last byte the
// text may take, for its NUL); `*write` is left at the end of what was
// written.  False when a record did not fit (its value takes more escapes
// than the room was made for).
bool AppendRecords(const PutBatch &b, std::size_t n, char **write, const char *limit) {
    return jex::WriteRecords(write, limit, jex::RecordBatch{b.keys, b.values, b.lengths, b.shape},
                             n);
}

// The text as a batch found it, to put back when a put fails after earlier
// ones of the batch changed it: in place where it fits the buffers as they
// are then, else in buffers of the size it had, taken before the first put,
// since the puts may have shrunk the buffers and a reserve then may be
// refused (maxLen lowered below the text) or find no memory.
class SavedText {
public:
    explicit SavedText(const Jext *s)
        : length_(std::strlen(s->text)),
          size_(static_cast<std::size_t>(s->capacity)),
          text_(length_ + 1),
          spareText_(size_),
          spareValue_(size_),
          spareItems_(size_) {
        if (ok()) std::memcpy(text_.as<char>(), s->text, length_ + 1);
    }
    bool ok() const {
        return text_.ok() && spareText_.ok() && spareValue_.ok() && spareItems_.ok();
    }

    // Puts the text back, the current list kept, and records `code`, which
    // it returns.
    int32_t Restore(Jext *s, int32_t code) {
        const std::size_t now = std::strlen(s->text);
        if (length_ < static_cast<std::size_t>(s->capacity)) {
            std::memcpy(s->text, text_.as<char>(), length_ + 1);
            if (now > length_) std::memset(s->text + length_, 0, now - length_);
        } else {
            char *text = spareText_.as<char>(), *items = spareItems_.as<char>();
            std::memset(text, 0, size_);
            std::memcpy(text, text_.as<char>(), length_ + 1);
            std::memset(items, 0, size_);
            const void *end = std::memchr(s->items, 0, static_cast<std::size_t>(s->capacity));
            const std::size_t listLen =
                end != nullptr ? static_cast<std::size_t>(static_cast<const char *>(end) - s->items)
                               : static_cast<std::size_t>(s->capacity);
            std::memcpy(items, s->items, listLen < size_ ? listLen : size_ - 1);
            std::memset(spareValue_.as<char>(), 0, size_);
            jex::InstallBuffers(s, spareText_.Release<char>(), spareValue_.Release<char>(),
                                spareItems_.Release<char>(), static_cast<std::int64_t>(size_));
        }
        jex::SetCode(s, code);
        return code;
    }

private:
    std::size_t length_, size_;
    Block text_, spareText_, spareValue_, spareItems_;
};

// Whether finding the records of `keys` keys with the record finder, one
// scan of the text a key, costs less than one walk over every record that
// looks each record's key up in a table.  The finder passes over most bytes
// of the text (about 0.006 ns a byte on the bench's texts, up to twice
// strlen's cost for the key shapes it scans slowest: taken here as 0.015),
// the walk hashes the key of every record (about 15 ns a record): the
// finder costs less while keys * bytes < 1,000 * records, the records
// counted in the text's first few kilobytes.
bool FinderCostsLess(const char *text, std::size_t keys) {
    constexpr std::size_t kSample = 4096;
    if (keys > 256) return false;
    std::size_t bytes = 0, records = 0;
    for (; bytes < kSample && text[bytes] != '\0'; ++bytes) records += text[bytes] == jex::kNewline;
    return keys * bytes < 1000 * records;
}

// The records a batch's puts remove from the text, as spans of offsets in
// text order (offsets stay right when a reserve moves the text): found
// either by the record finder, as each put finds them, one scan of the text
// a key, or by one walk over every record that looks its key up in the
// batch's table, whichever costs less (FinderCostsLess).
class Removals {
public:
    struct Span {
        std::size_t open, end;  // the record's newline, and the newline or NUL after it
    };

    Removals() = default;
    ~Removals() { HeapPut(spans_); }
    Removals(const Removals &) = delete;
    Removals &operator=(const Removals &) = delete;

    // False without memory.
    bool Find(const char *text, const PutBatch &b, std::size_t count, std::size_t distinct,
              const KeyTable<PutBatch> &set) {
        if (FinderCostsLess(text, distinct)) {
            for (std::size_t i = 0; i < count; ++i) {
                if (!b.Last(i)) continue;
                const char *p = jex::FindRecordOrEnd(text, b.keys[i], b.Len(i), jex::Match::Exact);
                while (*p != '\0') {
                    const char *end = jex::RecordEnd(p, b.Len(i));
                    if (!Add(text, p, end)) return false;
                    p = jex::FindRecordOrEnd(end, b.keys[i], b.Len(i), jex::Match::Exact);
                }
            }
            // Records of different keys never overlap; in place, no memory.
            std::sort(spans_, spans_ + count_,
                      [](const Span &x, const Span &y) { return x.open < y.open; });
            return true;
        }
        return ForRecordsOf(text, set, [&](std::size_t, const char *open, const char *end) {
            return Add(text, open, end);
        });
    }
    std::size_t Count() const { return count_; }
    Span At(std::size_t r) const { return spans_[r]; }
    int64_t Bytes() const { return bytes_; }

private:
    bool Add(const char *text, const char *open, const char *end) {
        if (count_ == room_) {
            const std::size_t room = room_ == 0 ? 16 : 2 * room_;
            void *spans = spans_ == nullptr
                              ? HeapGet(room * sizeof(Span))
                              : jex::platform::HeapResize(spans_, room * sizeof(Span));
            if (spans == nullptr) return false;
            spans_ = static_cast<Span *>(spans);
            room_ = room;
        }
        const auto from = static_cast<std::size_t>(open - text);
        const auto to = static_cast<std::size_t>(end - text);
        bytes_ += end - open;
        if (count_ > 0 && spans_[count_ - 1].end == from) {  // records one after another
            spans_[count_ - 1].end = to;
            return true;
        }
        spans_[count_++] = Span{from, to};
        return true;
    }

    Span *spans_ = nullptr;
    std::size_t count_ = 0, room_ = 0;
    int64_t bytes_ = 0;
};

// Puts keys that the batch takes (none alone) into the text of `length`
// bytes, `room` their records' room: far from maxLen (NearLimit), or near
// it with every put's own reserve sure to fit (EveryPutFits).
int32_t PutRun(Jext *s, const PutBatch &b, std::size_t count, int64_t length, Room room) {
    KeyTable<PutBatch> set(b, count);
    if (!set.ok()) return ReturnError(s, JEX_E_UNUSABLE), jex::RtCode(s);
    // The last put of each key is the one whose record the text ends with,
    // in the order of those last puts.  Each key is hashed kAhead keys
    // before its put and its slot loaded meanwhile (the table is larger than
    // the caches); the hashes wait in a ring, not in 8 bytes a key.
    constexpr std::size_t kAhead = 16;
    std::uint64_t hashes[kAhead];
    const auto hash = [&](std::size_t i) {
        hashes[i % kAhead] = KeyTable<PutBatch>::Hash(b.keys[i], b.Len(i));
        set.Prefetch(hashes[i % kAhead]);
    };
    // Every put counts as its key's last until a later one of the key comes:
    // the flags are set before the loop, so that it stores no byte (which
    // could alias anything) but for a key put again.
    for (std::size_t i = 0; i < count; ++i) b.shape[i] |= PutBatch::kLastPut;
    for (std::size_t i = 0; i < count && i < kAhead; ++i) hash(i);
    std::size_t distinct = count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t h = hashes[i % kAhead];
        if (i + kAhead < count) hash(i + kAhead);
        const std::size_t before = set.Put(i, h);
        if (before != KeyTable<PutBatch>::kNone) {
            b.shape[before] &= ~PutBatch::kLastPut;
            room.Add(b, before, -1);
            --distinct;
        }
    }

    // The records the puts remove, and their bytes.
    Removals removals;
    if (!removals.Find(s->text, b, count, distinct, set))
        return ReturnError(s, JEX_E_UNUSABLE), jex::RtCode(s);
    const int64_t removed = removals.Bytes();

    // When every record of the text stays (an empty store, say), the new
    // records are appended to it in room made for the values as they are,
    // with the reserve's slack for escapes; only when the escapes need more
    // are they measured and the room made again, the text first put back as
    // it was.  Far enough from maxLen that the room for values escaped
    // twice would fit too, so that neither reserve can be refused where one
    // of the exact size would not.
    if (removed == 0 && length + room.atMost <= INT32_MAX &&
        jex::ReserveTarget(s, length + room.atMost) <= s->maxLen) {
        if (jex::ReserveForText(s, length + room.plain, length) != 0) return jex::RtCode(s);
        char *start = s->text + length;
        char *end = start;
        if (AppendRecords(b, count, &end, s->text + s->capacity - 1)) {
            *end = '\0';
            return JEX_OK;
        }
        std::memset(start, 0, static_cast<std::size_t>(end - start));
    }

    // Otherwise room for the text as it will be, measured exactly.
    int64_t appended = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (b.Last(i)) appended += b.RecordLen(i);
    const int64_t final = length - removed + appended;
    if (final > INT32_MAX) return ReturnError(s, JEX_E_TOO_LARGE), jex::RtCode(s);
    if (jex::ReserveForText(s, final > length ? final : length, length) != 0) return jex::RtCode(s);

    // One pass that copies down what stays, then the new records.
    char *t = s->text;
    // What lies before the first removed record stays where it is.
    std::size_t keep =
        removals.Count() > 0 ? removals.At(0).open : static_cast<std::size_t>(length);
    char *write = t + keep;
    for (std::size_t r = 0; r < removals.Count(); ++r) {
        const Removals::Span span = removals.At(r);
        std::memmove(write, t + keep, span.open - keep);
        write += span.open - keep;
        keep = span.end;
    }
    const std::size_t rest = static_cast<std::size_t>(length) - keep;
    std::memmove(write, t + keep, rest);
    write += rest;
    const bool appendedAll = AppendRecords(b, count, &write, t + s->capacity - 1);
    JEX_ASSERT(appendedAll && write - t == final);
    static_cast<void>(appendedAll);
    *write = '\0';
    return JEX_OK;
}

// Each key's length, or the alone mark; whether any key is alone, whether
// any argument lies in the store's buffers, and the room the records of
// the other keys take if every put is its key's last.  Nothing recorded:
// KeyPut records the refusals of the keys left to it.  The keys before
// `from` are ones the batch takes, whose lengths the shapes hold already
// (the pass of EmptyTextRecords checked them).
struct Checked {
    bool alone = false;
    bool inBuffers = false;
    Room room;
};
Checked Check(const Jext *s, const PutBatch &b, std::size_t n, std::size_t from) {
    Checked out;
    const jex::StoreBuffers buffers(s);
    for (std::size_t i = 0; i < from; ++i) {
        b.shape[i] &= ~PutBatch::kLastPut;
        out.inBuffers = out.inBuffers || buffers.Hold(b.keys[i]) || buffers.Hold(b.values[i]);
        out.room.Add(b, i, 1);
    }
    for (std::size_t i = from; i < n;) {
        bool tilde = false;
        int32_t code = 0;
        const std::size_t end = i + jex::ScanKeys(b.keys + i, n - i, b.shape + i, &tilde, &code);
        for (; i < end; ++i) {
            out.inBuffers = out.inBuffers || buffers.Hold(b.keys[i]) || buffers.Hold(b.values[i]);
            if ((tilde && std::memchr(b.keys[i], jex::kTilde, b.Len(i)) != nullptr) ||
                jex::PutValueCode(s, b.values[i], b.lengths[i]) != 0) {
                b.shape[i] = PutBatch::kAlone;
                out.alone = true;
            } else {
                out.room.Add(b, i, 1);
            }
        }
        if (i == n) break;
        // The key the scan refused.
        out.inBuffers = out.inBuffers || buffers.Hold(b.keys[i]) || buffers.Hold(b.values[i]);
        b.shape[i++] = PutBatch::kAlone;
        out.alone = true;
    }
    return out;
}

// Whether each put's own room rule must decide where keys of the batch
// stop: near maxLen (every value counted escaped, the most it can take),
// or in buffers larger than maxLen (lowered after they grew), which a put
// keeps or gives up by its own measure.
bool NearLimit(const Jext *s, int64_t length, const Room &room) {
    return length + room.atMost > INT32_MAX || s->capacity > s->maxLen ||
           !jex::ReserveFits(s, length + room.atMost, length);
}

// A batch's keys from the `at` array, as a KeyTable sees them.
struct SomeKeys {
    const PutBatch &b;
    const std::uint32_t *at;
    const char *Bytes(std::size_t k) const { return b.keys[at[k]]; }
    std::size_t Len(std::size_t k) const { return b.Len(at[k]); }
};

// The last put of each key of a batch whose keys' hashes are known, for a
// batch whose keys are nearly all different: a filter of at least 8 bits a
// key, set put by put, finds the puts whose bit an earlier put set (a few
// in a hundred when no key repeats), and only the puts whose bit is one of
// those go into a KeyTable, which compares their bytes.  The filter's bits
// lie above those that place a key in the table, so that the puts which
// share a bit do not share a slot.  A put that a later one of its key
// replaces loses kLastPut and its record's room; `*dropped` counts those
// with a record.  False without memory.
bool MarkLastPuts(const PutBatch &b, std::size_t n, const std::uint64_t *hashes, Room *room,
                  std::size_t *dropped) {
    *dropped = 0;
    std::size_t bits = 64;
    while (bits < 8 * n) bits *= 2;
    const std::size_t mask = bits - 1;
    Block filter(bits / 8);
    Block seen(n * sizeof(std::uint32_t));
    if (!filter.ok() || !seen.ok()) return false;
    auto *words = filter.as<std::uint64_t>();
    auto *at = seen.as<std::uint32_t>();
    const auto bitOf = [&](std::size_t i) {
        return static_cast<std::size_t>(hashes[i] >> 24) & mask;
    };
    std::memset(words, 0, bits / 8);
    std::size_t again = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t bit = bitOf(i);
        const std::uint64_t word = words[bit / 64], m = std::uint64_t{1} << (bit % 64);
        at[again] = static_cast<std::uint32_t>(i);  // kept only when the bit was set
        again += (word & m) != 0 ? 1 : 0;
        words[bit / 64] = word | m;
    }
    if (again == 0) return true;
    // Every put of a key put twice has a bit that a later put found set.
    std::memset(words, 0, bits / 8);
    for (std::size_t k = 0; k < again; ++k) {
        const std::size_t bit = bitOf(at[k]);
        words[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::size_t shared = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t bit = bitOf(i);
        at[shared] = static_cast<std::uint32_t>(i);
        shared += (words[bit / 64] >> (bit % 64)) & 1u;
    }
    const SomeKeys keys{b, at};
    KeyTable<SomeKeys> set(keys, shared);
    if (!set.ok()) return false;
    for (std::size_t k = 0; k < shared; ++k) {
        const std::size_t before = set.Put(k, hashes[at[k]]);
        if (before == KeyTable<SomeKeys>::kNone) continue;
        const std::size_t earlier = at[before];
        b.shape[earlier] &= ~PutBatch::kLastPut;
        room->Add(b, earlier, -1);
        if (b.ValueLen(earlier) != 0) ++*dropped;
    }
    return true;
}

// Takes out of the records from `text` to `end`, one for each key of the
// batch with a value in order, those of the puts that are not their key's
// last; the new end.  A record runs from its newline to the next: neither
// a key nor an escaped value holds one.
char *DropReplaced(const PutBatch &b, std::size_t n, char *text, char *end) {
    char *w = text;
    for (std::size_t i = 0; i < n && text < end; ++i) {
        if (b.ValueLen(i) == 0) continue;
        const void *nl =
            std::memchr(text + 1, jex::kNewline, static_cast<std::size_t>(end - text - 1));
        char *next = nl != nullptr ? static_cast<char *>(const_cast<void *>(nl)) : end;
        if (b.Last(i)) {
            std::memmove(w, text, static_cast<std::size_t>(next - text));
            w += next - text;
        }
        text = next;
    }
    return w;
}

bool EveryPutFits(const Jext *s, const PutBatch &b, std::size_t n, int64_t length);

// The records of a batch put into a text of length 0, written in one pass
// over its keys and values that checks each (as Check does), hashes each
// key and writes each record into a block of their own (Pass); then, for
// the batch or for its keys up to the first one it leaves to KeyPut (the
// first run of the flow of runs), the last puts found from the hashes
// (MarkLastPuts), the records of the others taken out and the buffers made
// the size the flow of runs would reserve (PutRun's reserve for the
// records' plain bytes): the text copied into them or, where they are
// replaced, the block itself made their text buffer (Put).
class EmptyTextRecords {
public:
    enum Outcome {
        kDone,      // every key passed
        kRefused,   // key At() is one the batch leaves to KeyPut
        kDeclined,  // the batch is for the flow of runs: near maxLen, or likely too large
        kFailed,    // no memory: -1 recorded
    };

    EmptyTextRecords() = default;
    ~EmptyTextRecords() { Drop(); }
    EmptyTextRecords(const EmptyTextRecords &) = delete;
    EmptyTextRecords &operator=(const EmptyTextRecords &) = delete;

    Outcome Pass(Jext *s, const PutBatch &b, std::size_t n) {
        if (n > SIZE_MAX / 16) return kDeclined;  // no text could hold the batch
        // Near maxLen with keys of one byte, near it whatever the keys.
        Room least;
        int64_t records = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto len = static_cast<int64_t>(b.ValueLen(i));
            least.plain += len == 0 ? 0 : 3 + len;
            least.atMost += len == 0 ? 0 : 3 + 2 * len;
            records += len == 0 ? 0 : 1;
        }
        // A batch whose plain bytes cannot fit even with keys of one byte is
        // for the flow of runs, which refuses it; one near maxLen is checked
        // put by put when it is put (Put).
        if (least.plain > INT32_MAX || !jex::ReserveFits(s, least.plain, 0)) return kDeclined;
        values_ = least.atMost - least.plain;
        // The first room: the buffers' size that the reserve gives the
        // records when every key is as long as the first few (the keys of a
        // batch are mostly alike), so that the block, given that size at the
        // end, stays where it is; and so that it is no larger than the
        // buffers a batch like it left, which the C allocator may keep for
        // the next (a larger block there would take fresh pages at every
        // call).  More room is made when the records need it.
        std::size_t sampled = 0, sampledBytes = 0;
        for (std::size_t i = 0; i < n && sampled < 16; ++i) {
            if (b.keys[i] == nullptr) continue;
            sampledBytes += strnlen(b.keys[i], JEX_MAX_KEY + 1);
            ++sampled;
        }
        const int64_t keyLen = sampled == 0 ? 1 : static_cast<int64_t>(sampledBytes / sampled);
        const int64_t estimate = least.plain + (keyLen > 1 ? keyLen - 1 : 0) * records;
        // A batch whose text would likely pass the largest one: the flow of
        // runs measures it before it takes any room.
        if (estimate > INT32_MAX) return kDeclined;
        const int64_t first = jex::ReplacementTarget(s, estimate);
        if (static_cast<uint64_t>(first) > SIZE_MAX / 4) return kDeclined;
        hashes_ = static_cast<std::uint64_t *>(HeapGet(n * sizeof(std::uint64_t)));
        text_ = static_cast<char *>(HeapGet(static_cast<std::size_t>(first)));
        if (hashes_ == nullptr || text_ == nullptr) return Fail(s);
        size_ = static_cast<std::size_t>(first);
        const jex::CheckedBatch batch{b.keys, b.values, b.lengths, b.shape, hashes_, n,
                                      s->maxValueLen};
        pass_ = jex::CheckedPass{0, text_, 0};
        for (;;) {
            const jex::PassStop stop = jex::CheckAndWriteRecords(batch, &pass_, text_ + size_);
            if (stop == jex::PassStop::Done) return kDone;
            if (stop == jex::PassStop::Refused) return kRefused;
            // Room for the next record at its most, and for the records
            // still to come as long as those so far, an eighth more.
            const auto used = static_cast<std::size_t>(pass_.write - text_);
            if (used > INT32_MAX) return Decline();  // far over the limit: the runs refuse it
            const uint64_t most = uint64_t{used} + jex::kCheckedSlack + 2 + JEX_MAX_KEY +
                                  2 * static_cast<uint64_t>(s->maxValueLen);
            const uint64_t rest = pass_.at == 0
                                      ? uint64_t{size_}
                                      : uint64_t{used} / pass_.at * (n - pass_.at) / 8 * 9;
            if (rest > INT32_MAX) return Decline();  // as above
            const uint64_t grown = most + rest;
            if (grown > SIZE_MAX / 2) return Decline();
            void *moved = jex::platform::HeapResize(text_, static_cast<std::size_t>(grown));
            if (moved == nullptr) return Fail(s);
            text_ = static_cast<char *>(moved);
            size_ = static_cast<std::size_t>(grown);
            pass_.write = text_ + used;
        }
    }

    // The keys from the first that the pass found to be ones the batch
    // takes, their lengths in the shapes (0 when it declined).
    std::size_t At() const { return pass_.at; }
    // The room of the records of every key, after kDone.
    Room AllRoom() const { return Room{pass_.plain, pass_.plain + values_}; }

    // Puts the first `count` keys of the batch that the pass wrote, `room`
    // their records' room, into the empty text.  True when done: the text
    // and code 0, or -1 recorded without memory and the text as it was.
    // False, with nothing changed, when they are near maxLen and a put's
    // own reserve could be refused (EveryPutFits), or their escapes outgrow
    // the room of their plain bytes.  Near maxLen the buffers are those of
    // PutRun's reserve for the exact text.
    bool Put(Jext *s, const PutBatch &b, std::size_t count, Room room) {
        const bool near = NearLimit(s, 0, room);
        if (near && !EveryPutFits(s, b, count, 0)) return false;
        // Every put counts as its key's last until MarkLastPuts finds a
        // later one (Check may have cleared the marks the pass set).
        for (std::size_t i = 0; i < count; ++i) b.shape[i] |= PutBatch::kLastPut;
        std::size_t dropped = 0;
        if (!MarkLastPuts(b, count, hashes_, &room, &dropped)) {
            Fail(s);
            return true;
        }
        char *end = pass_.write;
        if (dropped != 0) end = DropReplaced(b, count, text_, end);
        const int64_t written = end - text_;

        // The reserve of PutRun for an empty text: the records' plain
        // bytes, with room enough that their escapes doubled would fit too;
        // near maxLen, the text as it is written.
        if (!near && (room.atMost > INT32_MAX || jex::ReserveTarget(s, room.atMost) > s->maxLen))
            return false;
        const int64_t target = jex::ReplacementTarget(s, near ? written : room.plain);
        if (jex::KeepsBuffers(s, target)) {
            if (written > s->capacity - 1) return false;
            std::memcpy(s->text, text_, static_cast<std::size_t>(written));
            s->text[written] = '\0';
            jex::SetCode(s, JEX_OK);
            return true;
        }
        if (target > s->maxLen || written > target - 1) return false;
        void *fit = jex::platform::HeapResize(text_, static_cast<std::size_t>(target));
        if (fit == nullptr) {
            Fail(s);
            return true;
        }
        text_ = nullptr;
        char *text = static_cast<char *>(fit);
        std::memset(text + written, 0, static_cast<std::size_t>(target - written));
        if (jex::TakeTextBuffer(s, text, target) == 0) jex::SetCode(s, JEX_OK);
        return true;
    }

    // The blocks back to the heap.
    void Drop() {
        HeapPut(hashes_);
        HeapPut(text_);
        hashes_ = nullptr;
        text_ = nullptr;
    }

private:
    Outcome Fail(Jext *s) {
        ReturnError(s, JEX_E_UNUSABLE);
        return kFailed;
    }
    Outcome Decline() {
        pass_.at = 0;
        return kDeclined;
    }

    std::uint64_t *hashes_ = nullptr;
    char *text_ = nullptr;
    std::size_t size_ = 0;
    jex::CheckedPass pass_{0, nullptr, 0};
    int64_t values_ = 0;
};

// Near maxLen, whether every put of the keys is sure to find its room,
// so that the batch, which then gives the same text, may put them: each
// put's reserve (the text after the removal of the key's records, with
// room for its value escaped twice), followed put by put with the exact
// lengths of the records before it, stays within maxLen, and so does the
// batch's own reserve for the text it ends with.  False also without
// memory for the count: the puts one by one then tell.
bool EveryPutFits(const Jext *s, const PutBatch &b, std::size_t n, int64_t length) {
    if (s->capacity > s->maxLen) return false;  // each put keeps or gives up the buffers
    KeyTable<PutBatch> set(b, n);
    Block links(n * (sizeof(std::uint32_t) + sizeof(int64_t)));
    if (!set.ok() || !links.ok() || n > UINT32_MAX) return false;
    auto *removed = links.as<int64_t>();                          // the bytes put i removes
    auto *next = reinterpret_cast<std::uint32_t *>(removed + n);  // the key's next put, or n
    // Put in reverse, the table ends with each key's first put.
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t later = set.Put(i, KeyTable<PutBatch>::Hash(b.keys[i], b.Len(i)));
        next[i] = static_cast<std::uint32_t>(later == KeyTable<PutBatch>::kNone ? n : later);
        removed[i] = 0;
    }
    ForRecordsOf(s->text, set, [&](std::size_t first, const char *open, const char *end) {
        removed[first] += end - open;
        return true;
    });
    const int64_t start = length;
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t cleared = length - removed[i];
        if (jex::ReserveTarget(s, cleared + 2 * static_cast<int64_t>(b.ValueLen(i))) > s->maxLen)
            return false;
        const int64_t record = b.RecordLen(i);
        length = cleared + record;
        if (next[i] < n) removed[next[i]] = record;
    }
    return jex::ReserveFits(s, length > start ? length : start, start);
}

// Keys one by one: 0, or the code of the first that fails.
int32_t PutEach(Jext *s, const PutBatch &b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (KeyPut(s, b.keys[i], b.values[i], b.lengths[i]) != 0) return s->rtCode;
    return JEX_OK;
}

// A batch with keys left alone, or near maxLen: in order, each run of
// keys between the alone ones by the batch (one by one near maxLen), each
// alone key by KeyPut; the first failure puts the text back as the batch
// found it.  A run costs one pass over the text, not one a key.
int32_t PutInRuns(Jext *s, const PutBatch &b, std::size_t n, EmptyTextRecords *written) {
    constexpr std::size_t kShortRun = 4;
    SavedText saved(s);
    if (!saved.ok()) {
        jex::Record(s, JEX_E_UNUSABLE);
        return JEX_E_UNUSABLE;
    }
    for (std::size_t i = 0; i < n;) {
        if (b.Alone(i)) {
            if (KeyPut(s, b.keys[i], b.values[i], b.lengths[i]) != 0)
                return saved.Restore(s, s->rtCode);
            ++i;
            continue;
        }
        std::size_t end = i;
        Room room;
        while (end < n && !b.Alone(end)) room.Add(b, end++, 1);
        const PutBatch run = b.From(i);
        // The first run of a batch into an empty text, whose records the
        // pass of EmptyTextRecords wrote, as PutRun would put it.
        if (written != nullptr && i == 0 && end == written->At() && end >= kShortRun &&
            written->Put(s, run, end, room)) {
            if (s->rtCode != 0) return saved.Restore(s, s->rtCode);
            i = end;
            continue;
        }
        // A run of a few keys costs less put by put: the batch would measure
        // the text, scan it for each key as the puts do, and copy it down.
        const auto length = end - i < kShortRun ? 0 : static_cast<int64_t>(std::strlen(s->text));
        const bool each = end - i < kShortRun ||
                          (NearLimit(s, length, room) && !EveryPutFits(s, run, end - i, length));
        const int32_t code =
            each ? PutEach(s, run, end - i) : PutRun(s, run, end - i, length, room);
        if (code != 0) return saved.Restore(s, code);
        i = end;
    }
    return JEX_OK;
}

// A read of many keys that fails at key `at` with `code`: the reads one by
// one would have failed first at a key before it that fails by itself (a
// path, or a key with a bar, which the fallback reads level by level), so
// those are read first, in order; the first failure is the call's.
char *FailAt(Jext *s, const char *const *keys, int32_t at, int32_t code) {
    const bool fallback = (s->options & JEX_OPT_FALLBACK) != 0;
    jex::SetCode(s, JEX_OK);
    for (int32_t j = 0; j < at; ++j) {
        if (std::strchr(keys[j], jex::kTilde) == nullptr &&
            !(fallback && std::strchr(keys[j], jex::kBar) != nullptr))
            continue;
        KeyGet(s, keys[j]);
        if (s->rtCode < 0) return EmptyResult(s);
    }
    jex::SetCode(s, code);
    return EmptyResult(s);
}

}  // namespace

extern "C" {

int32_t KeyPutMany(Jext *store, int32_t n, const char *const *keys, const char *const *values,
                   const int32_t *lengths) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    if (n <= 0) return JEX_OK;
    if (keys == nullptr) return ReturnError(store, JEX_E_KEY_EMPTY), jex::RtCode(store);
    if (values == nullptr || lengths == nullptr)
        return ReturnError(store, JEX_E_NULL_VALUE), jex::RtCode(store);
    const auto count = static_cast<std::size_t>(n);
    Block shapes(count);
    if (!shapes.ok()) return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);
    PutBatch b{keys, values, lengths, shapes.as<std::uint8_t>()};
    // Into an empty text, one pass writes the records; where it met a key
    // left to KeyPut, the flow of runs takes the records of the keys before
    // it from there.
    EmptyTextRecords written;
    EmptyTextRecords::Outcome outcome = EmptyTextRecords::kDeclined;
    if (store->text[0] == '\0') {
        outcome = written.Pass(store, b, count);
        if (outcome == EmptyTextRecords::kFailed) return jex::RtCode(store);
        if (outcome == EmptyTextRecords::kDone && written.Put(store, b, count, written.AllRoom()))
            return jex::RtCode(store);
        if (outcome != EmptyTextRecords::kRefused) written.Drop();
    }
    const Checked checked = Check(store, b, count, written.At());
    // The puts read copies of the arguments that lie in the store's
    // buffers, which they may change or replace.
    HeldArguments held;
    if (checked.inBuffers && !held.Take(store, &b.keys, &b.values, lengths, count))
        return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);
    jex::SetCode(store, JEX_OK);
    const auto length = static_cast<int64_t>(std::strlen(store->text));
    if (!checked.alone &&
        (!NearLimit(store, length, checked.room) || EveryPutFits(store, b, count, length)))
        return PutRun(store, b, count, length, checked.room);
    return PutInRuns(store, b, count,
                     outcome == EmptyTextRecords::kRefused ? &written : nullptr);
}

char *KeyGetMany(Jext *store, int32_t n, const char *const *keys, int32_t *lengths) {
    if (lengths != nullptr)
        for (int32_t i = 0; i < n; ++i) lengths[i] = 0;
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    if (n <= 0) return EmptyResult(store);
    if (keys == nullptr) return ReturnError(store, JEX_E_KEY_EMPTY);
    if (lengths == nullptr) return ReturnError(store, JEX_E_NULL_VALUE);
    Block block(static_cast<std::size_t>(n) * (sizeof(Key) + sizeof(char *)));
    if (!block.ok()) return ReturnError(store, JEX_E_UNUSABLE);
    Key *k = block.as<Key>();
    char **nestedCopies = reinterpret_cast<char **>(k + n);
    const jex::StoreBuffers buffers(store);
    bool inBuffers = false;
    for (int32_t i = 0; i < n && !inBuffers; ++i) inBuffers = buffers.Hold(keys[i]);
    HeldArguments held;
    if (inBuffers && !held.Take(store, &keys, nullptr, nullptr, static_cast<std::size_t>(n)))
        return ReturnError(store, JEX_E_UNUSABLE);
    for (int32_t i = 0; i < n; ++i) {
        jex::KeyShape shape;
        if (const int32_t code = CheckKey(store, keys[i], &shape); code != 0)
            return FailAt(store, keys, i, code);
        k[i] = Key{keys[i], -1, static_cast<uint32_t>(shape.len), shape.tilde};
    }
    jex::SetCode(store, JEX_OK);
    // A key with a tilde is read by KeyGet itself: a nested path, or with
    // nesting off a key whose tilde the records' keys (cut at their first
    // tilde) cannot show.
    const bool fallback = (store->options & JEX_OPT_FALLBACK) != 0;

    // The keys the pass looks for: each flat key asked and, with the
    // fallback on, every level above it (cut into one block).
    std::size_t levels = 0, parentBytes = 0, asked = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (k[i].nested) continue;
        ++levels;
        ++asked;
        for (std::size_t j = 0; fallback && j < k[i].len; ++j)
            if (k[i].key[j] == jex::kBar) {
                ++levels;
                parentBytes += j;
            }
    }
    Block all(levels * sizeof(Key));
    Block parents(parentBytes);
    if (!all.ok() || !parents.ok()) return ReturnError(store, JEX_E_UNUSABLE);
    Key *look = all.as<Key>();
    std::size_t count = 0;
    char *cut = parents.as<char>();
    for (int32_t i = 0; i < n; ++i) {
        if (k[i].nested) continue;
        look[count++] = k[i];
        for (std::size_t j = 0; fallback && j < k[i].len; ++j) {
            if (k[i].key[j] != jex::kBar) continue;
            std::memcpy(cut, k[i].key, j);
            look[count++] = Key{cut, -1, static_cast<uint32_t>(j), false};
            cut += j;
        }
    }
    const KeyArray lookKeys{look};
    KeyTable<KeyArray> set(lookKeys, count);
    if (!set.ok()) return ReturnError(store, JEX_E_UNUSABLE);
    for (std::size_t i = 0; i < count; ++i) set.Put(i, set.Hash(look[i].key, look[i].len));

    // The first record of every key looked for: for a few keys in a large
    // text each found by the record finder when it is first asked for, as
    // KeyGet finds it (a level above a key only where the key has no
    // value), else all in one walk.
    const char *text = store->text;
    constexpr int64_t kUnsearched = -2;
    const bool scanEach = FinderCostsLess(text, asked);
    if (scanEach) {
        for (std::size_t i = 0; i < count; ++i) look[i].found = kUnsearched;
    } else {
        const char *open, *key, *raw;
        std::size_t len;
        for (const char *p = text; NextRecord(p, &open, &key, &len, &raw); p = raw) {
            const std::size_t at = set.Get(key, len);
            if (at != KeyTable<KeyArray>::kNone && look[at].found < 0) look[at].found = raw - text;
        }
    }
    const auto firstItem = [&](std::size_t at) {
        if (look[at].found == kUnsearched) {
            const char *p =
                jex::FindRecordOrEnd(text, look[at].key, look[at].len, jex::Match::Exact);
            look[at].found = *p != '\0' ? p + look[at].len + 2 - text : -1;
        }
        return look[at].found;
    };

    // Each value as KeyGet finds it: the key's own first item, else (with
    // the fallback) that of the nearest level above that has one; a nested
    // path through KeyGet itself.  `found` becomes the item's offset.
    int64_t bytes = 0;
    for (int32_t i = 0; i < n; ++i) {
        nestedCopies[i] = nullptr;
        k[i].found = -1;
        if (k[i].nested) continue;
        std::size_t levelLen = k[i].len;
        for (;;) {
            if (levelLen == 0)  // a key that begins with a bar: its top level is empty
                return FailAt(store, keys, i, JEX_E_KEY_EMPTY);
            const std::size_t at = set.Get(k[i].key, levelLen);
            const int64_t item = at != KeyTable<KeyArray>::kNone ? firstItem(at) : -1;
            if (item >= 0 && std::strcspn(text + item, "|\n") > 0) {
                k[i].found = item;
                bytes += static_cast<int64_t>(std::strcspn(text + item, "|\n"));
                break;
            }
            std::size_t up = levelLen;
            while (up > 0 && k[i].key[up - 1] != jex::kBar) --up;
            if (!fallback || up == 0) break;
            levelLen = up - 1;
        }
    }
    struct Copies {
        char **p;
        int32_t n;
        ~Copies() {
            for (int32_t i = 0; i < n; ++i) CopyFree(p[i]);
        }
    } copies{nestedCopies, n};
    for (int32_t i = 0; i < n; ++i) {
        if (!k[i].nested) continue;
        nestedCopies[i] = KeyGetCopy(store, keys[i]);
        if (store->rtCode < 0) return EmptyResult(store);
        bytes += CopyLen(nestedCopies[i]);
    }
    if (bytes > INT32_MAX - 8) return ReturnError(store, JEX_E_UNRESOLVED);

    Block out(static_cast<std::size_t>(bytes));
    if (!out.ok()) return ReturnError(store, JEX_E_UNRESOLVED);
    char *w = out.as<char>();
    for (int32_t i = 0; i < n; ++i) {
        int32_t got = 0;
        if (k[i].nested) {
            got = CopyLen(nestedCopies[i]);
            if (got > 0) std::memcpy(w, nestedCopies[i], static_cast<std::size_t>(got));
        } else if (k[i].found >= 0) {
            got = jex::ReadItem(w, store->text + k[i].found);
        }
        lengths[i] = got;
        w += got;
    }
    char *result = CopyResult(store, out.as<char>(), static_cast<int32_t>(w - out.as<char>()));
    if (store->rtCode < 0)
        for (int32_t i = 0; i < n; ++i) lengths[i] = 0;
    return result;
}

int32_t KeyPutItems(Jext *store, const char *key, int32_t n, const char *const *items,
                    const int32_t *lengths) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return jex::RtCode(store);
    const int32_t check = JexValidKey(key);
    jex::SetCode(store, check);
    if (check != 0) return check;
    if (n < 0) n = 0;
    if (n > 0 && (items == nullptr || lengths == nullptr))
        return ReturnError(store, JEX_E_NULL_VALUE), jex::RtCode(store);
    int64_t listLen = n > 0 ? n - 1 : 0;  // the separators
    bool inBuffers = false;
    const jex::StoreBuffers buffers(store);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t len = lengths[i] < 0 ? 0 : lengths[i];
        if (len > store->maxValueLen)
            return ReturnError(store, JEX_E_VALUE_TOO_LONG), jex::RtCode(store);
        if (items[i] == nullptr) return ReturnError(store, JEX_E_NULL_VALUE), jex::RtCode(store);
        listLen +=
            static_cast<int64_t>(jex::EscapedLength(items[i], static_cast<std::size_t>(len)));
        inBuffers = inBuffers || buffers.Hold(items[i]);
    }
    PutBatch b{nullptr, items, lengths, nullptr};
    HeldArguments held;
    if (inBuffers && !held.Take(store, nullptr, &b.values, lengths, static_cast<std::size_t>(n)))
        return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);
    // Room for the list as ArrayNew makes it, or for the whole list.
    int64_t room = 2 * static_cast<int64_t>(store->maxValueLen);
    if (room < listLen) room = listLen;
    if (room > INT32_MAX) return ReturnError(store, JEX_E_TOO_LARGE), jex::RtCode(store);
    if (ReserveText(store, static_cast<int32_t>(room)) != 0) return jex::RtCode(store);
    char *w = store->items;
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) *w++ = jex::kBar;
        w = jex::EscapeBytes(w, b.values[i], b.ValueLen(static_cast<std::size_t>(i)));
    }
    *w = '\0';
    // A list whose only item is empty is the empty list, as ArrayPut leaves it.
    return ArraySave(store, key);
}

}  // extern "C"
