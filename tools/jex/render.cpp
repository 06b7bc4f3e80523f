// render.cpp -- show and to-json: the records of a store as a tree.
//
// The records are walked with the store library's own scanning helpers
// (FindEither finds each record's tilde and the newline that opens the next
// record), and each record's items are decoded by the store's item-list
// reading (ArrayFetch, ArrayGet) in a scratch store that holds just that
// record.  So duplicate keys, and keys that no lookup can name (the empty
// key, keys of more than 100 bytes), are shown as the file has them.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace jexcli {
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
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else return 0;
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

struct Record {
    std::string key;
    std::vector<std::string> items;
};

// The largest text a scratch store must hold: a record of the text (or an
// item of it) with a few bytes around it.
std::int32_t ScratchMaxLen(jex::StoreRef &store) {
    std::int32_t n = store.maxLen();
    return n > 0x3FFFFFFF ? 0x7FFFFFFF : 2 * n;
}

// The records of a well-formed text, in order.  False (with the code in
// `error`) when a scratch store fails.
bool Records(jex::StoreRef &store, std::vector<Record> &out, std::error_code &error) {
    const std::string text = store.textCopy();
    jex::Store scratch;
    scratch.setMaxLen(ScratchMaxLen(store));
    scratch.setOption(JEX_OPT_FALLBACK, false);
    const char *p = text.c_str();
    const char *end = p + text.size();
    while (p < end) {
        // A well-formed record: newline, key, tilde, raw value.
        const char *tilde = FindEither(p + 1, '~', '~');
        if (tilde == nullptr) break;
        const char *next = FindEither(tilde + 1, '\n', '\n');
        const char *stop = next != nullptr ? next : end;
        Record r;
        r.key.assign(p + 1, tilde);
        std::string one = "\nv~";
        one.append(tilde + 1, stop);
        scratch.setText(one);
        r.items = scratch.items("v");
        if ((error = scratch.error())) return false;
        out.push_back(std::move(r));
        p = stop;
    }
    return true;
}

// A store holding `item` as its text, with room for as much as its parent.
bool SubStore(jex::StoreRef &parent, const std::string &item, jex::Store &out,
              std::error_code &error) {
    jex::Store sub;
    sub.setMaxLen(ScratchMaxLen(parent));
    if ((error = sub.setText(item))) return false;
    out = std::move(sub);
    return true;
}

// A value that is itself a non-empty Jex text is a nested store.
bool IsNested(const std::string &item, bool flat) {
    return !flat && !item.empty() && item.find('\0') == std::string::npos &&
           JexValid(item.c_str()) == 0;
}

std::string Indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

std::string ShowKey(const std::string &key) { return key.empty() ? "\"\"" : ShowEscape(key); }

bool ShowTree(jex::StoreRef &store, int depth, bool flat, std::string &out, std::error_code &error) {
    std::vector<Record> records;
    if (!Records(store, records, error)) return false;
    std::set<std::string> seen;
    for (const Record &r : records) {
        const bool hidden = !seen.insert(r.key).second;
        const std::string note = hidden ? "  # hidden" : "";
        out += Indent(depth) + ShowKey(r.key);
        bool anyNested = false;
        for (const std::string &item : r.items) anyNested = anyNested || IsNested(item, flat);
        if (r.items.size() <= 1 && anyNested) {
            out += note + "\n";
            jex::Store sub;
            if (!SubStore(store, r.items[0], sub, error)) return false;
            if (!ShowTree(sub, depth + 1, flat, out, error)) return false;
        } else if (r.items.size() <= 1) {
            out += " = \"" + ShowEscape(r.items.empty() ? "" : r.items[0]) + "\"" + note + "\n";
        } else if (!anyNested) {
            out += " = [";
            for (std::size_t i = 0; i < r.items.size(); ++i)
                out += (i ? ", \"" : "\"") + ShowEscape(r.items[i]) + "\"";
            out += "]" + note + "\n";
        } else {
            out += note + "\n";
            for (std::size_t i = 0; i < r.items.size(); ++i) {
                out += Indent(depth + 1) + "[" + std::to_string(i + 1) + "]";
                if (IsNested(r.items[i], flat)) {
                    out += "\n";
                    jex::Store sub;
                    if (!SubStore(store, r.items[i], sub, error)) return false;
                    if (!ShowTree(sub, depth + 2, flat, out, error)) return false;
                } else {
                    out += " = \"" + ShowEscape(r.items[i]) + "\"\n";
                }
            }
        }
    }
    return true;
}

// The JSON of one item: an object for a nested store, else a string.
bool JsonItem(jex::StoreRef &store, const std::string &item, int depth, bool flat,
              const std::string &path, const std::string &file, std::string &out,
              std::error_code &error);

bool JsonObject(jex::StoreRef &store, int depth, bool flat, const std::string &path,
                const std::string &file, std::string &out, std::error_code &error) {
    std::vector<Record> records;
    if (!Records(store, records, error)) return false;
    // Each key once, with its first record; a warning for every key that
    // has more.
    std::map<std::string, std::size_t> count;
    std::vector<const Record *> first;
    for (const Record &r : records)
        if (count[r.key]++ == 0) first.push_back(&r);
    for (const Record *r : first) {
        if (count[r->key] < 2) continue;
        Fail(file, "warning: key " + Quoted(path.empty() ? r->key : path + "~" + r->key) + " has " +
                       std::to_string(count[r->key]) +
                       " records; the JSON holds the first, which lookups read");
    }
    if (first.empty()) {
        out += "{}";
        return true;
    }
    out += "{\n";
    for (std::size_t i = 0; i < first.size(); ++i) {
        const Record &r = *first[i];
        const std::string sub = path.empty() ? r.key : path + "~" + r.key;
        out += Indent(depth + 1) + JsonString(r.key) + ": ";
        if (r.items.size() <= 1) {
            if (!JsonItem(store, r.items.empty() ? std::string() : r.items[0], depth + 1, flat, sub,
                          file, out, error))
                return false;
        } else {
            bool anyNested = false;
            for (const std::string &item : r.items) anyNested = anyNested || IsNested(item, flat);
            out += anyNested ? "[\n" : "[";
            for (std::size_t k = 0; k < r.items.size(); ++k) {
                if (anyNested) out += Indent(depth + 2);
                if (!JsonItem(store, r.items[k], depth + 2, flat, sub, file, out, error)) return false;
                if (k + 1 < r.items.size()) out += anyNested ? ",\n" : ", ";
            }
            out += anyNested ? "\n" + Indent(depth + 1) + "]" : "]";
        }
        out += i + 1 < first.size() ? ",\n" : "\n";
    }
    out += Indent(depth) + "}";
    return true;
}

bool JsonItem(jex::StoreRef &store, const std::string &item, int depth, bool flat,
              const std::string &path, const std::string &file, std::string &out,
              std::error_code &error) {
    if (!IsNested(item, flat)) {
        out += JsonString(item);
        return true;
    }
    jex::Store sub;
    if (!SubStore(store, item, sub, error)) return false;
    return JsonObject(sub, depth, flat, path, file, out, error);
}

}  // namespace

std::string ShowEscape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        const std::size_t n = c >= 0x80 ? Utf8Length(bytes, i) : 0;
        // C1 control characters (U+0080 to U+009F) are not printable either.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
        if (n > 1 && !c1) {
            out.append(bytes.substr(i, n));
            i += n - 1;
            continue;
        }
        Hex(out, "\\x", c);
    }
    return out;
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
    if (!LoadWellFormedFile(file, store, status)) return status;
    std::string out;
    std::error_code error;
    if (!ShowTree(store, 0, args.has("flat"), out, error))
        return Fail(file, "cannot read its records: " + error.message());
    WriteOut(out);
    return kOk;
}

int ToJson(const Args &args) {
    int status = kOk;
    if (args.positional.size() != 1)
        return Usage("to-json", args.positional.empty() ? "FILE is needed" : "one FILE only");
    const std::string &file = args.positional[0];
    jex::Store store;
    if (!LoadWellFormedFile(file, store, status)) return status;
    std::string out;
    std::error_code error;
    if (!JsonObject(store, 0, args.has("flat"), "", file, out, error))
        return Fail(file, "cannot read its records: " + error.message());
    WriteOut(out + "\n");
    return kOk;
}

}  // namespace jexcli
