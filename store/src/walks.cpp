// walks.cpp -- cursors of our own over a store's records and over the
// items of a list.  A record walk steps through the text in one pass with
// the key walk of the scan room (the one KeyList uses) and hands out each
// record's key and raw value in place; an item walk splits a raw list at
// its bare separators.  Neither changes anything of the store, and no item
// limit applies to either: a walk is not an indexed read.
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "scan/scan.h"

extern "C" {

int32_t RecordWalkBegin(Jext *store, JexRecordWalk *walk, const char *prefix) {
    if (walk == nullptr) return JEX_E_UNUSABLE;
    std::memset(walk, 0, sizeof *walk);
    walk->next = -1;  // meets no record until the walk has begun
    if (!jex::ReadPrologue(store)) return jex::RtCode(store);
    if (prefix != nullptr) {
        jex::PrivateArguments args(store);
        if (!args.Text(&prefix)) return jex::RtCode(store);
        const int32_t check = JexValidKey(prefix);
        jex::SetCode(store, check);
        if (check != 0) return check;
        std::memcpy(walk->prefix, prefix, std::strlen(prefix) + 1);
        walk->family = 1;
    }
    walk->store = store;
    walk->text = store->text;
    walk->capacity = store->capacity;
    walk->next = 0;
    return JEX_OK;
}

int32_t RecordWalkNext(JexRecordWalk *walk) {
    if (walk == nullptr) return JEX_E_UNUSABLE;
    if (walk->next < 0 || walk->store == nullptr) return 0;
    const Jext *s = walk->store;
    if (s->text != walk->text || s->capacity != walk->capacity || walk->next >= walk->capacity) {
        walk->next = -1;
        return JEX_E_UNUSABLE;
    }
    const char *text = walk->text;
    jex::KeySpan span;
    while (jex::NextKey(text + walk->next, &span)) {
        const char *raw = span.key + span.len + 1;  // after the key's tilde
        if (walk->family != 0 &&
            KeyInFamily(span.key, static_cast<int32_t>(span.len), walk->prefix) == 0) {
            walk->next = static_cast<int32_t>(raw - text);  // the next newline is found from here
            continue;
        }
        const char *end = jex::ValueEnd(raw);
        walk->key = span.key;
        walk->keyLen = static_cast<int32_t>(span.len);
        walk->value = raw;
        walk->valueLen = static_cast<int32_t>(end - raw);
        walk->next = static_cast<int32_t>(end - text);
        return 1;
    }
    walk->next = -1;
    return 0;
}

void ItemWalkBegin(JexItemWalk *walk, const char *list, int32_t length) {
    if (walk == nullptr) return;
    walk->item = nullptr;
    walk->itemLen = 0;
    walk->index = 0;
    const bool any = list != nullptr && length > 0;
    walk->next = any ? list : nullptr;
    walk->end = any ? list + length : nullptr;
}

int32_t ItemWalkNext(JexItemWalk *walk) {
    if (walk == nullptr || walk->next == nullptr) return 0;
    const char *p = walk->next;
    const auto *bar =
        static_cast<const char *>(std::memchr(p, '|', static_cast<std::size_t>(walk->end - p)));
    const char *stop = bar != nullptr ? bar : walk->end;
    walk->item = p;
    walk->itemLen = static_cast<int32_t>(stop - p);
    ++walk->index;
    walk->next = bar != nullptr ? bar + 1 : nullptr;  // "a|" ends with an empty item
    return 1;
}

}  // extern "C"
