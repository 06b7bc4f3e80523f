// lookup.cpp -- reading one key.  A lookup finds the key's first record,
// decodes the first item of its raw value into `value` and reports its
// length in `valueLen`.  A missing or empty value may be inherited from the
// parent key (the key cut at its last vertical bar) when the fallback option
// is on; KeyGet hands keys with a tilde to the nested path lookup when the
// nesting option is on.  Lookups never change the text and allocate nothing.
#include <cstring>

#include "finder.h"
#include "internal.h"

namespace {

// The key check that opens every lookup: its result replaces whatever
// non-negative code was left in rtCode.  True when the key is valid.
bool CheckKey(Jext *s, const char *key) {
    const int32_t code = JexValidKey(key);
    jex::SetCode(s, code);
    return code == 0;
}

// The lookup proper, for a key that has just passed the check (KeyGet and
// KeyGetFlat check it once, not once each): the first record of the key,
// then of each parent level while the fallback is on.
char *Lookup(Jext *s, const char *key) {
    // A retry key is always a leading part of a valid key, so it fits in
    // JEX_MAX_KEY bytes and its NUL.
    char retry[JEX_MAX_KEY + 1];
    const char *k = key;
    std::size_t len = std::strlen(k);
    for (;;) {
        const char *record = jex::FindRecord(s->text, k, len, jex::Match::Exact);
        if (record != nullptr) {
            const char *raw = record + 1 + len + 1;  // after newline, key, tilde
            const char *end = jex::FindItemEnd(raw);
            const int32_t n = jex::DecodeItem(s->value, raw, static_cast<int32_t>(end - raw));
            if (n > 0) return ReturnValue(s, n);
        }
        // Missing, or an empty first item: both read as nothing.
        if ((s->options & JEX_OPT_FALLBACK) == 0) return ReturnValue(s, 0);
        const char *bar = std::strrchr(k, '|');
        if (bar == nullptr) return EmptyResult(s);
        len = static_cast<std::size_t>(bar - k);
        std::memmove(retry, k, len);  // k may already be `retry`
        retry[len] = '\0';
        k = retry;
        if (!CheckKey(s, k)) return EmptyResult(s);
    }
}

}  // namespace

extern "C" {

char *KeyGet(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return EmptyResult(store);
    if (!CheckKey(store, key)) return EmptyResult(store);
    if ((store->options & JEX_OPT_NESTED) != 0 && std::strchr(key, '~') != nullptr)
        return KeyGetNested(store, key);
    return Lookup(store, key);
}

char *KeyGetFlat(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return EmptyResult(store);
    if (!CheckKey(store, key)) return EmptyResult(store);
    return Lookup(store, key);
}

int32_t KeyGetInteger(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return 0;
    KeyGet(store, key);
    if (store->rtCode != 0 || store->valueLen == 0) return 0;
    return jex::ValueInteger(store);
}

int32_t KeyIfDef(Jext *store, const char *key) {
    KeyGet(store, key);
    return store != nullptr && store->valueLen != 0 ? 1 : 0;
}

}  // extern "C"
