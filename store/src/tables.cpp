// tables.cpp -- tables: a naming convention over item lists.  Table N keeps
// its header under "N|#" (the list "cols|rows|start") and row n under "N|n"
// (its cells are the row's items).  The store remembers one current table:
// its name (at most 63 bytes) and the three header numbers last set by
// TableCreate or TableOpen; the current row is the current list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace {

constexpr std::size_t kNameMax = JEX_TABLE_NAME - 1;
// "%.63s|#" and "%.63s|%d": the name, the bar and at most 11 characters of
// a row number, with the NUL.
constexpr std::size_t kKeySize = kNameMax + 1 + 11 + 1;

void SetName(Jext *s, const char *name) {
    std::size_t n = 0;
    while (n < kNameMax && name[n] != '\0') ++n;
    std::memcpy(s->tableName, name, n);
    s->tableName[n] = '\0';
}

void HeaderKey(const Jext *s, char (&key)[kKeySize]) {
    std::snprintf(key, sizeof key, "%.63s|#", s->tableName);
}

void RowKey(const Jext *s, int32_t row, char (&key)[kKeySize]) {
    std::snprintf(key, sizeof key, "%.63s|%d", s->tableName, static_cast<int>(row));
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A header number: leading white space, an optional sign, then decimal
// digits up to the first other character; no digits give 0.  Values beyond
// the 32-bit range are clamped to its ends (the accumulator stops growing
// once it has passed them, so nothing overflows).
int32_t ReadNumber(const char *p) {
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::int64_t v = 0;
    constexpr std::int64_t kBeyond = static_cast<std::int64_t>(INT32_MAX) + 2;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (v < kBeyond) v = v * 10 + (*p - '0');
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

void TableCreate(Jext *store, const char *name) {
    if (!jex::Prologue(store)) return;
    jex::PrivateArguments args(store);
    if (!args.Text(&name)) return;
    if (name == nullptr) {
        jex::Record(store, JEX_E_KEY_EMPTY);
        return;
    }
    // Only the store's fields change; records of an earlier table of the same
    // name stay in the text until they are overwritten or removed.
    SetName(store, name);
    store->colNum = 0;
    store->rowNum = 0;
    store->startRow = 1;
}

void TableOpen(Jext *store, const char *name) {
    if (!jex::Prologue(store)) return;
    jex::PrivateArguments args(store);
    if (!args.Text(&name)) return;
    if (name == nullptr) {
        jex::Record(store, JEX_E_KEY_EMPTY);
        return;
    }
    SetName(store, name);
    char key[kKeySize];
    HeaderKey(store, key);
    ArrayFetch(store, key);
    if (store->rtCode != 0) return;

    // The fields are set one after the other: a short header has set those
    // before the missing separator.
    const char *list = store->items;
    store->colNum = ReadNumber(list);
    const char *bar = std::strchr(list, '|');
    if (bar == nullptr) {
        jex::Record(store, JEX_E_BAD_TABLE_HEADER);
        return;
    }
    store->rowNum = ReadNumber(bar + 1);
    bar = std::strchr(bar + 1, '|');
    if (bar == nullptr) {
        jex::Record(store, JEX_E_BAD_TABLE_HEADER);
        return;
    }
    store->startRow = ReadNumber(bar + 1);
}

int32_t TableSave(Jext *store, int32_t cols, int32_t rows, int32_t start) {
    if (!jex::Prologue(store)) return jex::RtCode(store);
    char key[kKeySize];
    HeaderKey(store, key);
    // The header replaces the current list; at most 35 characters, and the
    // buffer is never below 2048 bytes.
    std::snprintf(store->items, static_cast<std::size_t>(store->capacity), "%d|%d|%d",
                  static_cast<int>(cols), static_cast<int>(rows), static_cast<int>(start));
    return ArraySave(store, key);
}

int32_t TableGetColNum(const Jext *store) { return store ? store->colNum : 0; }
int32_t TableGetRowNum(const Jext *store) { return store ? store->rowNum : 0; }
int32_t TableGetStartRow(const Jext *store) { return store ? store->startRow : 0; }

int32_t TableFetchRow(Jext *store, int32_t row) {
    if (store == nullptr) return JEX_E_UNUSABLE;
    char key[kKeySize];
    RowKey(store, row, key);
    return ArrayFetch(store, key);
}

int32_t TableNewRow(Jext *store) { return ArrayNew(store); }

int32_t TableSaveRow(Jext *store, int32_t row) {
    if (store == nullptr) return JEX_E_UNUSABLE;
    char key[kKeySize];
    RowKey(store, row, key);
    return ArraySave(store, key);
}

int32_t TablePut(Jext *store, const char *data, int32_t length, int32_t column) {
    return ArrayPut(store, data, length, column);
}

char *TableGet(Jext *store, int32_t column) { return ArrayGet(store, column); }

int32_t TableGetInteger(Jext *store, int32_t column) { return ArrayGetInteger(store, column); }

int32_t TablePutInteger(Jext *store, int32_t v, int32_t column) {
    return ArrayPutInteger(store, v, column);
}

}  // extern "C"
