// paths_table.h -- reads paths.table, the operations over nested paths that
// every front end must answer alike, for the C++ tests that run it (the
// C++ layer's and the jex tool's); JexStore's test reads it in Java.
#ifndef JEX_TESTS_PATHS_TABLE_H
#define JEX_TESTS_PATHS_TABLE_H

#include <fstream>
#include <string>
#include <vector>

namespace jextest {

struct PathRow {
    std::string operation, key, answer;
};

struct PathsTable {
    std::string fixture;  // the text every row starts from
    std::vector<PathRow> rows;
};

// A cell with \n for a newline and \\ for a backslash, as bytes.
inline std::string Unescape(const std::string &cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size()) {
            ++i;
            out.push_back(cell[i] == 'n' ? '\n' : cell[i]);
        } else {
            out.push_back(cell[i]);
        }
    }
    return out;
}

// The table at `path`; no rows when it cannot be read.
inline PathsTable ReadPathsTable(const char *path) {
    PathsTable table;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        PathRow row{line.substr(0, a), line.substr(a + 1, b - a - 1), Unescape(line.substr(b + 1))};
        if (row.operation == "fixture")
            table.fixture = row.answer;
        else
            table.rows.push_back(row);
    }
    return table;
}

// A list as the table writes one: [x, y].
inline std::string ListOf(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out.append(i ? ", " : "").append(items[i]);
    return out + "]";
}

}  // namespace jextest

#endif  // JEX_TESTS_PATHS_TABLE_H
