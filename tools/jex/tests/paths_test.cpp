// paths_test.cpp -- the shared table of operations over nested paths
// (store/tests/shared/paths.table), run through the jex binary, which must
// give the answers the C++ layer and JexStore give: get, get's status for
// contains, get --item N (from 1 to the first missing item) for items,
// keys PREFIX for family, and rm with the file's bytes afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "paths_table.h"

namespace {

std::string Quote(const std::string &s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs jex with `args` (under the build's emulator, JEX_RUNNER, when it is
// for another CPU); its status, and its standard output in `out`.
int Jex(const std::vector<std::string> &args, const std::string &outFile, std::string &out) {
    std::string cmd = JEX_RUNNER + Quote(JEX_BINARY);
    for (const std::string &a : args) cmd += " " + Quote(a);
    const int rc = std::system((cmd + " </dev/null >" + Quote(outFile) + " 2>&1").c_str());
    out = Read(outFile);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(CliPaths, EveryOperationGivesTheSharedTablesAnswer) {
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("jex_paths_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "f.jex").string(), out = (dir / "out").string();
    const jextest::PathsTable table = jextest::ReadPathsTable(JEX_PATHS_TABLE);
    ASSERT_FALSE(table.rows.empty()) << JEX_PATHS_TABLE;
    std::string got;
    for (const auto &[op, key, answer] : table.rows) {
        SCOPED_TRACE(op + " " + key);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << table.fixture;
        if (op == "get") {
            const int status = Jex({"get", file, key}, out, got);
            ASSERT_LE(status, 1) << got;
            if (status == 1) got = "-";
        } else if (op == "contains") {
            const int status = Jex({"get", file, key}, out, got);
            ASSERT_LE(status, 1) << got;
            got = status == 0 ? "true" : "false";
        } else if (op == "items") {
            std::vector<std::string> items;
            std::string item;
            for (int n = 1; Jex({"get", file, key, "--item", std::to_string(n)}, out, item) == 0;
                 ++n)
                items.push_back(item);
            got = jextest::ListOf(items);
        } else if (op == "family") {
            ASSERT_EQ(Jex({"keys", file, key}, out, got), 0) << got;
            std::vector<std::string> keys;
            for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos;
                 at = nl + 1)
                keys.push_back(got.substr(at, nl - at));
            got = jextest::ListOf(keys);
        } else if (op == "remove") {
            ASSERT_EQ(Jex({"rm", file, key}, out, got), 0) << got;
            got = Read(file);
        } else {
            FAIL() << "no operation " << op;
        }
        EXPECT_EQ(got, answer);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
