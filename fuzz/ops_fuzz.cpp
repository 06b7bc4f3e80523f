// ops_fuzz.cpp -- the operation-sequence target: the input decodes into
// store operations on two stores, through every family, limits, options,
// chained stores, counted copies and armed heap faults; after every step it
// checks the invariants listed in docs/reliability.md ("Fuzzing").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace {

using jexfuzz::Input;
using jexfuzz::Show;

constexpr int kMaxSteps = 200;
constexpr int kMaxFileSteps = 2;  // each dump flushes; keep inputs fast

// ---- Keys and values --------------------------------------------------------

struct Key {
    bool null = false;
    std::string s;
    const char *c() const { return null ? nullptr : s.c_str(); }
    bool HasTilde() const { return !null && s.find('~') != std::string::npos; }
};

bool Plain(const std::string &k) {
    return jexfuzz::RefValidKey(k.c_str()) == 0 && k.find_first_of("|~") == std::string::npos;
}

// The key before the first tilde: the record that a write through a tilde
// key changes, with nesting on (the outer value) or off (a literal record
// whose key, read up to its first tilde, is this one).
std::string FirstSegment(const std::string &k) { return k.substr(0, k.find('~')); }

const std::string &LongKey(std::size_t n) {
    static const std::string k100(100, 'L');
    static const std::string k101(101, 'L');
    return n == 100 ? k100 : k101;
}

Key DrawKey(Input &in) {
    static const char *const kKeys[] = {
        "a",   "b",     "c",   "k",  "ab", "t",   "x y", "\x80\xff", "a|b",  "a|b|c", "|a",  "a|",
        "a~b", "a~b~c", "b~a", "~a", "a~", "t|1", "t|#", "a`b",      "a\nb", "",      "t~x",
    };
    constexpr std::size_t kCount = sizeof kKeys / sizeof kKeys[0];
    const std::uint8_t b = in.Byte();
    Key k;
    if (b < 200) {
        k.s = kKeys[b % kCount];
    } else if (b < 230) {
        std::string raw = in.Bytes(40);
        k.s = raw.substr(0, raw.find('\0'));
    } else if (b < 245) {
        k.s = LongKey(b & 1 ? 100 : 101);
    } else {
        k.null = true;
    }
    return k;
}

// A nested key path of two to four segments.
Key DrawPath(Input &in) {
    static const char *const kSegments[] = {"a", "b", "c", "k", "a|b", ""};
    const int n = 2 + in.Byte() % 3;
    Key k;
    for (int i = 0; i < n; ++i) {
        if (i > 0) k.s.push_back('~');
        k.s += kSegments[in.Byte() % 6];
    }
    return k;
}

std::string DrawValue(Input &in) {
    const std::uint8_t b = in.Byte();
    if (b >= 0xF0) {
        const std::size_t n = in.U16() % 9000u;
        return std::string(n, static_cast<char>(in.Byte()));
    }
    std::string v;
    const int n = b % 48;
    for (int i = 0; i < n && !in.Empty(); ++i) v.push_back(static_cast<char>(in.Byte()));
    return v;
}

// The bytes of a value as an operation is handed them: usually the string
// itself; now and then a copy inside the store's own value buffer, as when a
// caller passes a lookup's result back in.
// The end of the bytes Handed placed last, so that a key placed beside them
// (Run::Arg) does not overwrite them.
const char *gHandedEnd = nullptr;

const char *Handed(Jext &s, const std::string &v, Input &in) {
    if (in.Byte() % 8 != 0 || s.value == nullptr ||
        v.size() + 1 > static_cast<std::size_t>(s.capacity))
        return v.data();
    std::memcpy(s.value, v.data(), v.size());
    gHandedEnd = s.value + v.size();
    return s.value;
}

std::string Le32(int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
}

int32_t IntOf(const std::string &v) {
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4 && i < v.size(); ++i) {
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(v[i])) << (8 * i);
    }
    return static_cast<int32_t>(u);
}

// A well-formed text of a few records, keys and items drawn from the input,
// duplicates and multi-item values among them.
std::string DrawWellFormed(Input &in) {
    std::string t;
    const int records = in.Byte() % 8;
    for (int r = 0; r < records; ++r) {
        Key k = DrawKey(in);
        std::string key;
        for (char c : k.s) {
            if (c != '~' && c != '`' && c != '\n') key.push_back(c);
        }
        t += "\n" + key + "~";
        const int items = 1 + in.Byte() % 3;
        for (int i = 0; i < items; ++i) {
            if (i > 0) t.push_back('|');
            t += jexfuzz::RefEscape(DrawValue(in));
        }
    }
    return t;
}

// ---- The model --------------------------------------------------------------

struct Model {
    std::map<std::string, std::optional<std::string>> entries;  // nullopt: not known
    bool restAbsent = true;  // keys without an entry are absent (else unknown)
    bool clean = true;       // invariant 3 applies

    std::optional<std::string> Get(const std::string &k) const {
        auto it = entries.find(k);
        if (it != entries.end()) return it->second;
        if (restAbsent) return std::string();
        return std::nullopt;
    }
    void Set(const std::string &k, const std::string &v) { entries[k] = v; }
    void Forget(const std::string &k) { entries[k] = std::nullopt; }
    void Reset() {
        entries.clear();
        restAbsent = true;
        clean = true;
    }
    // After a whole text was set or loaded.
    void Read(const std::string &text) {
        entries.clear();
        clean = jexfuzz::RefValid(text.c_str()) == 0;
        restAbsent = clean;
        if (!clean) return;
        for (const auto &[k, v] : jexfuzz::RefFirstItems(text)) {
            if (Plain(k)) entries[k] = v;
        }
    }
    // A write through `k` succeeded and its exact effect is not followed.
    void Touch(const Key &k) {
        if (k.null) return;
        if (k.HasTilde()) {
            clean = false;
            const std::string seg = FirstSegment(k.s);
            if (Plain(seg)) Forget(seg);
        } else if (Plain(k.s)) {
            Forget(k.s);
        }
    }
};

std::string Text(const Jext &s) { return std::string(s.text); }

// The store's text equals `t`, without copying it.
bool Same(const Jext &s, const std::string &t) {
    return std::strlen(s.text) == t.size() && std::memcmp(s.text, t.data(), t.size()) == 0;
}

// ---- Many keys in one call --------------------------------------------------------

// A batch's keys and values as the bulk calls are handed them, and the bytes
// each one holds (what the calls one by one are given).
struct Batch {
    std::vector<Key> keys;
    std::vector<const char *> keyArgs;
    std::vector<std::string> values;
    std::vector<const char *> valueArgs;
    std::vector<int32_t> lengths;
    std::vector<bool> integer;  // put one by one through KeyPutInteger
};

// The spare room of the six buffers (text, value, items of either store)
// that copies of a batch's arguments take one after another, so that no
// copy overwrites another or the bytes a store holds.
struct Spare {
    std::size_t next[2][3];
    explicit Spare(const Jext (&stores)[2]) {
        for (int j = 0; j < 2; ++j) {
            next[j][0] = std::strlen(stores[j].text) + 1;
            next[j][1] = static_cast<std::size_t>(stores[j].valueLen) + 1;
            next[j][2] = std::strlen(stores[j].items) + 1;
        }
    }
};

char *BufferOf(Jext &s, int which) { return which == 0 ? s.text : which == 1 ? s.value : s.items; }

// The bytes a buffer holds: the text or the current list up to its NUL, the
// value's valueLen bytes.
std::size_t HeldLen(const Jext &s, int which) {
    return which == 1 ? static_cast<std::size_t>(s.valueLen)
                      : std::strlen(which == 0 ? s.text : s.items);
}

// The key of the n-th record of the text (modulo the records counted, at
// most 64): what a batch puts again or reads.
std::string RecordKey(const char *text, unsigned n) {
    const char *opens[64];
    unsigned count = 0;
    for (const char *p = std::strchr(text, '\n'); p != nullptr && count < 64;
         p = std::strchr(p + 1, '\n'))
        opens[count++] = p + 1;
    if (count == 0) return std::string();
    const char *k = opens[n % count];
    return std::string(k, std::strcspn(k, "~\n"));
}

// A key of a batch: the single keys and paths the other steps draw, a key
// the batch holds already, a key of the store's text, a path whose segments
// pass the key check though the whole is longer than a key may be.
Key DrawBatchKey(Input &in, const Jext &s, const std::vector<Key> &earlier) {
    const std::uint8_t b = in.Byte();
    switch (b % 8) {
        case 4: return DrawPath(in);
        case 5:
            if (!earlier.empty()) return earlier[in.Byte() % earlier.size()];
            return DrawKey(in);
        case 6: {
            Key k;
            k.s = RecordKey(s.text, in.Byte());
            return k;
        }
        case 7: {
            Key k;
            k.s = b & 8 ? LongKey(100) + "~a" : "a~" + LongKey(100);
            return k;
        }
        default: return DrawKey(in);
    }
}

// A value of a batch: DrawValue's, bytes that all take an escape, one
// around maxValueLen or around half the room left below maxLen (where a
// reserve for every byte escaped is refused and one of the exact size is
// not), an integer, a value the batch holds already.
std::string DrawBatchValue(Input &in, const Jext &s, const std::vector<std::string> &earlier,
                           bool *integer) {
    *integer = false;
    const std::uint8_t b = in.Byte();
    switch (b % 8) {
        case 3: {
            static const char kEscaped[] = {'\0', '\n', '~', '|', '`', 'e'};
            std::string v(in.Byte() % 64, '\0');
            for (char &c : v) c = kEscaped[in.Byte() % 6];
            return v;
        }
        case 4:
        case 5: {
            const int64_t room =
                static_cast<int64_t>(s.maxLen) - static_cast<int64_t>(std::strlen(s.text)) - 128;
            const int64_t around = b % 8 == 4 ? s.maxValueLen : room / (1 + (b >> 7));
            const int64_t n = around + static_cast<int8_t>(in.Byte()) / 16;
            if (n < 0 || n > 20000) return DrawValue(in);
            return std::string(static_cast<std::size_t>(n), b & 8 ? '`' : 'v');
        }
        case 6: *integer = true; return Le32(in.Int());
        case 7:
            if (!earlier.empty()) return earlier[in.Byte() % earlier.size()];
            return DrawValue(in);
        default: return DrawValue(in);
    }
}

// ---- The run ----------------------------------------------------------------

struct Run {
    Jext store[2]{};
    Model model[2];
    Input in;
    int fileSteps = 0;
    bool partial = false;  // the step may fail with part of its work done
    long faultAt = 0;      // a heap fault for the next operation
    bool faultSticky = false;

    explicit Run(Input input) : in(input) {
        JextInit(&store[0], 0);
        JextInit(&store[1], 0);
    }

    // Wraps one store call: the armed heap fault covers it and nothing else,
    // so the checks made afterwards always have memory.
    template <class F>
    auto Call(F f) {
        jex::platform::FailHeapAt(faultAt, faultSticky);
        struct Disarm {
            Run *r;
            ~Disarm() {
                jex::platform::FailHeapAt(0, false);
                r->faultAt = 0;
            }
        } disarm{this};
        return f();
    }

    // The bytes of a key, prefix or name as an operation is handed them:
    // usually the string itself; now and then a copy in the spare room of a
    // buffer of either store (after the text, after the value, after the
    // current list), as when a caller passes back bytes a store gave out.
    // The room is past every NUL the stores read up to, so placing the copy
    // changes nothing they hold.
    const char *Arg(const Key &k) {
        const std::uint8_t b = in.Byte();
        if (k.null || b % 4 != 0) return k.c();
        Jext &s = store[(b >> 2) % 2];
        if (!Usable(s)) return k.c();
        char *begin = nullptr;
        switch ((b >> 3) % 3) {
            case 0: begin = s.text + std::strlen(s.text) + 1; break;
            case 1:
                begin = s.value + s.valueLen + 1;
                if (gHandedEnd != nullptr && gHandedEnd >= s.value &&
                    gHandedEnd < s.value + s.capacity && begin <= gHandedEnd)
                    begin = const_cast<char *>(gHandedEnd) + 1;
                break;
            default: begin = s.items + std::strlen(s.items) + 1; break;
        }
        char *const buffer = (b >> 3) % 3 == 0 ? s.text : (b >> 3) % 3 == 1 ? s.value : s.items;
        if (static_cast<std::size_t>(begin - buffer) + k.s.size() + 1 >
            static_cast<std::size_t>(s.capacity))
            return k.c();
        std::memcpy(begin, k.s.c_str(), k.s.size() + 1);
        return begin;
    }

    static bool Usable(const Jext &s) {
        return s.text != nullptr && s.value != nullptr && s.items != nullptr && s.valueLen >= 0 &&
               s.valueLen < s.capacity;
    }

    std::string Where(int i) const {
        return std::string(i == 0 ? "store A" : "store B") + " text " + Show(Text(store[i]));
    }

    // `changed` says which texts the step may have changed: the well-formed
    // test runs only over those.
    void CheckStores(const bool changed[2]) {
        for (int i = 0; i < 2; ++i) {
            const Jext &s = store[i];
            JEX_CHECK(Check(&s) == 0, Where(i));
            const auto cap = static_cast<std::size_t>(s.capacity);
            JEX_CHECK(std::memchr(s.text, 0, cap) != nullptr, "text not terminated");
            JEX_CHECK(std::memchr(s.items, 0, cap) != nullptr, "items not terminated");
            JEX_CHECK(s.valueLen >= 0 && s.valueLen < s.capacity,
                      "valueLen " + std::to_string(s.valueLen) + ", capacity " +
                          std::to_string(s.capacity));
            if (model[i].clean && changed[i]) {
                JEX_CHECK(jexfuzz::RefValid(s.text) == 0, Where(i) + " items " + Show(s.items));
            }
        }
    }

    // Invariant 5 for one key read from store i, whatever read gave `got`.
    void Compare(int i, const Key &k, const std::string &got, const char *how) {
        if (k.null || !Plain(k.s) || store[i].rtCode != 0) return;
        const std::optional<std::string> want = model[i].Get(k.s);
        if (!want) return;
        JEX_CHECK(got == *want, std::string(how) + " of " + Show(k.s) + " gave " + Show(got) +
                                    ", model " + Show(*want) + "; " + Where(i));
    }

    std::string Get(int i, const char *key) {
        const char *r = KeyGetFlat(&store[i], key);
        return std::string(r, static_cast<std::size_t>(store[i].valueLen));
    }

    // Every key the model knows, read back with the fallback off; and, for a
    // well-formed text, the model against the oracle's reading of it.
    void CheckModel(int i) {
        Jext &s = store[i];
        getRtCode(&s);
        const int32_t fallback = getOption(&s, JEX_OPT_FALLBACK);
        setOption(&s, JEX_OPT_FALLBACK, 0);
        for (const auto &[k, v] : model[i].entries) {
            if (!v) continue;
            const std::string got = Get(i, k.c_str());
            JEX_CHECK(getRtCode(&s) == 0, Show(k));
            JEX_CHECK(got == *v, "key " + Show(k) + " reads " + Show(got) + ", model " + Show(*v) +
                                     "; " + Where(i));
        }
        setOption(&s, JEX_OPT_FALLBACK, fallback);
        const std::string text = Text(s);
        if (jexfuzz::RefValid(text.c_str()) == 0) {
            const auto firsts = jexfuzz::RefFirstItems(text);
            for (const auto &[k, v] : model[i].entries) {
                if (!v) continue;
                auto it = firsts.find(k);
                const std::string inText = it == firsts.end() ? std::string() : it->second;
                JEX_CHECK(inText == *v, "model " + Show(*v) + " for " + Show(k) + "; " + Where(i));
            }
            if (model[i].restAbsent) {
                for (const auto &[k, v] : firsts) {
                    if (Plain(k) && model[i].entries.count(k) == 0) {
                        JEX_CHECK(v.empty(), "unexpected key " + Show(k) + "; " + Where(i));
                    }
                }
            }
        }
    }

    void Step(int depth);
    void Keys(int i, int op);
    void Items(int i, int op);
    void Tables(int i, int op);
    void Lists(int i, int op);
    void Whole(int i, int op);
    void Limits(int i, int op, int depth);
    void Misc(int i, int op);
    bool Level(int i, int op);
    const char *BatchKeyArg(Key &k, Spare &spare);
    const char *BatchValueArg(std::string &v, Spare &spare);
    Batch DrawBatch(int i, bool withValues);
    void PutMany(int i);
    void GetMany(int i);
};

// JEX_FUZZ_TRACE set in the environment prints every step, to follow a
// failing input.
bool Trace() {
    static const bool on = std::getenv("JEX_FUZZ_TRACE") != nullptr;
    return on;
}

// The kinds of step, for invariant 4.
enum class Effect { Reads, Writes, WritesBoth, Meta };

// ---- Single keys and nested paths --------------------------------------------

void Run::Keys(int i, int op) {
    Jext &s = store[i];
    Model &m = model[i];
    const int32_t before = s.rtCode;
    switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {  // KeyPut, KeyPutString, KeyPutInteger, KeyPutFlat
            const Key k = op == 3 && in.Byte() % 4 == 0 ? DrawPath(in) : DrawKey(in);
            std::string v;
            bool nullValue = false;
            int32_t r = 0;
            if (op == 0 || op == 3) {
                v = DrawValue(in);
                nullValue = in.Byte() == 0xFF;
                const char *data = nullValue ? nullptr : Handed(s, v, in);
                const auto n = static_cast<int32_t>(v.size());
                r = Call([&] {
                    return op == 0 ? KeyPut(&s, Arg(k), data, n) : KeyPutFlat(&s, Arg(k), data, n);
                });
            } else if (op == 1) {
                const std::string raw = DrawValue(in);
                v = raw.substr(0, raw.find('\0'));
                nullValue = in.Byte() == 0xFF;
                r = Call([&] { return KeyPutString(&s, Arg(k), nullValue ? nullptr : v.c_str()); });
            } else {
                const int32_t n = in.Int();
                v = Le32(n);
                r = Call([&] { return KeyPutInteger(&s, Arg(k), n); });
            }
            if (before < 0 && !(op == 1 && nullValue)) {
                JEX_CHECK(r < 0 && s.rtCode == before, "a pending error was replaced");
            }
            if (r != 0 || s.rtCode < 0) return;
            if (k.HasTilde()) {
                m.Touch(k);
                // A nested put reads back through the same path.
                if (op != 3 && getOption(&s, JEX_OPT_NESTED) && !v.empty()) {
                    const char *got = KeyGet(&s, k.c());
                    const std::string value(got, static_cast<std::size_t>(s.valueLen));
                    JEX_CHECK(getRtCode(&s) == 0 && value == v,
                              "nested " + Show(k.s) + " reads " + Show(value) + ", put " + Show(v));
                }
                return;
            }
            if (Plain(k.s)) m.Set(k.s, v);
            // A value put is the value read back, whatever the fallback.
            if (!v.empty()) {
                const std::string got = Get(i, k.c());
                JEX_CHECK(got == v,
                          "put " + Show(v) + " under " + Show(k.s) + ", read " + Show(got));
            }
            return;
        }
        case 4:
        case 5:
        case 6:
        case 7:
        case 8: {  // KeyGet, KeyGetFlat, KeyGetInteger, KeyIfDef, KeyGetCopy
            const Key k = in.Byte() % 4 == 0 ? DrawPath(in) : DrawKey(in);
            if (op == 4 || op == 5) {
                const char *r =
                    Call([&] { return op == 4 ? KeyGet(&s, Arg(k)) : KeyGetFlat(&s, Arg(k)); });
                JEX_CHECK(r != nullptr, "null result");
                Compare(i, k, std::string(r, static_cast<std::size_t>(s.valueLen)), "KeyGet");
                if (s.rtCode < 0)
                    JEX_CHECK(s.valueLen == 0 && r[0] == '\0', "failing read gave a value");
            } else if (op == 6) {
                const int32_t n = Call([&] { return KeyGetInteger(&s, Arg(k)); });
                const std::optional<std::string> want =
                    k.null || !Plain(k.s) ? std::nullopt : m.Get(k.s);
                if (want && s.rtCode == 0)
                    JEX_CHECK(n == IntOf(*want), "KeyGetInteger of " + Show(k.s));
            } else if (op == 7) {
                const int32_t d = Call([&] { return KeyIfDef(&s, Arg(k)); });
                JEX_CHECK(d == 0 || d == 1, "KeyIfDef gave " + std::to_string(d));
                const std::optional<std::string> want =
                    k.null || !Plain(k.s) ? std::nullopt : m.Get(k.s);
                if (want && s.rtCode == 0)
                    JEX_CHECK(d == (want->empty() ? 0 : 1), "KeyIfDef of " + Show(k.s));
            } else {
                char *copy = Call([&] { return KeyGetCopy(&s, Arg(k)); });
                JEX_CHECK(copy != nullptr, "null copy");
                const std::string got(copy, static_cast<std::size_t>(CopyLen(copy)));
                JEX_CHECK(copy[CopyLen(copy)] == '\0', "copy not terminated");
                Compare(i, k, got, "KeyGetCopy");
                CopyFree(copy);
            }
            return;
        }
        case 9: {  // KeyRemove
            const Key k = in.Byte() % 4 == 0 ? DrawPath(in) : DrawKey(in);
            Call([&] { KeyRemove(&s, Arg(k)); });
            if (before < 0 || s.rtCode < 0) return;
            if (k.HasTilde()) {
                m.Touch(k);
            } else if (Plain(k.s)) {
                m.Set(k.s, "");
                JEX_CHECK(Get(i, k.c()).empty(), "removed key still reads");
            }
            return;
        }
        default: return;
    }
}

// ---- Item lists ----------------------------------------------------------------

void Run::Items(int i, int op) {
    Jext &s = store[i];
    Model &m = model[i];
    const int32_t before = s.rtCode;
    switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {  // KeyPutM, KeyPutMInteger, KeyPutMString, KeyPutPair
            const Key k = DrawKey(in);
            const int32_t index = in.Index();
            std::string v;
            int32_t a = 0, b = 0;
            if (op == 0) {
                v = DrawValue(in);
                const bool nullData = in.Byte() == 0xFF;
                const char *data = nullData ? nullptr : Handed(s, v, in);
                Call([&] {
                    return KeyPutM(&s, Arg(k), data, static_cast<int32_t>(v.size()), index);
                });
            } else if (op == 1) {
                const int32_t n = in.Int();
                v = Le32(n);
                Call([&] { return KeyPutMInteger(&s, Arg(k), n, index); });
            } else if (op == 2) {
                const std::string raw = DrawValue(in);
                v = raw.substr(0, raw.find('\0'));
                Call([&] { return KeyPutMString(&s, Arg(k), v.c_str(), index); });
            } else {
                a = in.Int();
                b = in.Int();
                Call([&] { return KeyPutPair(&s, Arg(k), a, b); });
            }
            if (before < 0 || s.rtCode < 0) return;
            m.Touch(k);
            if (k.HasTilde() || getOption(&s, JEX_OPT_FALLBACK) != 0) return;
            if (op == 3) {
                JEX_CHECK(KeyGetMInteger(&s, k.c(), 1) == a && KeyGetMInteger(&s, k.c(), 2) == b,
                          "pair under " + Show(k.s));
            } else {
                const char *r = KeyGetM(&s, k.c(), index);
                const std::string got(r, static_cast<std::size_t>(s.valueLen));
                JEX_CHECK(got == v, "item " + std::to_string(index) + " of " + Show(k.s) + " put " +
                                        Show(v) + ", read " + Show(got));
            }
            return;
        }
        case 4:
        case 5:
        case 6: {  // KeyGetM, KeyGetMInteger, KeyGetMCopy
            const Key k = DrawKey(in);
            const int32_t index = in.Index();
            if (op == 4) {
                const char *r = Call([&] { return KeyGetM(&s, Arg(k), index); });
                if (index == 1)
                    Compare(i, k, std::string(r, static_cast<std::size_t>(s.valueLen)),
                            "KeyGetM 1");
            } else if (op == 5) {
                Call([&] { return KeyGetMInteger(&s, Arg(k), index); });
            } else {
                char *copy = Call([&] { return KeyGetMCopy(&s, Arg(k), index); });
                if (index == 1)
                    Compare(i, k, std::string(copy, static_cast<std::size_t>(CopyLen(copy))),
                            "KeyGetMCopy 1");
                CopyFree(copy);
            }
            return;
        }
        case 7: {  // KeyGetPair
            const Key k = DrawKey(in);
            int32_t a = 7, b = 7;
            Call([&] { return KeyGetPair(&s, Arg(k), &a, &b); });
            return;
        }
        case 8:
        case 9: {  // ArrayFetch, ArrayNew
            if (op == 8) {
                const Key k = DrawKey(in);
                Call([&] { return ArrayFetch(&s, Arg(k)); });
            } else {
                const int32_t r = Call([&] { return ArrayNew(&s); });
                if (before >= 0 && s.rtCode >= 0) {
                    JEX_CHECK(r == 0 && s.items[0] == '\0' && ArrayItemNum(&s) == 0,
                              "ArrayNew left a list");
                }
            }
            return;
        }
        case 10:
        case 11:
        case 12: {  // ArrayPut, ArrayPutInteger, ArrayPutString
            const int32_t index = in.Index();
            std::string v;
            if (op == 10) {
                v = DrawValue(in);
                const bool nullData = in.Byte() == 0xFF;
                const char *data = nullData ? nullptr : Handed(s, v, in);
                Call([&] { return ArrayPut(&s, data, static_cast<int32_t>(v.size()), index); });
            } else if (op == 11) {
                const int32_t n = in.Int();
                v = Le32(n);
                Call([&] { return ArrayPutInteger(&s, n, index); });
            } else {
                const std::string raw = DrawValue(in);
                v = raw.substr(0, raw.find('\0'));
                Call([&] { return ArrayPutString(&s, v.c_str(), index); });
            }
            if (before < 0 || s.rtCode < 0) return;
            const char *r = ArrayGet(&s, index);
            const std::string got(r, static_cast<std::size_t>(s.valueLen));
            JEX_CHECK(got == v,
                      "item " + std::to_string(index) + " put " + Show(v) + ", read " + Show(got));
            JEX_CHECK(ArrayItemNum(&s) >= (v.empty() && index == 1 ? 0 : index), "item count");
            return;
        }
        case 13:
        case 14:
        case 15:
        case 16: {  // ArrayGet, ArrayGetInteger, ArrayItemNum, ArrayGetCopy
            const int32_t index = in.Index();
            if (op == 13) {
                Call([&] { return ArrayGet(&s, index); });
            } else if (op == 14) {
                Call([&] { return ArrayGetInteger(&s, index); });
            } else if (op == 15) {
                const int32_t n = Call([&] { return ArrayItemNum(&s); });
                if (before >= 0) {
                    std::int32_t bars = 0;
                    for (const char *p = s.items; *p; ++p) bars += *p == '|';
                    JEX_CHECK(n == (s.items[0] ? bars + 1 : 0),
                              "ArrayItemNum " + std::to_string(n));
                }
            } else {
                CopyFree(Call([&] { return ArrayGetCopy(&s, index); }));
            }
            return;
        }
        case 17: {  // ArrayRemoveItem
            const int32_t index = in.Index();
            const int32_t count = before >= 0 ? ArrayItemNum(&s) : 0;
            Call([&] { return ArrayRemoveItem(&s, index); });
            if (before < 0 || s.rtCode < 0) return;
            // A list left with one empty item reads as the empty list.
            const int32_t after = ArrayItemNum(&s);
            const int32_t want = index <= count ? count - 1 : count;
            JEX_CHECK(after == want || (want == 1 && after == 0 && s.items[0] == '\0'),
                      "removing item " + std::to_string(index) + " of " + std::to_string(count));
            return;
        }
        case 18: {  // ArraySave
            const Key k = DrawKey(in);
            Call([&] { return ArraySave(&s, Arg(k)); });
            if (before >= 0 && s.rtCode >= 0) m.Touch(k);
            return;
        }
        default: return;
    }
}

// ---- Tables ----------------------------------------------------------------------

void Run::Tables(int i, int op) {
    Jext &s = store[i];
    Model &m = model[i];
    const int32_t before = s.rtCode;
    switch (op) {
        case 0:
        case 1: {  // TableCreate, TableOpen
            Key name = DrawKey(in);
            if (in.Byte() == 0xFF) name.s = std::string(70, 'T');
            if (op == 0) {
                Call([&] { TableCreate(&s, Arg(name)); });
                if (before >= 0 && s.rtCode >= 0) {
                    JEX_CHECK(TableGetColNum(&s) == 0 && TableGetRowNum(&s) == 0 &&
                                  TableGetStartRow(&s) == 1,
                              "TableCreate header");
                }
            } else {
                Call([&] { TableOpen(&s, Arg(name)); });
            }
            return;
        }
        case 2:
        case 3: {  // TableSave, TableSaveRow
            const int32_t r = in.Int();
            if (op == 2) {
                const int32_t c = in.Int();
                const int32_t start = in.Int();
                Call([&] { return TableSave(&s, c, r, start); });
            } else {
                Call([&] { return TableSaveRow(&s, r); });
            }
            if (before >= 0 && s.rtCode >= 0) {
                Key name;
                name.s = s.tableName;
                m.Touch(name);
            }
            return;
        }
        case 4: {  // TableFetchRow
            const int32_t r = in.Int();
            Call([&] { return TableFetchRow(&s, r); });
            return;
        }
        case 5: Call([&] { return TableNewRow(&s); }); return;
        case 6:
        case 7:
        case 8: {  // TablePut, TablePutInteger, TablePutString
            const int32_t col = in.Index();
            std::string v;
            if (op == 6) {
                v = DrawValue(in);
                Call([&] { return TablePut(&s, v.data(), static_cast<int32_t>(v.size()), col); });
            } else if (op == 7) {
                const int32_t n = in.Int();
                v = Le32(n);
                Call([&] { return TablePutInteger(&s, n, col); });
            } else {
                const std::string raw = DrawValue(in);
                v = raw.substr(0, raw.find('\0'));
                Call([&] { return TablePutString(&s, v.c_str(), col); });
            }
            if (before < 0 || s.rtCode < 0) return;
            const char *r = TableGet(&s, col);
            JEX_CHECK(std::string(r, static_cast<std::size_t>(s.valueLen)) == v,
                      "cell " + std::to_string(col));
            return;
        }
        case 9:
        case 10:
        case 11: {  // TableGet, TableGetInteger, TableGetCopy
            const int32_t col = in.Index();
            if (op == 9) {
                Call([&] { return TableGet(&s, col); });
            } else if (op == 10) {
                Call([&] { return TableGetInteger(&s, col); });
            } else {
                CopyFree(Call([&] { return TableGetCopy(&s, col); }));
            }
            return;
        }
        case 12: {  // the header reads work in any state and change nothing
            const int32_t code = s.rtCode;
            const int32_t c = TableGetColNum(&s), r = TableGetRowNum(&s), st = TableGetStartRow(&s);
            JEX_CHECK(c == s.colNum && r == s.rowNum && st == s.startRow && s.rtCode == code,
                      "header reads");
            return;
        }
        default: return;
    }
}

// ---- Key lists and copies --------------------------------------------------------

// The list KeyList (prefix null) or KeyListFamily must make of a well-formed
// text, by the oracle's reading.
JEX_ORACLE std::string RefKeyList(const std::string &text, const std::string *prefix) {
    std::string list;
    bool first = true;
    for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1)) {
        const std::size_t tilde = text.find('~', p);
        const std::string key = text.substr(p + 1, tilde - p - 1);
        if (prefix != nullptr && key != *prefix &&
            key.compare(0, prefix->size() + 1, *prefix + "|") != 0)
            continue;
        if (!first) list.push_back('|');
        list += jexfuzz::RefEscape(key);
        first = false;
    }
    return list;
}

void Run::Lists(int i, int op) {
    Jext &s = store[i];
    const int32_t before = s.rtCode;
    switch (op) {
        case 0:
        case 1: {  // KeyList, KeyListFamily
            const Key prefix = DrawKey(in);
            if (op == 0) {
                Call([&] { return KeyList(&s); });
            } else {
                Call([&] { return KeyListFamily(&s, Arg(prefix)); });
            }
            // A prefix with a tilde is held to the reference too: it has no
            // members, since the family test stops at the key's end.
            if (before < 0 || s.rtCode < 0 || !model[i].clean) return;
            const std::string want = RefKeyList(Text(s), op == 0 ? nullptr : &prefix.s);
            JEX_CHECK(std::string(s.items) == want,
                      "listed " + Show(s.items) + ", not " + Show(want));
            return;
        }
        case 2:
        case 3: {  // KeyCopy, KeyCopyFamily
            const int j = in.Byte() % 4 == 0 ? i : 1 - i;
            Jext &d = store[j];
            const Key k = DrawKey(in);
            const int32_t destBefore = d.rtCode;
            const std::string destText = Text(d);
            const std::string sourceText = Text(s);
            const std::optional<std::string> sourceValue =
                k.null || !Plain(k.s) ? std::nullopt : model[i].Get(k.s);
            if (op == 2) {
                Call([&] { KeyCopy(&s, &d, Arg(k)); });
            } else {
                Call([&] { KeyCopyFamily(&s, &d, Arg(k)); });
            }
            const bool ok = before >= 0 && s.rtCode >= 0;
            if (j != i && destBefore >= 0 && before >= 0) {
                JEX_CHECK(d.rtCode == 0 || (destBefore != 0 && d.rtCode == destBefore),
                          "the destination kept code " + std::to_string(d.rtCode));
            }
            if (j != i && !ok && op == 2)
                JEX_CHECK(Text(d) == destText, "a failed copy changed the destination");
            if (j != i) JEX_CHECK(Text(s) == sourceText, "a copy changed its source");
            if (op == 3) {
                // Members copied before a failure stay copied, so neither
                // outcome leaves the destination's prefix to the model.
                partial = j == i;
                if (before >= 0) model[j].Touch(k);
                return;
            }
            if (!ok) return;
            if (k.HasTilde()) {
                model[j].Touch(k);
                return;
            }
            if (!Plain(k.s)) return;
            if (sourceValue) {
                model[j].Set(k.s, *sourceValue);
            } else {
                model[j].Forget(k.s);
            }
            const std::string from = Get(i, k.c());
            const std::string to = Get(j, k.c());
            JEX_CHECK(from == to, "copied " + Show(k.s) + ": source " + Show(from) +
                                      ", destination " + Show(to));
            return;
        }
        default: return;
    }
}

// ---- Whole text and files -------------------------------------------------------

void Run::Whole(int i, int op) {
    Jext &s = store[i];
    Model &m = model[i];
    const int32_t before = s.rtCode;
    switch (op) {
        case 0:
        case 1:
        case 2: {  // setJex of raw bytes, of a well-formed text, setJexN with NULs
            std::string t;
            if (op == 0) {
                t = in.Bytes(255);
                t = t.substr(0, t.find('\0'));
            } else if (op == 1) {
                t = DrawWellFormed(in);
                JEX_CHECK(jexfuzz::RefValid(t.c_str()) == 0, Show(t));
                JEX_CHECK(JexValid(t.c_str()) == 0, Show(t));
            } else {
                t = in.Bytes(255);
            }
            if (in.Byte() == 0xFF) t += std::string(in.U16() % 20000u, 'w');
            if (op == 2) {
                Call([&] { setJexN(&s, t.data(), static_cast<int32_t>(t.size())); });
            } else {
                Call([&] { setJex(&s, t.c_str()); });
            }
            if (before < 0 || s.rtCode < 0) return;
            if (op == 2)
                JEX_CHECK(std::memcmp(s.text, t.data(), t.size()) == 0 && s.text[t.size()] == '\0',
                          "setJexN bytes");
            const std::string want = t.substr(0, t.find('\0'));
            JEX_CHECK(Text(s) == want && getLen(&s) == static_cast<int32_t>(want.size()),
                      "set " + Show(want));
            JEX_CHECK(s.items[0] == '\0', "setJex kept the list");
            m.Read(want);
            return;
        }
        case 3:  // setJex and setJexN of null
            Call([&] { in.Byte() & 1 ? setJex(&s, nullptr) : setJexN(&s, nullptr, 3); });
            if (before >= 0)
                JEX_CHECK(s.rtCode == -101, "null text gave " + std::to_string(s.rtCode));
            return;
        case 4:  // Clear
            Call([&] { Clear(&s); });
            if (before < 0) return;
            JEX_CHECK(getLen(&s) == 0 && s.items[0] == '\0', "Clear");
            m.Reset();
            return;
        case 5: {  // getJex, getLen, getJexCopy
            const char *t = getJex(&s);
            const int32_t n = getLen(&s);
            char *copy = Call([&] { return getJexCopy(&s); });
            if (before >= 0) {
                JEX_CHECK(t == s.text && static_cast<std::size_t>(n) == std::strlen(t),
                          "getJex, getLen");
                if (s.rtCode == 0) {
                    JEX_CHECK(CopyLen(copy) == n &&
                                  std::memcmp(copy, t, static_cast<std::size_t>(n)) == 0,
                              "getJexCopy");
                }
            } else {
                JEX_CHECK(t[0] == '\0' && n == 0, "getJex while an error is pending");
            }
            CopyFree(copy);
            return;
        }
        case 6:
        case 7: {  // JexDump and JexLoad: into a fresh store, or over the other store
            if (++fileSteps > kMaxFileSteps) return;
            const std::string path = jexfuzz::WorkFile("ops.jex");
            const std::string text = Text(s);
            Call([&] { JexDump(&s, path.c_str()); });
            const bool dumped = before >= 0 && s.rtCode == 0;
            if (dumped) {
                const int j = 1 - i;
                Jext fresh{};
                JextInit(&fresh, 0);
                Jext &target = op == 6 ? fresh : store[j];
                const int32_t targetBefore = target.rtCode;
                const std::string targetText = Text(target);
                Call([&] { JexLoad(&target, path.c_str()); });
                if (targetBefore < 0 || target.rtCode < 0) {
                    JEX_CHECK(Text(target) == targetText, "a failed load changed the text");
                } else {
                    JEX_CHECK(Text(target) == text,
                              "dumped " + Show(text) + ", loaded " + Show(Text(target)));
                    if (op == 7) model[j] = m;
                }
                JextTeardown(&fresh);
            }
            jexfuzz::RemoveFile(path);
            return;
        }
        case 8: {  // JexLoad of a missing file, JexDump into a missing folder
            const std::string missing = jexfuzz::WorkFile("missing/none.jex");
            Call([&] {
                in.Byte() & 1 ? JexLoad(&s, missing.c_str()) : JexDump(&s, missing.c_str());
            });
            if (before >= 0)
                JEX_CHECK(s.rtCode == -500, "missing file gave " + std::to_string(s.rtCode));
            return;
        }
        default: return;
    }
}

// ---- Limits, options, codes --------------------------------------------------------

void Run::Limits(int i, int op, int depth) {
    Jext &s = store[i];
    const int32_t before = s.rtCode;
    switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {  // setMaxLen, setMaxValueLen, setMaxArrayItemNum, setUnitSize
            const int32_t n = in.Int();
            // Limits that together would let one reserve ask for gigabytes
            // are not set: the fuzzer's memory limit would end the run.
            int32_t maxLen = s.maxLen, maxValue = s.maxValueLen, unit = s.unitSize;
            if (op == 0) maxLen = n;
            if (op == 1) maxValue = n;
            if (op == 3) unit = n;
            if (maxLen > (1 << 24) && (maxValue > (1 << 20) || unit > (1 << 20))) return;
            if (op == 0) setMaxLen(&s, n);
            if (op == 1) setMaxValueLen(&s, n);
            if (op == 2) setMaxArrayItemNum(&s, n);
            if (op == 3) setUnitSize(&s, n);
            if (before < 0) {
                JEX_CHECK(getMaxLen(&s) == 0 && s.rtCode == before,
                          "getter while an error is pending");
                return;
            }
            int32_t got = 0, want = n;
            if (op == 0) got = getMaxLen(&s), want = n < 2048 ? 2048 : n;
            if (op == 1) got = getMaxValueLen(&s), want = n < 1 ? 1 : n;
            if (op == 2) got = getMaxArrayItemNum(&s);
            if (op == 3) got = getUnitSize(&s), want = n < 2048 ? 2048 : n;
            JEX_CHECK(got == want, "setter " + std::to_string(op) + " of " + std::to_string(n) +
                                       " reads " + std::to_string(got));
            return;
        }
        case 4: {  // setOption, getOption
            const int32_t mask = in.Byte() % 2 ? in.Int() : 1 + in.Byte() % 3;
            const int32_t on = in.Byte() & 1;
            const int32_t old = s.options;
            setOption(&s, mask, on);
            if (before < 0) {
                JEX_CHECK(s.options == old, "setOption while an error is pending");
                return;
            }
            JEX_CHECK(s.options == (on ? (old | mask) : (old & ~mask)), "setOption");
            JEX_CHECK(getOption(&s, -1) == s.options, "getOption");
            return;
        }
        case 5: {  // a pending error stops the next operation
            if (depth > 0) return;
            const int32_t code = -1 - static_cast<int32_t>(in.Byte());
            const int32_t old = s.rtCode;
            setRtCode(&s, code);
            JEX_CHECK(s.rtCode == code, "setRtCode");
            const std::string texts[2] = {Text(store[0]), Text(store[1])};
            Step(depth + 1);
            JEX_CHECK(Same(s, texts[i]), "a pending error let the text change");
            JEX_CHECK(s.rtCode < 0, "the pending error was lost");
            getRtCode(&s);
            JEX_CHECK(getRtCode(&s) == 0, "getRtCode did not reset");
            setRtCode(&s, old);
            return;
        }
        case 6: {                   // setRtCode of any code, getRtCode
            if (depth > 0) return;  // inside a pending-error step
            if (in.Byte() & 1) {
                const int32_t code = getRtCode(&s);
                JEX_CHECK(code == before && s.rtCode == 0, "getRtCode");
            } else {
                const int32_t code = in.Int();
                setRtCode(&s, code);
                JEX_CHECK(s.rtCode == code, "setRtCode");
            }
            return;
        }
        case 7: {  // status
            const int32_t n = in.Int();
            setStatus(&s, n);
            JEX_CHECK(getStatus(&s) == n && s.rtCode == before, "status");
            return;
        }
        case 8: {  // a heap fault for the next operation
            if (depth > 0) return;
            faultAt = 1 + in.Byte() % 8;
            faultSticky = in.Byte() & 1;
            Step(depth + 1);
            faultAt = 0;
            getRtCode(&store[0]);
            getRtCode(&store[1]);
            return;
        }
        default: return;
    }
}

// ---- Chains and counted copies -------------------------------------------------------

void Run::Misc(int i, int op) {
    Jext &s = store[i];
    switch (op) {
        case 0: {  // newHandle, a little use of the chained store, closeHandle
            Jext *c = Call([&] { return newHandle(&s); });
            JEX_CHECK(getHandle(&s) == c, "getHandle");
            if (c == nullptr) return;
            const int32_t check = Check(c);
            JEX_CHECK(check == 0 || check == -2, "chained store check " + std::to_string(check));
            KeyPut(c, "k", "v", 1);
            JEX_CHECK(getRtCode(c) == (check == 0 ? 0 : -1), "chained store put");
            closeHandle(&s);
            JEX_CHECK(getHandle(&s) == nullptr && Check(c) == -2, "closeHandle");
            KeyGet(c, "k");
            JEX_CHECK(getRtCode(c) == -1, "closed chained store");
            jex::platform::HeapPut(c);
            return;
        }
        case 1: {  // CopyNew, CopyResult, CopyLen, CopyFree
            const std::string v = DrawValue(in);
            const auto n = static_cast<int32_t>(v.size());
            const bool viaStore = in.Byte() & 1;
            const int32_t before = s.rtCode;
            char *copy =
                Call([&] { return viaStore ? CopyResult(&s, v.data(), n) : CopyNew(v.data(), n); });
            JEX_CHECK(copy != nullptr, "null copy");
            const int32_t len = CopyLen(copy);
            if (len != 0 || n == 0) {
                JEX_CHECK(
                    len == n && std::memcmp(copy, v.data(), v.size()) == 0 && copy[len] == '\0',
                    "copy bytes");
            } else if (viaStore && before >= 0) {
                JEX_CHECK(s.rtCode == -300,
                          "a copy without memory recorded " + std::to_string(s.rtCode));
            }
            CopyFree(copy);
            return;
        }
        case 2: {  // BoundedCopy
            const std::string t = in.Bytes(64);
            const std::string text = t.substr(0, t.find('\0'));
            const int32_t size = 1 + in.Byte() % 40;
            char buffer[48];
            std::memset(buffer, 'X', sizeof buffer);
            JEX_CHECK(BoundedCopy(buffer, text.c_str(), size) == buffer, "BoundedCopy result");
            const std::size_t kept = std::strlen(buffer);
            JEX_CHECK(kept < static_cast<std::size_t>(size) && text.compare(0, kept, buffer) == 0 &&
                          kept == std::min(text.size(), static_cast<std::size_t>(size - 1)) &&
                          buffer[size] == 'X',
                      "BoundedCopy of " + Show(text));
            return;
        }
        default: return;
    }
}

// ---- The level a path leads to ---------------------------------------------------------

// PathLevelBegin, one list, item or walk operation at the level it gives,
// PathLevelEnd with or without putting the level back: what jex.hpp does
// for its item and key calls, and what a C caller may do by hand.  The
// armed heap fault reaches one of the three calls.  A write that succeeded
// reads back through the same path.  True when the sequence may have
// written the store's text: a write at a key that is no path (the level is
// the store itself), or a level put back.
bool Run::Level(int i, int op) {
    Jext &s = store[i];
    Model &m = model[i];
    const int32_t before = s.rtCode;
    const Key k = in.Byte() % 4 != 0 ? DrawPath(in) : DrawKey(in);
    const bool path = (s.options & JEX_OPT_NESTED) != 0 && k.HasTilde();
    const bool putBack = in.Byte() & 1;
    const bool write = op <= 2;
    const bool mayWrite = path ? putBack : write;
    const int faulted = in.Byte() % 3;  // which call the armed fault covers
    const auto call = [&](int which, auto f) { return which == faulted ? Call(f) : f(); };

    const int32_t index = in.Index();
    std::string v;
    std::vector<std::string> list;
    int32_t a = in.Int(), b = in.Int();
    if (op == 0) v = DrawValue(in);
    if (op == 1) {
        list.resize(in.Byte() % 6);
        for (std::string &item : list) item = DrawValue(in);
    }
    std::vector<const char *> ptrs;
    std::vector<int32_t> lengths;
    for (const std::string &item : list) {
        ptrs.push_back(item.data());
        lengths.push_back(static_cast<int32_t>(item.size()));
    }
    const std::string items = s.items;
    const std::string text = Text(s);

    JexPathLevel at;
    const char *key = Arg(k);
    const int32_t begun = call(0, [&] { return PathLevelBegin(&s, key, &at); });
    if (!path) {
        JEX_CHECK(begun == 0 && at.store == &s && at.key == key && at.path == nullptr,
                  "a key that is no path made a level: " + Show(k.s));
    } else if (begun == 0) {
        JEX_CHECK(
            at.store == &at.level && std::strcmp(at.key, k.s.c_str() + k.s.rfind('~') + 1) == 0,
            "the level of " + Show(k.s) + " takes " + Show(at.key));
    } else {
        JEX_CHECK(begun < 0 && begun == s.rtCode && at.store == &s,
                  "a level that did not begin: " + std::to_string(begun) + ", store " +
                      std::to_string(s.rtCode));
    }
    // Run whatever Begin said, as a careless caller would: after a failure
    // the pending code lets the operation do nothing.
    Jext *level = at.store;
    char *got = nullptr;
    call(1, [&] {
        switch (op) {
            case 0: KeyPutM(level, at.key, v.data(), static_cast<int32_t>(v.size()), index); break;
            case 1:
                KeyPutItems(level, at.key, static_cast<int32_t>(list.size()), ptrs.data(),
                            lengths.data());
                break;
            case 2: KeyPutPair(level, at.key, a, b); break;
            case 3: got = KeyGetM(level, at.key, index); break;
            case 4: ArrayFetch(level, at.key); break;
            default: {
                JexRecordWalk walk;
                if (RecordWalkBegin(level, &walk, at.key) == 0) {
                    int32_t step = 0;
                    for (int guard = 0; (step = RecordWalkNext(&walk)) == 1; ++guard)
                        JEX_CHECK(guard < 1 << 20, "a walk that does not end");
                    JEX_CHECK(step == 0, "a walk over an unchanged level stopped with -1");
                }
                break;
            }
        }
        return 0;
    });
    JEX_CHECK(Check(level) == 0, "the level's store is unusable: " + Show(k.s));
    if (op == 3 && !path && index == 1)
        Compare(i, k, std::string(got, static_cast<std::size_t>(s.valueLen)),
                "KeyGetM 1 at a level");
    const int32_t ended = call(2, [&] { return PathLevelEnd(&s, &at, putBack ? 1 : 0); });
    JEX_CHECK(ended == s.rtCode && at.store == &s && at.path == nullptr,
              "PathLevelEnd gave " + std::to_string(ended) + ", store " + std::to_string(s.rtCode));

    if (path && !putBack)
        JEX_CHECK(Same(s, text) && items == s.items,
                  "a level not put back changed the store: " + Show(k.s));
    if (!Same(s, text)) m.Touch(k);
    if (!write || !mayWrite || before < 0 || s.rtCode != 0) return mayWrite;

    // The write reads back through the path: a value once it is not empty
    // (an empty one removes the key and lets the fallback answer), under a
    // key that the fallback, where it is on, reads as its own (one with a
    // '|' may be refused as inheriting from nothing), and not through a
    // tilde taken literally (the record's key is then read up to it).
    const std::string after = Text(s);
    const bool kept = (op == 0 && !v.empty()) || op == 2 ||
                      (op == 1 && (list.size() > 1 || (list.size() == 1 && !list[0].empty())));
    if (!kept || (!path && k.HasTilde())) return mayWrite;
    JEX_CHECK(PathLevelBegin(&s, k.c(), &at) == 0, "the level of " + Show(k.s) + " is gone");
    // The reads below fetch the list first, which reserves room for a list
    // of 2 x maxValueLen and is refused (-100) where that passes maxLen: read
    // back only where the reserve surely fits.
    const int64_t unit = std::max<int64_t>(at.store->unitSize, JEX_MIN_UNIT);
    const int64_t room = std::max<int64_t>(2 * static_cast<int64_t>(at.store->maxValueLen),
                                           static_cast<int64_t>(Text(*at.store).size()));
    const bool listFits = room + 2 * unit + 128 <= at.store->maxLen;
    if (listFits &&
        ((at.store->options & JEX_OPT_FALLBACK) == 0 || std::strchr(at.key, '|') == nullptr)) {
        std::string mismatch;
        if (op == 0) {
            const char *r = KeyGetM(at.store, at.key, index);
            const std::string read(r, static_cast<std::size_t>(at.store->valueLen));
            if (read != v) mismatch = "item " + std::to_string(index) + " reads " + Show(read);
        } else if (op == 1) {
            // Built without the item limit; read within it.
            const auto limit = static_cast<std::size_t>(std::max(at.store->maxArrayItemNum, 0));
            for (std::size_t n = 0; n < std::min(list.size(), limit) && mismatch.empty(); ++n) {
                const char *r = KeyGetM(at.store, at.key, static_cast<int32_t>(n + 1));
                const std::string read(r, static_cast<std::size_t>(at.store->valueLen));
                if (read != list[n])
                    mismatch = "item " + std::to_string(n + 1) + " reads " + Show(read);
            }
        } else if (at.store->maxArrayItemNum >= 2) {
            int32_t x = 0, y = 0;
            KeyGetPair(at.store, at.key, &x, &y);
            if (x != a || y != b)
                mismatch = "the pair reads " + std::to_string(x) + " " + std::to_string(y);
        }
        JEX_CHECK(at.store->rtCode == 0 && mismatch.empty(),
                  "written at the level of " + Show(k.s) + ": " + mismatch + ", code " +
                      std::to_string(at.store->rtCode));
    }
    PathLevelEnd(&s, &at, 0);
    JEX_CHECK(Same(s, after) && s.rtCode == 0, "reading a level back changed the store");
    return mayWrite;
}

// Where a batch's key is handed from: usually its own string; now and then a
// copy in the spare room of a buffer, or the bytes at the end of what a
// buffer holds (the key then is those bytes).
const char *Run::BatchKeyArg(Key &k, Spare &spare) {
    const std::uint8_t b = in.Byte();
    if (k.null || b % 4 >= 2) return k.c();
    const int j = (b >> 2) & 1, which = (b >> 3) % 3;
    Jext &s = store[j];
    if (!Usable(s)) return k.c();
    char *const buffer = BufferOf(s, which);
    const auto cap = static_cast<std::size_t>(s.capacity);
    if (b % 4 == 0) {
        std::size_t &at = spare.next[j][which];
        if (at + k.s.size() + 1 > cap) return k.c();
        std::memcpy(buffer + at, k.s.c_str(), k.s.size() + 1);
        at += k.s.size() + 1;
        return buffer + at - k.s.size() - 1;
    }
    // The value's bytes end in its NUL only while nothing wrote past them.
    const std::size_t held = HeldLen(s, which);
    const std::size_t m = 1 + (b >> 5);
    if (m > held || buffer[held] != '\0') return k.c();
    k.s = std::string(buffer + held - m);
    return buffer + held - m;
}

// The same for a value: its own bytes, a copy in the spare room, part of the
// text or of the current list, or the value a lookup left.
const char *Run::BatchValueArg(std::string &v, Spare &spare) {
    const std::uint8_t b = in.Byte();
    if (b % 8 >= 4) return v.data();
    const int j = (b >> 3) & 1, which = (b >> 4) % 3;
    Jext &s = store[j];
    if (!Usable(s)) return v.data();
    char *const buffer = BufferOf(s, which);
    if (b % 8 == 0) {
        std::size_t &at = spare.next[j][which];
        if (at + v.size() + 1 > static_cast<std::size_t>(s.capacity)) return v.data();
        std::memcpy(buffer + at, v.data(), v.size());
        at += v.size() + 1;
        return buffer + at - v.size() - 1;
    }
    const std::size_t held = HeldLen(s, which);
    if (which == 1) {
        v.assign(s.value, held);
        return s.value;
    }
    const std::size_t from = held == 0 ? 0 : in.Byte() % held;
    const std::size_t n = std::min<std::size_t>(in.U16() % 512, held - from);
    v.assign(buffer + from, n);
    return buffer + from;
}

Batch Run::DrawBatch(int i, bool withValues) {
    const Jext &s = store[i];
    Spare spare(store);
    Batch batch;
    const std::size_t n = in.Byte() % 17;
    for (std::size_t k = 0; k < n; ++k) {
        batch.keys.push_back(DrawBatchKey(in, s, batch.keys));
        if (!withValues) continue;
        bool integer = false;
        batch.values.push_back(DrawBatchValue(in, s, batch.values, &integer));
        batch.integer.push_back(integer);
        int32_t length = static_cast<int32_t>(batch.values.back().size());
        const std::uint8_t shape = in.Byte();
        if (shape >= 0xF8) length = shape & 1 ? -1 : INT32_MIN;  // a removal
        batch.lengths.push_back(length);
        batch.valueArgs.push_back(nullptr);
    }
    // Handed over last, so that a key or value taken from a buffer's bytes is
    // the bytes the call sees.
    for (std::size_t k = 0; k < n; ++k) {
        batch.keyArgs.push_back(BatchKeyArg(batch.keys[k], spare));
        if (!withValues) continue;
        if (in.Byte() == 0xFF) {
            batch.integer[k] = false;  // a null value
            continue;
        }
        const std::size_t drawn = batch.values[k].size();
        batch.valueArgs[k] = BatchValueArg(batch.values[k], spare);
        if (batch.lengths[k] >= 0) batch.lengths[k] = static_cast<int32_t>(batch.values[k].size());
        if (batch.values[k].size() != drawn || batch.lengths[k] != 4) batch.integer[k] = false;
    }
    return batch;
}

// The state a batch's outcome depends on besides the text, for a report.
std::string StateOf(const Jext &s) {
    return "rtCode " + std::to_string(s.rtCode) + ", options " + std::to_string(s.options) +
           ", capacity " + std::to_string(s.capacity) + ", unitSize " + std::to_string(s.unitSize) +
           ", maxLen " + std::to_string(s.maxLen) + ", maxValueLen " +
           std::to_string(s.maxValueLen);
}

std::string Describe(const Batch &b) {
    std::string d;
    for (std::size_t k = 0; k < b.keys.size(); ++k) {
        d += "\n    " + std::to_string(k) + ": " + (b.keys[k].null ? "null" : Show(b.keys[k].s));
        if (b.values.empty()) continue;
        d += b.valueArgs[k] == nullptr ? " <- null" : " <- " + Show(b.values[k]);
        d += " length " + std::to_string(b.lengths[k]) + (b.integer[k] ? " (integer)" : "");
    }
    return d;
}

// A store in the state of `s` for the calls one by one to change in its
// stead: the text, the current list, the limits, options, codes and the
// buffers' size, so that every reserve decides as the store's own would.
struct Twin {
    Jext t{};
    explicit Twin(const Jext &s) {
        JextInit(&t, s.capacity);
        JEX_CHECK(Check(&t) == 0 && t.capacity == s.capacity, "twin store");
        t.unitSize = s.unitSize;
        t.maxLen = s.maxLen;
        t.maxValueLen = s.maxValueLen;
        t.maxArrayItemNum = s.maxArrayItemNum;
        t.options = s.options;
        t.rtCode = s.rtCode;
        t.status = s.status;
        std::memcpy(t.text, s.text, std::strlen(s.text) + 1);
        std::memcpy(t.items, s.items, std::strlen(s.items) + 1);
    }
    ~Twin() { JextTeardown(&t); }
    Twin(const Twin &) = delete;
    Twin &operator=(const Twin &) = delete;
};

// KeyPutMany against KeyPut (KeyPutInteger for an integer) one by one on a
// twin: the same code returned and recorded and, on success, the same text;
// on a failure the text as it was.  Under an armed heap fault the batch may
// fail where the puts one by one did not, but only leaving the text.
void Run::PutMany(int i) {
    Jext &s = store[i];
    Model &m = model[i];
    const bool faulted = faultAt != 0;
    const int32_t before = s.rtCode;
    const Batch batch = DrawBatch(i, true);
    const std::string text = Text(s);
    const std::string state = StateOf(s);
    Twin twin(s);
    for (std::size_t k = 0; k < batch.keys.size(); ++k) {
        const char *key = batch.keys[k].c();
        if (batch.integer[k]) {
            KeyPutInteger(&twin.t, key, IntOf(batch.values[k]));
        } else {
            KeyPut(&twin.t, key, batch.valueArgs[k] == nullptr ? nullptr : batch.values[k].data(),
                   batch.lengths[k]);
        }
    }
    const auto n = static_cast<int32_t>(batch.keys.size());
    const int32_t r = Call([&] {
        return KeyPutMany(&s, n, batch.keyArgs.data(), batch.valueArgs.data(),
                          batch.lengths.data());
    });
    const int32_t want = twin.t.rtCode;
    const bool exact = r == (want < 0 ? want : 0) && s.rtCode == want;
    const std::string what = "KeyPutMany gave " + std::to_string(r) + ", code " +
                             std::to_string(s.rtCode) + "; one by one code " +
                             std::to_string(want) + (faulted ? " (heap fault armed)" : "") +
                             "; batch" + Describe(batch) + "\n  before: " + state + ", text " +
                             Show(text) + "\n  after: " + Where(i);
    JEX_CHECK(exact || (faulted && r < 0 && s.rtCode < 0), what);
    if (s.rtCode < 0) {
        JEX_CHECK(Same(s, text), "a failed KeyPutMany changed the text: " + what);
        return;
    }
    JEX_CHECK(Same(s, Text(twin.t)), "KeyPutMany left a text unlike the puts one by one, " +
                                         Show(Text(twin.t)) + ": " + what);
    if (before < 0) return;
    for (std::size_t k = 0; k < batch.keys.size(); ++k) {
        const Key &key = batch.keys[k];
        if (key.HasTilde()) {
            m.Touch(key);
        } else if (Plain(key.s)) {
            m.Set(key.s, batch.lengths[k] > 0 ? batch.values[k] : std::string());
        }
    }
}

// KeyGetMany against KeyGet one by one on the same store (reads change no
// text): each value and length in the order asked and the same code; on a
// failure every length 0 and the empty result.  Under an armed heap fault
// the batch may fail where the reads one by one did not.
void Run::GetMany(int i) {
    Jext &s = store[i];
    const bool faulted = faultAt != 0;
    const int32_t before = s.rtCode;
    const Batch batch = DrawBatch(i, false);
    const std::string state = StateOf(s);
    const std::string items = s.items;
    const auto n = static_cast<int32_t>(batch.keys.size());
    std::vector<int32_t> lengths(batch.keys.size(), 0x5A5A5A5A);
    char *r = Call([&] { return KeyGetMany(&s, n, batch.keyArgs.data(), lengths.data()); });
    JEX_CHECK(r != nullptr, "KeyGetMany gave null");
    const int32_t got = s.rtCode;
    const std::string out(r, static_cast<std::size_t>(CopyLen(r)));
    CopyFree(r);
    JEX_CHECK(items == s.items, "KeyGetMany changed the current list");

    setRtCode(&s, before);
    std::string want;
    std::vector<int32_t> wantLengths;
    for (const Key &key : batch.keys) {
        const char *v = KeyGet(&s, key.c());
        want.append(v, static_cast<std::size_t>(s.valueLen));
        wantLengths.push_back(s.valueLen);
    }
    const int32_t wantCode = s.rtCode;
    setRtCode(&s, got);
    if (wantCode < 0) {
        want.clear();
        std::fill(wantLengths.begin(), wantLengths.end(), 0);
    }
    std::string lens, wantLens;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        lens += " " + std::to_string(lengths[k]);
        wantLens += " " + std::to_string(wantLengths[k]);
    }
    const bool exact = got == wantCode && lengths == wantLengths && out == want;
    const bool failed =
        got < 0 && out.empty() &&
        std::all_of(lengths.begin(), lengths.end(), [](int32_t v) { return v == 0; });
    JEX_CHECK(exact || (faulted && failed),
              "KeyGetMany gave code " + std::to_string(got) + ", lengths" + lens + ", " +
                  Show(out) + "; one by one code " + std::to_string(wantCode) + ", lengths" +
                  wantLens + ", " + Show(want) + (faulted ? " (heap fault armed)" : "") + "; keys" +
                  Describe(batch) + "\n  " + state + "; " + Where(i));
}

// ---- One step ------------------------------------------------------------------------

void Run::Step(int depth) {
    const std::uint8_t b = in.Byte();
    const int i = b & 1;
    const int family = (b >> 1) % 8;
    const std::uint8_t sub = in.Byte();
    const int32_t codes[2] = {store[0].rtCode, store[1].rtCode};
    const std::string texts[2] = {Text(store[0]), Text(store[1])};
    Effect effect = Effect::Reads;
    int op = 0;
    partial = false;
    switch (family) {
        case 0:
            op = sub % 10;
            effect = op <= 3 || op == 9 ? Effect::Writes : Effect::Reads;
            Keys(i, op);
            break;
        case 1:
            op = sub % 19;
            effect = op <= 3 || op == 18 ? Effect::Writes : Effect::Reads;
            Items(i, op);
            break;
        case 2:
            op = sub % 13;
            effect = op == 2 || op == 3 ? Effect::Writes : Effect::Reads;
            Tables(i, op);
            break;
        case 3:
            op = sub % 4;
            effect = op >= 2 ? Effect::WritesBoth : Effect::Reads;
            Lists(i, op);
            break;
        case 4:
            op = sub % 9;
            effect = op <= 4 ? Effect::Writes : op == 7 ? Effect::WritesBoth : Effect::Reads;
            Whole(i, op);
            break;
        case 5:
            op = sub % 9;
            effect = op == 5 || op == 8 ? Effect::Meta : Effect::Reads;
            Limits(i, op, depth);
            break;
        case 7:
            op = sub % 6;
            effect = Level(i, op) ? Effect::Writes : Effect::Reads;
            break;
        default:
            // Family 6: the miscellany, and in sub 136 to 183 (which no
            // regression input reaches, their traces show) the calls on many
            // keys; the miscellany keeps sub % 3 everywhere else.
            if (sub >= 136 && sub < 184) {
                op = 3 + sub % 2;
                effect = op == 3 ? Effect::Writes : Effect::Reads;
                op == 3 ? PutMany(i) : GetMany(i);
            } else {
                op = sub % 3;
                Misc(i, op);
            }
            break;
    }
    if (Trace()) {
        std::fprintf(stderr, "%*sstep: family %d op %d on %c, codes %d %d\n", 2 * depth, "", family,
                     op, i == 0 ? 'A' : 'B', static_cast<int>(store[0].rtCode),
                     static_cast<int>(store[1].rtCode));
    }
    const std::string where = "family " + std::to_string(family) + " op " + std::to_string(op) +
                              " on " + (i == 0 ? "A" : "B");
    if (effect == Effect::Reads) {
        JEX_CHECK(Same(store[0], texts[0]) && Same(store[1], texts[1]),
                  "a read changed a text: " + where);
    } else if (effect != Effect::Meta) {
        const int self = i;
        const bool failed = codes[self] >= 0 && store[self].rtCode < 0 && !partial;
        if (codes[self] < 0 || failed) {
            JEX_CHECK(Same(store[self], texts[self]),
                      "a failed operation changed its text: " + where);
        }
        if (effect == Effect::Writes) {
            JEX_CHECK(Same(store[1 - self], texts[1 - self]), "the other store changed: " + where);
        }
    }
    const bool changed[2] = {!Same(store[0], texts[0]), !Same(store[1], texts[1])};
    CheckStores(changed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const long live = jex::platform::HeapLive();
    {
        Run run(Input(data, size));
        for (int step = 0; step < kMaxSteps && !run.in.Empty(); ++step) run.Step(0);
        run.CheckModel(0);
        run.CheckModel(1);
        JextTeardown(&run.store[0]);
        JextTeardown(&run.store[1]);
    }
    JEX_CHECK(jex::platform::HeapLive() == live, "heap blocks leaked");
    return 0;
}
