// bulk.cpp -- many keys in one call.  KeyPutMany puts n keys with one pass
// that removes the records of every key it puts and one append of the new
// records, giving the text that the same puts one by one would give;
// KeyGetMany reads n keys with one pass over the text for every key that is
// not a nested path; KeyPutItems builds a list of n items in one pass and
// saves it.
//
// A key's records are found by the rule of the record finder: a newline,
// the key, a tilde.  A key holds no newline, so only the last newline before
// a tilde can open a record of it: the walk takes the key walk's span (the
// first newline, up to the first tilde after it) and, when that span holds
// further newlines, the bytes after the last of them.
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

private:
    void *p_;
};

// One key of a call, with what the call learns about it; kept small, for a
// call of many keys walks them several times.
struct Key {
    const char *key;
    const char *data;  // a put's value, an item; null for a read
    int64_t found;     // a read: the raw value of the key's first record, or -1
    uint32_t len;
    int32_t dataLen;
    uint32_t escaped;  // an item's escaped length
    bool last;         // the last put of this key in the call
    bool nested;       // a path that KeyGet or KeyPut follows into nested stores
};

// The keys of a call by their bytes: open addressing over indexes into the
// call's keys, for the one pass over the text.
class KeySet {
public:
    KeySet(Key *keys, std::size_t n) : keys_(keys), size_(1) {
        while (size_ < 2 * n + 2) size_ *= 2;
        slots_ = static_cast<std::uint64_t *>(HeapGet(size_ * sizeof(std::uint64_t)));
        if (slots_ != nullptr)
            for (std::size_t i = 0; i < size_; ++i) slots_[i] = kEmpty;
    }
    ~KeySet() { HeapPut(slots_); }
    KeySet(const KeySet &) = delete;
    KeySet &operator=(const KeySet &) = delete;
    bool ok() const { return slots_ != nullptr; }

    // Holds key i unless a key of the same bytes is held already; the index
    // held for those bytes.
    std::size_t Put(std::size_t i) {
        const std::uint64_t h = Hash(keys_[i].key, keys_[i].len);
        std::uint64_t *slot = Find(keys_[i].key, keys_[i].len, h);
        if (*slot == kEmpty) *slot = (Tag(h) << 32) | i;
        return static_cast<std::size_t>(*slot & 0xFFFFFFFFu);
    }
    // Starts loading the slot where key i's search begins: the slots are
    // spread over more memory than the caches hold.
    void Prefetch(std::size_t i) const {
        __builtin_prefetch(&slots_[Hash(keys_[i].key, keys_[i].len) & (size_ - 1)]);
    }
    // The index held for these bytes, or kFree.
    std::size_t Get(const char *key, std::size_t len) const {
        const std::uint64_t held = *Find(key, len, Hash(key, len));
        return held == kEmpty ? kFree : static_cast<std::size_t>(held & 0xFFFFFFFFu);
    }
    // The bytes of key `from` are held for key `to` from now on.
    void Replace(std::size_t from, std::size_t to) {
        std::uint64_t *slot =
            Find(keys_[from].key, keys_[from].len, Hash(keys_[from].key, keys_[from].len));
        *slot = (*slot & ~std::uint64_t{0xFFFFFFFFu}) | to;
    }

    static constexpr std::size_t kFree = SIZE_MAX;

private:
    static constexpr std::uint64_t kEmpty = UINT64_MAX;

    // Eight bytes a step: keys are short, and one is hashed for every
    // record of the text.
    static std::uint64_t Hash(const char *key, std::size_t len) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ len;
        std::size_t i = 0;
        for (; i + 8 <= len; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, key + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        for (; i < len; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 0x100000001B3ull;
        return h ^ (h >> 29);
    }
    // The upper half of a slot: bits of the hash that the slot's place does
    // not use, so that most slots of other keys are passed without a compare.
    static std::uint64_t Tag(std::uint64_t hash) { return (hash >> 32) & 0x7FFFFFFFu; }

    // The slot that holds these bytes, or the empty one where they would go.
    std::uint64_t *Find(const char *key, std::size_t len, std::uint64_t h) const {
        const std::uint64_t tag = Tag(h);
        for (std::size_t at = static_cast<std::size_t>(h) & (size_ - 1);;
             at = (at + 1) & (size_ - 1)) {
            const std::uint64_t held = slots_[at];
            if (held == kEmpty) return &slots_[at];
            if ((held >> 32) != tag) continue;
            const Key &k = keys_[held & 0xFFFFFFFFu];
            if (k.len == len && std::memcmp(k.key, key, len) == 0) return &slots_[at];
        }
    }

    Key *keys_;
    std::size_t size_;
    std::uint64_t *slots_ = nullptr;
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

// Copies every key and datum that lies in the store's buffers into one
// heap block (`*held`, for the caller to free), so that the pass that
// changes the text or a reserve that moves it leaves them intact.  False
// without memory.
bool HoldArguments(const Jext *s, Key *keys, std::size_t n, void **held) {
    const jex::StoreBuffers buffers(s);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (buffers.Hold(keys[i].key)) bytes += keys[i].len;
        if (keys[i].data != nullptr && buffers.Hold(keys[i].data))
            bytes += static_cast<std::size_t>(keys[i].dataLen);
    }
    *held = nullptr;
    if (bytes == 0) return true;
    char *out = static_cast<char *>(HeapGet(bytes));
    if (out == nullptr) return false;
    *held = out;
    for (std::size_t i = 0; i < n; ++i) {
        if (buffers.Hold(keys[i].key)) {
            std::memcpy(out, keys[i].key, keys[i].len);
            keys[i].key = out;
            out += keys[i].len;
        }
        if (keys[i].data != nullptr && buffers.Hold(keys[i].data)) {
            std::memcpy(out, keys[i].data, static_cast<std::size_t>(keys[i].dataLen));
            keys[i].data = out;
            out += keys[i].dataLen;
        }
    }
    return true;
}

// HoldArguments for the length of a call.
class HeldArguments {
public:
    HeldArguments(const Jext *s, Key *keys, std::size_t n) : ok_(HoldArguments(s, keys, n, &p_)) {}
    ~HeldArguments() { HeapPut(p_); }
    HeldArguments(const HeldArguments &) = delete;
    HeldArguments &operator=(const HeldArguments &) = delete;
    bool ok() const { return ok_; }

private:
    void *p_ = nullptr;
    bool ok_;
};

// The checks of every key (the key rule; for puts also the value's length
// and pointer), in the order of the keys; the first failure is recorded as
// the single put or get would record it and returned.
int32_t CheckKeys(Jext *s, Key *keys, int32_t n, const char *const *names, const char *const *data,
                  const int32_t *lengths) {
    for (int32_t i = 0; i < n; ++i) {
        jex::KeyShape shape;
        const int32_t code = jex::ScanKey(names[i], &shape);
        if (code != 0) {
            jex::SetCode(s, code);
            return code;
        }
        Key &k = keys[i];
        k = Key{names[i], nullptr, -1, static_cast<uint32_t>(shape.len), 0, 0, false, shape.tilde};
        // With nesting off a tilde is a byte of the key, which the walk's
        // records (cut at their first tilde) never hold: such a key is put
        // one by one too.
        if (data == nullptr) continue;
        const int32_t len = lengths[i] < 0 ? 0 : lengths[i];
        if (len > s->maxValueLen) {
            jex::Record(s, JEX_E_VALUE_TOO_LONG);
            return JEX_E_VALUE_TOO_LONG;
        }
        if (data[i] == nullptr) {
            jex::Record(s, JEX_E_NULL_VALUE);
            return JEX_E_NULL_VALUE;
        }
        k.data = data[i];
        k.dataLen = len;
    }
    jex::SetCode(s, JEX_OK);
    return JEX_OK;
}

// KeyPutMany when a key is a nested path or holds a tilde: the puts one by
// one, and on a failure the text put back as it was.
int32_t PutOneByOne(Jext *s, const Key *keys, int32_t n) {
    const std::size_t length = std::strlen(s->text);
    Block saved(length + 1);
    if (!saved.ok()) {
        jex::Record(s, JEX_E_UNUSABLE);
        return JEX_E_UNUSABLE;
    }
    std::memcpy(saved.as<char>(), s->text, length + 1);
    char key[JEX_MAX_KEY + 1];
    for (int32_t i = 0; i < n; ++i) {
        std::memcpy(key, keys[i].key, keys[i].len);
        key[keys[i].len] = '\0';
        if (KeyPut(s, key, keys[i].data, keys[i].dataLen) == 0) continue;
        const int32_t code = s->rtCode;
        jex::SetCode(s, JEX_OK);
        if (ReserveText(s, static_cast<int32_t>(length)) == 0)
            std::memcpy(s->text, saved.as<char>(), length + 1);
        jex::SetCode(s, code);
        return code;
    }
    return JEX_OK;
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
    Block block(static_cast<std::size_t>(n) * sizeof(Key));
    if (!block.ok()) return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);
    Key *k = block.as<Key>();
    const int32_t checked = CheckKeys(store, k, n, keys, values, lengths);
    if (checked != 0) return checked;
    HeldArguments held(store, k, static_cast<std::size_t>(n));
    if (!held.ok()) return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);

    bool oneByOne = false;
    for (int32_t i = 0; i < n; ++i) oneByOne = oneByOne || k[i].nested;
    if (oneByOne) return PutOneByOne(store, k, n);

    KeySet set(k, static_cast<std::size_t>(n));
    if (!set.ok()) return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);
    // The last put of each key is the one whose record the text ends with,
    // in the order of those last puts.
    int64_t appended = 0;
    constexpr int32_t kAhead = 8;  // the keys whose slots are loaded while one is put
    for (int32_t i = 0; i < n && i < kAhead; ++i) set.Prefetch(static_cast<std::size_t>(i));
    for (int32_t i = 0; i < n; ++i) {
        if (i + kAhead < n) set.Prefetch(static_cast<std::size_t>(i + kAhead));
        const std::size_t first = set.Put(static_cast<std::size_t>(i));
        if (first != static_cast<std::size_t>(i)) {
            k[first].last = false;
            set.Replace(first, static_cast<std::size_t>(i));
        }
        k[i].last = true;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!k[i].last || k[i].dataLen == 0) continue;
        // At most twice the value escaped: the room is settled on that, as a
        // put's is, and the text comes out as long as the escaping makes it.
        appended += 2 + static_cast<int64_t>(k[i].len) + 2 * static_cast<int64_t>(k[i].dataLen);
    }

    // The bytes the removal frees, then room for the text as it will be.
    const char *text = store->text;
    int64_t removed = 0;
    const char *open, *key, *raw;
    std::size_t len;
    for (const char *p = text; NextRecord(p, &open, &key, &len, &raw);) {
        if (set.Get(key, len) == KeySet::kFree) {
            p = raw;
            continue;
        }
        const char *end = jex::ValueEnd(raw);
        removed += end - open;
        p = end;
    }
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    int64_t final = length - removed + appended;
    if (jex::ReserveTarget(store, final) > store->maxLen) {
        // Near the limit the room is measured exactly, so that the batch is
        // refused only where the text it makes would not fit.
        appended = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!k[i].last || k[i].dataLen == 0) continue;
            appended += 2 + static_cast<int64_t>(k[i].len) +
                        static_cast<int64_t>(
                            jex::EscapedLength(k[i].data, static_cast<std::size_t>(k[i].dataLen)));
        }
        final = length - removed + appended;
    }
    if (final > INT32_MAX) return ReturnError(store, JEX_E_TOO_LARGE), jex::RtCode(store);
    if (ReserveText(store, static_cast<int32_t>(final > length ? final : length)) != 0)
        return jex::RtCode(store);

    // One pass that copies down what stays, then the new records.
    char *t = store->text;
    char *write = t;
    const char *keep = t;
    for (const char *p = t; NextRecord(p, &open, &key, &len, &raw);) {
        if (set.Get(key, len) == KeySet::kFree) {
            p = raw;
            continue;
        }
        const char *end = jex::ValueEnd(raw);
        std::memmove(write, keep, static_cast<std::size_t>(open - keep));
        write += open - keep;
        keep = end;
        p = end;
    }
    const std::size_t rest = std::strlen(keep);
    std::memmove(write, keep, rest);
    write += rest;
    for (int32_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {  // the caller's keys and values lie anywhere in memory
            __builtin_prefetch(k[i + kAhead].key);
            __builtin_prefetch(k[i + kAhead].data);
        }
        if (!k[i].last || k[i].dataLen == 0) continue;
        write = jex::StartRecord(write, k[i].key, k[i].len);
        write = jex::EscapeBytes(write, k[i].data, static_cast<std::size_t>(k[i].dataLen));
    }
    *write = '\0';
    JEX_ASSERT(write - t <= final);
    return JEX_OK;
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
    if (CheckKeys(store, k, n, keys, nullptr, nullptr) != 0) return EmptyResult(store);
    // A key with a tilde is read by KeyGet itself: a nested path, or with
    // nesting off a key whose tilde the records' keys (cut at their first
    // tilde) cannot show.
    const bool fallback = (store->options & JEX_OPT_FALLBACK) != 0;

    // The keys the pass looks for: each flat key asked and, with the
    // fallback on, every level above it (cut into one block).
    std::size_t levels = 0, parentBytes = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (k[i].nested) continue;
        ++levels;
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
            look[count++] = Key{cut, nullptr, -1, static_cast<uint32_t>(j), 0, 0, false, false};
            cut += j;
        }
    }
    KeySet set(look, count);
    if (!set.ok()) return ReturnError(store, JEX_E_UNUSABLE);
    for (std::size_t i = 0; i < count; ++i) set.Put(i);

    // The one pass: the first record of every key looked for.
    const char *text = store->text;
    const char *open, *key, *raw;
    std::size_t len;
    for (const char *p = text; NextRecord(p, &open, &key, &len, &raw); p = raw) {
        const std::size_t at = set.Get(key, len);
        if (at != KeySet::kFree && look[at].found < 0) look[at].found = raw - text;
    }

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
            if (levelLen == 0) {  // a key that begins with a bar: its top level is empty
                jex::SetCode(store, JEX_E_KEY_EMPTY);
                return EmptyResult(store);
            }
            const std::size_t at = set.Get(k[i].key, levelLen);
            const int64_t item = at != KeySet::kFree ? look[at].found : -1;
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
    Block block(static_cast<std::size_t>(n) * sizeof(Key));
    if (!block.ok()) return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);
    Key *k = block.as<Key>();
    int64_t listLen = n > 0 ? n - 1 : 0;  // the separators
    for (int32_t i = 0; i < n; ++i) {
        const int32_t len = lengths[i] < 0 ? 0 : lengths[i];
        if (len > store->maxValueLen)
            return ReturnError(store, JEX_E_VALUE_TOO_LONG), jex::RtCode(store);
        if (items[i] == nullptr) return ReturnError(store, JEX_E_NULL_VALUE), jex::RtCode(store);
        k[i] = Key{"", items[i], -1, 0, len, 0, false, false};
        k[i].escaped =
            static_cast<uint32_t>(jex::EscapedLength(items[i], static_cast<std::size_t>(len)));
        listLen += static_cast<int64_t>(k[i].escaped);
    }
    HeldArguments held(store, k, static_cast<std::size_t>(n));
    if (!held.ok()) return ReturnError(store, JEX_E_UNUSABLE), jex::RtCode(store);
    // Room for the list as ArrayNew makes it, or for the whole list.
    int64_t room = 2 * static_cast<int64_t>(store->maxValueLen);
    if (room < listLen) room = listLen;
    if (room > INT32_MAX) return ReturnError(store, JEX_E_TOO_LARGE), jex::RtCode(store);
    if (ReserveText(store, static_cast<int32_t>(room)) != 0) return jex::RtCode(store);
    char *w = store->items;
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) *w++ = jex::kBar;
        w = jex::EscapeBytes(w, k[i].data, static_cast<std::size_t>(k[i].dataLen));
    }
    *w = '\0';
    // A list whose only item is empty is the empty list, as ArrayPut leaves it.
    return ArraySave(store, key);
}

}  // extern "C"
