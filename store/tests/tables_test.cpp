// Tests of tables: the header and row records in the text, the current
// table's name and numbers, header parsing (short, signed, not numbers,
// overflowing), long and unusable names, and row fallback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"

namespace {

// ASSERT_EQ leaves only this helper when it fails; the calling test goes on. The text passes as a
// C string, so it ends at its first NUL.
void SetText(Jext &j, const std::string &text) {
    setJex(&j, text.c_str());
    ASSERT_EQ(j.rtCode, 0);
}

using TablesLayout = StoreTest;

// Each save returns the length of the record's value, not of the whole record: "a||b" is 4 and
// "3|1|1" is 5. Column 2 is never put, yet it keeps its place as an empty cell.
TEST_F(TablesLayout, WriteThenOpen) {
    TableCreate(&s, "t");
    TableNewRow(&s);
    TablePut(&s, "a", 1, 1);
    TablePut(&s, "b", 1, 3);
    EXPECT_EQ(TableSaveRow(&s, 1), 4);
    EXPECT_EQ(TableSave(&s, 3, 1, 1), 5);
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(Text(s), "\nt|1~a||b\nt|#~3|1|1");
    // Saving the header does not change the current numbers.
    EXPECT_EQ(TableGetColNum(&s), 0);
    EXPECT_EQ(TableGetRowNum(&s), 0);
    // The 1 comes from TableCreate, which resets the start row, not from the header just saved.
    EXPECT_EQ(TableGetStartRow(&s), 1);

    TableOpen(&s, "t");
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(TableGetColNum(&s), 3);
    EXPECT_EQ(TableGetRowNum(&s), 1);
    EXPECT_EQ(TableGetStartRow(&s), 1);
    // Opening leaves the header's own fields behind as the item text, so a row must be fetched
    // before its cells are read.
    EXPECT_EQ(Items(s), "3|1|1");

    TableFetchRow(&s, 1);
    char *cell = TableGet(&s, 3);
    EXPECT_EQ(std::string(cell, static_cast<std::size_t>(s.valueLen)), "b");
    // The value comes before the column here: -42 goes into column 2, the cell left empty above.
    TablePutInteger(&s, -42, 2);
    EXPECT_EQ(TableGetInteger(&s, 2), -42);
}

// Each field is read as optional white space, an optional sign and then digits up to the first
// other byte. No digits give 0, and a number outside 32 bits stops at the nearer limit. So
// "12abc|-|+" gives 12, 0, 0. Fewer than three fields record -303, but those present are still
// stored; a fourth is ignored.
TEST_F(TablesLayout, HeaderNumbers) {
    const struct {
        const char *header;
        int32_t cols, rows, start;
        int32_t code;
    } cases[] = {
        {"3|2|1", 3, 2, 1, 0},
        {"-2|0|-7", -2, 0, -7, 0},
        {"5", 5, 77, 88, -303},  // later fields keep what they held
        {"5|6", 5, 6, 88, -303},
        {"x|y|z", 0, 0, 0, 0},
        {" +7|\t-3|\r\v\f 12", 7, -3, 12, 0},
        {"12abc|-|+", 12, 0, 0, 0},
        {"1|2|3|4", 1, 2, 3, 0},
        {"2147483647|-2147483648|0", INT32_MAX, INT32_MIN, 0, 0},
        {"2147483648|-2147483649|99999999999999999999", INT32_MAX, INT32_MIN, INT32_MAX, 0},
        {"-99999999999999999999999|00000000000000000000042|-0", INT32_MIN, 42, 0, 0},
        {"`3|1|2", 0, 1, 2, 0},  // escapes are not decoded: no digits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        SetText(s, std::string("\nt|#~") + c.header);
        // Marker values: a 77 or 88 in the expected columns means that TableOpen never wrote that
        // number.
        s.colNum = 66;
        s.rowNum = 77;
        s.startRow = 88;
        TableOpen(&s, "t");
        // getRtCode clears the code as it reads it, while s.rtCode only looks. Without the
        // clearing, a -303 from one case would stop the calls of the next.
        EXPECT_EQ(getRtCode(&s), c.code);
        EXPECT_EQ(TableGetColNum(&s), c.cols);
        EXPECT_EQ(TableGetRowNum(&s), c.rows);
        EXPECT_EQ(TableGetStartRow(&s), c.start);
    }
}

// A header that is not found reads as one empty field: the column count becomes 0, the other two
// numbers stay, and the code is -303. With -201 no list is read at all, so even the 66 stays.
TEST_F(TablesLayout, MissingHeader) {
    SetText(s, "\nt~4|5|6\nu~4|5\nv|1~9");
    const struct {
        const char *name;
        int32_t fallback;
        int32_t cols, rows, start;
        int32_t code;
    } cases[] = {
        {"v", 0, 0, 77, 88, -303}, {"v", 1, 0, 77, 88, -303},  // no record v to fall back to
        {"t", 1, 4, 5, 6, 0},                                  // the default row serves as header
        {"t", 0, 0, 77, 88, -303}, {"u", 1, 4, 5, 88, -303},
        {"", 1, 66, 77, 88, -201},  // "|#" falls back to the empty key
        {"", 0, 0, 77, 88, -303},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fallback ? " fallback" : ""));
        setOption(&s, JEX_OPT_FALLBACK, c.fallback);
        s.colNum = 66;
        s.rowNum = 77;
        s.startRow = 88;
        TableOpen(&s, c.name);
        EXPECT_EQ(getRtCode(&s), c.code);
        // The name is taken even when the open then fails.
        EXPECT_STREQ(s.tableName, c.name);
        EXPECT_EQ(TableGetColNum(&s), c.cols);
        EXPECT_EQ(TableGetRowNum(&s), c.rows);
        EXPECT_EQ(TableGetStartRow(&s), c.start);
    }
}

TEST_F(TablesLayout, NamesAreCutTo63Bytes) {
    // The tail of n70 differs from the rest, so any byte kept past the 63rd would show in the
    // text.
    const std::string n63(63, 'n'), n64(64, 'n'), n70 = std::string(63, 'n') + "ABCDEFG";
    for (const std::string &name : {n63, n64, n70}) {
        SCOPED_TRACE(name.size());
        Clear(&s);
        TableCreate(&s, name.c_str());
        EXPECT_EQ(std::string(s.tableName), n63);
        TableNewRow(&s);
        TablePut(&s, "c", 1, 1);
        // Written as a subtraction because 2147483648 does not fit an int. It is the longest row
        // number, 11 characters, after the longest name.
        TableSaveRow(&s, -2147483647 - 1);
        TableSave(&s, 1, 2, 3);
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_EQ(Text(s), "\n" + n63 + "|-2147483648~c\n" + n63 + "|#~1|2|3");
        // The uncut name finds the header only because TableOpen cuts it the same way as
        // TableCreate.
        TableOpen(&s, name.c_str());
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_EQ(std::string(s.tableName), n63);
        EXPECT_EQ(TableGetStartRow(&s), 3);
    }
}

TEST_F(TablesLayout, NamesThatMakeNoKey) {
    SetText(s, "\nkeep~1");
    for (const char *name : {"a`b", "a\nb"}) {
        SCOPED_TRACE(name);
        TableCreate(&s, name);  // not tested when it is set
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_STREQ(s.tableName, name);
        TableNewRow(&s);
        TablePut(&s, "x", 1, 1);
        EXPECT_EQ(TableSaveRow(&s, 1), -202);
        // Reading the code here also clears it, so the -202 of the next save is its own and not
        // this one still pending.
        EXPECT_EQ(getRtCode(&s), -202);
        EXPECT_EQ(TableSave(&s, 1, 1, 1), -202);
        EXPECT_EQ(getRtCode(&s), -202);
        TableFetchRow(&s, 1);
        EXPECT_EQ(getRtCode(&s), -202);
        TableOpen(&s, name);
        EXPECT_EQ(getRtCode(&s), -202);
        EXPECT_EQ(Text(s), "\nkeep~1");
    }
    TableCreate(&s, nullptr);
    EXPECT_EQ(getRtCode(&s), -201);
    EXPECT_STREQ(s.tableName, "a\nb");  // unchanged
    TableOpen(&s, nullptr);
    EXPECT_EQ(getRtCode(&s), -201);
}

TEST_F(TablesLayout, EmptyNameAndANeverCreatedTable) {
    // A fresh store's table has the empty name: row 5 is "|5".
    TableNewRow(&s);
    TablePut(&s, "r", 1, 1);
    EXPECT_EQ(TableSaveRow(&s, 5), 1);
    EXPECT_EQ(TableSave(&s, 1, 1, 5), 5);
    EXPECT_EQ(Text(s), "\n|5~r\n|#~1|1|5");
    // The fallback key is the bare table name, which is empty here, hence an error. With the
    // fallback off, a missing row is just an empty list with code 0.
    TableFetchRow(&s, 6);  // missing: falls back to the empty key
    EXPECT_EQ(getRtCode(&s), -201);
    setOption(&s, JEX_OPT_FALLBACK, 0);
    TableFetchRow(&s, 6);
    EXPECT_EQ(getRtCode(&s), 0);
    EXPECT_EQ(Items(s), "");
    TableOpen(&s, "");
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(TableGetStartRow(&s), 5);
    // TableCreate takes the empty name back as any other (only null is refused).
    TableCreate(&s, "t");
    // Going through "t" first makes this a real change of name. The start row drops from the 5
    // read above to 1.
    TableCreate(&s, "");
    EXPECT_EQ(s.rtCode, 0);
    EXPECT_EQ(TableGetStartRow(&s), 1);
    // The existing header is replaced, so the text still holds a single "|#" record.
    TableSave(&s, 2, 2, 1);
    EXPECT_EQ(Text(s), "\n|5~r\n|#~2|2|1");
}

using TablesRows = StoreTest;

// Row 7 has no record, so it gets the list of "t" or, with the fallback off, nothing. Rows 0 and
// -1 are ordinary keys.
TEST_F(TablesRows, RowKeysAndFallbackPerRow) {
    SetText(s, "\nt|0~zero\nt|-1~minus\nt~x|y\nt|8~p\nt|2~two");
    TableCreate(&s, "t");
    const struct {
        int32_t row;
        int32_t fallback;
        const char *list;
    } cases[] = {
        {0, 1, "zero"}, {-1, 1, "minus"}, {7, 1, "x|y"}, {8, 1, "p"}, {7, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        setOption(&s, JEX_OPT_FALLBACK, c.fallback);
        TableFetchRow(&s, c.row);
        EXPECT_EQ(s.rtCode, 0);
        EXPECT_EQ(Items(s), c.list);
    }
    // Row 8 exists with one cell: its second cell is not taken from t.
    setOption(&s, JEX_OPT_FALLBACK, 1);
    TableFetchRow(&s, 8);
    // Compares pointers, not text: a cell past the end of the list is the shared empty result.
    EXPECT_EQ(TableGet(&s, 2), EmptyResult(nullptr));
    EXPECT_EQ(s.valueLen, 0);

    // Drops the "p" fetched from row 8, which would otherwise be saved as row 2.
    TableNewRow(&s);
    EXPECT_EQ(TableSaveRow(&s, 2), 0);  // an empty row removes the record
    EXPECT_EQ(Text(s), "\nt|0~zero\nt|-1~minus\nt~x|y\nt|8~p");
}

TEST_F(TablesRows, HeaderReadsIgnoreTheCode) {
    s.colNum = 3;
    s.rowNum = 4;
    s.startRow = 5;
    setRtCode(&s, -7);
    EXPECT_EQ(TableGetColNum(&s), 3);
    EXPECT_EQ(TableGetRowNum(&s), 4);
    EXPECT_EQ(TableGetStartRow(&s), 5);
    EXPECT_EQ(s.rtCode, -7);
    // A pending error stops the other operations.
    TableCreate(&s, "other");
    TableOpen(&s, "other");
    // The pending code itself is returned, and nothing is written.
    EXPECT_EQ(TableSave(&s, 1, 1, 1), -7);
    EXPECT_EQ(s.tableName[0], '\0');
    EXPECT_EQ(Text(s), "");
    EXPECT_EQ(TableGetColNum(&s), 3);

    Jext gone{};
    JextInit(&gone, 0);
    gone.rowNum = 9;
    JextTeardown(&gone);
    // The numbers lie in the struct itself, so they outlive the teardown, and reading them records
    // no error. A null store reads as 0.
    EXPECT_EQ(TableGetRowNum(&gone), 9);
    EXPECT_EQ(gone.rtCode, 0);
    EXPECT_EQ(TableGetRowNum(nullptr), 0);
}

}  // namespace
