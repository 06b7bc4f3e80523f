// Tests of the layer's strings: MultiByteToWideChar in the C, UTF-8 and a
// Latin-1 locale, BSTR layout, and MessageBoxA on standard error.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

#include "jex/com.h"

namespace {

// The whole conversion of `bytes` (an explicit count, so NULs count too).
std::u16string Widen(const std::string &bytes) {
    // A null buffer with no room asks only for the number of units, which then sizes the string
    // exactly.
    const int n =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    // Empty input stops here: a byte count of 0 makes the function return 0, and there is nothing
    // to convert.
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      out.data(), n),
                  n);
    }
    return out;
}

// Sets LC_CTYPE for one test and puts the C locale back afterwards.
struct Locale {
    bool ok;
    // LC_CTYPE decides both the codeset name that picks the decoder and what mbrtowc accepts. When
    // the locale is not installed, setlocale returns null and changes nothing, so a test must look
    // at ok before it relies on the locale.
    explicit Locale(const char *name) : ok(std::setlocale(LC_CTYPE, name) != nullptr) {}
    ~Locale() { std::setlocale(LC_CTYPE, "C"); }
};

struct Utf8Case {
    const char *name;
    std::string bytes;
    std::u16string units;
};

// For the surrogate pair, U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its
// lower ten DE00. The number of replacements follows from where a sequence breaks: after ED the
// byte A0 is out of range, so ED, A0 and 80 each become U+FFFD, whereas E2 82 is a good beginning
// and becomes a single one before the A.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "Activate", u"Activate"},
    {"two bytes", "\xC3\xBC", u"\u00FC"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
    {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"byte FF", "\xFF", u"\uFFFD"},
    {"broken off before ASCII",
     "\xE2\x82"
     "A",
     u"\uFFFD"
     u"A"},
    {"broken off at the end", "x\xF0\x9F\x98", u"x\uFFFD"},
    {"lead byte after a lead byte", "\xC3\xC3\xBC", u"\uFFFD\u00FC"},
};

void ExpectUtf8Cases() {
    for (const Utf8Case &c : kUtf8Cases) EXPECT_EQ(Widen(c.bytes), c.units) << c.name;
}

// The codeset name ANSI_X3.4-1968 is treated like UTF-8, so bytes above 7F decode here instead of
// turning into replacements.
TEST(MultiByteToWideChar, CLocaleReadsUtf8) {
    Locale c("C");
    ASSERT_TRUE(c.ok);
    ExpectUtf8Cases();
}

TEST(MultiByteToWideChar, Utf8LocaleReadsUtf8) {
    Locale utf8("C.UTF-8");
    if (!utf8.ok) GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    ExpectUtf8Cases();
}

TEST(MultiByteToWideChar, OtherLocaleUsesItsOwnEncoding) {
    // LOCPATH points at a Latin-1 locale made by the build.
    Locale latin1("C.ISO-8859-1");
    if (!latin1.ok) GTEST_SKIP() << "no Latin-1 locale (LOCPATH unset or localedef missing)";
    // The literal is split because a hex escape takes every hex digit that follows, and the e
    // would become part of \xDF.
    EXPECT_EQ(Widen("Gr\xFC\xDF"
                    "e"),
              u"Gr\u00FC\u00DFe");
    EXPECT_EQ(Widen("\xC3\xBC"), u"\u00C3\u00BC");  // not read as UTF-8
}

TEST(MultiByteToWideChar, CountsAndBuffers) {
    char16_t buffer[8];
    // -1 takes the text up to and including its NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, nullptr, 0), 3);
    // The filler makes sure that the NUL unit checked below was written by the conversion and was
    // not there before.
    std::memset(buffer, 0x55, sizeof buffer);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, buffer, 3), 3);
    EXPECT_EQ(std::u16string(buffer, 3), std::u16string(u"ab\0", 3));
    // An explicit count converts exactly those bytes.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 2, buffer, 8), 2);

    struct Bad {
        const char *name;
        UINT codePage;
        DWORD flags;
        const char *text;
        int bytes;
        char16_t *out;
        int units;
    };
    // Each row spoils one condition of a call that would otherwise succeed. In the first, "ab"
    // with its NUL needs 3 units and has room for 2; the count is checked before the converting
    // pass, so no cut-off text is written. A null buffer is accepted only together with a room of
    // 0.
    const Bad bad[] = {
        {"buffer one unit short", CP_ACP, 0, "ab", -1, buffer, 2},
        {"zero bytes", CP_ACP, 0, "ab", 0, buffer, 8},
        {"negative count", CP_ACP, 0, "ab", -2, buffer, 8},
        {"null text", CP_ACP, 0, nullptr, -1, buffer, 8},
        {"null buffer with room", CP_ACP, 0, "ab", -1, nullptr, 8},
        {"negative room", CP_ACP, 0, "ab", -1, buffer, -1},
        {"other code page", 65001, 0, "ab", -1, buffer, 8},
        {"flags", CP_ACP, 8, "ab", -1, buffer, 8},
    };
    for (const Bad &b : bad)
        EXPECT_EQ(MultiByteToWideChar(b.codePage, b.flags, b.text, b.bytes, b.out, b.units), 0)
            << b.name;
}

// The count in front is in bytes and leaves out the terminator: five units give 10, and
// SysStringLen halves it again.
TEST(Bstr, HoldsByteCountUnitsAndTerminator) {
    const std::u16string text = u"Gr\u00FC\u00DFe";
    BSTR s = SysAllocString(text.c_str());
    ASSERT_NE(s, nullptr);
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char *>(s) - 4, 4);
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(std::u16string(s, 5), text);
    EXPECT_EQ(s[5], 0);
    SysFreeString(s);

    // Empty text still gets a block of its own, with a count of 0 and a terminator, so it differs
    // from null and has to be freed.
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);

    // Null passes through all three functions, so callers need no check of their own.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

// The text comes before the caption in the arguments, but the caption is written first.
TEST(MessageBoxA, WritesCaptionAndTextToStandardError) {
    testing::internal::CaptureStderr();
    const int answer =
        MessageBoxA(nullptr, "Init", "Severe Error, The application will be terminated.", MB_OK);
    // Fetching the output also ends the capture, so it comes before the checks, whose own messages
    // then go to the real standard error.
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(written, "Severe Error, The application will be terminated.\nInit\n");
}

}  // namespace
