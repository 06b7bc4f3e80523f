// Tests of the Jex text format: the validators, the escape codec byte for
// byte, and the scanning helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "format.h"
#include "jex/jext.h"

namespace {

using namespace std::string_literals;

// The empty text is valid; otherwise each record needs its own leading newline and exactly one raw
// tilde between key and value, though either side may be empty, as in "\n~". A backquote is
// refused in a key, and in a value it must be followed by a digit from 0 to 4. In "\nk~``4" the
// first backquote is followed by another backquote, so the text is malformed even though "`4"
// alone would pass.
TEST(JexValid, Table) {
    const struct {
        std::string text;
        int32_t code;
    } cases[] = {
        {"", 0},
        {"\n", -102},
        {"\n~", 0},
        {"\nk~v", 0},
        {"k~v", -102},
        {"~", -102},
        {"\nk~v\n", -102},
        {"\nk~v\nj~w", 0},
        {"\nk~v~w", -102},
        {"\nk~v`2w", 0},
        {"\nk~v\n\nj~w", -102},
        {"\nkv", -102},
        {"\nk`0~v", -102},
        {"\n`4~v", -102},
        {"\nk~`0`1`2`3`4", 0},
        {"\nk~`5", -102},
        {"\nk~`a", -102},
        {"\nk~v`", -102},
        {"\nk~``4", -102},
        {"\na|b~c|d|", 0},
        {"\n|~|", 0},
        {"\nk~\r\x80\xff", 0},
        {"\n\r\x80\xff~v", 0},
        {"\nk~v\nk~w", 0},  // duplicate keys are not checked
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(JexValid(c.text.c_str()), c.code);
    }
    // Null has a code of its own, so callers can tell it from malformed text (-102) and from the
    // valid empty text.
    EXPECT_EQ(JexValid(nullptr), -101);
    // Key length is not the validator's business.
    EXPECT_EQ(JexValid(("\n" + std::string(300, 'k') + "~v").c_str()), 0);
}

// The digits the codec writes after a backquote are exactly those the fault
// finder lets follow one, and each decodes to the byte it was written for.
TEST(JexFindFault, AcceptsTheEscapeDigitsOfTheCodecAndNoOther) {
    std::string written;
    for (int b = 0; b < 256; ++b) {
        const char raw = static_cast<char>(b);
        char escaped[3];
        JexEscape(&raw, 1, escaped);
        if (escaped[0] != '`') continue;
        written += escaped[1];
        char decoded = 'x';
        EXPECT_EQ(JexUnescape(&decoded, escaped, 2), 1);
        EXPECT_EQ(decoded, raw) << "digit " << escaped[1];
        EXPECT_EQ(jex::UnescapedByte(escaped[1]), raw);
    }
    // In the order of the bytes: NUL, newline, backquote, bar, tilde.
    EXPECT_EQ(written, "01432");
    for (int d = 0; d < 256; ++d) {
        const std::string text = "\nk~a`"s + static_cast<char>(d);
        const bool digit = written.find(static_cast<char>(d)) != std::string::npos;
        JexTextFault where{};
        EXPECT_EQ(JexFindFault(text.data(), text.size(), &where), digit ? JEX_OK : JEX_E_MALFORMED)
            << "byte " << d;
        if (d != 0) EXPECT_EQ(where.fault, digit ? JEX_FAULT_NONE : JEX_FAULT_BAD_ESCAPE) << d;
        EXPECT_EQ(jex::IsEscapeDigit(static_cast<char>(d)), digit) << "byte " << d;
    }
}

// The C interface of the fault finder: what the C++ table (cpp_test.cpp)
// cannot reach through std::string_view.
TEST(JexFindFault, NullTextBoundsAndNoResultSlot) {
    JexTextFault where{JEX_FAULT_BAD_ESCAPE, 9, 9};
    EXPECT_EQ(JexFindFault(nullptr, 5, &where), JEX_E_NULL_TEXT);
    EXPECT_EQ(where.fault, JEX_FAULT_NONE);
    // An empty text at a pointer that is not null, and a null slot.
    EXPECT_EQ(JexFindFault("", 0, &where), JEX_OK);
    EXPECT_EQ(JexFindFault("k~v", 3, nullptr), JEX_E_MALFORMED);
    // Only `length` bytes count: the same bytes cut before the fault are
    // well-formed, and a NUL past the end is never read as a fault.
    const char text[] = "\nk~v\nbad";
    EXPECT_EQ(JexFindFault(text, 4, &where), JEX_OK);
    EXPECT_EQ(JexFindFault(text, sizeof text - 1, &where), JEX_E_MALFORMED);
    EXPECT_EQ(where.fault, JEX_FAULT_KEY_NOT_ENDED);
    EXPECT_EQ(where.offset, sizeof text - 1);
    EXPECT_EQ(where.record, 4u);
    EXPECT_EQ(JexFindFault(text, sizeof text, &where), JEX_E_MALFORMED);
    EXPECT_EQ(where.fault, JEX_FAULT_NUL_BYTE);
    EXPECT_EQ(where.offset, sizeof text - 1);
}

// Both the length limit of 100 and the forbidden bytes can apply to one key, and the position
// decides which code wins. A backquote at position 100 of a 101-byte key gives -202, but at
// position 101 it gives -200, as does one at 120 of 150: only the first 100 bytes are judged
// before the length is.
TEST(JexValidKey, Table) {
    auto with = [](std::size_t len, std::size_t at, char c) {
        std::string k(len, 'k');
        k[at - 1] = c;  // `at` counts from 1
        return k;
    };
    const struct {
        std::string key;
        int32_t code;
    } cases[] = {
        {"a", 0},
        {std::string(100, 'k'), 0},
        {std::string(101, 'k'), -200},
        {std::string(1000, 'k'), -200},
        {"", -201},
        {"`", -202},
        {"`key", -202},
        {"ke\ny", -202},
        {"key\n", -202},
        {with(150, 50, '\n'), -202},
        {with(150, 120, '`'), -200},
        {with(101, 100, '`'), -202},
        {with(101, 101, '`'), -200},
        {"a~b|c~", 0},
        {"|~", 0},
        {" \t\r\x01\x7f\x80\xff", 0},
    };
    for (const auto &c : cases) {
        // The key is cut to 20 bytes to keep the trace short, so its length is added to tell the
        // long cases apart.
        SCOPED_TRACE(::testing::PrintToString(c.key.substr(0, 20)) + " length " +
                     std::to_string(c.key.size()));
        EXPECT_EQ(JexValidKey(c.key.c_str()), c.code);
    }
    EXPECT_EQ(JexValidKey(nullptr), -201);
}

std::string Escape(const std::string &raw) {
    // The worst case is two output bytes for each input byte plus the NUL; the 8 extra '#' bytes
    // are a guard zone that shows any overrun.
    std::vector<char> out(2 * raw.size() + 1 + 8, '#');
    JexEscape(raw.data(), static_cast<int32_t>(raw.size()), out.data());
    // Reading up to the first NUL is sound only because a raw NUL is escaped to "`0" and cannot
    // end the result early.
    std::string escaped(out.data());
    // Exactly the escaped bytes and one NUL; nothing written beyond.
    EXPECT_LE(escaped.size(), 2 * raw.size());
    for (std::size_t i = escaped.size() + 1; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << i;
    return escaped;
}

// Decoding never lengthens its input, so the source size bounds the result. The length comes from
// the return value, since decoded bytes may include NUL. The 8 guard bytes also keep out[n] inside
// the buffer when nothing was shortened.
std::string Unescape(const std::string &src) {
    std::vector<char> out(src.size() + 8, '#');
    int32_t n = JexUnescape(out.data(), src.data(), static_cast<int32_t>(src.size()));
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<std::size_t>(n), src.size());
    EXPECT_EQ(out[static_cast<std::size_t>(n)], '#') << "no NUL is appended";
    return std::string(out.data(), static_cast<std::size_t>(n));
}

// The digits 0 to 4 stand for NUL, newline, tilde, bar and backquote in that order; other bytes
// pass through, including carriage return and those above 0x7f. The s suffix is needed where a
// literal holds a NUL, which would otherwise cut the string short.
TEST(JexEscape, Bytes) {
    const struct {
        std::string raw, escaped;
    } cases[] = {
        {"", ""},
        {"\0\n~|`"s, "`0`1`2`3`4"},
        {"a|b", "a`3b"},
        {"\r\x80\xff\x7f\x01 ", "\r\x80\xff\x7f\x01 "},
        {"``", "`4`4"},
        {"x\0y"s, "x`0y"},
        {"0123456789", "0123456789"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.raw));
        EXPECT_EQ(Escape(c.raw), c.escaped);
    }
    // A negative length counts as 0: just the terminator is written.
    char out[4] = {'#', '#', '#', '#'};
    JexEscape("abc", -3, out);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '#');
}

TEST(JexUnescape, Bytes) {
    const struct {
        std::string src, decoded;
    } cases[] = {
        {"", ""},
        {"`0`1`2`3`4", "\0\n~|`"s},
        {"`9", "9"},
        {"`a`", "a`"},  // an unknown digit stands for itself; a last backquote is copied
        {"``", "`"},
        {"`", "`"},
        {"ab`3cd", "ab|cd"},
        {"\x80\xff\r", "\x80\xff\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.src));
        EXPECT_EQ(Unescape(c.src), c.decoded);
    }
    // The range ends at the backquote: the digit after it is not read.
    char out[8];
    EXPECT_EQ(JexUnescape(out, "ab`1", 3), 3);
    EXPECT_EQ(std::string(out, 3), "ab`");
    EXPECT_EQ(JexUnescape(out, "abc", -1), 0);
    EXPECT_EQ(JexUnescape(out, "abc", 0), 0);
}

// Checks three properties for each random value: the escaped form holds no structural byte, it is
// valid as a record's value, and it decodes to the original bytes.
TEST(JexCodec, RoundTripOverGeneratedValues) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 gen(seed);
    // Structural bytes are made common so that runs of them occur.
    const char structural[] = {'\0', '\n', '~', '|', '`'};
    for (int round = 0; round < 500; ++round) {
        std::string raw(gen() % 200, '\0');
        for (char &c : raw)
            c = gen() % 3 == 0 ? structural[gen() % 5] : static_cast<char>(gen() % 256);
        std::string escaped = Escape(raw);
        // Backquote is left out of the set because escape sequences begin with it. This test comes
        // before the c_str() call below, where a stray NUL would hide the rest of the text from
        // the validator.
        ASSERT_EQ(escaped.find_first_of("\n~|"s + '\0'), std::string::npos);
        ASSERT_EQ(JexValid(("\nk~" + escaped).c_str()), 0);
        ASSERT_EQ(Unescape(escaped), raw) << "round " << round;
    }
}

// The two records that KeyPut writes for k = "a|b" and n = "\n".
TEST(JexText, ExampleText) {
    const std::string text = "\nk~" + Escape("a|b") + "\nn~" + Escape("\n");
    // The expected bytes are spelled out in hex so that a matching mistake in encoder and decoder
    // cannot pass: 60 33 is the escaped bar and 60 31 the escaped newline.
    EXPECT_EQ(text, std::string("\x0a\x6b\x7e\x61\x60\x33\x62\x0a\x6e\x7e\x60\x31", 12));
    EXPECT_EQ(JexValid(text.c_str()), 0);
}

// The terminator is not counted, even when NUL is the byte asked for.
TEST(ScanHelpers, CountChar) {
    EXPECT_EQ(CountChar("", '~'), 0);
    EXPECT_EQ(CountChar("a~b~~c", '~'), 3);
    EXPECT_EQ(CountChar("a~b", '|'), 0);
    EXPECT_EQ(CountChar("\xff\xff", '\xff'), 2);
    EXPECT_EQ(CountChar("abc", '\0'), 0);
}

// The result is 0 for a match and -1 for any mismatch; it gives no ordering. "abd" sorts after
// "abc" and still yields -1.
TEST(ScanHelpers, ComparePrefix) {
    const struct {
        const char *prefix, *text;
        int32_t result;
    } cases[] = {
        {"", "", 0},       {"", "abc", 0},      {"ab", "abc", 0},
        {"abc", "abc", 0}, {"abcd", "abc", -1}, {"abd", "abc", -1},
        {"b", "abc", -1},  {"a", "", -1},       {"\x80", "\x80x", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.prefix << " / " << c.text);
        EXPECT_EQ(ComparePrefix(c.prefix, c.text), c.result);
    }
}

// The earliest match in the text wins, whatever the order of the two arguments: the bar at offset
// 2 is found before the newline at 4, although the newline is passed first.
TEST(ScanHelpers, FindEither) {
    const char *s = "ab|c\nd";
    EXPECT_EQ(FindEither(s, '\n', '|'), s + 2);
    EXPECT_EQ(FindEither(s, '\n', 'x'), s + 4);
    EXPECT_EQ(FindEither(s, 'a', 'b'), s);
    EXPECT_EQ(FindEither(s, 'x', 'y'), nullptr);
    EXPECT_EQ(FindEither("", '\n', '|'), nullptr);
}

// Counting starts at 1, and any smaller n acts as 1. The bars lie at offsets 1, 3 and 5, so n = 3
// gives 5 and n = 4 gives null.
TEST(ScanHelpers, FindNth) {
    const char *s = "a|b|c|";
    const struct {
        int32_t n;
        int offset;  // -1: not found
    } cases[] = {{-7, 1}, {0, 1}, {1, 1}, {2, 3}, {3, 5}, {4, -1}, {1000, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(FindNth(s, '|', c.n), c.offset < 0 ? nullptr : s + c.offset);
    }
    EXPECT_EQ(FindNth("", '|', 1), nullptr);
    EXPECT_EQ(FindNth("abc", '\0', 1), nullptr);
}

}  // namespace
