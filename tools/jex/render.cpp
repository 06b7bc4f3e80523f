// render.cpp -- show and to-json: the records of a store as a tree; the
// decoding of a raw item list that they and diff share (DecodeItems).
//
// The records are walked with the store library's record cursor in one
// pass (RecordWalkBegin), and each record's items are split with its item
// walk and decoded with JexUnescape, as ArrayGet decodes them.  So
// duplicate keys, and keys that no lookup can name (the empty key, keys of
// more than 100 bytes), are shown as the file has them.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace jexcli {

void DecodeItems(std::string_view raw, std::vector<std::string> &items) {
    JexItemWalk item;
    ItemWalkBegin(&item, raw.data(), static_cast<std::int32_t>(raw.size()));
    while (ItemWalkNext(&item) == 1) {
        std::string decoded(static_cast<std::size_t>(item.itemLen), '\0');
        decoded.resize(
            static_cast<std::size_t>(JexUnescape(decoded.data(), item.item, item.itemLen)));
        items.push_back(std::move(decoded));
    }
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when none
// starts there (overlong forms, surrogates and values above U+10FFFF are
// not well-formed).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0)
        n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
        n = 3;
    else if (c == 0xED)
        n = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
        n = 3;
    else if (c == 0xF0)
        n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4)
        n = 4, hi = 0x8F;
    else
        return 0;
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

const char kHex[] = "0123456789abcdef";

void Hex(std::string &out, const char *prefix, unsigned char c) {
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Values nested deeper than this many stores are shown as plain values.
// Each level being shown holds a decoded copy of its own text, and a text
// nested n levels deep grows with n (every level escapes the one inside),
// so without a bound the memory would grow with the square of the file.
constexpr int kMaxDepth = 16;

// The output so far; written out in pieces, so that it need not be held
// whole.  A failed write shows in standard output's error flag.
struct Output {
    std::string text;
    void spill(bool always = false) {
        if (always || text.size() >= (1u << 20)) {
            WriteOut(text);
            text.clear();
        }
    }
};

// The largest text a scratch store must hold: a record of the text (or an
// item of it) with a few bytes around it.
std::int32_t ScratchMaxLen(std::int32_t parentMaxLen) {
    return parentMaxLen > 0x3FFFFFFF ? 0x7FFFFFFF : 2 * parentMaxLen;
}

jex::Store Scratch(std::int32_t maxLen) {
    jex::Store scratch;
    scratch.setMaxLen(maxLen);
    scratch.setOption(JEX_OPT_FALLBACK, false);
    return scratch;
}

// Calls `each(key, items)` for every record of the well-formed text `text`
// (NUL-terminated just past its end), in order; with `decode` false the
// items are left empty.  One walk over a store that holds the text (the
// store library's record cursor), each record's items split by an item
// walk and decoded as ArrayGet decodes them.  False (with the code in
// `error`) when the store cannot hold the text or `each` returns false.
template <class Each>
bool ForEachRecord(std::string_view text, std::int32_t maxLen, bool decode, std::error_code &error,
                   Each each) {
    jex::Store level = Scratch(ScratchMaxLen(maxLen));
    if ((error = level.setText(text))) return false;
    JexRecordWalk walk;
    if (RecordWalkBegin(level.raw(), &walk, nullptr) != 0) {
        error = level.error();
        return false;
    }
    std::vector<std::string> items;
    while (RecordWalkNext(&walk) == 1) {
        const std::string key(walk.key, static_cast<std::size_t>(walk.keyLen));
        items.clear();
        if (decode) DecodeItems({walk.value, static_cast<std::size_t>(walk.valueLen)}, items);
        if (!each(key, items)) return false;
    }
    return true;
}

// A value that is itself a non-empty Jex text is a nested store, unless it
// lies deeper than the bound.
bool IsNested(const std::string &item, bool flat, int level) {
    return !flat && level < kMaxDepth && !item.empty() && item.find('\0') == std::string::npos &&
           JexValid(item.c_str()) == 0;
}

std::string Indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

}  // namespace

std::string ShowKey(std::string_view key) { return key.empty() ? "\"\"" : ShowEscape(key); }

namespace {

// Shows the records of `text`, a store `level` stores deep, indented by
// `depth` steps.
bool ShowTree(std::string_view text, std::int32_t maxLen, int level, int depth, bool flat,
              Output &out, std::error_code &error) {
    std::set<std::string> seen;
    return ForEachRecord(text, maxLen, true, error,
                         [&](const std::string &key, const std::vector<std::string> &items) {
                             const bool hidden = !seen.insert(key).second;
                             const std::string note = hidden ? "  # hidden" : "";
                             out.text += Indent(depth) + ShowKey(key);
                             bool anyNested = false;
                             for (const std::string &item : items)
                                 anyNested = anyNested || IsNested(item, flat, level + 1);
                             if (items.size() <= 1 && anyNested) {
                                 out.text += note + "\n";
                                 if (!ShowTree(items[0], ScratchMaxLen(maxLen), level + 1,
                                               depth + 1, flat, out, error))
                                     return false;
                             } else if (items.size() <= 1) {
                                 out.text += " = \"" + ShowEscape(items.empty() ? "" : items[0]) +
                                             "\"" + note + "\n";
                             } else if (!anyNested) {
                                 out.text += " = [";
                                 for (std::size_t i = 0; i < items.size(); ++i)
                                     out.text += (i ? ", \"" : "\"") + ShowEscape(items[i]) + "\"";
                                 out.text += "]" + note + "\n";
                             } else {
                                 out.text += note + "\n";
                                 for (std::size_t i = 0; i < items.size(); ++i) {
                                     out.text +=
                                         Indent(depth + 1) + "[" + std::to_string(i + 1) + "]";
                                     if (IsNested(items[i], flat, level + 1)) {
                                         out.text += "\n";
                                         if (!ShowTree(items[i], ScratchMaxLen(maxLen), level + 1,
                                                       depth + 2, flat, out, error))
                                             return false;
                                     } else {
                                         out.text += " = \"" + ShowEscape(items[i]) + "\"\n";
                                     }
                                 }
                             }
                             out.spill();
                             return true;
                         });
}

struct JsonContext {
    bool flat;
    bool base64;  // the portable form: what is not UTF-8 as marked base64
    const std::string &file;
    Output &out;
    std::error_code &error;
};

bool JsonObject(std::string_view text, std::int32_t maxLen, int level, int depth,
                const std::string &path, JsonContext &c);

// The JSON of one item: an object for a nested store, else a string.
bool JsonItem(const std::string &item, std::int32_t maxLen, int level, int depth,
              const std::string &path, JsonContext &c) {
    if (!IsNested(item, c.flat, level + 1)) {
        if (c.base64 && !IsUtf8(item))
            c.out.text += "{" + JsonString(kBase64Member) + ": \"" + Base64(item) + "\"}";
        else
            c.out.text += JsonString(item);
        return true;
    }
    return JsonObject(item, ScratchMaxLen(maxLen), level + 1, depth, path, c);
}

bool JsonObject(std::string_view text, std::int32_t maxLen, int level, int depth,
                const std::string &path, JsonContext &c) {
    // Each key once, with its first record; a warning for every key that
    // has more.  A first pass counts the keys without decoding values.
    std::map<std::string, std::size_t> count;
    std::vector<std::string> order;
    if (!ForEachRecord(text, maxLen, false, c.error, [&](const std::string &key, const auto &) {
            if (count[key]++ == 0) order.push_back(key);
            return true;
        }))
        return false;
    for (const std::string &key : order) {
        if (count[key] < 2) continue;
        Fail(c.file, "warning: key " + Quoted(path.empty() ? key : path + "~" + key) + " has " +
                         std::to_string(count[key]) +
                         " records; the JSON holds the first, which lookups read");
    }
    order.clear();
    if (count.empty()) {
        c.out.text += "{}";
        return true;
    }
    c.out.text += "{\n";
    bool firstOut = true;
    const bool done =
        ForEachRecord(text, maxLen, true, c.error, [&](const std::string &key, const auto &items) {
            auto it = count.find(key);
            if (it->second == 0) return true;  // a later record of a key already written
            it->second = 0;
            const std::string sub = path.empty() ? key : path + "~" + key;
            const std::string name = c.base64 && !IsUtf8(key)
                                         ? JsonString(std::string(kBase64Key) + Base64(key))
                                         : JsonString(key);
            c.out.text += (firstOut ? "" : ",\n") + Indent(depth + 1) + name + ": ";
            firstOut = false;
            if (items.size() <= 1) {
                if (!JsonItem(items.empty() ? std::string() : items[0], maxLen, level, depth + 1,
                              sub, c))
                    return false;
            } else {
                bool anyNested = false;
                for (const std::string &item : items)
                    anyNested = anyNested || IsNested(item, c.flat, level + 1);
                c.out.text += anyNested ? "[\n" : "[";
                for (std::size_t k = 0; k < items.size(); ++k) {
                    if (anyNested) c.out.text += Indent(depth + 2);
                    if (!JsonItem(items[k], maxLen, level, depth + 2, sub, c)) return false;
                    if (k + 1 < items.size()) c.out.text += anyNested ? ",\n" : ", ";
                }
                c.out.text += anyNested ? "\n" + Indent(depth + 1) + "]" : "]";
            }
            c.out.spill();
            return true;
        });
    if (!done) return false;
    c.out.text += "\n" + Indent(depth) + "}";
    return true;
}

}  // namespace

void AppendUtf8(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Appends the readable form of the byte at bytes[i] and returns how many
// bytes it took: printable ASCII and valid UTF-8 (C1 controls excepted) as
// they are, \n \r \t and \xNN for the rest; `plain` lists the bytes left
// as they are although show escapes them.
std::size_t Readable(std::string_view bytes, std::size_t i, std::string_view plain,
                     std::string &out) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (plain.find(static_cast<char>(c)) != std::string_view::npos) {
        out += static_cast<char>(c);
        return 1;
    }
    switch (c) {
        case '\\': out += "\\\\"; return 1;
        case '"': out += "\\\""; return 1;
        case '\n': out += "\\n"; return 1;
        case '\r': out += "\\r"; return 1;
        case '\t': out += "\\t"; return 1;
        default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
        return 1;
    }
    const std::size_t n = c >= 0x80 ? Utf8Length(bytes, i) : 0;
    // C1 control characters (U+0080 to U+009F) are not printable either.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
    if (n > 1 && !c1) {
        out.append(bytes.substr(i, n));
        return n;
    }
    Hex(out, "\\x", c);
    return 1;
}

}  // namespace

std::string ShowEscape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) i += Readable(bytes, i, {}, out);
    return out;
}

std::string TerminalText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) i += Readable(bytes, i, "\\\"\n\t", out);
    return out;
}

bool IsUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8Length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            Hex(out, "\\u00", c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (std::size_t n = Utf8Length(bytes, i); n > 1) {
            out.append(bytes.substr(i, n));
            i += n - 1;
        } else {
            Hex(out, "\\udc", c);  // a byte outside valid UTF-8: U+DC80..U+DCFF
        }
    }
    return out + "\"";
}

int Show(const Args &args) {
    int status = kOk;
    if (args.positional.size() != 1)
        return Usage("show", args.positional.empty() ? "FILE is needed" : "one FILE only");
    const std::string &file = args.positional[0];
    jex::Store store;
    Loaded state;
    if (!LoadWellFormed(file, store, Access::Read, state, status)) return status;
    Output out;
    std::error_code error;
    if (!ShowTree(store.text().bytes(), store.maxLen(), 0, 0, args.has("flat"), out, error))
        return Fail(file, "cannot read its records: " + error.message());
    out.spill(true);
    return kOk;
}

int ToJson(const Args &args) {
    int status = kOk;
    if (args.positional.size() != 1)
        return Usage("to-json", args.positional.empty() ? "FILE is needed" : "one FILE only");
    const std::string &file = args.positional[0];
    jex::Store store;
    Loaded state;
    if (!LoadWellFormed(file, store, Access::Read, state, status)) return status;
    Output out;
    std::error_code error;
    JsonContext c{args.has("flat"), args.has("base64"), file, out, error};
    if (!JsonObject(store.text().bytes(), store.maxLen(), 0, 0, "", c))
        return Fail(file, "cannot read its records: " + error.message());
    out.text += "\n";
    out.spill(true);
    return kOk;
}

}  // namespace jexcli
