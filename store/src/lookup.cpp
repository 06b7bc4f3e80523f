// lookup.cpp -- reading one key.  A lookup finds the key's first record,
// decodes the first item of its raw value into `value` and reports its
// length in `valueLen`.  A missing or empty value may be inherited from the
// parent key (the key cut at its last vertical bar) when the fallback option
// is on; KeyGet hands keys with a tilde to the nested path lookup when the
// nesting option is on.  Lookups never change the text and allocate nothing.
#include <cstring>

#include "internal.h"

namespace {

// The key check that opens every lookup: its result replaces whatever
// non-negative code was left in rtCode.  True when the key is valid.
bool CheckKey(Jext *s, const char *key) {
    const int32_t code = JexValidKey(key);
    jex::SetCode(s, code);
    return code == 0;
}

}  // namespace

extern "C" {

char *KeyGet(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return EmptyResult(store);
    if (!CheckKey(store, key)) return EmptyResult(store);
    if ((store->options & JEX_OPT_NESTED) != 0 && std::strchr(key, '~') != nullptr)
        return KeyGetNested(store, key);
    return KeyGetFlat(store, key);
}

char *KeyGetFlat(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return EmptyResult(store);

    // A retry key is always a leading part of a valid key, so it fits in
    // JEX_MAX_KEY bytes and its NUL.
    char retry[JEX_MAX_KEY + 1];
    const char *k = key;
    for (;;) {
        if (!CheckKey(store, k)) return EmptyResult(store);
        const std::size_t len = std::strlen(k);
        const char *record = jex::FindRecord(store->text, k, len, jex::Match::Exact);
        if (record != nullptr) {
            const char *raw = record + 1 + len + 1;  // after newline, key, tilde
            const char *end = FindEither(raw, '\n', '|');
            if (end == nullptr) end = raw + std::strlen(raw);
            const int32_t n =
                JexUnescape(store->value, raw, static_cast<int32_t>(end - raw));
            if (n > 0) return ReturnValue(store, n);
        }
        // Missing, or an empty first item: both read as nothing.
        if ((store->options & JEX_OPT_FALLBACK) == 0) return ReturnValue(store, 0);
        const char *bar = std::strrchr(k, '|');
        if (bar == nullptr) return EmptyResult(store);
        const std::size_t cut = static_cast<std::size_t>(bar - k);
        std::memmove(retry, k, cut);  // k may already be `retry`
        retry[cut] = '\0';
        k = retry;
    }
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
