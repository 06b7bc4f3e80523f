// levels_test.cpp -- the table of operations at a nested path's level
// (levels.table), run against the C++ layer: JexStore's run of the same
// table (LevelsTableTest.java) must give the same answers, so the two
// front ends agree on where a path leads, what they find there and what
// they write back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "jex/jex.hpp"
#include "shared/paths_table.h"

namespace {

// A text as the table writes one: \n for a newline, \\ for a backslash.
std::string Escaped(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

TEST(Levels, TheCppLayerGivesTheTablesAnswer) {
    const jextest::PathsTable table = jextest::ReadPathsTable(JEX_LEVELS_TABLE);
    ASSERT_FALSE(table.rows.empty()) << JEX_LEVELS_TABLE;
    for (const auto &[op, key, answer] : table.rows) {
        SCOPED_TRACE(op + " " + key);
        jex::Store s;
        ASSERT_EQ(s.setTextChecked(table.fixture), jex::Code::Ok);
        std::string got;
        if (op == "get") {
            std::optional<std::string> v = s.find(key);
            got = v ? *v : "-";
        } else if (op == "items") {
            got = jextest::ListOf(s.items(key));
        } else if (op == "family") {
            got = jextest::ListOf(s.keys(key));
        } else if (op == "putItems") {
            (void)s.putItems(key, {"p", "q"});
            got = s.textCopy();
        } else {
            FAIL() << "no operation " << op;
        }
        if (!s.ok()) {
            got = "error " + std::to_string(static_cast<int>(s.takeError().value()));
            EXPECT_EQ(s.textCopy(), table.fixture) << "a refusal leaves the text as it was";
        }
        EXPECT_EQ(got, answer) << Escaped(got);
    }
}

}  // namespace
