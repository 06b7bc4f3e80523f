// cpp_test.cpp -- the C++ layer (jex.hpp): ownership and moves, views that
// go stale, keys and values as byte strings, the sticky code as
// std::error_code, whole listings, and the fault locator checked against
// JexValid.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture.h"
#include "jex/jex.hpp"
#include "jex/platform_testing.h"

using namespace std::string_view_literals;
using jex::Code;
using jex::Fault;
using jex::Store;
using jex::StoreRef;

namespace {

// Exercises the C++ wrappers around a Jext: owning and borrowed stores, views, record walks,
// listings, files, codes and the fault locator. A test builds a small store with put, setText or
// FromText, acts on it, then compares the returned bytes, the stored text and the recorded code. A
// code stays in its store until takeError reads it, so a test takes it before going on with that
// store, unless the pending state is what it checks. Big makes filler long enough to outgrow
// buffers or go over a limit, and Walk turns a walk into plain pairs that can be compared.
std::string Big(std::size_t n, char c = 'v') { return std::string(n, c); }

// ---- Ownership ------------------------------------------------------------------

TEST(CppStore, ReleasesEveryBufferWithItself) {
    // The count is compared with its value at the start, not with zero, so blocks already held
    // before the test do not matter.
    const long live = jex::platform::HeapLive();
    {
        Store s;
        ASSERT_TRUE(s.usable());
        // Enough to make the buffers grow past their first unit.
        for (int i = 0; i < 20; ++i) s.put("k" + std::to_string(i), Big(3000));
        EXPECT_EQ(s.code(), Code::Ok);
        // Proves that the counter sees the store's buffers; without this the equality after the
        // block would also hold for a counter that never moves.
        EXPECT_GT(jex::platform::HeapLive(), live);
    }
    EXPECT_EQ(jex::platform::HeapLive(), live);
}

TEST(CppStore, MoveKeepsTheStoreAndItsAddress) {
    const long live = jex::platform::HeapLive();
    {
        Store a;
        a.put("k", "v");
        // The Jext must stay where it is when its owner is moved, because code outside the wrapper
        // may hold this pointer.
        Jext *address = a.raw();
        Store b = std::move(a);
        EXPECT_EQ(b.raw(), address);  // a service bound to the store keeps working
        EXPECT_EQ(b.get("k"), "v");

        Store c;
        c.put("other", "x");
        c = std::move(b);  // c's own store is torn down here
        EXPECT_EQ(c.raw(), address);
        EXPECT_EQ(c.get("k"), "v");
        EXPECT_EQ(c.get("other"), "");
    }
    // Three stores were made and two moves took place, so a Jext freed twice or left behind by the
    // move assignment would unbalance the count.
    EXPECT_EQ(jex::platform::HeapLive(), live);
}

TEST(CppStore, MovedFromStoreActsAsAStoreThatIsNotUsable) {
    Store a;
    a.put("k", "v");
    Store b = std::move(a);

    EXPECT_FALSE(a.holds());
    EXPECT_FALSE(a.usable());
    // A moved-from store still hands out a Jext that is neither null nor the one that moved, so C
    // calls on it meet an unusable store instead of a null pointer.
    EXPECT_NE(a.raw(), nullptr);
    EXPECT_NE(a.raw(), b.raw());
    // check() names what is wrong with the store itself, here that it has no buffers, while the
    // operations below report the general Unusable.
    EXPECT_EQ(a.check(), Code::MissingBuffer);
    EXPECT_EQ(a.put("k", "w"), Code::Unusable);
    EXPECT_EQ(a.get("k"), "");
    EXPECT_TRUE(a.keys().empty());
    EXPECT_EQ(a.locate("nowhere.so", "Entry"), Code::Unusable);
    EXPECT_EQ(a.takeError(), Code::Unusable);
    EXPECT_EQ(b.get("k"), "v");  // the moved store is untouched
}

TEST(CppStoreRef, BorrowsWithoutTearingDown) {
    // This Jext belongs to the test: JextInit and JextTeardown are called by hand, and both
    // StoreRefs are gone before the C interface reads the value back.
    Jext j{};
    JextInit(&j, 0);
    {
        StoreRef r(&j);
        EXPECT_EQ(r.put("k", "v"), Code::Ok);
        StoreRef copy = r;
        EXPECT_EQ(copy.get("k"), "v");
    }
    ASSERT_EQ(Check(&j), 0);
    EXPECT_STREQ(KeyGet(&j, "k"), "v");
    JextTeardown(&j);

    // A null pointer is accepted when the reference is made, and shows up as a store that is not
    // usable.
    StoreRef none(nullptr);
    EXPECT_FALSE(none.usable());
    EXPECT_EQ(none.put("k", "v"), Code::Unusable);
}

// ---- Values and keys --------------------------------------------------------------

TEST(CppStore, ValuesKeepEveryByte) {
    std::string high;
    // The counter is an int because a signed char could not reach 0xFF and an unsigned one would
    // wrap there and never end the loop.
    for (int c = 0x80; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
    // Values holding NUL bytes are built with an explicit length, since a std::string made from a
    // bare literal stops at the first NUL.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"plain", "hello"},
        {"structural bytes", "a|b~c`d\ne"},
        {"NUL bytes inside", std::string("\0x\0\0y\0", 6)},
        {"only escapes", "|||~~~```"},
        {"high bytes and CR", high + "\r\n"},
        {"one NUL byte", std::string(1, '\0')},
    };
    for (const auto &[name, value] : cases) {
        SCOPED_TRACE(name);
        Store s;
        ASSERT_EQ(s.put("k", value), Code::Ok);
        EXPECT_EQ(s.get("k"), value);
        EXPECT_EQ(s.getView("k").bytes(), value);
        EXPECT_TRUE(s.has("k"));
        // The value must come back, and the text that holds it must also be well formed: a
        // structural byte stored without its escape could read back here and still break a later
        // parse.
        EXPECT_EQ(jex::FindTextFault(s.textCopy()).fault, Fault::None);
    }
}

TEST(CppStore, ByteSpansAndStringsStoreTheSameRecord) {
    const std::byte bytes[] = {std::byte{'a'}, std::byte{'|'}, std::byte{0}, std::byte{0xFF}};
    Store viaSpan, viaString;
    ASSERT_EQ(viaSpan.put("k", std::span<const std::byte>(bytes)), Code::Ok);
    ASSERT_EQ(viaString.put("k", std::string_view("a|\0\xFF", 4)), Code::Ok);
    EXPECT_EQ(viaSpan.textCopy(), viaString.textCopy());
    // The bar is stored as `3 and the NUL as `0, so the four bytes take six in the text. No raw
    // NUL is left, which is why a plain literal can spell the expected text.
    EXPECT_EQ(viaSpan.textCopy(), std::string("\nk~a`3`0\xFF"));
    auto view = viaSpan.getView("k");
    ASSERT_EQ(view.span().size(), 4u);
    EXPECT_EQ(view.span()[3], std::byte{0xFF});
}

TEST(CppStore, KeyWithANulByteIsRefusedNotCutShort) {
    // Each operation is given the key "a\0b", which the C interface would
    // read as "a".  The record of "a" must stay as it is.
    using Op = void (*)(Store &);
    // The sv suffix keeps all three bytes of the key; a plain literal would already have been cut
    // to "a" before reaching the wrapper.
    const std::vector<std::pair<const char *, Op>> ops = {
        {"put", [](Store &s) { s.put("a\0b"sv, "new"); }},
        {"putInt", [](Store &s) { s.putInt("a\0b"sv, 7); }},
        {"remove", [](Store &s) { s.remove("a\0b"sv); }},
        {"putItem", [](Store &s) { s.putItem("a\0b"sv, "new", 2); }},
        {"get", [](Store &s) { EXPECT_EQ(s.get("a\0b"sv), ""); }},
        {"has", [](Store &s) { EXPECT_FALSE(s.has("a\0b"sv)); }},
        {"items", [](Store &s) { EXPECT_TRUE(s.items("a\0b"sv).empty()); }},
        {"keys", [](Store &s) { EXPECT_TRUE(s.keys("a\0b"sv).empty()); }},
    };
    for (const auto &[name, op] : ops) {
        SCOPED_TRACE(name);
        Store s;
        s.put("a", "old");
        const std::string before = s.textCopy();
        op(s);
        // Reads record the code too, so an empty result from get, has, items or keys can be told
        // from a key that is absent.
        EXPECT_EQ(s.takeError(), Code::KeyBadByte);
        EXPECT_EQ(s.textCopy(), before);
    }
}

TEST(CppStore, CodesAreStickyUntilTaken) {
    Store s;
    // One byte over the longest key accepted, which is 100 bytes.
    const std::string longKey(101, 'k');
    // The error converts to a std::error_code that is a copy: holding or testing it does not clear
    // the code kept in the store.
    std::error_code ec = s.put(longKey, "v");
    EXPECT_EQ(ec, Code::KeyTooLong);
    EXPECT_EQ(ec.category().name(), std::string("jex"));
    EXPECT_EQ(ec.value(), -200);
    EXPECT_FALSE(s.ok());

    // Pending: a valid put does nothing and reports the first error.
    EXPECT_EQ(s.put("k", "v"), Code::KeyTooLong);
    EXPECT_EQ(s.code(), Code::KeyTooLong);  // peeking does not reset
    EXPECT_EQ(s.takeError(), Code::KeyTooLong);
    // Taking resets the store, so a second take finds Ok.
    EXPECT_EQ(s.takeError(), Code::Ok);
    // The valid put made while the error was pending was dropped, not queued, so it has to be made
    // again.
    EXPECT_EQ(s.get("k"), "");
    EXPECT_EQ(s.put("k", "v"), Code::Ok);
    EXPECT_EQ(s.get("k"), "v");
}

TEST(CppStore, ValueLimitCanBeRaised) {
    Store s;
    const std::string value = Big(10000);
    EXPECT_EQ(s.put("k", value), Code::ValueTooLong);
    // The code is taken before the retry; while it is pending, a put returns ValueTooLong again
    // whatever the limit is by then.
    EXPECT_EQ(s.takeError(), Code::ValueTooLong);
    s.setMaxValueLen(20000);
    EXPECT_EQ(s.maxValueLen(), 20000);
    EXPECT_EQ(s.put("k", value), Code::Ok);
    EXPECT_EQ(s.get("k"), value);
}

// Once an error is pending, an operation that changes the store does nothing:
// each says so by returning the pending code, none is a silent no-op.
TEST(CppStore, EveryChangeReportsThePendingError) {
    using Op = jex::Error (*)(Store &);
    const std::vector<std::pair<const char *, Op>> ops = {
        {"put", [](Store &s) { return s.put("k", "w"); }},
        {"remove", [](Store &s) { return s.remove("k"); }},
        {"clear", [](Store &s) { return s.clear(); }},
        {"setText", [](Store &s) { return s.setText("\nz~1"); }},
        {"fetch", [](Store &s) { return s.fetch("k"); }},
        {"newList", [](Store &s) { return s.newList(); }},
        {"listRemove", [](Store &s) { return s.listRemove(1); }},
        {"tableCreate", [](Store &s) { return s.tableCreate("t"); }},
        {"rowNew", [](Store &s) { return s.rowNew(); }},
        {"setMaxLen", [](Store &s) { return s.setMaxLen(4096); }},
        {"setOption", [](Store &s) { return s.setOption(JEX_OPT_NESTED, false); }},
        {"copyTo",
         [](Store &s) {
             // The destination dies when the lambda returns. That is fine because the error comes
             // from the source, which is where a copy reports.
             Store other;
             return s.copyTo(other, "k");
         }},
    };
    for (const auto &[name, op] : ops) {
        SCOPED_TRACE(name);
        Store s;
        ASSERT_EQ(s.put("k", "v"), Code::Ok);
        // Taken before the failing put, so the comparison at the end covers both that put and the
        // operation tried after it.
        const std::string before = s.textCopy();
        ASSERT_EQ(s.put(std::string(101, 'x'), "v"), Code::KeyTooLong);
        jex::Error e = op(s);
        EXPECT_EQ(e, Code::KeyTooLong);
        EXPECT_EQ(e.operation(), "put") << "the operation that failed first is kept";
        // The argument also belongs to the first failure: the 101-byte key, not "k" or whatever
        // the later operation was given.
        EXPECT_EQ(e.argument(), std::string(101, 'x'));
        EXPECT_EQ(s.takeError(), Code::KeyTooLong);
        EXPECT_EQ(s.textCopy(), before);
        // The limit is not part of the text, so the comparison above cannot show whether the
        // setMaxLen row took effect. This line does.
        EXPECT_EQ(s.maxLen(), JEX_DEFAULT_MAXLEN);
    }
}

// ---- Lookups that tell missing from empty -------------------------------------------

TEST(CppFind, TellsAMissingKeyFromAnEmptyValue) {
    Store nestedOwner;
    // The value is itself a store text, and put does the escaping: newline becomes `1, tilde `2
    // and bar `3, so the record reads "\nn~`1e`2`1f`21`1g`3h`2". A key such as "n~f" then looks up
    // f inside the value of n.
    ASSERT_EQ(nestedOwner.put("n", "\ne~\nf~1\ng|h~"), Code::Ok);
    const std::string nested = nestedOwner.textCopy();
    struct Case {
        const char *name;
        std::string text;
        std::string key;
        std::optional<std::string> want;
        bool fallback = true;
    };
    // An empty optional means that no record was found; an empty string means that one was. With
    // fallback, a lookup of "a|b" whose own record is missing or empty goes on to "a": in
    // "\na~x\na|b~" it gives "x", and in "\na~" it gives an empty value that still counts as
    // found.
    const Case cases[] = {
        {"a value", "\nk~v", "k", "v"},
        {"an empty record", "\nk~\nl~x", "k", ""},
        {"no record", "\nl~x", "k", std::nullopt},
        {"an empty text", "", "k", std::nullopt},
        {"only a longer key", "\nkey~", "ke", std::nullopt},
        {"only a key ending in it", "\nxk~", "k", std::nullopt},
        {"the key in a value", "\nl~`1k~", "k", std::nullopt},
        {"inherited", "\na~x\na|b~", "a|b", "x"},
        {"an empty parent", "\na~", "a|b", ""},
        {"no parent without fallback", "\na~x", "a|b", std::nullopt, false},
        {"nested value", nested, "n~f", "1"},
        {"nested empty record", nested, "n~e", ""},
        {"nested empty parent", nested, "n~g|h|i", ""},
        {"nested missing", nested, "n~x", std::nullopt},
        {"below a missing level", nested, "m~e", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Store s = Store::FromText(c.text);
        ASSERT_EQ(s.setOption(JEX_OPT_FALLBACK, c.fallback), Code::Ok);
        EXPECT_EQ(s.find(c.key), c.want);
        std::optional<jex::View> v = s.findView(c.key);
        // This must be an ASSERT: the line after it dereferences the expected value whenever the
        // view is there.
        ASSERT_EQ(v.has_value(), c.want.has_value());
        if (v) EXPECT_EQ(v->bytes(), *c.want);
        // A missing key is an ordinary answer and records no code.
        EXPECT_EQ(s.code(), Code::Ok);
        EXPECT_EQ(s.textCopy(), c.text) << "a lookup changes nothing";
    }
}

TEST(CppFind, AFailedLookupFindsNothingAndSaysWhy) {
    const std::vector<std::pair<std::string, Code>> cases = {
        {"", Code::KeyEmpty},
        {std::string("a\0b", 3), Code::KeyBadByte},
        {std::string(101, 'k'), Code::KeyTooLong},
    };
    for (const auto &[key, code] : cases) {
        SCOPED_TRACE(code);
        Store s = Store::FromText("\na~");
        // The result alone looks like a missing key; the code taken next is what tells a refused
        // key from an absent one.
        EXPECT_EQ(s.find(key), std::nullopt);
        EXPECT_EQ(s.takeError(), code);
    }
    Store pending = Store::FromText("\na~v");
    ASSERT_EQ(pending.put("", "v"), Code::KeyEmpty);
    // The record "a" exists and holds "v", yet the pending error keeps the lookup from finding it.
    EXPECT_EQ(pending.find("a"), std::nullopt);
    EXPECT_EQ(pending.code(), Code::KeyEmpty);
}

// ---- Walking the records ------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> Walk(jex::Records walk) {
    // The walk is taken by value, so the caller's own Records object can still be asked for cut()
    // or error(). Keys and values are copied into strings, which stay valid when the store changes
    // or goes away.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &[key, value] : walk) out.emplace_back(key, value);
    return out;
}

TEST(CppRecords, WalkEveryRecordInTextOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The walk hands out decoded values: "`3p`0q" comes back as the four bytes bar, p, NUL, q.
    Store s = Store::FromText("\na~1\nb~x|y\na~2\nc~`3p`0q\nd~\na|b~3\nab~4\na|b|c~5");
    EXPECT_EQ(Walk(s.records()), (Pairs{{"a", "1"},
                                        {"b", "x"},  // the first item, as get gives it
                                        {"a", "2"},  // a key written twice: both records
                                        {"c", std::string("|p\0q", 4)},
                                        {"d", ""},
                                        {"a|b", "3"},
                                        {"ab", "4"},
                                        {"a|b|c", "5"}}));
    // A family is the key itself plus keys that go on with a bar after it. "ab" starts with "a"
    // but has no bar there, so it belongs to neither family below.
    EXPECT_EQ(Walk(s.family("a|b")), (Pairs{{"a|b", "3"}, {"a|b|c", "5"}}));
    EXPECT_EQ(Walk(s.family("a")), (Pairs{{"a", "1"}, {"a", "2"}, {"a|b", "3"}, {"a|b|c", "5"}}));
    EXPECT_TRUE(Walk(s.family("z")).empty());
    EXPECT_TRUE(Walk(Store().records()).empty());
    EXPECT_EQ(s.code(), Code::Ok);
}

// On "\na~b|x" the family "a~b" took the key "a" (the prefix was compared
// across the key's tilde): no key belongs to a family with a tilde.
TEST(CppRecords, FamilyWithATildeInItsPrefixTakesNoKey) {
    Store s = Store::FromText("\na~b|x\na|b~y");
    EXPECT_TRUE(s.keys("a~b").empty()) << "the value of a holds no store with b";
    EXPECT_TRUE(Walk(s.family("a~b")).empty());
    // A walk reads this store's own records: a path is refused, not ignored.
    EXPECT_EQ(s.takeError(), Code::Unresolved);
    // The same store answers a proper prefix again once the code has been taken.
    EXPECT_EQ(s.keys("a"), (std::vector<std::string>{"a", "a|b"}));
    EXPECT_EQ(s.code(), Code::Ok);
}

// Values written by put come back from the walk as get gives them, every
// byte included.
TEST(CppRecords, ValuesMatchWhatGetGives) {
    Store s;
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    // Value i drops the first 5*i of the 256 bytes, so lengths run from 256 down to 11. Values and
    // escapes differ in size from record to record, and the walk must find each boundary.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(s.put("k" + std::to_string(i), all.substr(static_cast<std::size_t>(i) * 5)),
                  Code::Ok);
    // The walk is read against a second store: a get on s would end it.
    Store probe = Store::FromText(s.textCopy());
    // Counted because a walk that ended early would otherwise pass with few comparisons or none.
    int seen = 0;
    for (const auto &[key, value] : s.records()) {
        ++seen;
        EXPECT_EQ(value, probe.get(key)) << key;
    }
    EXPECT_EQ(seen, 50);
}

TEST(CppRecords, AChangeDuringTheWalkEndsItAndSaysSo) {
    Store s = Store::FromText("\na~1\nb~2\nc~3");
    // Lets the 5000-byte values written during the walk through, so that the change really
    // happens.
    ASSERT_EQ(s.setMaxValueLen(1 << 20), Code::Ok);
    StoreRef alias = s;
    // The walk is kept in a variable so that it can be asked afterwards why it ended. A loop over
    // a temporary could not tell a cut walk from a finished one.
    jex::Records walk = s.records();
    std::vector<std::string> keys;
    for (const jex::Entry &r : walk) {
        // The key is saved before the put, because the put replaces the buffers that the walk is
        // reading.
        keys.push_back(r.key);
        // Through another wrapper, and large enough to replace the buffers.
        ASSERT_EQ(alias.put(r.key + "x", Big(5000)), Code::Ok);
    }
    // The loop body ran once. After the first put the walk stops instead of reading on in a text
    // that has changed.
    EXPECT_EQ(keys, std::vector<std::string>{"a"});
    EXPECT_TRUE(walk.cut());
    EXPECT_FALSE(walk.current());

    jex::Records whole = s.records();
    // The three records of the start plus "ax", written just before the first walk was cut.
    EXPECT_EQ(Walk(whole).size(), 4u);
    EXPECT_FALSE(whole.cut());
    EXPECT_TRUE(whole.current());
}

TEST(CppRecords, AStoreWithAnErrorPendingWalksNothingAndSaysWhy) {
    Store s = Store::FromText("\na~1");
    ASSERT_EQ(s.put("", "v"), Code::KeyEmpty);
    jex::Records walk = s.records();
    EXPECT_TRUE(Walk(walk).empty());
    // The walk carries the reason itself, so a caller can tell "no records" from "not allowed to
    // look" without asking the store.
    EXPECT_EQ(walk.error(), Code::KeyEmpty);
    EXPECT_EQ(s.takeError(), Code::KeyEmpty);

    // A prefix is refused as keys(prefix) refuses it.
    const std::vector<std::pair<std::string, Code>> prefixes = {
        {std::string("a\0b", 3), Code::KeyBadByte},
        {"", Code::KeyEmpty},
        {"a\nb", Code::KeyBadByte},
        {std::string(101, 'a'), Code::KeyTooLong},
    };
    for (const auto &[prefix, code] : prefixes) {
        SCOPED_TRACE(code);
        jex::Records bad = s.family(prefix);
        EXPECT_TRUE(Walk(bad).empty());
        EXPECT_EQ(bad.error(), code);
        // Taken before keys(prefix) is tried; left pending, this code could make the agreement
        // below hold without keys having checked anything.
        EXPECT_EQ(s.takeError(), code);
        // The prefix with a NUL byte is skipped here; KeyWithANulByteIsRefusedNotCutShort checks
        // keys() with such a prefix.
        if (prefix.find('\0') == std::string::npos) {
            EXPECT_TRUE(s.keys(prefix).empty());
            EXPECT_EQ(s.takeError(), code) << "keys(prefix) agrees";
        }
    }
}

// ---- Views --------------------------------------------------------------------------

// A view taken through one wrapper of a store used to report current() while
// a change through another wrapper (a copied StoreRef) had freed its bytes.
TEST(CppView, GoesStaleWhenAnAliasOfItsStoreChangesIt) {
    using Alias = std::function<StoreRef(Store &)>;
    // The second alias is built from the bare Jext pointer and knows nothing of the Store object,
    // so staleness cannot be tracked inside a single wrapper.
    const std::vector<std::pair<const char *, Alias>> aliases = {
        {"a copied StoreRef", [](Store &s) { return StoreRef(s); }},
        {"a StoreRef of the same Jext", [](Store &s) { return StoreRef(s.raw()); }},
    };
    for (const auto &[name, make] : aliases) {
        SCOPED_TRACE(name);
        Store store;
        ASSERT_EQ(store.setMaxValueLen(1 << 20), Code::Ok);
        ASSERT_EQ(store.put("k", "value"), Code::Ok);
        StoreRef alias = make(store);
        jex::View v = store.getView("k");
        jex::View t = alias.text();
        ASSERT_TRUE(t.current());
        EXPECT_FALSE(v.current()) << "text() through the alias is an operation on the store";
        // Taken again because text() made the first view stale, and the checks after the put need
        // a view that was current just before it.
        v = store.getView("k");
        ASSERT_TRUE(v.current());

        ASSERT_EQ(alias.put("big", Big(50000)), Code::Ok);  // the buffers are replaced
        EXPECT_FALSE(v.current());
        EXPECT_FALSE(t.current());
        // A stale view reads as empty, so a late reader gets no bytes from the freed buffer.
        EXPECT_TRUE(v.bytes().empty());
        EXPECT_TRUE(t.bytes().empty());

        // The other way round.
        jex::View a = alias.getView("k");
        ASSERT_EQ(store.put("k", Big(60000)), Code::Ok);
        EXPECT_FALSE(a.current());
        EXPECT_TRUE(a.empty());
    }
}

TEST(CppView, StaysCurrentOverChangesOfAnotherStore) {
    Store one, two;
    ASSERT_EQ(two.setMaxValueLen(1 << 20), Code::Ok);
    ASSERT_EQ(one.put("k", "v"), Code::Ok);
    jex::View v = one.getView("k");
    ASSERT_EQ(two.put("k", Big(50000)), Code::Ok);
    // Staleness is kept per store: a change in one leaves views of another alone, even when that
    // change is large.
    EXPECT_TRUE(v.current());
    std::string_view bytes = v;  // a view reads as a string_view
    EXPECT_EQ(bytes, "v");
}

TEST(CppView, OutlivingItsStoreIsStale) {
    jex::View v;
    {
        Store s;
        ASSERT_EQ(s.put("k", "value"), Code::Ok);
        v = s.getView("k");
        ASSERT_EQ(v.bytes(), "value");
    }
    // The view can be asked after its store is gone; it answers "not current" and reads as empty.
    EXPECT_FALSE(v.current());
    EXPECT_TRUE(v.empty());
    // A new store (perhaps at the same address) does not revive it.
    Store again;
    ASSERT_EQ(again.put("k", "other"), Code::Ok);
    EXPECT_FALSE(v.current());
}

TEST(CppView, GoesStaleAtTheNextOperation) {
    Store s;
    s.put("k", "value");
    jex::View v = s.getView("k");
    // Without this check, a view that was never current would pass the test.
    ASSERT_TRUE(v.current());
    EXPECT_EQ(v.bytes(), "value");

    jex::View t = s.text();
    EXPECT_FALSE(v.current()) << "text() is an operation";
    EXPECT_EQ(t.bytes(), "\nk~value");

    s.put("k2", std::string(5000, 'x'));  // the buffers are replaced here
    EXPECT_FALSE(t.current());
    EXPECT_TRUE(t.bytes().empty());
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.str(), "");

    // Reading the code is no operation.
    jex::View w = s.getView("k");
    (void)s.code();
    (void)s.error();
    // A caller can therefore look at the code between taking a view and using it.
    EXPECT_TRUE(w.current());

    Store moved = std::move(s);
    // The Jext keeps its address over a move, as MoveKeepsTheStoreAndItsAddress shows, yet a view
    // taken before the move counts as stale.
    EXPECT_FALSE(w.current());
}

TEST(CppView, OfAMissingKeyIsEmptyAndCurrent) {
    Store s;
    jex::View v = s.getView("missing");
    // A stale view is empty as well, so current() is what separates "nothing there" from "no
    // longer readable". To tell a missing key from an empty value, use find or findView.
    EXPECT_TRUE(v.current());
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(s.code(), Code::Ok);
}

// ---- Listings -----------------------------------------------------------------------

TEST(CppStore, ListingsReadPastTheItemLimitAndKeepIt) {
    Store s;
    s.setMaxValueLen(1 << 20);
    std::vector<std::string> want;
    // 1200 keys and, further down, 1100 items: both are more than the limit of 1000 items, which
    // the listings must pass without leaving it changed.
    for (int i = 0; i < 1200; ++i) {
        std::string k = "k|" + std::to_string(i);
        s.put(k, "v");
        want.push_back(k);
    }
    EXPECT_EQ(s.keys(), want);  // '|' in keys comes back decoded
    EXPECT_EQ(s.maxItems(), 1000);
    EXPECT_EQ(s.code(), Code::Ok);

    std::string list;
    for (int i = 0; i < 1100; ++i) list += (i ? "|" : "") + std::to_string(i);
    // setText takes the text as it stands, so the bars separate items. Given to put, they would be
    // escaped and the list would be a single item.
    s.setText("\nbig~" + list);
    auto items = s.items("big");
    // Stops the test before the index below could run past the end. That index counts from 0 in
    // the vector, while item numbers in the store count from 1.
    ASSERT_EQ(items.size(), 1100u);
    EXPECT_EQ(items[1099], "1099");
    EXPECT_EQ(s.maxItems(), 1000);
}

TEST(CppStore, ManyKeysInOneCall) {
    Store one = Store::FromText("\na~1\nb~2\nc|d~3");
    Store many = Store::FromText("\na~1\nb~2\nc|d~3");
    // The pairs mix the cases that a batch could treat differently from single puts: a key given
    // twice (b ends as "w"), a nested path that creates its level, an empty value, and an existing
    // record made empty.
    const std::vector<std::pair<std::string_view, std::string_view>> pairs = {
        {"b", "x|y"}, {"n~k", "in"}, {"e", ""}, {"a", "z"}, {"b", "w"}, {"c|d", ""}};
    for (const auto &[k, v] : pairs) one.put(k, v);
    // An error converts to false when it is Ok, so this expects success.
    EXPECT_FALSE(many.putMany(pairs));
    // Comparing whole texts also checks the order of the records, not just their values.
    EXPECT_EQ(many.textCopy(), one.textCopy());
    EXPECT_EQ(many.getMany({"a", "b", "n~k", "c|d|e", "absent"}),
              (std::vector<std::string>{"z", "w", "in", "", ""}));
    // "c|d|e" has no record and "c|d" is empty, so the lookup climbs to "c". Before this put there
    // was no "c" either, and the same lookup gave an empty string.
    many.put("c", "up");
    EXPECT_EQ(many.getMany({"c|d|e"}), (std::vector<std::string>{"up"}));  // fallback
    EXPECT_EQ(many.putMany({{"ok", "1"}, {std::string_view("a\0b", 3), "v"}}), Code::KeyBadByte);
    EXPECT_EQ(many.takeError(), Code::KeyBadByte);
    // One refused key refuses the whole batch: "ok" came before the bad key and was still not
    // stored.
    EXPECT_FALSE(many.has("ok"));

    std::vector<std::string> big;
    // Each item ends in a bar that belongs to its content, so an unescaped one would split the
    // item. The 1500 items are also over the limit of 1000.
    for (int i = 0; i < 1500; ++i) big.push_back(std::to_string(i) + "|");
    // The views point into the strings of big, which must not change before putItems returns.
    std::vector<std::string_view> views(big.begin(), big.end());
    EXPECT_FALSE(many.putItems("list", views));
    EXPECT_EQ(many.items("list"), big);
}

TEST(CppStore, ItemsAndFamilies) {
    Store s;
    s.setText(
        "\na~x|`3|"
        "\na|b~p"
        "\nab~q"
        "\na|b|c~r");
    // The escaped bar is an item of its own, and the bar at the end opens a third, empty item.
    EXPECT_EQ(s.items("a"), (std::vector<std::string>{"x", "|", ""}));
    EXPECT_EQ(s.keys("a|b"), (std::vector<std::string>{"a|b", "a|b|c"}));
    // "a|b" holds the single item "p", so item 2 is looked up in "a", where it is the bar.
    EXPECT_EQ(s.item("a|b", 2), "|") << "item by item fallback to a";
    EXPECT_EQ(s.putItem("a", "y", 3), Code::Ok);
    EXPECT_EQ(s.items("a"), (std::vector<std::string>{"x", "|", "y"}));
    EXPECT_EQ(s.putPair("p", -1, 7), Code::Ok);
    EXPECT_EQ(s.getPair("p"), std::make_pair(-1, 7));
    EXPECT_TRUE(s.keys("zz").empty());
    EXPECT_EQ(s.code(), Code::Ok);
}

TEST(CppStore, TablesThroughTheCurrentRow) {
    Store s;
    s.tableCreate("t");
    s.rowNew();
    s.listPut("a", 1);
    // The value comes first and the column second. Column 2 is skipped and stays empty, yet it
    // counts, which is why the row read back has three items.
    s.listPutInt(-5, 3);
    EXPECT_EQ(s.rowSave(1), Code::Ok);
    // Stores the table header; the column and row counts checked after tableOpen come from it.
    EXPECT_EQ(s.tableSave(3, 1, 1), Code::Ok);

    s.tableOpen("t");
    EXPECT_EQ(s.tableColumns(), 3);
    EXPECT_EQ(s.tableRows(), 1);
    s.rowFetch(1);
    EXPECT_EQ(s.listCount(), 3);
    EXPECT_EQ(s.listItem(1), "a");
    EXPECT_EQ(s.listItemInt(3), -5);
    EXPECT_EQ(s.code(), Code::Ok);
}

TEST(CppStore, CopiesReportInTheSource) {
    Store from, to;
    // "k" and "k|1" are one family, so copyFamilyTo takes both records, while copyTo below takes
    // "k" alone.
    from.setText("\nk~x|y|z\nk|1~a");
    from.copyFamilyTo(to, "k");
    EXPECT_EQ(from.code(), Code::Ok);
    EXPECT_EQ(to.items("k"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(to.get("k|1"), "a");

    Store small;
    // The list x|y|z has three items, one more than this destination accepts. The failure is
    // recorded in the source, and the destination stays free of any code.
    small.setMaxItems(2);
    from.copyTo(small, "k");
    EXPECT_EQ(from.takeError(), Code::BadIndex);
    EXPECT_EQ(small.code(), Code::Ok);
}

// ---- Files --------------------------------------------------------------------------

TEST(CppStore, DumpAndLoadRoundTrip) {
    const Folder folder;
    const std::filesystem::path file = folder.dir / "cpp test store.jex";
    Store s;
    // Six bytes: an ordinary letter, a NUL and the four structural bytes, so the file has to carry
    // escapes for each of them.
    s.put("k", std::string("a\0|`~\n", 6));
    s.put("n~m", "nested");
    ASSERT_EQ(s.dump(file), Code::Ok);

    Store back;
    ASSERT_EQ(back.load(file), Code::Ok);
    EXPECT_EQ(back.textCopy(), s.textCopy());
    EXPECT_EQ(back.get("n~m"), "nested");
    // Removes the file so that the next load has nothing to open.
    std::filesystem::remove(file);

    EXPECT_EQ(back.load(file), Code::FileFailed);
    // Taken before get, so the old value is read from a store with nothing pending.
    EXPECT_EQ(back.takeError(), Code::FileFailed);
    EXPECT_EQ(back.get("k"), std::string("a\0|`~\n", 6)) << "a failed load keeps the text";
    // "x\0y" would open "x" in C; it is refused instead.
    EXPECT_EQ(back.dump(std::string_view("x\0y", 3)), Code::FileFailed);
    EXPECT_EQ(back.takeError(), Code::FileFailed);
    EXPECT_EQ(back.load(std::string("x\0y", 3)), Code::FileFailed);
}

TEST(CppStore, FromTextAndSetTextKeepTheStoreLimits) {
    Store s = Store::FromText("\nk~v");
    EXPECT_EQ(s.get("k"), "v");
    Store tooLarge;
    tooLarge.setMaxLen(2048);
    EXPECT_EQ(tooLarge.setText(Big(4000)), Code::TooLarge);
    // The text was refused as a whole; no part of it that would have fitted was kept.
    EXPECT_EQ(tooLarge.length(), 0);
}

// ---- Codes --------------------------------------------------------------------------

TEST(CppCode, EveryCodeHasAMessageOfItsOwn) {
    // This list is kept by hand: a new code is checked here only once it has been added.
    const Code all[] = {
        Code::Ok,         Code::Unusable,        Code::MissingBuffer, Code::BadSignature,
        Code::SmallUnit,  Code::TooLarge,        Code::NullText,      Code::Malformed,
        Code::BadIndex,   Code::KeyTooLong,      Code::KeyEmpty,      Code::KeyBadByte,
        Code::Unresolved, Code::ValueTooLong,    Code::NullValue,     Code::BadTableHeader,
        Code::FileFailed, Code::ActivationFailed};
    std::set<std::string> seen;
    for (Code c : all) {
        std::error_code ec = c;
        SCOPED_TRACE(ec.value());
        EXPECT_EQ(ec.message(), jex::Describe(c));
        EXPECT_NE(ec.message(), JEX_UNKNOWN_CODE_TEXT);
        // insert reports false for a message already in the set, which is how two codes sharing a
        // text are caught.
        EXPECT_TRUE(seen.insert(ec.message()).second) << "message shared with another code";
        EXPECT_EQ(static_cast<bool>(ec), c != Code::Ok);
    }
    // Numbers that belong to no code, negative or positive, share one text, and the loop above
    // makes sure that no real code uses it.
    EXPECT_EQ(jex::MakeError(-7).message(), JEX_UNKNOWN_CODE_TEXT);
    EXPECT_EQ(jex::MakeError(5).message(), JEX_UNKNOWN_CODE_TEXT);
}

// ---- Locating faults ------------------------------------------------------------------

TEST(CppTextFault, LocatesTheFirstFault) {
    struct Case {
        std::string_view text;
        Fault fault;
        // Both count bytes from 0. offset is where the fault shows, and record is the newline that
        // starts the record holding it.
        std::size_t offset, record;
    };
    // In "\nk~v\nnokey\nx~y" the second record starts at 4, and its key runs into the newline at
    // 10 before any tilde, so the fault is at 10 in record 4. A key cut off by the end of the text
    // is reported at the text's length: 5 for "\nk~v\n". A bad escape is reported at its
    // backquote, so "\nk~`4`" passes the good pair at 3 and fails at 5.
    const Case cases[] = {
        {"", Fault::None, 0, 0},
        {"\n~", Fault::None, 0, 0},
        {"\nk~a|b`0`4\nk2~", Fault::None, 0, 0},
        {"k~v", Fault::NoLeadingNewline, 0, 0},
        {"\n", Fault::KeyNotEnded, 1, 0},
        {"\nk~v\n", Fault::KeyNotEnded, 5, 4},
        {"\nk~v\nnokey\nx~y", Fault::KeyNotEnded, 10, 4},
        {"\nk~v~w", Fault::SecondTilde, 4, 0},
        {"\na~1\nk`1~v", Fault::BackquoteInKey, 6, 4},
        {"\nk~a`5", Fault::BadEscape, 4, 0},
        {"\nk~a`x", Fault::BadEscape, 4, 0},
        {"\nk~a`", Fault::BadEscape, 4, 0},
        {"\nk~``", Fault::BadEscape, 3, 0},
        {"\nk~`4`", Fault::BadEscape, 5, 0},
        {"\nk~a\0b"sv, Fault::NulByte, 4, 0},
        {"\0"sv, Fault::NulByte, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        jex::TextFault f = jex::FindTextFault(c.text);
        EXPECT_EQ(f.fault, c.fault) << jex::Describe(f.fault);
        // For a text without a fault, offset and record are not compared.
        if (c.fault != Fault::None) {
            EXPECT_EQ(f.offset, c.offset);
            EXPECT_EQ(f.record, c.record);
        }
    }
}

// Every text of up to seven bytes over an alphabet of the structural bytes
// and a few others: the locator finds a fault exactly when JexValid says
// -102.
TEST(CppTextFault, AgreesWithJexValidOnEveryShortText) {
    const char alphabet[] = {'\n', '~', '`', '0', '4', '5', 'a', '|'};
    constexpr int kLength = 7;
    std::string text;
    // Lengths 0 to 7 over eight bytes give 2396745 texts. One more in kLength makes the run about
    // eight times as long.
    for (int len = 0; len <= kLength; ++len) {
        long total = 1;
        for (int i = 0; i < len; ++i) total *= 8;
        for (long n = 0; n < total; ++n) {
            text.clear();
            // Reads n as a number in base 8, lowest digit first, each digit choosing a byte. For
            // length 2, n = 10 gives digits 2 and 1, the text "`~".
            for (long m = n, i = 0; i < len; ++i, m /= 8) text.push_back(alphabet[m % 8]);
            // JexValid reads up to the first NUL. The alphabet has none, so both sides judge the
            // same bytes; NUL faults are left to the table in LocatesTheFirstFault.
            const std::int32_t valid = JexValid(text.c_str());
            const jex::TextFault f = jex::FindTextFault(text);
            ASSERT_EQ(valid == -102, static_cast<bool>(f))
                << testing::PrintToString(text) << " JexValid " << valid << ", locator "
                << jex::Describe(f.fault) << " at " << f.offset;
            if (f) {
                // The offset may equal the size, because a key that is never ended is reported at
                // the end of the text.
                ASSERT_LE(f.offset, text.size());
            }
        }
    }
}

}  // namespace
