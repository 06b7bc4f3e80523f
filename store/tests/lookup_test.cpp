// Tests of key lookup: the key check and its sticky code, record
// recognition, first items, inheritance fallback level by level, integers
// and KeyIfDef.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"

namespace {

// A negative length gives an empty string instead of turning into a huge size_t, and the explicit
// length keeps NUL bytes inside a value.
std::string Bytes(const char *p, int32_t n) {
    return std::string(p, static_cast<std::size_t>(n < 0 ? 0 : n));
}

// A lookup's result as bytes; valueLen is read after the lookup ran.
std::string Got(const Jext &j, const char *result) { return Bytes(result, j.valueLen); }

// True when p is the empty result: an empty text with a zero length word
// in front.
bool IsEmptyResult(const char *p) {
    // The word is copied out with memcpy, so p needs no particular alignment. It is read before
    // the pointer is compared, so whatever p is passed must have four readable bytes in front of
    // it.
    int32_t word;
    std::memcpy(&word, p - 4, 4);
    return p == EmptyResult(nullptr) && *p == '\0' && word == 0;
}

using Lookup = StoreTest;

TEST_F(Lookup, KeyCheckCodesAreRecordedAndSticky) {
    // The longest key the check accepts; the rows below build on it to sit just inside or just
    // outside that limit.
    const std::string k100(100, 'k');
    // The rows fix which code wins when a key is both too long and holds a bad byte. A backquote
    // or newline within the first 100 bytes gives -202 even for a key of 150 bytes; one at byte
    // 101 or later is not reached, and the length gives -200.
    const struct {
        const char *what;
        std::string key;
        // A std::string cannot stand for a null pointer, so this flag makes the loop pass nullptr
        // instead of the key.
        bool null;
        int32_t code;
    } cases[] = {
        {"null key", "", true, -201},
        {"empty key", "", false, -201},
        {"101 bytes", k100 + "k", false, -200},
        {"backquote first", "`k", false, -202},
        {"newline inside", "a\nb", false, -202},
        {"backquote as 100th byte of 150", std::string(99, 'k') + "`" + std::string(50, 'k'), false,
         -202},
        {"newline at 50th byte of 150", std::string(49, 'k') + "\n" + std::string(100, 'k'), false,
         -202},
        {"backquote only at 120th byte", std::string(119, 'k') + "`" + std::string(30, 'k'), false,
         -200},
        {"newline only at 101st byte", k100 + "\n", false, -200},
    };
    for (auto get : {&KeyGet, &KeyGetFlat}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // The text holds a record under k100, so a lookup that merely cut the 101-byte key
            // down to 100 bytes would find "v" and fail the test.
            setJex(&s, ("\n" + k100 + "~v\na~v").c_str());
            // A nonzero length is planted so that the zero expected below must have been written
            // by the refused lookup.
            s.valueLen = 7;
            const char *r = get(&s, c.null ? nullptr : c.key.c_str());
            EXPECT_TRUE(IsEmptyResult(r));
            EXPECT_EQ(s.valueLen, 0);
            EXPECT_EQ(s.rtCode, c.code);
            // Pending: a valid lookup does nothing until the code is read.
            r = get(&s, "a");
            EXPECT_TRUE(IsEmptyResult(r));
            // Reading the field, as above, leaves the code in place; getRtCode returns it and
            // resets it to 0, which is why the second call gives 0 and the next lookup works.
            EXPECT_EQ(getRtCode(&s), c.code);
            EXPECT_EQ(getRtCode(&s), 0);
            EXPECT_EQ(Got(s, get(&s, "a")), "v");
        }
    }
    // The longest valid key is found.
    setJex(&s, ("\n" + k100 + "~long").c_str());
    EXPECT_EQ(Got(s, KeyGet(&s, k100.c_str())), "long");
    EXPECT_EQ(s.rtCode, 0);
}

TEST_F(Lookup, ValidKeyReplacesAPositiveCodeAndNotUsableRecordsMinusOne) {
    setJex(&s, "\na~1");
    setRtCode(&s, 7);
    EXPECT_EQ(Got(s, KeyGet(&s, "a")), "1");
    EXPECT_EQ(s.rtCode, 0);

    // A positive code does not block a lookup, and a plain miss resets it to 0 just as a hit does.
    setRtCode(&s, 7);
    KeyGetFlat(&s, "missing");
    EXPECT_EQ(s.rtCode, 0);

    Jext dead{};
    JextInit(&dead, 0);
    JextTeardown(&dead);
    // A store that was torn down records -1 only over a code that is not negative; the earlier
    // error -300 must survive the second call.
    for (auto get : {&KeyGet, &KeyGetFlat}) {
        setRtCode(&dead, 0);
        EXPECT_TRUE(IsEmptyResult(get(&dead, "a")));
        EXPECT_EQ(dead.rtCode, -1);
        setRtCode(&dead, -300);
        get(&dead, "a");
        EXPECT_EQ(dead.rtCode, -300);
    }
    setRtCode(&dead, 0);
    EXPECT_EQ(KeyGetInteger(&dead, "a"), 0);
    EXPECT_EQ(dead.rtCode, -1);
    setRtCode(&dead, 0);
    EXPECT_EQ(KeyIfDef(&dead, "a"), 0);
    EXPECT_EQ(dead.rtCode, -1);
    EXPECT_EQ(KeyIfDef(nullptr, "a"), 0);
    EXPECT_TRUE(IsEmptyResult(KeyGet(nullptr, "a")));
}

TEST_F(Lookup, RecordRecognitionAndFirstItems) {
    // Keys that are leading parts of others, hierarchical neighbours,
    // duplicates, and raw values with several items.
    setJex(&s,
           "\nabc~1\nab|c~2\nb~x|y|z\nc~|lead\nd~\nd~second\nab~4\nab~dup\ne~`3bar"
           "\n~empty key\nf~a`0b");
    const struct {
        const char *key;
        std::string value;
    } cases[] = {
        {"ab", "4"},  // neither abc nor ab|c
        {"abc", "1"},
        {"ab|c", "2"},
        {"a", ""},      // no record of a
        {"b", "x"},     // first item only
        {"c", ""},      // leading bar: empty first item
        {"d", ""},      // first record empty: the second is never read
        {"e", "|bar"},  // an escaped bar is not a separator
        {"f", std::string("a\0b", 3)},
    };
    // The values must not depend on the options: no key here holds a tilde, and the only one with
    // a bar, "ab|c", has a value of its own, so there is nothing to inherit.
    for (int32_t options : {0, JEX_OPT_FALLBACK, JEX_OPT_NESTED, 3}) {
        s.options = options;
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::Message() << "options " << options << " key " << c.key);
            const char *r = KeyGet(&s, c.key);
            EXPECT_EQ(Bytes(r, s.valueLen), c.value);
            // The terminator stands at valueLen, not at the first NUL: the value of "f" is three
            // bytes long with a NUL in the middle.
            EXPECT_EQ(r[s.valueLen], '\0');
            EXPECT_EQ(s.rtCode, 0);
        }
    }
}

TEST_F(Lookup, FallbackLevelByLevel) {
    // Value checks only bytes and code. EmptyValue must point into the store's own value buffer,
    // while Empty must be the shared empty result; both have length 0, so only the pointer tells
    // them apart.
    enum Result { Value, EmptyValue, Empty };
    // Each retry cuts the key at its last bar: "a||b" is tried as "a||b", "a|" and "a". Once a key
    // without a bar misses, as "b" does for "b|a", the lookup ends with code 0; a key cut down to
    // nothing, as "|a" is, ends with -201.
    const struct {
        const char *text;
        const char *key;
        bool fallback;
        std::string value;
        Result result;
        int32_t code;
    } cases[] = {
        {"\na|b~B\na~A", "a|b|c", true, "B", Value, 0},
        {"\na|b~B\na~A", "a|b|c", false, "", EmptyValue, 0},
        {"\na|b|c~\na~A", "a|b|c", true, "A", Value, 0},
        {"\na|b|c~\na~A", "a|b|c", false, "", EmptyValue, 0},
        {"\na|b|c~|x\na|b~B", "a|b|c", true, "B", Value, 0},  // empty first item
        {"\na|b|c~C\na|b~B\na~A", "a|b|c", true, "C", Value, 0},
        {"\nx~X", "a|b|c", true, "", Empty, 0},
        {"\na~A", "a|", true, "A", Value, 0},
        {"\na~A", "a|", false, "", EmptyValue, 0},
        {"\na|~X\na~A", "a||b", true, "X", Value, 0},
        {"\na~A", "a||b", true, "A", Value, 0},
        {"\na~A", "|a", true, "", Empty, -201},
        {"\na~A", "|a", false, "", EmptyValue, 0},
        {"\na~A", "|", true, "", Empty, -201},
        {"\n|a~L", "|a", true, "L", Value, 0},
        {"\na~A", "b|a", true, "", Empty, 0},
        {"\na~A\na|b~", "a|b", true, "A", Value, 0},
    };
    for (auto get : {&KeyGet, &KeyGetFlat}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.key << " in " << c.text << " fallback " << c.fallback);
            setJex(&s, c.text);
            s.options = c.fallback ? 3 : JEX_OPT_NESTED;
            const char *r = get(&s, c.key);
            EXPECT_EQ(Bytes(r, s.valueLen), c.value);
            EXPECT_EQ(s.rtCode, c.code);
            if (c.result == Empty) EXPECT_TRUE(IsEmptyResult(r));
            if (c.result == EmptyValue) {
                EXPECT_EQ(r, s.value);
                EXPECT_EQ(*r, '\0');
            }
            // Clears the -201 that some rows leave, since a pending code would stop the next row's
            // lookup.
            getRtCode(&s);
        }
    }
}

TEST_F(Lookup, RetryKeysOfTheLongestKeyStayInTheirBuffer) {
    // 100 bytes of alternating levels: the fallback walks all 50 levels.
    std::string key;
    while (key.size() < 100) key += key.empty() ? "a" : "|a";
    // The loop stops at 101 bytes; dropping the last "a" leaves a key of the full 100 bytes that
    // ends in a bar.
    key.resize(100);
    setJex(&s, "\na~root");
    EXPECT_EQ(Got(s, KeyGet(&s, key.c_str())), "root");
    // Byte 51 is an "a", so the cut falls on a level's end. The retries have 99, 97 and so on down
    // to 51 bytes, and must stop there before reaching "a".
    std::string mid = key.substr(0, 51);
    setJex(&s, ("\na~root\n" + mid + "~mid").c_str());
    EXPECT_EQ(Got(s, KeyGet(&s, key.c_str())), "mid");
    // Bars only: every retry misses until the key is cut down to nothing.
    setJex(&s, "\nb~x");
    std::string bars(100, '|');
    EXPECT_TRUE(IsEmptyResult(KeyGet(&s, bars.c_str())));
    EXPECT_EQ(s.rtCode, -201);
}

TEST_F(Lookup, TildesAreLiteralWithNestingOff) {
    setJex(&s, "\na~b~v");
    s.options = JEX_OPT_FALLBACK;
    EXPECT_EQ(Got(s, KeyGet(&s, "a~b")), "v");
    // The same record read by a shorter key: the key ends at the first tilde, and the second one
    // belongs to the value.
    EXPECT_EQ(Got(s, KeyGet(&s, "a")), "b~v");
    // KeyGetFlat never follows a path.
    s.options = 3;
    EXPECT_EQ(Got(s, KeyGetFlat(&s, "a~b")), "v");
    EXPECT_EQ(s.rtCode, 0);
}

// The first byte is the lowest, so 01 02 03 04 reads as 0x04030201. A stored zero and a missing
// key both read as 0; KeyIfDef tells them apart, because it asks whether the first item has at
// least one byte.
TEST_F(Lookup, IntegersAndIfDef) {
    const struct {
        const char *text;
        const char *key;
        int32_t integer;
        int32_t ifdef;
    } cases[] = {
        {"\nk~`0`0`0`0", "k", 0, 1},
        {"\nk~\xff\xff\xff\xff", "k", -1, 1},
        {"\nk~\x01\x02\x03\x04", "k", 0x04030201, 1},
        {"\nk~`3`3`3`3", "k", 0x7C7C7C7C, 1},
        {"\nk~\x01\x02\x03\x04\x05", "k", 0x04030201, 1},  // only four bytes read
        {"\nk~\x01", "k", 1, 1},                           // short: high bytes zero
        {"\nk~\x01\x02", "k", 0x0201, 1},
        {"\nk~`0", "k", 0, 1},  // a single NUL is a value
        {"\nk~", "k", 0, 0},
        {"\nk~|x", "k", 0, 0},
        {"\nj~1", "k", 0, 0},
        {"\nk|j~1", "k", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        setJex(&s, c.text);
        EXPECT_EQ(KeyGetInteger(&s, c.key), c.integer);
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_EQ(KeyIfDef(&s, c.key), c.ifdef);
        EXPECT_EQ(s.rtCode, 0);
    }
    setJex(&s, "\nk~abcd");
    EXPECT_EQ(KeyGetInteger(&s, std::string(101, 'k').c_str()), 0);
    EXPECT_EQ(getRtCode(&s), -200);
    EXPECT_EQ(KeyIfDef(&s, ""), 0);
    EXPECT_EQ(getRtCode(&s), -201);
    // With an error pending both calls return 0 even though "k" has a value, and neither replaces
    // the code.
    setRtCode(&s, -5);
    EXPECT_EQ(KeyGetInteger(&s, "k"), 0);
    EXPECT_EQ(KeyIfDef(&s, "k"), 0);
    EXPECT_EQ(s.rtCode, -5);
}

TEST_F(Lookup, ValuesKeepEveryByteAndTheTextIsUntouched) {
    std::string raw = "\nk~";
    std::string expect;
    // The loop starts at 1 because the text is set as a C string and cannot hold a raw NUL. The
    // counter is an int, as an unsigned char would never reach 256.
    for (int b = 1; b < 256; ++b) {
        char c = static_cast<char>(b);
        if (c == '\n' || c == '~' || c == '|' || c == '`') continue;
        raw += c;
        expect += c;
    }
    // The four bytes skipped above and NUL come in through their escapes, so the value holds each
    // of the 256 byte values once: 251 raw and 5 decoded.
    raw += "`0`1`2`3`4";
    expect += std::string("\0\n~|`", 5);
    setJex(&s, raw.c_str());
    const char *r = KeyGet(&s, "k");
    EXPECT_EQ(Bytes(r, s.valueLen), expect);
    EXPECT_EQ(r[s.valueLen], '\0');
    // Decoding must write to the value buffer and not over the escapes in the text.
    EXPECT_EQ(Text(s), raw);
}

}  // namespace
