// nested.cpp -- nested key paths.  A value may itself be a Jex text, so a
// key "a~b~c" names c inside the text held by b inside the text held by a.
// Each level below the store lives in a temporary store made from that
// level's text (JextFromText, default parameters) and torn down before the
// operation returns, on every path; a nested get reads level 0 in place, as
// such a store would.  A nested put reads its way down, puts
// the value at the innermost level, then writes every enclosing text back
// from the inside out; only the last of those puts touches the store's own
// text, so a put that stops earlier leaves the store's text as it was.  A
// removal walks down the same way, by each level's own records only.  The
// operations that take tildes literally run at a path's level through
// PathLevelBegin and PathLevelEnd: the level as a store of its own, put
// back afterwards by a nested put of the path before its last segment.
#include <cstdint>
#include <cstring>
#include <new>

#include "internal.h"

namespace {

// The working memory of one nested put, in one heap block: the temporary
// stores of levels 1..m, the m + 1 segment pointers and the key cut into
// segments.
struct PutWork {
    void *block = nullptr;
    Jext *levels = nullptr;  // levels[i - 1] is level i
    const char **segments = nullptr;
    std::size_t depth = 0;  // m

    bool Make(const char *key, std::size_t tildes) {
        const std::size_t keyLen = std::strlen(key);
        const std::size_t perLevel = sizeof(Jext) + sizeof(const char *);
        if (tildes > (SIZE_MAX - keyLen - 64) / perLevel - 1) return false;
        const std::size_t bytes =
            tildes * sizeof(Jext) + (tildes + 1) * sizeof(const char *) + keyLen + 1;
        block = jex::platform::HeapGet(bytes);
        if (block == nullptr) return false;
        depth = tildes;

        char *p = static_cast<char *>(block);
        levels = reinterpret_cast<Jext *>(p);
        for (std::size_t i = 0; i < depth; ++i) new (&levels[i]) Jext{};
        p += depth * sizeof(Jext);
        segments = reinterpret_cast<const char **>(p);
        p += (depth + 1) * sizeof(const char *);

        char *copy = p;
        std::memcpy(copy, key, keyLen + 1);
        std::size_t seg = 0;
        segments[seg++] = copy;
        for (char *c = copy; *c != '\0'; ++c) {
            if (*c == '~') {
                *c = '\0';
                segments[seg++] = c + 1;
            }
        }
        return true;
    }

    // Level 0 is the store itself.
    Jext *Level(Jext *store, std::size_t i) const { return i == 0 ? store : &levels[i - 1]; }

    // Every temporary store is released, made or not (a zero-filled one
    // holds nothing), then the block.
    ~PutWork() {
        for (std::size_t i = 0; i < depth; ++i) JextTeardown(&levels[i]);
        jex::platform::HeapPut(block);
    }
};

// The checks of a nested put that need no temporary store, in the order
// the put itself would meet them: each segment's key check, then the
// innermost value's length and pointer, then whether the texts written back
// can fit at all.  The text written back into level i holds at least the
// record of segment i + 1 with the value below it (escaping only adds
// bytes), so its length is bounded below by the segments and the value
// alone; a path too deep or too long for any text to fit the limits of
// every level (a new store's maxValueLen below the store, the store's own at
// level 0) is refused with -301 before a store is made per level.  0 when
// the put may go on.
int32_t PrecheckPut(const Jext *store, const char *key, const char *value, int32_t n) {
    // Each segment is checked as the put's own key check would see it: the
    // key scan reads at most JEX_MAX_KEY + 1 bytes before it finds the NUL.
    char segment[JEX_MAX_KEY + 2];
    std::size_t last = 0;  // length of the innermost segment
    for (const char *rest = key;;) {
        const char *tilde = std::strchr(rest, '~');
        const std::size_t len =
            tilde != nullptr ? static_cast<std::size_t>(tilde - rest) : std::strlen(rest);
        const std::size_t seen = len < JEX_MAX_KEY + 1 ? len : JEX_MAX_KEY + 1;
        std::memcpy(segment, rest, seen);
        segment[seen] = '\0';
        const int32_t code = JexValidKey(segment);
        if (code != 0) return code;
        if (tilde == nullptr) {
            last = len;
            break;
        }
        rest = tilde + 1;
    }
    if (n > JEX_DEFAULT_MAXVALUE) return JEX_E_VALUE_TOO_LONG;
    if (value == nullptr) return JEX_E_NULL_VALUE;
    if (n <= 0) return 0;  // a removal may leave any level empty

    // From the inside out: the least the text of level i + 1 can hold,
    // against the limit of level i.  The segments are walked backwards from
    // the key's end.
    std::int64_t least = 2 + static_cast<std::int64_t>(last) + n;
    const char *end = key + std::strlen(key) - last - 1;  // the tilde before the innermost segment
    for (;;) {
        const char *begin = end;
        while (begin > key && begin[-1] != '~') --begin;
        const bool outermost = begin == key;
        const std::int64_t limit = outermost ? store->maxValueLen : JEX_DEFAULT_MAXVALUE;
        if (least > limit) return JEX_E_VALUE_TOO_LONG;
        if (outermost) return 0;
        least += 2 + (end - begin);
        end = begin - 1;
    }
}

// The end of a nested put that stopped with `code` at some level: the code
// is recorded in the store (unless an error is already pending there) and
// the store's code is the result.
int32_t Stop(Jext *store, int32_t code) {
    jex::Record(store, code);
    return store->rtCode;
}

// Down: each level's text is the value of its segment one level up, read
// as KeyGetFlat reads it; with `ownOnly`, the segment's own record only
// (never a parent's), and a missing one ends the walk with `reached`
// false.  0, or the stop's code.
int32_t Descend(Jext *store, PutWork &work, bool ownOnly, bool &reached) {
    reached = true;
    for (std::size_t i = 0; i < work.depth; ++i) {
        Jext *outer = work.Level(store, i);
        const char *inner = ownOnly ? jex::GetFlat(outer, work.segments[i], false)
                                    : KeyGetFlat(outer, work.segments[i]);
        if (outer->rtCode < 0) return Stop(store, outer->rtCode);
        if (ownOnly && outer->valueLen == 0) {
            reached = false;
            return 0;
        }
        if (JextFromText(work.Level(store, i + 1), inner, 0) != 0)
            return Stop(store, JEX_E_UNRESOLVED);
    }
    return 0;
}

// Up: each level's text back into its segment one level up; the last of
// these is the store's own put.  0, or the stop's code.
int32_t Ascend(Jext *store, PutWork &work) {
    for (std::size_t i = work.depth; i-- > 0;) {
        const char *text = work.Level(store, i + 1)->text;
        const int32_t code = KeyPutFlat(work.Level(store, i), work.segments[i], text,
                                        static_cast<int32_t>(std::strlen(text)));
        if (code != 0) return Stop(store, code);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t JextFromText(Jext *store, const char *text, int32_t unitSize) {
    if (store == nullptr) return JEX_E_UNUSABLE;
    JextInit(store, unitSize);
    if (store->rtCode != 0) return store->rtCode;
    setJex(store, text);
    return store->rtCode;
}

char *KeyGetNested(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return EmptyResult(store);
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return EmptyResult(store);
    const int32_t keyCode = JexValidKey(key);
    jex::SetCode(store, keyCode);
    if (keyCode != 0) return EmptyResult(store);

    // Level 0 is read in place, as a store made from its text would read
    // it: with the fallback on, whatever the store's own options say, and
    // refused (-300) when such a store could not hold the text.  Only the
    // levels below get temporary stores.
    if (!jex::NewStoreHolds(store->capacity - 1) &&
        !jex::NewStoreHolds(static_cast<std::int64_t>(std::strlen(store->text))))
        return ReturnError(store, JEX_E_UNRESOLVED);
    Jext level{};
    Jext *at = store;

    // The path passed the key check, so each segment fits in a key buffer.
    char segment[JEX_MAX_KEY + 1];
    const char *rest = key;
    for (;;) {
        const char *tilde = std::strchr(rest, '~');
        const std::size_t len =
            tilde != nullptr ? static_cast<std::size_t>(tilde - rest) : std::strlen(rest);
        std::memcpy(segment, rest, len);
        segment[len] = '\0';

        jex::GetFlat(at, segment, true);
        const int32_t n = at->valueLen;
        if (n == 0 && at->rtCode != 0) {
            const int32_t code = at->rtCode;
            JextTeardown(&level);
            return ReturnError(store, code);
        }
        // A decoded value is shorter than the text it came from, which was
        // itself a value (or the whole text) of this store: it fits.
        if (at != store) std::memcpy(store->value, at->value, static_cast<std::size_t>(n));
        store->value[n] = '\0';
        if (tilde == nullptr || n == 0) {
            JextTeardown(&level);
            return ReturnValue(store, n);
        }
        // The next level's text is the value just found, in the one
        // temporary store, made at the first level below the store.
        if (at == store) {
            at = &level;
            JextInit(&level, 0);
        }
        setJex(&level, store->value);
        if (level.rtCode != 0) {
            JextTeardown(&level);
            return ReturnError(store, JEX_E_UNRESOLVED);
        }
        rest = tilde + 1;
    }
}

int32_t KeyPutNested(Jext *store, const char *key, const char *value, int32_t n) {
    if (!jex::Prologue(store)) return store != nullptr ? store->rtCode : JEX_E_UNUSABLE;
    if (key == nullptr) {
        jex::SetCode(store, JexValidKey(key));
        return store->rtCode;
    }

    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return store->rtCode;
    const int32_t refused = PrecheckPut(store, key, value, n);
    if (refused != 0) return Stop(store, refused);
    // The lookup of the first segment overwrites the value buffer; the
    // innermost put takes at most a new store's maxValueLen, which the
    // check above has made sure of.
    if (!args.Bytes(&value, n)) return store->rtCode;

    PutWork work;
    if (!work.Make(key, static_cast<std::size_t>(CountChar(key, '~'))))
        return Stop(store, JEX_E_UNRESOLVED);
    bool reached = true;
    if (int32_t code = Descend(store, work, false, reached); code != 0) return code;

    // The value at the innermost level, then each text back up.
    int32_t code = KeyPutFlat(work.Level(store, work.depth), work.segments[work.depth], value, n);
    if (code != 0) return Stop(store, code);
    return Ascend(store, work);
}

int32_t KeyRemovePath(Jext *store, const char *key) {
    if (!jex::Prologue(store)) return store != nullptr ? store->rtCode : JEX_E_UNUSABLE;
    if (key == nullptr || (store->options & JEX_OPT_NESTED) == 0 ||
        std::strchr(key, '~') == nullptr) {
        KeyRemove(store, key);
        return store->rtCode;
    }
    jex::PrivateArguments args(store);
    if (!args.Text(&key)) return store->rtCode;
    const int32_t refused = PrecheckPut(store, key, "", 0);
    if (refused != 0) return Stop(store, refused);

    PutWork work;
    if (!work.Make(key, static_cast<std::size_t>(CountChar(key, '~'))))
        return Stop(store, JEX_E_UNRESOLVED);
    // Down by each level's own record only: a level reached through a
    // parent's value is not this path's, and a missing one ends the walk.
    bool reached = true;
    if (int32_t code = Descend(store, work, true, reached); code != 0 || !reached) return code;
    Jext *innermost = work.Level(store, work.depth);
    const int32_t before = getLen(innermost);
    KeyRemove(innermost, work.segments[work.depth]);
    if (innermost->rtCode < 0) return Stop(store, innermost->rtCode);
    if (getLen(innermost) == before) return JEX_OK;
    return Ascend(store, work);
}

int32_t PathLevelBegin(Jext *store, const char *key, JexPathLevel *at) {
    *at = JexPathLevel{store, key, Jext{}, nullptr};
    if (store == nullptr) return JEX_E_UNUSABLE;
    const bool path = (store->options & JEX_OPT_NESTED) != 0 && key != nullptr &&
                      std::strchr(key, '~') != nullptr;
    if (!path) return JEX_OK;
    // A read's prologue, as KeyGet's below: the level leaves this store's
    // current list alone.
    if (!jex::ReadPrologue(store)) return store->rtCode;

    // The path is copied first: the lookup below may overwrite or move the
    // buffer a key taken from this store lies in.
    const std::size_t len = std::strlen(key);
    char *copy = static_cast<char *>(jex::platform::HeapGet(len + 1));
    if (copy == nullptr) return Stop(store, JEX_E_UNRESOLVED);
    std::memcpy(copy, key, len + 1);
    char *tilde = std::strrchr(copy, '~');
    *tilde = '\0';

    const char *value = KeyGet(store, copy);
    if (store->rtCode < 0) {
        jex::platform::HeapPut(copy);
        return store->rtCode;
    }
    Jext *level = &at->level;
    JextInit(level, 0);
    setJexN(level, value, store->valueLen);
    if (level->rtCode < 0) {
        const int32_t code = level->rtCode;
        JextTeardown(level);
        jex::platform::HeapPut(copy);
        return Stop(store, code);
    }
    at->store = level;
    at->key = tilde + 1;
    at->path = copy;
    return JEX_OK;
}

int32_t PathLevelEnd(Jext *store, JexPathLevel *at, int32_t putBack) {
    if (at->path == nullptr) return jex::RtCode(store);
    Jext *level = &at->level;
    if (level->rtCode < 0)
        jex::Record(store, level->rtCode);
    else if (putBack != 0)
        KeyPut(store, at->path, getJex(level), getLen(level));
    JextTeardown(level);
    jex::platform::HeapPut(at->path);
    at->store = store;
    at->key = nullptr;
    at->path = nullptr;
    return jex::RtCode(store);
}

}  // extern "C"
