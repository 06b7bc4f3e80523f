// format_fuzz.cpp -- the format target: any bytes go through the two
// validators, the escape codec, a file round trip and the scanners.
//
// What it holds to:
//   - JexValid and JexValidKey give the oracle's code (fuzz_common.h reads the
//     format independently of the library);
//   - JexEscape gives the oracle's escaped form, which holds no structural
//     byte and decodes back to the input; JexUnescape of any bytes decodes as
//     the rules say, writes no more than it reads and never past its buffer;
//   - load, dump, load of the bytes as a file: both loads give the bytes up to
//     their first NUL, and the dumped file holds exactly that text;
//   - on a well-formed text, every key's lookup (fallback off) gives the
//     first item of its first record, and KeyList lists every record's key;
//   - on any text, the scanners stay inside the store's buffers (the
//     sanitizers watch), and none of them changes the text.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "jex/jext.h"
#include "jex/platform_testing.h"

namespace {

using jexfuzz::Show;

std::string Text(const Jext &s) { return s.text ? std::string(s.text) : std::string(); }

// JexUnescape of arbitrary bytes as the rules put it: a backquote and the byte
// after it give one byte (the table's for digits 0 to 4, else that byte);
// a backquote that is the last byte is copied.
JEX_ORACLE std::string RefUnescapeAny(const std::string &src) {
    static const char kDecoded[5] = {'\0', '\n', '~', '|', '`'};
    std::string out;
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (src[i] == '`' && i + 1 < src.size()) {
            const char d = src[i + 1];
            out.push_back(d >= '0' && d <= '4' ? kDecoded[d - '0'] : d);
            ++i;
        } else {
            out.push_back(src[i]);
        }
    }
    return out;
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckValidators(const std::string &text) {
    JEX_CHECK(JexValid(text.c_str()) == jexfuzz::RefValid(text.c_str()), Show(text));
    JEX_CHECK(JexValidKey(text.c_str()) == jexfuzz::RefValidKey(text.c_str()), Show(text));
}

void CheckCodec(const std::string &bytes) {
    const auto n = static_cast<int32_t>(bytes.size());
    // Exactly the room the codec is promised, so the sanitizer sees a byte
    // too many.
    std::unique_ptr<char[]> escaped(new char[2 * bytes.size() + 1]);
    JexEscape(bytes.data(), n, escaped.get());
    const std::string esc(escaped.get());
    JEX_CHECK(esc == jexfuzz::RefEscape(bytes), Show(bytes) + " escaped to " + Show(esc));
    JEX_CHECK(esc.find_first_of(std::string("\n~|", 3)) == std::string::npos, Show(esc));
    JEX_CHECK(JexValid(("\nk~" + esc).c_str()) == 0, Show(esc));

    std::unique_ptr<char[]> back(new char[bytes.size() + 1]);
    const int32_t m = JexUnescape(back.get(), esc.data(), static_cast<int32_t>(esc.size()));
    JEX_CHECK(m == n && std::string(back.get(), static_cast<std::size_t>(m)) == bytes, Show(bytes));

    // Decoding the raw bytes themselves, whatever they hold.
    std::unique_ptr<char[]> any(new char[bytes.size() + 1]);
    const int32_t k = JexUnescape(any.get(), bytes.data(), n);
    JEX_CHECK(k >= 0 && k <= n, Show(bytes));
    JEX_CHECK(std::string(any.get(), static_cast<std::size_t>(k)) == RefUnescapeAny(bytes),
              Show(bytes));
}

// Load, dump, load; then the lookups and scanners over what was loaded.
void CheckFiles(const std::string &bytes, const std::string &text) {
    const std::string in = jexfuzz::WorkFile("format-in.jex");
    const std::string out = jexfuzz::WorkFile("format-out.jex");
    WriteFile(in, bytes);

    Jext a{};
    Jext b{};
    JextInit(&a, 0);
    JextInit(&b, 0);
    JexLoad(&a, in.c_str());
    JEX_CHECK(getRtCode(&a) == 0, Show(bytes));
    JEX_CHECK(Text(a) == text, "loaded " + Show(Text(a)) + " from " + Show(bytes));
    JexDump(&a, out.c_str());
    JEX_CHECK(getRtCode(&a) == 0, Show(text));
    JEX_CHECK(ReadFile(out) == text, Show(text));
    JexLoad(&b, out.c_str());
    JEX_CHECK(getRtCode(&b) == 0, Show(text));
    JEX_CHECK(Text(b) == Text(a), Show(Text(b)) + " after " + Show(Text(a)));

    if (jexfuzz::RefValid(text.c_str()) == 0) {
        setOption(&a, JEX_OPT_FALLBACK, 0);
        std::string list;
        bool first = true;
        for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1)) {
            const std::size_t tilde = text.find('~', p);
            if (!first) list.push_back('|');
            list += jexfuzz::RefEscape(text.substr(p + 1, tilde - p - 1));
            first = false;
        }
        for (const auto &[key, item] : jexfuzz::RefFirstItems(text)) {
            if (jexfuzz::RefValidKey(key.c_str()) != 0) continue;  // no argument names it
            const char *got = KeyGetFlat(&a, key.c_str());
            JEX_CHECK(getRtCode(&a) == 0, Show(key));
            const std::string value(got, static_cast<std::size_t>(a.valueLen));
            JEX_CHECK(value == item, "key " + Show(key) + " gave " + Show(value) + ", not " +
                                         Show(item) + " in " + Show(text));
        }
        KeyList(&a);
        JEX_CHECK(getRtCode(&a) == 0, Show(text));
        JEX_CHECK(std::string(a.items) == list, "listed " + Show(a.items) + ", not " + Show(list));
    } else {
        // Malformed: only that every scanner stays in bounds and reads only.
        std::string key = "k";
        const std::size_t nl = text.find('\n');
        if (nl != std::string::npos) {
            const std::size_t tilde = text.find('~', nl);
            key = text.substr(nl + 1, (tilde == std::string::npos ? text.size() : tilde) - nl - 1);
        }
        for (int32_t fallback : {0, 1}) {
            setOption(&a, JEX_OPT_FALLBACK | JEX_OPT_NESTED, fallback);
            KeyGet(&a, key.c_str());
            KeyGetM(&a, key.c_str(), 2);
            ArrayFetch(&a, key.c_str());
            ArrayGet(&a, 2);
            ArrayItemNum(&a);
            KeyList(&a);
            KeyListFamily(&a, key.c_str());
            TableOpen(&a, key.c_str());
            TableFetchRow(&a, 1);
            getRtCode(&a);
        }
        JEX_CHECK(Text(a) == text, Show(text));
    }

    JextTeardown(&a);
    JextTeardown(&b);
    jexfuzz::RemoveFile(in);
    jexfuzz::RemoveFile(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const long live = jex::platform::HeapLive();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));

    CheckValidators(text);
    CheckCodec(bytes);
    CheckFiles(bytes, text);

    JEX_CHECK(jex::platform::HeapLive() == live, "heap blocks leaked");
    return 0;
}
