// lookup.cpp -- reading one key.  A lookup finds the key's first record,
// decodes the first item of its raw value into `value` and reports its
// length in `valueLen`.  A missing or empty value may be inherited from the
// parent key (the key cut at its last vertical bar) when the fallback option
// is on; KeyGet hands keys with a tilde to the nested path lookup when the
// nesting option is on.  Lookups never change the text and allocate nothing.
#include <cstring>

#include "internal.h"
#include "scan/scan.h"

namespace {

// The key check that opens every lookup: its result replaces whatever
// non-negative code was left in rtCode.  True when the key is valid, and
// then `shape` holds its length and whether it has a tilde or a bar.
bool CheckKey(Jext *s, const char *key, jex::KeyShape *shape) {
    const int32_t code = jex::ScanKey(key, shape);
    jex::SetCode(s, code);
    return code == 0;
}

// The first item of the key's first record, decoded into `value`: its
// length, or 0 for a missing key or an empty first item (both read as
// nothing).
int32_t ReadFirst(Jext *s, const char *key, std::size_t len) {
    const char *record = jex::FindRecord(s->text, key, len, jex::Match::Exact);
    return record != nullptr
               ? jex::ReadItem(s->value, record + 1 + len + 1)  // after newline, key, tilde
               : 0;
}

// The fallback's retries: the parent levels of a key of `len` bytes that
// holds a vertical bar, from the nearest one up, until one gives a value.
// Out of line: the first lookup, which nearly always decides, keeps no
// registers for it.
__attribute__((noinline)) char *Inherit(Jext *s, const char *key, std::size_t len) {
    // A retry key is always a leading part of a valid key, so it fits in
    // JEX_MAX_KEY bytes and its NUL.
    char retry[JEX_MAX_KEY + 1];
    const char *k = key;
    for (;;) {
        if (!jex::ParentKey(k, &len, retry)) return EmptyResult(s);
        k = retry;
        jex::KeyShape shape;
        if (!CheckKey(s, k, &shape)) return EmptyResult(s);
        const int32_t n = ReadFirst(s, k, len);
        if (n > 0) return jex::FinishRead(s, n);
        if (!shape.bar) return EmptyResult(s);
    }
}

// The lookup proper, for a key of that shape that has just passed the
// check (KeyGet and KeyGetFlat check it once, not once each): the first
// record of the key, then of each parent level while `fallback` is on.
char *Lookup(Jext *s, const char *key, const jex::KeyShape &shape, bool fallback) {
    const int32_t n = ReadFirst(s, key, shape.len);
    if (n > 0) return jex::FinishRead(s, n);
    if (!fallback) return jex::FinishRead(s, 0);
    if (!shape.bar) return EmptyResult(s);
    return Inherit(s, key, shape.len);
}

bool Fallback(const Jext *s) { return (s->options & JEX_OPT_FALLBACK) != 0; }

}  // namespace

namespace jex {

bool ParentKey(const char *key, std::size_t *len, char *parent) {
    std::size_t n = *len;
    while (n > 0 && key[n - 1] != kBar) --n;
    if (n == 0) return false;
    --n;
    std::memmove(parent, key, n);  // `parent` may hold `key` itself
    parent[n] = '\0';
    *len = n;
    return true;
}

char *GetFlat(Jext *s, const char *key, bool fallback) {
    KeyShape shape;
    if (!CheckKey(s, key, &shape)) return EmptyResult(s);
    return Lookup(s, key, shape, fallback);
}

}  // namespace jex

extern "C" {

char *KeyGet(Jext *store, const char *key) {
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return EmptyResult(store);
    jex::KeyShape shape;
    if (!CheckKey(store, key, &shape)) return EmptyResult(store);
    if ((store->options & JEX_OPT_NESTED) != 0 && shape.tilde) return KeyGetNested(store, key);
    return Lookup(store, key, shape, Fallback(store));
}

char *KeyGetFlat(Jext *store, const char *key) {
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return EmptyResult(store);
    return jex::GetFlat(store, key, Fallback(store));
}

int32_t KeyGetInteger(Jext *store, const char *key) {
    if (!jex::ReadPrologue(store)) return 0;
    KeyGet(store, key);
    if (store->rtCode != 0 || store->valueLen == 0) return 0;
    return jex::ValueInteger(store);
}

int32_t KeyIfDef(Jext *store, const char *key) {
    KeyGet(store, key);
    return store != nullptr && store->valueLen != 0 ? 1 : 0;
}

}  // extern "C"
