// keylist.cpp -- keys as data: KeyList and KeyListFamily turn the keys of a
// store (or of one key family) into the current list; KeyCopy and
// KeyCopyFamily copy item lists from one store to another.
//
// All four walk the text by one rule: at each newline, the key runs to the
// first '~' after it (a newline without a '~' after it ends the walk), and
// the walk goes on after that '~'.  A key family of prefix P is every record
// whose key is P or begins with P followed by '|' (KeyInFamily, the one test
// every prefix walk uses).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "scan/scan.h"

namespace {

// The prefix of a family walk; an empty one (KeyList) takes every key.
struct Family {
    const char *prefix = nullptr;
    std::size_t len = 0;

    // `key` is the key of a record, keyLen bytes up to its tilde.
    bool Holds(const char *key, std::size_t keyLen) const {
        return prefix == nullptr || KeyInFamily(key, static_cast<int32_t>(keyLen), prefix) != 0;
    }
};

// One step of the walk from offset `pos` of `text`: the key's offset and
// length, and the offset after its '~'.  False when the walk is over.
struct KeyAt {
    std::size_t key;
    std::size_t len;
    std::size_t next;
};

bool WalkStep(const char *text, std::size_t pos, KeyAt *at) {
    jex::KeySpan span;
    if (!jex::NextKey(text + pos, &span)) return false;
    at->key = static_cast<std::size_t>(span.key - text);
    at->len = span.len;
    at->next = at->key + span.len + 1;
    return true;
}

// Fills the current list with the family's keys.  The escaped list can be
// longer than the text (each '|' of a key takes two bytes), so it is measured
// first and the buffers are sized once for the larger of that length and the
// room every list starts with; then it is written in one pass.
int32_t ListKeys(Jext *s, const Family &family) {
    std::int64_t need = 0;
    bool any = false;
    KeyAt at{};
    for (std::size_t pos = 0; WalkStep(s->text, pos, &at); pos = at.next) {
        if (!family.Holds(s->text + at.key, at.len)) continue;
        need +=
            (any ? 1 : 0) + static_cast<std::int64_t>(jex::EscapedLength(s->text + at.key, at.len));
        any = true;
    }
    std::int64_t room = 2 * static_cast<std::int64_t>(s->maxValueLen);
    if (room < need) room = need;
    if (room > INT32_MAX) room = INT32_MAX;  // refused with -100 by the reserve
    if (room < 0) room = 0;
    if (ReserveText(s, static_cast<int32_t>(room)) != 0) return jex::RtCode(s);
    std::memset(s->items, 0, static_cast<std::size_t>(s->capacity));

    char *out = s->items;
    bool first = true;
    for (std::size_t pos = 0; WalkStep(s->text, pos, &at); pos = at.next) {
        const char *key = s->text + at.key;
        if (!family.Holds(key, at.len)) continue;
        if (!first) *out++ = '|';
        first = false;
        out = jex::EscapeBytes(out, key, at.len);
    }
    *out = '\0';
    return JEX_OK;
}

// The outcome of a copy's destination step moves to the source.
void MoveCode(Jext *source, Jext *destination) {
    jex::SetCode(source, destination->rtCode);
    jex::SetCode(destination, JEX_OK);
}

// Both prologues of a copy: true when it may go on.
bool CopyPrologue(Jext *source, Jext *destination) {
    if (!jex::Prologue(source)) return false;
    if (destination == nullptr || !jex::Usable(destination) || destination->rtCode < 0) {
        jex::Record(source, JEX_E_UNUSABLE);
        return false;
    }
    return true;
}

// Copies every member of the family within one store.  Each copy moves its
// key's record to the end of the text, where a walk would meet it again, so
// the members' keys are taken down first, as they stand when the copy
// starts, and then copied one by one.
void CopyFamilyInPlace(Jext *s, const Family &family) {
    std::size_t bytes = 0;
    KeyAt at{};
    for (std::size_t pos = 0; WalkStep(s->text, pos, &at); pos = at.next) {
        if (family.Holds(s->text + at.key, at.len) && at.len <= JEX_MAX_KEY) bytes += at.len + 1;
    }
    if (bytes == 0) return;
    char *keys = static_cast<char *>(jex::platform::HeapGet(bytes));
    if (keys == nullptr) {
        jex::Record(s, JEX_E_UNUSABLE);
        return;
    }
    char *out = keys;
    for (std::size_t pos = 0; WalkStep(s->text, pos, &at); pos = at.next) {
        if (!family.Holds(s->text + at.key, at.len) || at.len > JEX_MAX_KEY) continue;
        std::memcpy(out, s->text + at.key, at.len);
        out[at.len] = '\0';
        out += at.len + 1;
    }
    for (const char *key = keys; key < keys + bytes; key += std::strlen(key) + 1) {
        KeyCopy(s, s, key);
        if (s->rtCode != 0) break;
    }
    jex::platform::HeapPut(keys);
}

}  // namespace

extern "C" {

int32_t KeyInFamily(const char *key, int32_t keyLen, const char *prefix) {
    if (key == nullptr || prefix == nullptr || keyLen < 0) return 0;
    // Within the key only: a prefix is never compared with the tilde that
    // ends the key or with the value after it, so a prefix that holds a
    // tilde (which no key does) has no members.
    const std::size_t len = std::strlen(prefix);
    const auto n = static_cast<std::size_t>(keyLen);
    if (n < len || std::memcmp(key, prefix, len) != 0) return 0;
    return n == len || key[len] == '|' ? 1 : 0;
}

int32_t KeyList(Jext *store) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    return ListKeys(store, Family{});
}

int32_t KeyListFamily(Jext *store, const char *prefix) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&prefix)) return jex::RtCode(store);
    int32_t check = JexValidKey(prefix);
    jex::SetCode(store, check);
    if (check != 0) return check;
    return ListKeys(store, Family{prefix, std::strlen(prefix)});
}

void KeyCopy(Jext *source, Jext *destination, const char *key) {
    if (!CopyPrologue(source, destination)) return;
    jex::PrivateArguments args(source, destination);
    if (!args.Text(&key)) return;
    int32_t check = JexValidKey(key);
    jex::SetCode(source, check);
    if (check != 0) return;

    ArrayFetch(source, key);
    if (source->rtCode != 0) return;
    if (source == destination) {
        // One store: the fetched list (inherited, with the fallback on) is
        // saved under the key, whose record moves to the end of the text.
        ArraySave(source, key);
        return;
    }
    if (ArrayNew(destination) != 0) {
        MoveCode(source, destination);
        return;
    }
    int32_t n = ArrayItemNum(source);
    for (int32_t i = 1; i <= n; ++i) {
        ArrayGet(source, i);
        if (source->rtCode != 0) return;
        ArrayPut(destination, source->value, source->valueLen, i);
        if (destination->rtCode < 0) {
            MoveCode(source, destination);
            return;
        }
    }
    ArraySave(destination, key);
    MoveCode(source, destination);
}

void KeyCopyFamily(Jext *source, Jext *destination, const char *prefix) {
    if (!CopyPrologue(source, destination)) return;
    jex::PrivateArguments args(source, destination);
    if (!args.Text(&prefix)) return;
    int32_t check = JexValidKey(prefix);
    jex::SetCode(source, check);
    if (check != 0) return;
    Family family{prefix, std::strlen(prefix)};
    if (source == destination) {
        CopyFamilyInPlace(source, family);
        return;
    }

    // The walk keeps offsets, not pointers: a copy may move the source's
    // buffers (its fetch reserves room), though it never changes the text.
    char key[JEX_MAX_KEY + 1];
    KeyAt at{};
    for (std::size_t pos = 0; WalkStep(source->text, pos, &at); pos = at.next) {
        const char *member = source->text + at.key;
        if (!family.Holds(member, at.len) || at.len > JEX_MAX_KEY) continue;
        std::memcpy(key, member, at.len);
        key[at.len] = '\0';
        KeyCopy(source, destination, key);
        if (source->rtCode != 0) return;
    }
}

}  // extern "C"
