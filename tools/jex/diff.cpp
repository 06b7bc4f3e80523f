// diff.cpp -- jex diff A B: the records added, removed and changed from one
// store file to another, compared by key and by the whole raw list of each
// key's first record (the one lookups read), never through inheritance.
#include <string>
#include <unordered_map>
#include <vector>

#include "cli.h"

namespace jexcli {
namespace {

// The readable form of a list, as show writes one: "v" or ["a", "b"].
std::string ShowList(const std::vector<std::string> &items) {
    auto quoted = [](const std::string &s) { return "\"" + ShowEscape(s) + "\""; };
    if (items.size() == 1) return quoted(items[0]);
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
    return out + "]";
}

struct Side {
    std::vector<std::string> order;  // each key once, in the order of its first record
    std::unordered_map<std::string, std::vector<std::string>> lists;
};

// Every key of the store with its own list; false (the problem reported)
// when the store refuses one.
bool Read(jex::Store &store, const std::string &file, Side &side, int &status) {
    // Only the record of the key itself counts, and keys never hold a path.
    store.setOption(JEX_OPT_FALLBACK, false);
    store.setOption(JEX_OPT_NESTED, false);
    std::vector<std::string> keys = store.keys();
    for (const std::string &key : keys) {
        if (side.lists.count(key) != 0) continue;
        side.lists[key] = store.items(key);
        side.order.push_back(key);
    }
    if (jex::Error e = store.error()) {
        status = Fail(file, "cannot be compared: " + e.what());
        return false;
    }
    return true;
}

}  // namespace

int Diff(const Args &args) {
    int status = kOk;
    if (args.positional.size() != 2) return Usage("diff", "two FILEs are needed, A and B");
    Side sides[2];
    for (int s = 0; s < 2; ++s) {
        const std::string &file = args.positional[static_cast<std::size_t>(s)];
        jex::Store store;
        Loaded state;
        if (!LoadWellFormed(file, store, Access::Read, state, status)) return status;
        if (!Read(store, file, sides[s], status)) return status;
    }
    const Side &a = sides[0], &b = sides[1];
    std::string out;
    bool differ = false;
    for (const std::string &key : a.order) {
        auto there = b.lists.find(key);
        if (there == b.lists.end()) {
            out += "- " + ShowEscape(key) + " = " + ShowList(a.lists.at(key)) + "\n";
            differ = true;
        } else if (there->second != a.lists.at(key)) {
            out += "~ " + ShowEscape(key) + " = " + ShowList(a.lists.at(key)) + " -> " +
                   ShowList(there->second) + "\n";
            differ = true;
        }
    }
    for (const std::string &key : b.order) {
        if (a.lists.count(key) != 0) continue;
        out += "+ " + ShowEscape(key) + " = " + ShowList(b.lists.at(key)) + "\n";
        differ = true;
    }
    if (!args.has("quiet") && !WriteRaw(out)) return Fail("standard output", "cannot be written");
    return differ ? kNo : kOk;
}

}  // namespace jexcli
