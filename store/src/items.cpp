// items.cpp -- item lists: a raw value read as items, each escaped, joined
// by bare '|'.  The buffered operations work on the store's current list in
// `items` (fetch, new, get, put, remove, count, save); the direct ones
// address one item of one key in a single call (KeyGetM reads the text
// itself, KeyPutM fetches, puts and saves); KeyPutPair and KeyGetPair keep two
// integers as items 1 and 2 of a key.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "scan/scan.h"

namespace {

bool IndexValid(const Jext *s, int32_t index) { return index >= 1 && index <= s->maxArrayItemNum; }

// The room every list is started with: 2 * maxValueLen, computed wide so
// that a huge maxValueLen asks for more than any maxLen allows (-100) instead
// of wrapping round.
int32_t ListRoom(const Jext *s) {
    std::int64_t room = 2 * static_cast<std::int64_t>(s->maxValueLen);
    if (room > INT32_MAX) room = INT32_MAX;
    if (room < 0) room = 0;
    return static_cast<int32_t>(room);
}

// Where item `index` begins, and what the count learnt on the way.
struct Reach {
    char *item;          // the item's start, or null when the list is shorter
    char *end;           // the list's NUL when the count ran into it, else null
    int32_t separators;  // the separators counted when it did
};

// Where a walk to item `index` starts: the store's remembered place when it
// still holds and lies at or before the item (place.cpp), else item 1.
jex::ListPlace WalkStart(const Jext *s, int32_t index) {
    jex::ListPlace place{1, 0};
    if (!jex::RecallPlace(s, index, &place)) place = jex::ListPlace{1, 0};
    return place;
}

// Item `index` of the current list, counted on from `from`; remembers
// nothing.
Reach CountTo(Jext *s, jex::ListPlace from, int32_t index) {
    char *p = s->items + from.start;
    for (int32_t i = from.index; i < index; ++i) {
        char *bar = std::strchr(p, '|');
        if (bar == nullptr) {
            char *end = p + std::strlen(p);
            return Reach{nullptr, end, i - 1};
        }
        p = bar + 1;
    }
    return Reach{p, nullptr, 0};
}

// Item `index` of the current list, counted on from the store's place; the
// item found becomes the place.
Reach FindItem(Jext *s, int32_t index) {
    Reach reach = CountTo(s, WalkStart(s, index), index);
    if (reach.item != nullptr)
        jex::RememberPlace(s, index, static_cast<int32_t>(reach.item - s->items));
    return reach;
}

// ArrayPut once its arguments are checked and `data` lies outside the
// store's buffers.
int32_t PutItem(Jext *store, const char *data, int32_t length, int32_t index) {
    char *list = store->items;
    Reach reach = FindItem(store, index);
    char *item = reach.item;
    // The list's length from where the count stopped: the list holds no NUL
    // before the place it counted on from.
    std::size_t listLen = item != nullptr
                              ? static_cast<std::size_t>(item - list) + std::strlen(item)
                              : static_cast<std::size_t>(reach.end - list);
    // Room for the separators that padding may add, the worst case of
    // escaping and the margin; equality still fits.
    std::int64_t need = static_cast<std::int64_t>(index) + static_cast<std::int64_t>(listLen) +
                        2 * static_cast<std::int64_t>(length) + 128;
    if (need > store->capacity) {
        jex::Record(store, JEX_E_VALUE_TOO_LONG);
        return jex::RtCode(store);
    }

    if (item == nullptr) {
        // Pad with empty items until the list holds index - 1 separators.
        char *end = reach.end;
        for (int32_t bars = reach.separators; bars < index - 1; ++bars) *end++ = '|';
        *end = '\0';
        item = end;
    }
    // Everything from the separator that closes the item onward is the tail:
    // kept aside in `value`, then put back after the new item.
    char *close = std::strchr(item, '|');
    std::size_t tailLen = close ? std::strlen(close) : 0;
    if (tailLen > 0) std::memcpy(store->value, close, tailLen);
    char *after = jex::EscapeBytes(item, data, length > 0 ? static_cast<std::size_t>(length) : 0);
    if (tailLen > 0) std::memcpy(after, store->value, tailLen);
    after[tailLen] = '\0';
    // The items before this one kept their places, so this one's start is
    // the place for the next put.
    jex::RememberPlace(store, index, static_cast<int32_t>(item - list));
    return jex::RtCode(store);
}

}  // namespace

extern "C" {

// ---- The current list --------------------------------------------------------

int32_t ArrayFetch(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return jex::RtCode(store);
    int32_t check = JexValidKey(key);
    jex::SetCode(store, check);
    if (check != 0) return check;

    // Emptied before the reserve, so a refusal leaves the empty list.  The
    // reserve is the same for every retry of the fallback (the text does not
    // change in between), so it is asked once.
    std::memset(store->items, 0, static_cast<std::size_t>(store->capacity));
    if (ReserveText(store, ListRoom(store)) != 0) return jex::RtCode(store);

    char cut[JEX_MAX_KEY + 1];
    const char *k = key;
    std::size_t keyLen = std::strlen(k);
    for (;;) {
        const char *rec = jex::FindRecord(store->text, k, keyLen, jex::Match::Exact);
        if (rec != nullptr) {
            const char *raw = rec + 1 + keyLen + 1;
            std::size_t n = static_cast<std::size_t>(jex::ValueEnd(raw) - raw);
            std::memcpy(store->items, raw, n);
            store->items[n] = '\0';
        }
        if (store->items[0] != '\0') return JEX_OK;
        if ((store->options & JEX_OPT_FALLBACK) == 0 || !jex::ParentKey(k, &keyLen, cut))
            return JEX_OK;
        k = cut;
        check = JexValidKey(k);
        jex::SetCode(store, check);
        if (check != 0) return check;
    }
}

int32_t ArrayNew(Jext *store) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    if (ReserveText(store, ListRoom(store)) != 0) return jex::RtCode(store);
    std::memset(store->items, 0, static_cast<std::size_t>(store->capacity));
    return JEX_OK;
}

int32_t ArraySave(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return jex::RtCode(store);
    int32_t check = JexValidKey(key);
    jex::SetCode(store, check);
    if (check != 0) return check;

    std::size_t keyLen = std::strlen(key);
    int32_t listLen = static_cast<int32_t>(std::strlen(store->items));
    // Removal and room in one step that changes nothing when it is refused:
    // a save that cannot be stored keeps the key's old list.
    int32_t rc = jex::ClearForPut(store, key, keyLen, listLen);
    if (rc != 0) return rc;
    if (listLen == 0) return 0;

    char *end = jex::StartRecord(store->text + std::strlen(store->text), key, keyLen);
    std::memcpy(end, store->items, static_cast<std::size_t>(listLen));
    end[listLen] = '\0';
    return listLen;
}

char *ArrayGet(Jext *store, int32_t index) {
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    if (!IndexValid(store, index)) return ReturnError(store, JEX_E_BAD_INDEX);
    const char *item = FindItem(store, index).item;
    if (item == nullptr) return EmptyResult(store);
    return ReturnValue(store, jex::ReadItem(store->value, item));
}

int32_t ArrayGetInteger(Jext *store, int32_t index) {
    if (store == nullptr) return 0;
    ArrayGet(store, index);
    if (store->rtCode != 0 || store->valueLen == 0) return 0;
    return jex::ValueInteger(store);
}

int32_t ArrayPut(Jext *store, const char *data, int32_t length, int32_t index) {
    // The put keeps the place up to date itself.
    if (!jex::ReadPrologue(store)) return jex::RtCode(store);
    if (length < 0) length = 0;
    if (!IndexValid(store, index)) {
        jex::Record(store, JEX_E_BAD_INDEX);
        return jex::RtCode(store);
    }
    if (data == nullptr) {
        jex::Record(store, JEX_E_NULL_VALUE);
        return jex::RtCode(store);
    }
    // Data taken from this store (a lookup's result, an item of this list)
    // lies in the buffers the tail is moved through.
    jex::PrivateArguments args(store);
    if (!args.Bytes(&data, length)) return jex::RtCode(store);
    return PutItem(store, data, length, index);
}

int32_t ArrayPutInteger(Jext *store, int32_t v, int32_t index) {
    char bytes[4];
    jex::WriteLe32(bytes, v);
    return ArrayPut(store, bytes, 4, index);
}

int32_t ArrayItemNum(Jext *store) {
    // It reads the whole list, so it also forgets the place for free: the
    // way for a caller who wrote the list by hand to start a walk over.
    if (!jex::Prologue(store)) return 0;
    jex::SetCode(store, JEX_OK);
    if (store->items[0] == '\0') return 0;
    return CountChar(store->items, '|') + 1;
}

int32_t ArrayRemoveItem(Jext *store, int32_t index) {
    // A read's prologue, so that the count to the item may go on from the
    // store's place; the removal moves what follows the item, so the place
    // goes afterwards on every path, as a writer's prologue would drop it.
    // Nothing is remembered: at most one hold on the store's own slot, and
    // no other store's place is pushed out for a place about to go.
    char *item = nullptr;
    if (jex::ReadPrologue(store)) {
        if (!IndexValid(store, index))
            jex::Record(store, JEX_E_BAD_INDEX);
        else if (store->items[0] != '\0')  // zero items
            item = CountTo(store, WalkStart(store, index), index).item;
    }
    jex::ForgetPlace(store);
    if (item == nullptr) return jex::RtCode(store);
    char *list = store->items;
    char *close = std::strchr(item, '|');
    if (close != nullptr) {
        // The item and the separator after it.
        std::memmove(item, close + 1, std::strlen(close + 1) + 1);
    } else if (item == list) {
        list[0] = '\0';  // the only item
    } else {
        item[-1] = '\0';  // the last item and the separator before it
    }
    return jex::RtCode(store);
}

// ---- Direct forms ------------------------------------------------------------

char *KeyGetM(Jext *store, const char *key, int32_t index) {
    if (store == nullptr) return EmptyResult(store);
    // The index test runs before the prologue and writes over any code.
    if (!IndexValid(store, index)) {
        jex::SetCode(store, JEX_E_BAD_INDEX);
        return EmptyResult(store);
    }
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return EmptyResult(store);

    char cut[JEX_MAX_KEY + 1];
    const char *k = key;
    for (;;) {
        int32_t check = JexValidKey(k);
        jex::SetCode(store, check);
        if (check != 0) return EmptyResult(store);

        std::size_t keyLen = std::strlen(k);
        const char *rec = jex::FindRecord(store->text, k, keyLen, jex::Match::Exact);
        if (rec != nullptr) {
            // Items are looked for within this record only.
            const char *p = rec + 1 + keyLen + 1;
            const char *end = jex::ValueEnd(p);
            for (int32_t i = 1; i < index && p != nullptr; ++i) {
                const void *bar = std::memchr(p, '|', static_cast<std::size_t>(end - p));
                p = bar ? static_cast<const char *>(bar) + 1 : nullptr;
            }
            if (p != nullptr) {
                const void *bar = std::memchr(p, '|', static_cast<std::size_t>(end - p));
                const char *stop = bar ? static_cast<const char *>(bar) : end;
                int32_t n = jex::DecodeItem(store->value, p, static_cast<int32_t>(stop - p));
                if (n != 0) return ReturnValue(store, n);
            }
        }
        // Missing or empty: inherit item by item from the parent key.
        if ((store->options & JEX_OPT_FALLBACK) == 0) return ReturnValue(store, 0);
        if (!jex::ParentKey(k, &keyLen, cut)) return EmptyResult(store);
        k = cut;
    }
}

int32_t KeyGetMInteger(Jext *store, const char *key, int32_t index) {
    if (!jex::ReadPrologue(store)) return 0;
    KeyGetM(store, key, index);
    if (store->rtCode != 0 || store->valueLen == 0) return 0;
    return jex::ValueInteger(store);
}

int32_t KeyPutM(Jext *store, const char *key, const char *data, int32_t length, int32_t index) {
    if (store == nullptr) return JEX_E_UNUSABLE;
    if (length < 0) length = 0;
    if (!IndexValid(store, index)) {
        jex::SetCode(store, JEX_E_BAD_INDEX);
        return JEX_E_BAD_INDEX;
    }
    if (!jex::Prologue(store)) return jex::RtCode(store);
    // A key or data taken from this store would be overwritten by the fetch
    // or freed when it resizes the buffers.
    jex::PrivateArguments args(store);
    if (!args.Text(&key) || !args.Bytes(&data, length)) return jex::RtCode(store);
    // With the fallback on, a missing key starts from its parent's list; the
    // changed copy is saved under the key itself.
    ArrayFetch(store, key);
    if (store->rtCode != 0) return jex::RtCode(store);
    ArrayPut(store, data, length, index);
    if (store->rtCode != 0) return jex::RtCode(store);
    return ArraySave(store, key);
}

int32_t KeyPutMInteger(Jext *store, const char *key, int32_t v, int32_t index) {
    char bytes[4];
    jex::WriteLe32(bytes, v);
    return KeyPutM(store, key, bytes, 4, index);
}

int32_t KeyPutPair(Jext *store, const char *key, int32_t a, int32_t b) {
    // The new list may resize the buffers the key was taken from.
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return jex::RtCode(store);
    // Each step does nothing once an earlier one has recorded an error.
    ArrayNew(store);
    ArrayPutInteger(store, a, 1);
    ArrayPutInteger(store, b, 2);
    return ArraySave(store, key);
}

int32_t KeyGetPair(Jext *store, const char *key, int32_t *a, int32_t *b) {
    ArrayFetch(store, key);
    int32_t first = ArrayGetInteger(store, 1);
    int32_t second = ArrayGetInteger(store, 2);
    if (a != nullptr) *a = first;
    if (b != nullptr) *b = second;
    return jex::RtCode(store);
}

}  // extern "C"
