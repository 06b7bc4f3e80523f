// fuzz_common.h -- what the fuzz targets share: a reader that turns the
// fuzzer's bytes into keys, values and integers, the failure report, a work
// folder for files, and an independent reading of the Jex text format that
// serves as the oracle for the validators and for lookups.
//
// The reading below is written from the format's rules alone and shares no
// code with the store library, so that a fault in the library's scanner shows
// up as a disagreement instead of being repeated by the oracle.
#ifndef JEX_FUZZ_COMMON_H
#define JEX_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>

namespace jexfuzz {

// A failed invariant: say which and where, then abort so that libFuzzer keeps
// the input (and a replay run fails).
[[noreturn]] inline void Fail(const char *file, int line, const char *what,
                              const std::string &detail) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define JEX_CHECK(cond, detail)                                            \
    do {                                                                   \
        if (!(cond)) ::jexfuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)

// Printable form of bytes for failure messages.
inline std::string Show(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
        if (out.size() > 400) {
            out += "...";
            break;
        }
    }
    return out + "\" (" + std::to_string(s.size()) + " bytes)";
}

// Reads the fuzzer's bytes front to back; past the end every read gives 0,
// so any input decodes to something.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) {}

    bool Empty() const { return n_ == 0; }

    std::uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }

    std::uint16_t U16() {
        const auto lo = static_cast<std::uint16_t>(Byte());
        const auto hi = static_cast<std::uint16_t>(Byte());
        return static_cast<std::uint16_t>(lo | (hi << 8));
    }

    std::int32_t I32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }

    // Integers that sit on the store's boundaries more often than chance
    // would put them there.
    std::int32_t Int() {
        const std::uint8_t b = Byte();
        switch (b % 16) {
            case 0: return 0;
            case 1: return 1;
            case 2: return -1;
            case 3: return 2;
            case 4: return 3;
            case 5: return 100;
            case 6: return 101;
            case 7: return 1000;
            case 8: return 1001;
            case 9: return 2048;
            case 10: return 4096;
            case 11: return INT32_MAX;
            case 12: return INT32_MIN;
            case 13: return b >> 4;
            case 14: return U16();
            default: return I32();
        }
    }

    // An item index: mostly small, sometimes any integer.
    std::int32_t Index() {
        const std::uint8_t b = Byte();
        if (b < 224) return static_cast<std::int32_t>(b % 12);
        return Int();
    }

    // Up to `max` raw bytes.
    std::string Bytes(std::size_t max) {
        std::size_t len = Byte();
        if (max < 255) len %= max + 1;
        if (len > n_) len = n_;
        std::string s(reinterpret_cast<const char *>(p_), len);
        p_ += len;
        n_ -= len;
        return s;
    }

    // All that is left.
    std::string Rest() {
        std::string s(reinterpret_cast<const char *>(p_), n_);
        p_ += n_;
        n_ = 0;
        return s;
    }

private:
    const std::uint8_t *p_;
    std::size_t n_;
};

// ---- The oracle's reading of the format -----------------------------------

// The oracle is not what is being fuzzed: its branches would only crowd the
// coverage map.
#if defined(__clang__)
#define JEX_ORACLE __attribute__((no_sanitize("coverage")))
#else
#define JEX_ORACLE
#endif

// Well-formedness: 0, -101 for null, -102 for anything malformed.
JEX_ORACLE inline std::int32_t RefValid(const char *t) {
    if (t == nullptr) return -101;
    if (*t == '\0') return 0;
    if (*t != '\n') return -102;
    char last = '~';  // as if a complete record came before the text
    for (const char *p = t; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '\n') {
            if (last != '~') return -102;
            last = '\n';
        } else if (c == '~') {
            if (last != '\n') return -102;
            last = '~';
        } else if (c == '`') {
            if (last != '~') return -102;
            if (p[1] < '0' || p[1] > '4') return -102;
            ++p;
        }
    }
    return last == '~' ? 0 : -102;
}

// Key check: 0, -200 longer than 100 bytes, -201 null or empty, -202 a
// backquote or newline among the first 100 bytes.
JEX_ORACLE inline std::int32_t RefValidKey(const char *k) {
    if (k == nullptr || *k == '\0') return -201;
    const std::size_t len = std::strlen(k);
    const std::size_t look = len < 100 ? len : 100;
    for (std::size_t i = 0; i < look; ++i) {
        if (k[i] == '`' || k[i] == '\n') return -202;
    }
    return len > 100 ? -200 : 0;
}

JEX_ORACLE inline std::string RefEscape(const std::string &v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\0': out += "`0"; break;
            case '\n': out += "`1"; break;
            case '~': out += "`2"; break;
            case '|': out += "`3"; break;
            case '`': out += "`4"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Decodes an escaped item of a well-formed text (every backquote is
// followed by a digit 0 to 4).
JEX_ORACLE inline std::string RefUnescape(const std::string &raw) {
    static const char kDecoded[5] = {'\0', '\n', '~', '|', '`'};
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '`' && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '4') {
            out.push_back(kDecoded[raw[i + 1] - '0']);
            ++i;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// The first item of every key of a well-formed text, decoded, from the
// key's first record: what a lookup with the fallback off must give.
JEX_ORACLE inline std::map<std::string, std::string> RefFirstItems(const std::string &text) {
    std::map<std::string, std::string> firsts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // text[pos] is the newline that opens a record.
        std::size_t end = text.find('\n', pos + 1);
        if (end == std::string::npos) end = text.size();
        const std::string record = text.substr(pos + 1, end - pos - 1);
        const std::size_t tilde = record.find('~');
        if (tilde != std::string::npos) {
            const std::string key = record.substr(0, tilde);
            const std::string raw = record.substr(tilde + 1);
            const std::size_t bar = raw.find('|');
            firsts.emplace(key, RefUnescape(raw.substr(0, bar)));
        }
        pos = end;
    }
    return firsts;
}

// ---- Files ----------------------------------------------------------------

// A file name of this process for the targets' files, on a memory file
// system where there is one (a dump flushes to the device, and the fuzzer
// runs millions of them).  The targets remove their files after each input,
// so nothing is left behind even by a fuzzer process that is killed.
inline std::string WorkFile(const char *name) {
    static const std::string prefix = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
        std::random_device random;
        return (base /
                ("jex-fuzz-" + std::to_string(random()) + "-" + std::to_string(random()) + "-"))
            .string();
    }();
    return prefix + name;
}

inline void RemoveFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace jexfuzz

#endif  // JEX_FUZZ_COMMON_H
