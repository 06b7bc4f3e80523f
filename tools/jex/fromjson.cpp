// fromjson.cpp -- from-json: builds a Jex text from the JSON that to-json
// writes, and writes it to the file.
//
// The reader is our own, not a JSON library: to-json carries each byte that
// is not part of valid UTF-8 as a lone surrogate escape \udcXX, which JSON
// libraries rightly refuse, and the text must come back byte for byte in
// the order the JSON has it (duplicate keys included).  It reads objects,
// arrays and strings, the whole vocabulary of to-json (the base64 marks of
// its portable form included), and refuses the rest with the byte offset at
// which it stops.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli.h"

namespace jexcli {
namespace {

// Objects and arrays may nest this deep; to-json writes at most about
// twice its store depth bound.
constexpr int kMaxJsonDepth = 256;

// The raw form of a decoded item: the store's own escaping.
std::string Escape(std::string_view bytes) {
    std::string out(2 * bytes.size() + 1, '\0');
    JexEscape(bytes.data(), static_cast<std::int32_t>(bytes.size()), out.data());
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

class JsonReader {
public:
    explicit JsonReader(std::string_view json) : s_(json) {}

    // The whole input: one object, nothing after it but blanks.
    bool Document(std::string &text) {
        Blanks();
        if (!Peek('{')) return Fail("the JSON must be an object");
        if (!Object(0, text)) return false;
        Blanks();
        return i_ == s_.size() || Fail("more after the object");
    }
    const std::string &error() const { return error_; }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::string error_;

    bool Fail(const std::string &why) {
        if (error_.empty()) error_ = "byte " + std::to_string(i_) + " of the JSON: " + why;
        return false;
    }
    void Blanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    bool Take(char c) {
        Blanks();
        if (!Peek(c)) return false;
        ++i_;
        return true;
    }

    bool Hex4(std::uint32_t &out) {
        out = 0;
        for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= s_.size()) return Fail("a \\u escape needs four hex digits");
            const char c = s_[i_];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return Fail("a \\u escape needs four hex digits");
            out = out * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // A string literal, decoded to bytes: \udc80 to \udcff not paired with
    // a high surrogate stand for the bytes 0x80 to 0xff.
    bool String(std::string &out) {
        out.clear();
        ++i_;  // the opening quote
        for (;;) {
            if (i_ >= s_.size()) return Fail("a string is not closed");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return Fail("a control byte inside a string must be escaped");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            if (++i_ >= s_.size()) return Fail("a string is not closed");
            const char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; continue;
                case '\\': out += '\\'; continue;
                case '/': out += '/'; continue;
                case 'b': out += '\b'; continue;
                case 'f': out += '\f'; continue;
                case 'n': out += '\n'; continue;
                case 'r': out += '\r'; continue;
                case 't': out += '\t'; continue;
                case 'u': break;
                default: --i_; return Fail("an unknown escape in a string");
            }
            const std::size_t at = i_ - 2;
            std::uint32_t u;
            if (!Hex4(u)) return false;
            if (u >= 0xD800 && u <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
                const std::size_t back = i_;
                i_ += 2;
                std::uint32_t low;
                if (!Hex4(low)) return false;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
                i_ = back;
            }
            if (u >= 0xDC80 && u <= 0xDCFF) {
                out += static_cast<char>(u - 0xDC00);
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                i_ = at;
                return Fail("a lone surrogate other than \\udc80 to \\udcff stands for no byte");
            } else {
                AppendUtf8(out, u);
            }
        }
    }

    // A value: its raw form in a record (escaped items joined by bars).
    bool Value(int depth, std::string &raw) {
        Blanks();
        if (!Peek('[')) return Item(depth, raw);
        ++i_;
        raw.clear();
        if (Take(']')) return true;  // no items: the empty value
        for (bool first = true;; first = false) {
            Blanks();
            if (Peek('[')) return Fail("an array inside an array is no item list");
            std::string item;
            if (!Item(depth + 1, item)) return false;
            if (!first) raw += '|';
            raw += item;
            if (Take(']')) return true;
            if (!Take(',')) return Fail("expected , or ] in an array");
        }
    }

    // The object {"`base64": "..."} of the portable form: 1 with its bytes,
    // 0 (nothing read) for any other object, -1 for bad base64.
    int Marked(std::string &bytes) {
        const std::size_t start = i_;
        ++i_;  // the opening brace
        std::string name, data;
        Blanks();
        if (Peek('"') && String(name) && name == kBase64Member && Take(':')) {
            Blanks();
            const std::size_t dataAt = i_;
            if (Peek('"') && String(data) && Take('}')) {
                if (FromBase64(data, bytes)) return 1;
                i_ = dataAt;
                Fail("a `base64 value is not base64");
                return -1;
            }
        }
        i_ = start;
        error_.clear();
        return 0;
    }

    // One item: a string, the marked base64 of bytes, or an object (a
    // nested store), escaped.
    bool Item(int depth, std::string &raw) {
        Blanks();
        if (Peek('"')) {
            std::string bytes;
            if (!String(bytes)) return false;
            raw = Escape(bytes);
            return true;
        }
        if (!Peek('{')) return NoValue();
        if (std::string bytes; int marked = Marked(bytes)) {
            if (marked < 0) return false;
            raw = Escape(bytes);
            return true;
        }
        std::string text;
        if (!Object(depth + 1, text)) return false;
        raw = Escape(text);
        return true;
    }

    bool NoValue() {
        if (i_ >= s_.size()) return Fail("a value is missing");
        return Fail(
            "a Jex value is a string, an array of items or an object; numbers, true, "
            "false and null have no Jex form (write them as strings)");
    }

    // An object: the Jex text of its records, in the order given.
    bool Object(int depth, std::string &text) {
        if (depth > kMaxJsonDepth)
            return Fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        ++i_;  // the opening brace
        text.clear();
        if (Take('}')) return true;
        for (;;) {
            Blanks();
            if (!Peek('"')) return Fail("expected a key (a string)");
            const std::size_t keyAt = i_;
            std::string key;
            if (!String(key)) return false;
            if (key.compare(0, kBase64Key.size(), kBase64Key) == 0) {
                std::string bytes;
                if (!FromBase64(std::string_view(key).substr(kBase64Key.size()), bytes)) {
                    i_ = keyAt;
                    return Fail("a `base64: key is not base64");
                }
                key = bytes;
            }
            if (key.find_first_of(std::string_view("\0\n~`", 4)) != std::string::npos) {
                i_ = keyAt;
                return Fail("the key " + Quoted(key) +
                            " holds a NUL, newline, tilde or backquote, which no Jex key can hold");
            }
            if (!Take(':')) return Fail("expected : after a key");
            std::string raw;
            if (!Value(depth, raw)) return false;
            text += '\n';
            text += key;
            text += '~';
            text += raw;
            if (Take('}')) return true;
            if (!Take(',')) return Fail("expected , or } in an object");
        }
    }
};

// --merge: `text` (the JSON's records) becomes the text that saving each of
// its records' lists under its key, in turn, would leave in `store`: the
// store's records of every key the JSON names go, in one walk; then the
// last record of each such key, in the order of those last records (one
// whose value is empty only removes).  False when a walk cannot begin.
bool Merge(jex::Store &store, std::string &text) {
    jex::Store json = jex::Store::FromText(text);
    if (json.error()) return false;
    std::unordered_map<std::string_view, std::size_t> last;  // key -> its last record's number
    std::vector<std::pair<std::string_view, std::string_view>> records;
    JexRecordWalk walk;
    if (RecordWalkBegin(json.raw(), &walk, nullptr) != 0) return false;
    while (RecordWalkNext(&walk) == 1) {
        std::string_view key(walk.key, static_cast<std::size_t>(walk.keyLen));
        last[key] = records.size();
        records.emplace_back(key,
                             std::string_view(walk.value, static_cast<std::size_t>(walk.valueLen)));
    }
    std::string merged;
    if (RecordWalkBegin(store.raw(), &walk, nullptr) != 0) return false;
    while (RecordWalkNext(&walk) == 1) {
        std::string_view key(walk.key, static_cast<std::size_t>(walk.keyLen));
        if (last.count(key) != 0) continue;
        merged.append("\n").append(key).append("~").append(walk.value,
                                                           static_cast<std::size_t>(walk.valueLen));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (last[records[i].first] != i || records[i].second.empty()) continue;
        merged.append("\n").append(records[i].first).append("~").append(records[i].second);
    }
    text = std::move(merged);
    return true;
}

}  // namespace

int FromJson(const Args &args) {
    int status = kOk;
    if (args.positional.empty() || args.positional.size() > 2)
        return Usage("from-json", args.positional.empty()
                                      ? "FILE is needed"
                                      : "unexpected argument " + Quoted(args.positional[2]));
    const std::string &file = args.positional[0];
    const std::string source = args.positional.size() > 1 ? args.positional[1] : "-";

    // The JSON of the largest text a store holds, and no more, is read.
    const std::size_t limit = kMaxJsonPerTextByte * static_cast<std::size_t>(jex::Store().maxLen());
    std::string json;
    FileProblem problem;
    const bool read =
        source == "-" ? ReadStdin(json, limit, problem) : ReadWhole(source, limit, json, problem);
    if (!read)
        return Fail(source == "-" ? "standard input" : source,
                    problem.tooLarge ? "is too large: more than " + std::to_string(limit) +
                                           " bytes of JSON, more than the largest store needs"
                                     : Unread(problem, limit));
    std::string text;
    JsonReader reader(json);
    if (!reader.Document(text))
        return Fail(source == "-" ? "standard input" : source, reader.error());
    json = std::string();

    // The file is replaced whole, under the lock of a change; an existing
    // file must be a Jex text, so that a wrong name destroys nothing.  A
    // FILE of - is only written (to standard output).
    jex::Store store;
    Loaded state;
    if (file != "-" && !LoadWellFormed(file, store, Access::Create, state, status)) return status;
    if (args.has("merge") && !Merge(store, text))
        return Fail(file, "cannot merge the JSON's records: " + store.error().message());
    if (std::error_code ec = store.setText(text))
        return Fail(file, "the text would be too large for a store (" + ec.message() + ")");
    return Save(file, store, state);
}

}  // namespace jexcli
