// cpp_errors_test.cpp -- the C++ layer's errors that say what failed (the
// operation and its argument, the throwing layer), its checked loads, and
// the shared table of operations over nested paths that every front end runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "jex/jex.hpp"
#include "shared/paths_table.h"

using jex::Code;
using jex::Fault;
using jex::Store;

namespace {

// ---- The operation and its argument ---------------------------------------------

TEST(CppError, NamesTheOperationAndItsArgument) {
    // The call returns the error it caused. Operations that return a value instead, such as get,
    // are followed by s.error(), which reads the store's pending error without taking it.
    struct Case {
        const char *operation;
        std::string argument;
        Code code;
        std::function<jex::Error(Store &)> call;
    };
    const std::vector<Case> cases = {
        {"put", "a~~b", Code::KeyEmpty, [](Store &s) { return s.put("a~~b", "v"); }},
        {"remove", "", Code::KeyEmpty, [](Store &s) { return s.remove(""); }},
        {"remove", "a~~b", Code::KeyEmpty, [](Store &s) { return s.remove("a~~b"); }},
        {"putItem", "a~", Code::KeyEmpty, [](Store &s) { return s.putItem("a~", "v", 1); }},
        {"tableOpen", "bad", Code::BadTableHeader, [](Store &s) { return s.tableOpen("bad"); }},
        {"get", "k`", Code::KeyBadByte,
         [](Store &s) {
             (void)s.get("k`");
             return s.error();
         }},
        {"items", "a~b\nc", Code::KeyBadByte,
         [](Store &s) {
             s.items("a~b\nc");
             return s.error();
         }},
        {"family", "a~b", Code::Unresolved,
         [](Store &s) {
             (void)s.family("a~b");
             return s.error();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        Store s;
        // Only the tableOpen case needs this record: its value holds no counts, so opening bad
        // gives BadTableHeader.
        ASSERT_EQ(s.put("bad|#", "no counts"), Code::Ok);
        jex::Error e = c.call(s);
        EXPECT_EQ(e, c.code);
        EXPECT_EQ(e.operation(), c.operation);
        EXPECT_EQ(e.argument(), c.argument);
        // For the first case this spells put("a~~b"): -201: and then the text Describe gives for
        // the code.
        EXPECT_EQ(e.what(), std::string(c.operation) + "(\"" + c.argument +
                                "\"): " + std::to_string(static_cast<int>(c.code)) + ": " +
                                jex::Describe(c.code));
        EXPECT_EQ(s.takeError().operation(), c.operation) << "taken with the code";
        EXPECT_TRUE(s.error().operation().empty()) << "and forgotten with it";
    }
}

// An error without an argument prints empty parentheses, while an empty key prints a pair of
// quotes, so the two can be told apart in a message.
TEST(CppError, AnOperationWithoutArgumentSaysSo) {
    Store s;
    ASSERT_EQ(s.setMaxLen(2048), Code::Ok);
    jex::Error e = s.setText(std::string(4000, 'v'));
    EXPECT_EQ(e, Code::TooLarge);
    EXPECT_EQ(e.what(), std::string("setText(): -100: ") + jex::Describe(Code::TooLarge));
    (void)s.takeError();
    // The TooLarge error has been taken first; left pending, it would be kept in place of this
    // one.
    EXPECT_EQ(s.remove("").what(),
              std::string("remove(\"\"): -201: ") + jex::Describe(Code::KeyEmpty))
        << "an empty key is an argument";
}

TEST(CppError, SuccessCarriesNothingAndIsInTheStoresCategory) {
    Store s;
    jex::Error e = s.put("k", "v");
    EXPECT_FALSE(e);
    EXPECT_EQ(e, Code::Ok);
    // Error categories are compared by address, as in the standard library, so this must be the
    // very same object.
    EXPECT_EQ(&e.category(), &jex::StoreCategory());
    EXPECT_TRUE(e.operation().empty());
    EXPECT_NO_THROW(e.orThrow());
    EXPECT_NO_THROW(s.raise());
}

TEST(CppError, TheThrowingLayerCarriesTheSameError) {
    Store s;
    try {
        s.put("a~~b", "v").orThrow();
        FAIL() << "no exception";
    } catch (const jex::StoreError &e) {
        EXPECT_EQ(e.code(), Code::KeyEmpty);
        EXPECT_EQ(e.error().argument(), "a~~b");
        EXPECT_EQ(std::string(e.what()), e.error().what());
    }
    // orThrow leaves the code pending, as the returned error does; raise takes it.
    (void)s.get("");
    try {
        s.raise();
        FAIL() << "no exception";
    } catch (const jex::StoreError &e) {
        EXPECT_EQ(e.error().operation(), "put") << "the first failure is the one kept";
    }
    // raise has taken the error, so the store is ok again and the next failure is recorded afresh
    // for the second raise.
    EXPECT_TRUE(s.ok());
    (void)s.get("");
    EXPECT_THROW(s.raise(), jex::StoreError);
}

TEST(CppError, AFileFailureNamesTheFile) {
    // The parent folder does not exist, so load cannot open the file and dump cannot create it.
    const std::filesystem::path missing =
        std::filesystem::path(testing::TempDir()) / "no such folder" / "s.jex";
    Store s;
    jex::Error e = s.load(missing);
    EXPECT_EQ(e, Code::FileFailed);
    EXPECT_EQ(e.operation(), "load");
    EXPECT_EQ(e.argument(), missing.string());
    (void)s.takeError();
    EXPECT_EQ(s.dump(missing).operation(), "dump");
}

// ---- Checked loads ------------------------------------------------------------

TEST(CppCheckedLoad, RefusesMalformedTextWithWhereAndWhy) {
    const Folder folder;
    const std::filesystem::path &dir = folder.dir;
    struct Case {
        const char *name;
        std::string bytes;
        Fault fault;
        std::size_t offset;
    };
    // Offsets count from 0 and name the first bad byte. In the bad escape case byte 0 is the
    // newline, 1 to 3 are k~v and 4 is the backtick, not the 9 after it. The nul byte case gives
    // its length of 6 because the string would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"passwd", "root:x:0:0:root:/root:/bin/bash\n", Fault::NoLeadingNewline, 0},
        {"bad escape", "\nk~v`9", Fault::BadEscape, 4},
        {"nul byte", std::string("\nk~v\0w", 6), Fault::NulByte, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir / "checked.jex";
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before load opens the file. Binary mode keeps newlines from being
        // translated, which would shift the offsets on Windows.
        std::ofstream(file, std::ios::binary) << c.bytes;

        Store loose;
        EXPECT_EQ(loose.load(file), Code::Ok) << "the plain load takes any bytes";

        // The store starts with a record of its own, so that a partly loaded or emptied text would
        // show.
        Store s = Store::FromText("\nkept~1");
        jex::TextFault where;
        jex::Error e = s.loadChecked(file, &where);
        EXPECT_EQ(e, Code::Malformed);
        EXPECT_EQ(e.operation(), "loadChecked");
        EXPECT_EQ(e.argument(), file.string());
        EXPECT_EQ(where.fault, c.fault);
        EXPECT_EQ(where.offset, c.offset);
        EXPECT_EQ(e.why().substr(0, e.why().find(':')), "byte " + std::to_string(c.offset));
        EXPECT_EQ(s.takeError(), Code::Malformed);
        EXPECT_EQ(s.textCopy(), "\nkept~1") << "a refused file leaves the store as it was";

        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(s.setTextChecked(c.bytes, &where), Code::Malformed);
            EXPECT_EQ(where.offset, c.offset);
            EXPECT_EQ(s.takeError(), Code::Malformed);
            EXPECT_EQ(s.textCopy(), "\nkept~1");
        }
        std::filesystem::remove(file);
    }
    Store s;
    EXPECT_EQ(s.setTextChecked("\nk~v\nl~w"), Code::Ok);
    EXPECT_EQ(s.get("l"), "w");
}

// ---- Nested paths: the table every front end runs ----------------------------

TEST(CppPaths, EveryOperationGivesTheSharedTablesAnswer) {
    const jextest::PathsTable table = jextest::ReadPathsTable(JEX_PATHS_TABLE);
    ASSERT_FALSE(table.rows.empty()) << JEX_PATHS_TABLE;
    for (const auto &[op, key, answer] : table.rows) {
        SCOPED_TRACE(op + " " + key);
        // Each row gets its own store with the fixture, because a remove row changes the text.
        Store s;
        ASSERT_EQ(s.setTextChecked(table.fixture), Code::Ok);
        std::string got;
        if (op == "get") {
            std::optional<std::string> v = s.find(key);
            // A dash stands for an absent key, which keeps it apart from a key whose value is
            // empty.
            got = v ? *v : "-";
        } else if (op == "contains") {
            got = s.has(key) ? "true" : "false";
        } else if (op == "items") {
            got = jextest::ListOf(s.items(key));
        } else if (op == "family") {
            got = jextest::ListOf(s.keys(key));
        } else if (op == "remove") {
            ASSERT_EQ(s.remove(key), Code::Ok);
            // The answer for remove is the whole text left over, so it also covers the records
            // that had to stay.
            got = s.textCopy();
        } else {
            // A row with a new operation name fails here until a branch for it is added above.
            FAIL() << "no operation " << op;
        }
        EXPECT_EQ(got, answer);
        // An absent key is an answer and not an error: the store has to be ok after a dash too.
        EXPECT_TRUE(s.ok()) << s.error().what();
    }
}

TEST(CppPaths, ItemsByIndexFollowThePathBothWays) {
    Store s;
    ASSERT_EQ(s.put("a~b", "x"), Code::Ok);
    ASSERT_EQ(s.putItem("a~l", "second", 2), Code::Ok);
    ASSERT_EQ(s.putItemInt("a~n", 7, 1), Code::Ok);
    EXPECT_EQ(s.item("a~l", 2), "second");
    // Writing item 2 first leaves item 1 as an empty string, and the list counts it.
    EXPECT_EQ(s.items("a~l"), (std::vector<std::string>{"", "second"}));
    EXPECT_EQ(s.itemInt("a~n", 1), 7);
    EXPECT_EQ(s.get("a~b"), "x") << "the level keeps its other keys";
    EXPECT_EQ(s.keys(), std::vector<std::string>{"a"}) << "nothing is written beside the path";
}

// A key with a ~ is refused as Unresolved by these four and the text stays as it was, even though
// get can read the same a~b.
TEST(CppPaths, OperationsOnThisStoresOwnRecordsRefuseAPath) {
    struct Case {
        const char *name;
        std::function<void(Store &)> call;
    };
    const std::vector<Case> cases = {
        {"fetch", [](Store &s) { (void)s.fetch("a~b"); }},
        {"save", [](Store &s) { (void)s.save("a~b"); }},
        {"family", [](Store &s) { (void)s.family("a~b"); }},
        {"copyTo",
         [](Store &s) {
             // The error is expected in the source store, which is the one checked below.
             Store other;
             (void)s.copyTo(other, "a~b");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        ASSERT_EQ(s.put("a~b", "x"), Code::Ok);
        const std::string before = s.textCopy();
        c.call(s);
        EXPECT_EQ(s.takeError(), Code::Unresolved);
        EXPECT_EQ(s.textCopy(), before);
    }
}

}  // namespace
