// diff.cpp -- jex diff A B: the records added, removed and changed from one
// store file to another, compared by key and by the whole list of each
// key's first record (the one lookups read), never through inheritance.
//
// Each file is read in one walk with the store library's record cursor, the
// walk show and to-json make, into a hash map from each key to the raw
// value of its first record (views into the loaded text).  So every key
// show lists is compared, the empty key and keys of more than 100 bytes
// among them, and the cost grows with the files, not with their square.
// Values are compared raw: in a well-formed text a list of items has one
// raw form, so only the values printed are decoded.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli.h"

namespace jexcli {
namespace {

// The readable form of a raw list, as show writes one: "v" or ["a", "b"]
// (an empty value, which has no items, is []).
std::string ShowList(std::string_view raw) {
    std::vector<std::string> items;
    DecodeItems(raw, items);
    auto quoted = [](const std::string &s) { return "\"" + ShowEscape(s) + "\""; };
    if (items.size() == 1) return quoted(items[0]);
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
    return out + "]";
}

struct Side {
    jex::Store store;  // holds the text that the views below point into
    std::unordered_map<std::string_view, std::string_view> first;  // key: raw value
    std::vector<std::string_view> order;  // the keys, in the order of their first records
};

// Loads the well-formed file and walks its records once; false (the
// problem reported, `status` set) when it cannot.
bool Read(const std::string &file, Side &side, int &status) {
    Loaded state;
    if (!LoadWellFormed(file, side.store, Access::Read, state, status)) return false;
    // Each record opens with a newline: room for every key at once, so the
    // map is never rebuilt while it fills.
    const std::string_view text = side.store.text().bytes();
    side.first.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    JexRecordWalk walk;
    std::int32_t step = RecordWalkBegin(side.store.raw(), &walk, nullptr);
    if (step == 0) {
        while ((step = RecordWalkNext(&walk)) == 1) {
            const std::string_view key(walk.key, static_cast<std::size_t>(walk.keyLen));
            const std::string_view value(walk.value, static_cast<std::size_t>(walk.valueLen));
            if (side.first.try_emplace(key, value).second) side.order.push_back(key);
        }
    }
    // 0: the walk reached the end.
    if (step < 0) status = Fail(file, "cannot be compared: " + jex::MakeError(step).message());
    return step == 0;
}

}  // namespace

int Diff(const Args &args) {
    int status = kOk;
    if (args.positional.size() != 2) return Usage("diff", "two FILEs are needed, A and B");
    Side sides[2];
    for (int s = 0; s < 2; ++s)
        if (!Read(args.positional[static_cast<std::size_t>(s)], sides[s], status)) return status;
    const Side &a = sides[0], &b = sides[1];
    std::string out;
    bool differ = false;
    for (std::string_view key : a.order) {
        const std::string_view mine = a.first.at(key);
        auto there = b.first.find(key);
        if (there == b.first.end()) {
            out += "- " + ShowKey(key) + " = " + ShowList(mine) + "\n";
            differ = true;
        } else if (there->second != mine) {
            out += "~ " + ShowKey(key) + " = " + ShowList(mine) + " -> " + ShowList(there->second) +
                   "\n";
            differ = true;
        }
    }
    for (std::string_view key : b.order) {
        if (a.first.count(key) != 0) continue;
        out += "+ " + ShowKey(key) + " = " + ShowList(b.first.at(key)) + "\n";
        differ = true;
    }
    if (!args.has("quiet") && !WriteRaw(out)) return Fail("standard output", "cannot be written");
    return differ ? kNo : kOk;
}

}  // namespace jexcli
