// commands.cpp -- validate, get, put, rm and keys: each reads the file (or
// standard input) and hands its text to a store, runs store operations
// through jex.hpp and, when it changed something, writes the file back in
// one step through the system seam (system.h); a change holds the file's
// lock from the read to the write.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "cli.h"

namespace jexcli {
namespace {

// Loads the text of `file` ("-": standard input) into `store`.  The bytes
// read are what the command works on: their count tells whether the file
// holds a NUL byte, at which the store's text ends.  With `state.lock` set
// up by the caller's mode the file stays locked for the change.
bool Load(const std::string &file, jex::Store &store, Access access, Loaded &state, int &status) {
    std::string bytes;
    FileProblem problem;
    bool read;
    // No text longer than the store's largest fits it: reading stops one
    // byte past that, so input without end costs a bounded buffer.
    const auto limit = static_cast<std::size_t>(store.maxLen());
    if (file == "-") {
        read = ReadStdin(bytes, limit, problem);
    } else if (access == Access::Read) {
        read = ReadWhole(file, limit, bytes, problem);
    } else {
        read = state.lock.Lock(file, access == Access::Create, limit, bytes, problem);
    }
    if (!read) {
        status = Fail(file == "-" ? "standard input" : file, Unread(problem, limit));
        return false;
    }
    state.existed = !state.lock.created();
    state.size = bytes.size();
    const std::string_view text(bytes.data(), std::min(bytes.size(), bytes.find('\0')));
    if (std::error_code load = store.setText(text)) {
        switch (static_cast<jex::Code>(load.value())) {
            case jex::Code::TooLarge:
                status = Fail(file, "is too large for a store (" + load.message() + ")");
                break;
            case jex::Code::Unresolved:
            case jex::Code::Unusable:
                status = Fail(file, "cannot be read: there is no memory to hold it");
                break;
            default: status = Fail(file, "cannot be read: " + load.message()); break;
        }
        return false;
    }
    return true;
}

}  // namespace

bool LoadWellFormed(const std::string &file, jex::Store &store, Access access, Loaded &state,
                    int &status) {
    if (!Load(file, store, access, state, status)) return false;
    if (std::optional<std::string> why = Malformation(store, state.size)) {
        status = Fail(file, "is not a well-formed Jex text: " + *why);
        return false;
    }
    return true;
}

// Writes the store back ("-": to standard output).  The file is the one
// Load locked and checked, rewritten in one step where the system allows
// it; through a symbolic link, the file that the link names.
int Save(const std::string &file, jex::Store &store, Loaded &state) {
    if (file == "-") {
        if (!WriteRaw(store.text().bytes())) return Fail("standard output", "cannot be written");
        return kOk;
    }
    FileProblem problem;
    if (!state.lock.Write(store, problem))
        return Fail(file,
                    "cannot be written (" + problem.reason + "); " +
                        (problem.partial ? "it was being written in place and may be incomplete"
                                         : "it is left as it was"));
    return kOk;
}

std::string Unread(const FileProblem &problem, std::size_t limit) {
    if (problem.tooLarge)
        return "is too large for a store (more than " + std::to_string(limit) + " bytes)";
    if (problem.noMemory) return "cannot be read: there is no memory to hold it";
    if (problem.missing) return problem.reason;
    return std::string(problem.step) + ": " + problem.reason;
}

namespace {

std::string Refused(std::string_view what, std::string_view key, const std::error_code &ec) {
    return "cannot " + std::string(what) + " key " + Quoted(key) + ": " + ec.message();
}

bool ParseInt(const std::string &text, std::int32_t &out) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, err] = std::from_chars(begin, end, out);
    return err == std::errc() && ptr == end && begin != end;
}

// The positional arguments: at least `min`, at most `max`.
bool Arity(const Args &args, const char *command, std::size_t min, std::size_t max,
           const char *missing, int &status) {
    if (args.positional.size() < min) {
        status = Usage(command, missing);
        return false;
    }
    if (args.positional.size() > max) {
        status = Usage(command, "unexpected argument " + Quoted(args.positional[max]));
        return false;
    }
    return true;
}

std::string Explain(const jex::TextFault &f, bool fromFile) {
    std::string out = "byte " + std::to_string(f.offset) + ": " + jex::Describe(f.fault);
    switch (f.fault) {
        case jex::Fault::KeyNotEnded:
        case jex::Fault::SecondTilde:
        case jex::Fault::BackquoteInKey:
        case jex::Fault::BadEscape:
            out += " (in the record at byte " + std::to_string(f.record) + ")";
            break;
        case jex::Fault::NulByte:
            if (fromFile) out += "; the store reads the file only up to it";
            break;
        default: break;
    }
    return out;
}

}  // namespace

int Fail(std::string_view file, std::string_view problem) {
    std::string line = "jex: " + std::string(file) + ": " + std::string(problem) + "\n";
    std::fputs(line.c_str(), stderr);
    return kError;
}

int Usage(std::string_view command, std::string_view problem) {
    std::string line = "jex " + std::string(command) + ": " + std::string(problem) + " (see jex " +
                       std::string(command) + " --help)\n";
    std::fputs(line.c_str(), stderr);
    return kError;
}

std::string Quoted(std::string_view bytes) { return "\"" + ShowEscape(bytes) + "\""; }

std::optional<std::string> Malformation(jex::Store &store, std::optional<std::uintmax_t> fileSize) {
    const std::string_view text = store.text().bytes();
    const bool nul = fileSize && *fileSize > text.size();
    const jex::TextFault fault = jex::FindTextFault(text);
    if (!fault) {
        if (nul) return Explain({jex::Fault::NulByte, text.size(), 0}, true);
        return std::nullopt;
    }
    // The end of the loaded text is not the end of the file: a text that
    // ends too early ends at the NUL byte.
    if (nul && fault.offset >= text.size())
        return Explain({jex::Fault::NulByte, text.size(), fault.record}, true);
    return Explain(fault, nul);
}

int Validate(const Args &args) {
    int status = kOk;
    if (!Arity(args, "validate", 1, SIZE_MAX, "no FILE given", status)) return status;
    int worst = kOk;
    for (const std::string &file : args.positional) {
        jex::Store store;
        Loaded state;
        int failed = kOk;
        if (!Load(file, store, Access::Read, state, failed)) {
            worst = kError;
            continue;
        }
        if (std::optional<std::string> why = Malformation(store, state.size)) {
            if (!args.has("quiet")) Fail(file, *why);
            if (worst == kOk) worst = kNo;
        }
    }
    return worst;
}

int Get(const Args &args) {
    int status = kOk;
    if (!Arity(args, "get", 2, 2, "FILE and KEY are needed", status)) return status;
    const std::string &file = args.positional[0];
    const std::string &key = args.positional[1];
    const bool asInt = args.has("int");
    std::int32_t index = 0;
    if (args.has("item") && !ParseInt(args.options.at("item"), index))
        return Usage("get", "--item needs a whole number, not " + Quoted(args.options.at("item")));

    jex::Store store;
    Loaded state;
    if (!Load(file, store, Access::Read, state, status)) return status;

    // The store that holds the item list, and the key of the list in it.
    // KeyGetM takes a tilde literally, so for a nested path the list is read
    // inside the store that the path up to its last segment leads to.
    jex::Store nested;
    jex::StoreRef *at = &store;
    std::string listKey = key;
    const std::size_t tilde = key.rfind('~');
    if (args.has("item") && tilde != std::string::npos && store.option(JEX_OPT_NESTED)) {
        std::string outer = store.get(std::string_view(key).substr(0, tilde));
        if (std::error_code ec = store.error()) return Fail(file, Refused("read", key, ec));
        nested = jex::Store::FromText(outer);
        at = &nested;
        listKey = key.substr(tilde + 1);
    }

    if (asInt) {
        std::int32_t v = args.has("item") ? at->itemInt(listKey, index) : at->getInt(listKey);
        if (std::error_code ec = at->error()) return Fail(file, Refused("read", key, ec));
        if (at->raw()->valueLen == 0) return kNo;
        std::string line = std::to_string(v) + "\n";
        if (!args.has("quiet")) WriteOut(line);
        return kOk;
    }
    std::string value = args.has("item") ? at->item(listKey, index) : at->get(listKey);
    if (std::error_code ec = at->error()) return Fail(file, Refused("read", key, ec));
    if (value.empty()) return kNo;
    if (!args.has("quiet")) WriteRaw(value);
    return kOk;
}

int Put(const Args &args) {
    int status = kOk;
    const bool fromInt = args.has("int"), fromStdin = args.has("stdin");
    const bool asList = args.has("list");
    std::int32_t item = 0;  // 0: the value itself, else the index of one item
    if (fromInt && fromStdin) return Usage("put", "--int and --stdin exclude each other");
    if (asList && (fromInt || fromStdin || args.has("item")))
        return Usage("put", "--list takes its items as arguments, without --int, --stdin, --item");
    if (args.has("item") && (!ParseInt(args.options.at("item"), item) || item < 1))
        return Usage("put",
                     "--item needs an index of 1 or more, not " + Quoted(args.options.at("item")));
    if (!Arity(args, "put", 2, fromInt || fromStdin ? 2 : SIZE_MAX, "FILE and KEY are needed",
               status))
        return status;
    if (!asList && !fromInt && !fromStdin && args.positional.size() % 2 == 0)
        return Usage("put", "VALUE is needed for key " + Quoted(args.positional.back()) +
                                " (or --int N, or --stdin)");
    const std::string &file = args.positional[0];
    if (file == "-" && fromStdin)
        return Usage("put", "FILE - and --stdin would both read standard input");
    std::int32_t number = 0;
    if (fromInt && !ParseInt(args.options.at("int"), number))
        return Usage("put",
                     "--int needs a 32-bit whole number, not " + Quoted(args.options.at("int")));
    std::string input;
    FileProblem unread;
    // A longer value is read one byte past the limit, for the store to refuse.
    if (fromStdin && !ReadStdin(input, static_cast<std::size_t>(kMaxValue), unread) &&
        !unread.tooLarge)
        return Fail("standard input", Unread(unread, static_cast<std::size_t>(kMaxValue)));

    jex::Store store;
    store.setMaxValueLen(kMaxValue);
    Loaded state;
    if (!LoadWellFormed(file, store, Access::Create, state, status)) return status;
    const std::string before = store.textCopy();

    // Every pair goes into the one store; the file is written once, and
    // not at all when any pair is refused.  Pairs of plain values go in
    // with one call (one pass over the text); when it refuses, the text is
    // as it was, and the pairs one by one name the pair refused.
    bool allIn = false;
    if (!fromInt && !fromStdin && !asList && item == 0) {
        std::vector<std::pair<std::string_view, std::string_view>> pairs;
        for (std::size_t i = 1; i < args.positional.size(); i += 2)
            pairs.emplace_back(args.positional[i], args.positional[i + 1]);
        allIn = !store.putMany(pairs);
        if (!allIn) (void)store.takeError();
    }
    for (std::size_t i = 1; !allIn && i < args.positional.size(); i += 2) {
        const std::string &key = args.positional[i];
        std::error_code ec;
        if (asList) {
            // KEY and then every item: the one "pair" of the command line.
            ec = store.putItems(key, {args.positional.begin() + 2, args.positional.end()});
            i = args.positional.size();
        } else if (item != 0 && fromInt) {
            ec = store.putItemInt(key, number, item);
        } else if (item != 0) {
            ec = store.putItem(key, fromStdin ? input : args.positional[i + 1], item);
        } else if (fromInt) {
            ec = store.putInt(key, number);
        } else if (fromStdin) {
            ec = store.put(key, input);
        } else {
            ec = store.put(key, args.positional[i + 1]);
        }
        if (ec) {
            std::string problem = Refused("put", key, ec);
            if (ec == jex::Code::ValueTooLong)
                problem += " (the limit is " + std::to_string(kMaxValue) +
                           " bytes, 4096 inside a nested store)";
            return Fail(file, problem + "; the file is as it was");
        }
    }
    if (file != "-" && state.existed && store.textCopy() == before) return kOk;
    return Save(file, store, state);
}

namespace {

// Removes `key` from `store` (a nested path as the store follows one, never
// through inheritance); false (with `status` set) when it is refused.
bool RemoveKey(jex::Store &store, const std::string &file, const std::string &key, int &status) {
    if (jex::Error e = store.remove(key)) {
        status = Fail(file, Refused("remove", key, e) + "; the file is as it was");
        return false;
    }
    return true;
}

}  // namespace

int Rm(const Args &args) {
    int status = kOk;
    if (!Arity(args, "rm", 2, SIZE_MAX, "FILE and KEY are needed", status)) return status;
    const std::string &file = args.positional[0];

    jex::Store store;
    store.setMaxValueLen(kMaxValue);
    Loaded state;
    if (!LoadWellFormed(file, store, Access::Change, state, status)) return status;
    // Removal never inherits: only the key itself is taken out.
    store.setOption(JEX_OPT_FALLBACK, false);
    const std::string before = store.textCopy();
    for (std::size_t i = 1; i < args.positional.size(); ++i)
        if (!RemoveKey(store, file, args.positional[i], status)) return status;
    if (file != "-" && store.textCopy() == before) return kOk;
    return Save(file, store, state);
}

int Keys(const Args &args) {
    int status = kOk;
    if (!Arity(args, "keys", 1, 2, "FILE is needed", status)) return status;
    const std::string &file = args.positional[0];
    jex::Store store;
    Loaded state;
    // A malformed file may hold a key with a newline, which would print as
    // two keys: such files are refused, as show refuses them.
    if (!LoadWellFormed(file, store, Access::Read, state, status)) return status;
    const bool hasPrefix = args.positional.size() > 1;
    std::string prefix = hasPrefix ? args.positional[1] : std::string();

    // A prefix with a tilde lists inside the nested store that the path up
    // to its last tilde leads to (read as get reads it); the keys are
    // printed as paths, so that each names its record for get and rm.
    jex::Store nested;
    jex::StoreRef *at = &store;
    std::string path;
    if (const std::size_t tilde = prefix.rfind('~');
        tilde != std::string::npos && store.option(JEX_OPT_NESTED)) {
        path = prefix.substr(0, tilde + 1);
        std::string inner = store.get(std::string_view(prefix).substr(0, tilde));
        if (std::error_code ec = store.error())
            return Fail(file, "cannot list prefix " + Quoted(prefix) + ": " + ec.message());
        if (!inner.empty() && JexValid(inner.c_str()) != 0)
            return Fail(file, "the value of " + Quoted(prefix.substr(0, tilde)) +
                                  " is not a nested store (not a well-formed Jex text)");
        nested = jex::Store::FromText(inner);
        at = &nested;
        prefix = prefix.substr(tilde + 1);
    }
    std::vector<std::string> keys =
        prefix.empty() && (!hasPrefix || !path.empty()) ? at->keys() : at->keys(prefix);
    if (std::error_code ec = at->error()) {
        if (hasPrefix)
            return Fail(file,
                        "cannot list prefix " + Quoted(args.positional[1]) + ": " + ec.message());
        return Fail(file, "cannot list the keys: " + ec.message());
    }
    std::string out;
    for (const std::string &k : keys) out += path + k + "\n";
    WriteRaw(out);
    return kOk;
}

}  // namespace jexcli
