// place_test.cpp -- the remembered place of a walk over the current list:
// ArrayGet and ArrayPut count on from the item the last call reached, and
// every change to the list or the store -- through any operation, through a
// service entry, or written by hand where the rule says it is seen -- makes
// the next call count from the start.  Each test walks part of a list,
// changes something, and holds every item against the list's bytes as they
// now are.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "internal.h"
#include "jex/jext.h"

namespace {

// The items of the raw list at `items`, split at its bare separators and
// decoded: what item i is, by the list format, whatever happened before.
std::vector<std::string> ItemsOf(const char *items) {
    std::vector<std::string> out;
    std::string raw(items);
    if (raw.empty()) return out;
    std::size_t from = 0;
    for (;;) {
        std::size_t bar = raw.find('|', from);
        std::string item =
            raw.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        std::string decoded(item.size(), '\0');
        decoded.resize(static_cast<std::size_t>(
            JexUnescape(decoded.data(), item.data(), static_cast<int32_t>(item.size()))));
        out.push_back(decoded);
        if (bar == std::string::npos) return out;
        from = bar + 1;
    }
}

std::string Get(Jext &s, int32_t index) {
    const char *v = ArrayGet(&s, index);
    return std::string(v, static_cast<std::size_t>(s.valueLen));
}

// The walk goes on from item `from` to one past the end (empty), then
// again from item 1: every item agrees with the list as it stands.
void ExpectWalkAgrees(Jext &s, const std::string &why, int32_t from = 1) {
    std::vector<std::string> want = ItemsOf(s.items);
    const auto n = static_cast<int32_t>(want.size());
    for (int32_t first : {from, 1}) {
        for (int32_t i = first; i <= n + 1; ++i)
            ASSERT_EQ(Get(s, i), i <= n ? want[static_cast<std::size_t>(i - 1)] : "")
                << why << ", item " << i << " of a walk from " << first;
    }
    EXPECT_EQ(s.rtCode, 0) << why;
}

std::string NumberedList(int n, const char *stem) {
    std::string list;
    for (int i = 1; i <= n; ++i) {
        if (i > 1) list += '|';
        list += stem + std::to_string(i);
    }
    return list;
}

// Like items, item 2 as long as two of them, and two that differ at the
// end.  Removing item 2 moves the rest down by two like items: the bytes
// around any place among them stay as they were, so only the rule that
// operations forget the place can tell, and a place one item off shows at
// the end.
std::string LikeItems() {
    std::string list = "aaaa|aaaaaaaaa|";
    for (int i = 3; i <= 58; ++i) list += "aaaa|";
    return list + "end1|end2";
}

void SetList(Jext &s, const std::string &list) {
    ASSERT_EQ(ArrayNew(&s), 0);
    ASSERT_LT(list.size() + 1, static_cast<std::size_t>(s.capacity));
    std::memcpy(s.items, list.c_str(), list.size() + 1);
}

// A service entry that rewrites the list as another module's copy of the
// library would: straight into the buffer.
void RewritingEntry(Jext *store, const char *) { std::strcpy(store->items, "||moved|x|y|z|w"); }

using WalkPlace = StoreTest;

// The walk reaches item 30 of 60, something changes the list or the store,
// and the walk goes on from item 1: every change below must be seen.
TEST_F(WalkPlace, EveryChangeBetweenTwoCallsMakesTheWalkStartOver) {
    struct Row {
        const char *name;
        std::function<void(Jext &)> change;
    } rows[] = {
        // Through operations.
        {"ArrayFetch of another key", [](Jext &s) { ArrayFetch(&s, "other"); }},
        {"ArrayNew", [](Jext &s) { ArrayNew(&s); }},
        {"ArrayPut of a longer item before the place",
         [](Jext &s) { ArrayPut(&s, "a|b|c", 5, 3); }},
        {"ArrayPut of a shorter item before the place", [](Jext &s) { ArrayPut(&s, "", 0, 29); }},
        {"ArrayRemoveItem before the place", [](Jext &s) { ArrayRemoveItem(&s, 2); }},
        {"ArrayRemoveItem at the place", [](Jext &s) { ArrayRemoveItem(&s, 30); }},
        {"ArrayRemoveItem after the place", [](Jext &s) { ArrayRemoveItem(&s, 45); }},
        {"ArrayRemoveItem of the last item", [](Jext &s) { ArrayRemoveItem(&s, 60); }},
        {"ArrayRemoveItem past the end", [](Jext &s) { ArrayRemoveItem(&s, 61); }},
        {"ArrayPut of a shorter item before the place, back to the place",
         [](Jext &s) {
             ArrayPut(&s, "aaaa", 4, 2);
             for (int32_t i = 3; i <= 30; ++i) ArrayGet(&s, i);
         }},
        {"KeyList", [](Jext &s) { KeyList(&s); }},
        {"KeyListFamily", [](Jext &s) { KeyListFamily(&s, "k"); }},
        {"KeyPutM", [](Jext &s) { KeyPutM(&s, "other", "q", 1, 4); }},
        {"KeyPutPair", [](Jext &s) { KeyPutPair(&s, "pair", 7, 8); }},
        {"KeyGetPair", [](Jext &s) { KeyGetPair(&s, "other", nullptr, nullptr); }},
        {"TableOpen", [](Jext &s) { TableOpen(&s, "t"); }},
        {"TableFetchRow",
         [](Jext &s) {
             std::string list(s.items);
             TableOpen(&s, "t");
             std::memcpy(s.items, list.c_str(), list.size() + 1);
             for (int32_t i = 1; i <= 30; ++i) ArrayGet(&s, i);
             TableFetchRow(&s, 1);
         }},
        {"setJex", [](Jext &s) { setJex(&s, "\nk~1"); }},
        {"Clear", [](Jext &s) { Clear(&s); }},
        {"KeyCopy into the store",
         [](Jext &s) {
             Jext other{};
             JextInit(&other, 0);
             KeyPut(&other, "c", "x", 1);
             KeyCopy(&other, &s, "c");
             JextTeardown(&other);
         }},
        {"ReserveText that grows the buffers", [](Jext &s) { ReserveText(&s, 1 << 20); }},
        {"teardown and init at the same address",
         [](Jext &s) {
             std::string list(s.items);
             JextTeardown(&s);
             JextInit(&s, 0);
             ArrayNew(&s);
             std::memcpy(s.items, list.c_str(), list.size() + 1);
             s.items[1] = '|';
         }},
        {"a service entry that writes the list",
         [](Jext &s) {
             s.entry = RewritingEntry;
             CallJexi(&s, "go");
             s.entry = nullptr;
         }},
        // By hand, as the rule in jext.h says a change is seen.
        {"a new list written over the old one",
         [](Jext &s) { std::strcpy(s.items, NumberedList(50, "other").c_str()); }},
        {"a separator added in the list's first bytes", [](Jext &s) { s.items[1] = '|'; }},
        {"a separator added just in front of the place",
         [](Jext &s) {
             char *bar = s.items;
             for (int i = 0; i < 29; ++i) bar = std::strchr(bar, '|') + 1;
             bar[-3] = '|';
         }},
        {"the list cut short by hand", [](Jext &s) { s.items[5] = '\0'; }},
        {"the item buffer swapped with the value buffer",
         [](Jext &s) {
             std::strcpy(s.value, "p|q|r");
             std::swap(s.items, s.value);
         }},
        {"the buffers' size changed", [](Jext &s) { s.capacity -= 64; }},
        {"separators changed deep inside, then ArrayItemNum",
         [](Jext &s) {
             for (int i = 40; i < 120; i += 7) s.items[i] = '|';
             ArrayItemNum(&s);
         }},
    };
    for (const Row &row : rows) {
        setJex(&s, "\nother~o1|o2|o3\nk~a\nk|b~c\nt|#~2|1|1\nt|1~r|s");
        SetList(s, LikeItems());
        for (int32_t i = 1; i <= 30; ++i) ASSERT_EQ(Get(s, i), i == 2 ? "aaaaaaaaa" : "aaaa");
        row.change(s);
        ASSERT_EQ(getRtCode(&s), 0) << row.name;
        ExpectWalkAgrees(s, row.name, 31);
        JextTeardown(&s);
        JextInit(&s, 0);
    }
}

// What a walk may do between its steps and keep its place: read each key
// it lists, put to the list's end.  Reading back must still agree.
TEST_F(WalkPlace, ReadsBetweenStepsKeepTheResults) {
    setJex(&s, "\nk1~v1\nk2~v2|w\nk3~v3");
    KeyList(&s);
    ASSERT_EQ(ArrayItemNum(&s), 3);
    for (int32_t i = 1; i <= 3; ++i) {
        std::string key = Get(s, i);
        ASSERT_EQ(key, "k" + std::to_string(i));
        EXPECT_EQ(std::string(KeyGet(&s, key.c_str())), "v" + std::to_string(i));
        EXPECT_EQ(KeyGetM(&s, key.c_str(), 2)[0], i == 2 ? 'w' : '\0');
        char *copy = ArrayGetCopy(&s, i);
        EXPECT_EQ(std::string(copy), key);
        CopyFree(copy);
    }
    ExpectWalkAgrees(s, "after the reads");
}

// Random gets, puts, removals and hand writes on one list, ascending runs
// and jumps back mixed, each result held against the list's bytes.
TEST_F(WalkPlace, RandomSequencesAgreeWithTheListFormat) {
    const unsigned seed = TestSeed();
    std::mt19937 random(seed);
    setMaxValueLen(&s, 1 << 16);
    ArrayNew(&s);
    int32_t next = 1;
    for (int step = 0; step < 20000; ++step) {
        std::vector<std::string> want = ItemsOf(s.items);
        const int32_t n = static_cast<int32_t>(want.size());
        const unsigned what = random() % 16;
        // Mostly the next index of a walk, sometimes a jump anywhere.
        int32_t index = random() % 4 == 0 ? static_cast<int32_t>(random() % (n + 3)) + 1 : next;
        next = index + 1;
        if (what < 8) {
            std::string got = Get(s, index);
            ASSERT_EQ(got, index <= n ? want[static_cast<std::size_t>(index - 1)] : "")
                << SeedTrace(seed) << ", step " << step << ", get " << index;
        } else if (what < 13) {
            std::string data(random() % 5, 'a');
            for (char &c : data) c = "ab|`~\n"[random() % 6];
            if (std::strlen(s.items) > 3000) {
                ArrayNew(&s);
                continue;
            }
            ArrayPut(&s, data.data(), static_cast<int32_t>(data.size()), index);
            ASSERT_EQ(s.rtCode, 0) << SeedTrace(seed) << ", step " << step;
            if (index > n) want.resize(static_cast<std::size_t>(index));
            want[static_cast<std::size_t>(index - 1)] = data;
            if (want.size() == 1 && data.empty()) want.clear();
            ASSERT_EQ(ItemsOf(s.items), want) << SeedTrace(seed) << ", step " << step << ", put";
        } else if (what < 15) {
            ArrayRemoveItem(&s, index);
        } else {
            // By hand, in the list's first bytes.
            std::size_t len = std::strlen(s.items);
            if (len > 0) s.items[random() % (len < 8 ? len : 8)] = "x|"[random() % 2];
        }
    }
}

// Three stores whose places share the same two slots: the walks of two of
// them hold both, and a removal on the third, which counts to its item but
// keeps no place, pushes neither out.
TEST(WalkPlaces, RemovalKeepsTheWalkPlacesOfOtherStores) {
    std::vector<Jext> pool(2048);
    std::vector<std::vector<Jext *>> bySlots(512);
    for (Jext &s : pool) bySlots[jex::PlaceSlots(&s)].push_back(&s);
    bool tried = false;
    for (const std::vector<Jext *> &sharing : bySlots) {
        if (sharing.size() < 3) continue;
        Jext &a = *sharing[0], &b = *sharing[1], &c = *sharing[2];
        for (Jext *s : {&a, &b, &c}) {
            JextInit(s, 0);
            SetList(*s, NumberedList(40, s == &a ? "a" : s == &b ? "b" : "c"));
        }
        for (int32_t i = 1; i <= 20; ++i) {
            ASSERT_EQ(Get(a, i), "a" + std::to_string(i));
            ASSERT_EQ(Get(b, i), "b" + std::to_string(i));
        }
        jex::ListPlace place{};
        // Another test's store may still hold one of the slots: try others.
        const bool held = jex::RecallPlace(&a, 20, &place) && jex::RecallPlace(&b, 20, &place);
        if (held) {
            tried = true;
            ArrayRemoveItem(&c, 5);
            EXPECT_EQ(c.rtCode, 0);
            EXPECT_TRUE(jex::RecallPlace(&a, 21, &place)) << "the place of a walk pushed out";
            EXPECT_TRUE(jex::RecallPlace(&b, 21, &place)) << "the place of a walk pushed out";
            EXPECT_FALSE(jex::RecallPlace(&c, 5, &place)) << "a removal kept a place";
            for (int32_t i = 21; i <= 41; ++i) {
                EXPECT_EQ(Get(a, i), i <= 40 ? "a" + std::to_string(i) : "");
                EXPECT_EQ(Get(b, i), i <= 40 ? "b" + std::to_string(i) : "");
            }
            std::vector<std::string> rest = ItemsOf(NumberedList(40, "c").c_str());
            rest.erase(rest.begin() + 4);
            EXPECT_EQ(ItemsOf(c.items), rest);
        }
        for (Jext *s : {&a, &b, &c}) JextTeardown(s);
        if (tried) break;
    }
    EXPECT_TRUE(tried) << "no three stores found whose places share two free slots";
}

// Threads walk stores of their own at once, more stores than the place
// table has slots and in turns, so that between two steps of a walk the
// places of other stores, on this thread and on others, take its slot:
// every item read is still its own store's.
TEST(WalkPlaces, StoresWalkedAtOnceGetTheirOwnItems) {
    constexpr int kThreads = 8;
    constexpr int kStores = 40;
    constexpr int kItems = 60;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            std::vector<Jext> stores(kStores);
            std::vector<std::string> stems;
            for (int k = 0; k < kStores; ++k) {
                Jext &s = stores[static_cast<std::size_t>(k)];
                JextInit(&s, 0);
                stems.push_back("t" + std::to_string(t) + "s" + std::to_string(k) + "-");
                SetList(s, NumberedList(kItems, stems.back().c_str()));
            }
            for (int round = 0; round < 3; ++round) {
                for (int32_t i = 1; i <= kItems; ++i) {
                    for (int k = 0; k < kStores; ++k) {
                        const auto at = static_cast<std::size_t>(k);
                        if (Get(stores[at], i) != stems[at] + std::to_string(i))
                            ++wrong[static_cast<std::size_t>(t)];
                    }
                }
            }
            for (Jext &s : stores) JextTeardown(&s);
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "items of other stores on thread " << t;
}

}  // namespace
