// walks_bench.cpp -- the growth of every everyday walk and bulk task with
// the store: for 1,000, 10,000 and 100,000 records (keys like
// user|123456|name, values of 10 to 40 bytes) the cost per record of each
// walk, each timed in turns with its floor in the same run (a strlen of the
// text per record walked), of building a list of n items and of n keys put
// or read in one call (with their floors: a memcpy of the result text,
// setJexN of the text made, n single puts, 10,000 single reads), the growth
// from 10,000 to 100,000 with a verdict, and the targets.  Prints Markdown
// (the form of docs/performance.md) and, with --data FILE, writes the growth
// table as columns for the plot that scripts/bench draws.
//
//   walks_bench [--tool PATH-OF-jex] [--data FILE]
//
// Figures are the fastest of several runs (one for the runs of seconds),
// on a store made fresh for each run unless the row says warm, with the
// heap reused (SetHeap); the bulk put's pair is also timed in fresh pages.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "jex/jex.hpp"
#include "jex/jext.h"
#include "time_text.h"

namespace {

using jexbench::Clock;
using jexbench::Ns;

struct Text {
    std::size_t n;
    std::vector<std::string> keys, values;
    std::string text;
};

// n records: distinct six-digit ids in random order, values of 10-40 bytes.
Text Make(std::size_t n) {
    Text t{n, {}, {}, {}};
    std::mt19937 rng(static_cast<unsigned>(n));
    std::vector<int> ids(900000);
    for (int i = 0; i < 900000; ++i) ids[static_cast<std::size_t>(i)] = 100000 + i;
    std::shuffle(ids.begin(), ids.end(), rng);
    const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789 .,:-_ABCDEFGHIJKLMNOP";
    for (std::size_t i = 0; i < n; ++i) {
        t.keys.push_back("user|" + std::to_string(ids[i]) + "|name");
        std::string v;
        for (std::size_t k = 10 + rng() % 31; k > 0; --k) v += chars[rng() % chars.size()];
        t.values.push_back(v);
        t.text += "\n" + t.keys.back() + "~" + v;
    }
    return t;
}

// A store holding the text, fresh.
struct Fresh {
    Jext s{};
    explicit Fresh(const std::string &text) {
        JextInit(&s, 0);
        setJexN(&s, text.data(), static_cast<int32_t>(text.size()));
        setMaxArrayItemNum(&s, 1 << 24);
    }
    ~Fresh() { JextTeardown(&s); }
};

volatile std::size_t gSink;

// glibc serves blocks of megabytes from its own heap or from fresh pages (a
// fault on the first write of each page), by a threshold that follows the
// largest block freed before: left to itself, which of the two a timed call
// meets depends on what ran before it, and a call and its floor may meet
// different ones.  The bench sets the state itself: the heap reused (a
// program that has made and dropped stores before) for every figure, and
// fresh pages (a program's first large store) for the bulk put's pair too.
enum class Heap { kReused, kFresh };

void SetHeap(Heap heap) {
#if defined(__GLIBC__)
    const bool fresh = heap == Heap::kFresh;
    mallopt(M_MMAP_THRESHOLD, fresh ? 128 * 1024 : 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, fresh ? 256 * 1024 : 1024 * 1024 * 1024);
#else
    (void)heap;
#endif
}

// One row: the operation's best time and its floor's, timed in turns.
struct Figure {
    double op = NAN, floor = NAN;
};

// `runs` turns of floor, then op; the fastest of each.  `op` returns false
// when it did not do what it is timed for (the bench then stops).
Figure Turns(int runs, const std::function<void()> &floor, const std::function<bool()> &op) {
    Figure f{INFINITY, INFINITY};
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        floor();
        auto t1 = Clock::now();
        const bool ok = op();
        auto t2 = Clock::now();
        if (!ok) {
            std::fprintf(stderr, "walks_bench: an operation failed\n");
            std::exit(1);
        }
        f.floor = std::min(f.floor, Ns(t0, t1));
        f.op = std::min(f.op, Ns(t1, t2));
    }
    return f;
}

int RunsFor(std::size_t n) { return n >= 100000 ? 5 : n >= 10000 ? 15 : 50; }

std::function<void()> StrlenOf(const std::string &text) {
    return [&text] { gSink = gSink + std::strlen(text.c_str()); };
}

std::string tool;  // the jex tool, for the rows of its keys and diff commands

struct Row {
    std::string name;
    std::map<std::size_t, Figure> at;  // by n: per record
};

std::vector<Row> walks, bulk;

void Walk(const std::string &name, const Text &t, const std::function<bool(Jext &)> &op) {
    Fresh st(t.text);
    const Figure f = Turns(RunsFor(t.n), StrlenOf(t.text), [&] { return op(st.s); });
    auto it =
        std::find_if(walks.begin(), walks.end(), [&](const Row &r) { return r.name == name; });
    if (it == walks.end()) it = walks.insert(walks.end(), Row{name, {}});
    it->at[t.n] = Figure{f.op / static_cast<double>(t.n), f.floor / static_cast<double>(t.n)};
}

void Bulk(const std::string &name, std::size_t n, Figure f) {
    auto it = std::find_if(bulk.begin(), bulk.end(), [&](const Row &r) { return r.name == name; });
    if (it == bulk.end()) it = bulk.insert(bulk.end(), Row{name, {}});
    it->at[n] = f;
}

void RunWalks(const Text &t) {
    const std::size_t n = t.n;
    Walk("C cursor: every record, value decoded", t, [n](Jext &s) {
        JexRecordWalk w;
        if (RecordWalkBegin(&s, &w, nullptr) != 0) return false;
        char value[64];
        std::size_t got = 0, bytes = 0;
        while (RecordWalkNext(&w) == 1) {
            JexItemWalk item;
            ItemWalkBegin(&item, w.value, w.valueLen);
            if (ItemWalkNext(&item) == 1) bytes += JexUnescape(value, item.item, item.itemLen);
            ++got;
        }
        gSink = bytes;
        return got == n;
    });
    Walk("C cursor: keys of the family user", t, [n](Jext &s) {
        JexRecordWalk w;
        if (RecordWalkBegin(&s, &w, "user") != 0) return false;
        std::size_t got = 0;
        while (RecordWalkNext(&w) == 1) ++got;
        return got == n;
    });
    Walk("C legacy: KeyList + ArrayGet 1..n", t, [n](Jext &s) {
        KeyList(&s);
        const int32_t m = ArrayItemNum(&s);
        std::size_t bytes = 0;
        for (int32_t i = 1; i <= m; ++i) {
            ArrayGet(&s, i);
            bytes += static_cast<std::size_t>(s.valueLen);
        }
        gSink = bytes;
        return static_cast<std::size_t>(m) == n && s.rtCode == 0;
    });
    if (n <= 10000)  // a lookup scans the text: n lookups cost n^2 by design
        Walk("C legacy: KeyList + ArrayGet + KeyGet of each", t, [n](Jext &s) {
            KeyList(&s);
            const int32_t m = ArrayItemNum(&s);
            std::size_t bytes = 0;
            char key[128];
            for (int32_t i = 1; i <= m; ++i) {
                const char *k = ArrayGet(&s, i);
                std::memcpy(key, k, static_cast<std::size_t>(s.valueLen) + 1);
                KeyGet(&s, key);
                bytes += static_cast<std::size_t>(s.valueLen);
            }
            gSink = bytes;
            return static_cast<std::size_t>(m) == n && s.rtCode == 0;
        });
    Walk("C++ records()", t, [n](Jext &s) {
        jex::StoreRef ref(&s);
        std::size_t got = 0, bytes = 0;
        for (const auto &[key, value] : ref.records()) {
            bytes += key.size() + value.size();
            ++got;
        }
        gSink = bytes;
        return got == n;
    });
    Walk("C++ keys()", t, [n](Jext &s) {
        jex::StoreRef ref(&s);
        return ref.keys().size() == n;
    });
    if (!tool.empty()) {
        auto write = [n](const char *name, const std::string &text) {
            const std::string file =
                "/tmp/jex-walks-bench-" + std::to_string(n) + "-" + name + ".jex";
            if (FILE *out = std::fopen(file.c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), out);
                std::fclose(out);
            }
            return file;
        };
        const std::string file = write("a", t.text);
        const std::string command = tool + " keys " + file + " > /dev/null";
        Walk("jex keys FILE (the whole command)", t,
             [&command](Jext &) { return std::system(command.c_str()) == 0; });
        // The next version of the store: one value in a hundred changed.
        std::string next;
        for (std::size_t i = 0; i < n; ++i)
            next += "\n" + t.keys[i] + "~" + (i % 100 == 0 ? "changed" : t.values[i]);
        const std::string other = write("b", next);
        // Status 1: the files differ.
        const std::string diff =
            tool + " diff " + file + " " + other + " > /dev/null; test $? -eq 1";
        Walk("jex diff A B (the whole command, 1 value in 100 changed)", t,
             [&diff](Jext &) { return std::system(diff.c_str()) == 0; });
        std::remove(file.c_str());
        std::remove(other.c_str());
    }
}

void RunBulk(const Text &t) {
    const std::size_t n = t.n;
    std::vector<const char *> keys, values;
    std::vector<int32_t> lengths;
    for (std::size_t i = 0; i < n; ++i) {
        keys.push_back(t.keys[i].c_str());
        values.push_back(t.values[i].data());
        lengths.push_back(static_cast<int32_t>(t.values[i].size()));
    }
    const auto count = static_cast<int32_t>(n);
    const int runs = RunsFor(n);

    // A list of n items: one call, and ArrayPut of each; floor: a memcpy of the list.
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += (i ? "|" : "") + t.values[i];
    std::string copy(list.size(), '\0');
    auto memcpyList = [&] {
        std::memcpy(copy.data(), list.data(), list.size());
        gSink = gSink + static_cast<unsigned char>(copy[0]);
    };
    Bulk("list of n items: KeyPutItems", n, Turns(runs, memcpyList, [&] {
             Fresh st("");
             return KeyPutItems(&st.s, "list", count, values.data(), lengths.data()) ==
                    static_cast<int32_t>(list.size());
         }));
    Bulk("list of n items: ArrayNew + ArrayPut 1..n + ArraySave", n, Turns(runs, memcpyList, [&] {
             Fresh st("");
             setMaxValueLen(&st.s, static_cast<int32_t>(list.size()));
             ArrayNew(&st.s);
             for (int32_t i = 0; i < count; ++i) ArrayPut(&st.s, values[i], lengths[i], i + 1);
             return ArraySave(&st.s, "list") == static_cast<int32_t>(list.size());
         }));

    // n keys put in one call into an empty store, against setJexN of the text it makes, in
    // each state of the heap (see SetHeap).  The text is checked once, outside the timing.
    {
        Fresh st("");
        if (KeyPutMany(&st.s, count, keys.data(), values.data(), lengths.data()) != 0 ||
            t.text != st.s.text) {
            std::fprintf(stderr, "walks_bench: KeyPutMany did not make the text\n");
            std::exit(1);
        }
    }
    Figure many;
    for (Heap heap : {Heap::kFresh, Heap::kReused}) {
        SetHeap(heap);
        Figure put = Turns(
            runs, [] {},
            [&] {
                Fresh st("");
                return KeyPutMany(&st.s, count, keys.data(), values.data(), lengths.data()) == 0;
            });
        Figure set = Turns(
            runs, [] {},
            [&] {
                Fresh st("");
                setJexN(&st.s, t.text.data(), static_cast<int32_t>(t.text.size()));
                return st.s.rtCode == 0;
            });
        Bulk(std::string("n keys in one call: KeyPutMany into an empty store, ") +
                 (heap == Heap::kFresh ? "fresh pages" : "heap reused"),
             n, Figure{put.op, set.op});
        if (heap == Heap::kReused) many = put;
    }
    Figure single = Turns(
        1, [] {},
        [&] {
            Fresh st("");
            for (int32_t i = 0; i < count; ++i) KeyPut(&st.s, keys[i], values[i], lengths[i]);
            return st.s.rtCode == 0 && std::strlen(st.s.text) == t.text.size();
        });
    Bulk("the same n keys by n single KeyPut", n, Figure{single.op, many.op});

    // Variants of the batch, each against the batch itself in turns: one
    // nested path in its middle, which KeyPut puts between the runs of keys
    // around it; a store whose maxLen lies 10 % above the text the batch
    // makes, nearer than the room for every value escaped twice, where each
    // put's own reserve is followed to the end before the batch puts them.
    std::vector<const char *> withPath = keys;
    withPath[n / 2] = "conf~level|one";
    const auto nearMaxLen = static_cast<int32_t>(t.text.size() + t.text.size() / 10);
    const auto batch = [&](const std::vector<const char *> &k, int32_t maxLen) {
        Fresh st("");
        if (maxLen != 0) setMaxLen(&st.s, maxLen);
        return KeyPutMany(&st.s, count, k.data(), values.data(), lengths.data()) == 0;
    };
    const auto plain = [&] { batch(keys, 0); };
    Bulk("the same n keys with a nested path among them: KeyPutMany", n,
         Turns(runs, plain, [&] { return batch(withPath, 0); }));
    Bulk("the same n keys with maxLen 10% above their text: KeyPutMany", n,
         Turns(runs, plain, [&] { return batch(keys, nearMaxLen); }));

    // 10,000 keys (or n) read in one call, against 10,000 KeyGet (warm store).
    const std::size_t asked = std::min<std::size_t>(n, 10000);
    std::vector<const char *> ask;
    for (std::size_t i = 0; i < asked; ++i) ask.push_back(keys[(i * 7919) % n]);
    std::vector<int32_t> got(asked);
    Fresh st(t.text);
    Figure read = Turns(
        runs, [] {},
        [&] {
            char *v = KeyGetMany(&st.s, static_cast<int32_t>(asked), ask.data(), got.data());
            const bool ok = st.s.rtCode == 0 && CopyLen(v) > 0;
            CopyFree(v);
            return ok;
        });
    Figure gets = Turns(
        n >= 100000 ? 1 : 3, [] {},
        [&] {
            std::size_t bytes = 0;
            for (const char *k : ask) {
                KeyGet(&st.s, k);
                bytes += static_cast<std::size_t>(st.s.valueLen);
            }
            gSink = bytes;
            return st.s.rtCode == 0;
        });
    Bulk("min(n, 10,000) keys read in one call: KeyGetMany", n, Figure{read.op, gets.op});

    // A few keys put into the store of n records (put again each turn, so
    // each call replaces their records), in one call against one by one.
    const char *const few[] = {"new|1|name", "new|2|name", "new|3|name", "new|4|name",
                               "new|5|name", "new|6|name", "new|7|name", "new|8|name"};
    const char *const fewValues[8] = {"a value", "a value", "a value", "a value",
                                      "a value", "a value", "a value", "a value"};
    const int32_t fewLengths[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    Bulk("8 keys into the store of n records: KeyPutMany", n,
         Turns(
             runs,
             [&] {
                 for (int i = 0; i < 8; ++i) KeyPut(&st.s, few[i], fewValues[i], fewLengths[i]);
             },
             [&] { return KeyPutMany(&st.s, 8, few, fewValues, fewLengths) == 0; }));
}

std::string Time(double ns) { return jexbench::TimeText(ns); }

const std::size_t kSizes[] = {1000, 10000, 100000};

}  // namespace

int main(int argc, char **argv) {
    std::string data;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tool") == 0) tool = argv[i + 1];
        if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
    }
    SetHeap(Heap::kReused);
    for (std::size_t n : kSizes) {
        const Text t = Make(n);
        RunWalks(t);
        RunBulk(t);
    }

    std::printf(
        "\n## Walks: ns per record, each beside its floor (strlen of the text per record)\n\n");
    std::printf(
        "| walk | 1,000 | 10,000 | 100,000 | floor at 100,000 | growth 10k->100k | vs C++ "
        "records() at 100,000 | verdict |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    const Row *records = nullptr;
    for (const Row &r : walks)
        if (r.name == "C++ records()") records = &r;
    for (const Row &r : walks) {
        std::printf("| %s |", r.name.c_str());
        for (std::size_t n : kSizes) {
            auto it = r.at.find(n);
            std::printf(" %s |", it == r.at.end() ? "-" : Time(it->second.op).c_str());
        }
        auto big = r.at.find(100000), mid = r.at.find(10000);
        if (big == r.at.end()) {
            std::printf(" - | - | - | n lookups scan the text n times (by design) |\n");
            continue;
        }
        const double growth = big->second.op / mid->second.op;
        const double vs = records ? big->second.op / records->at.at(100000).op : NAN;
        const bool tool = r.name.rfind("jex ", 0) == 0;  // a whole command
        const bool met = growth <= 1.5 && (tool || vs <= 3.0);
        std::printf(" %s | %.2fx | %.2fx | %s |\n", Time(big->second.floor).c_str(), growth, vs,
                    tool
                        ? (growth <= 1.5 ? "flat: met (its start-up weighs at small n)" : "NOT met")
                    : met ? "met"
                          : "NOT met");
    }

    std::printf("\n## Bulk work: the whole call, beside its floor\n\n");
    std::printf("| task | n | time | floor | floor is | ratio | target | verdict |\n");
    std::printf("|---|---:|---:|---:|---|---:|---|---|\n");
    for (const Row &r : bulk) {
        for (std::size_t n : kSizes) {
            const Figure f = r.at.at(n);
            const double ratio = f.op / f.floor;
            std::string floorIs, target, verdict = "";
            if (r.name.rfind("list", 0) == 0) {
                floorIs = "memcpy of the list";
            } else if (r.name.rfind("n keys", 0) == 0) {
                floorIs = "setJexN of the text";
                target = "within 5x";
                verdict = ratio <= 5 ? "met" : "NOT met";
            } else if (r.name.rfind("8 keys", 0) == 0) {
                floorIs = "the same 8 by KeyPut";
                target = "within 1.5x";
                verdict = ratio <= 1.5 ? "met" : "NOT met";
            } else if (r.name.rfind("the same n keys with", 0) == 0) {
                floorIs = r.name.find("maxLen") != std::string::npos
                              ? "KeyPutMany with the default maxLen"
                              : "KeyPutMany without the path";
                // A few passes of the text more than the batch, where these
                // batches once went one by one (thousands of times the batch).
                target = "within 3x";
                verdict = ratio <= 3 ? "met" : "NOT met";
            } else if (r.name.rfind("the same", 0) == 0) {
                floorIs = "KeyPutMany";
                target = "KeyPutMany 100x faster";
                verdict = n == 100000 ? (ratio >= 100 ? "met" : "NOT met") : "";
            } else {
                floorIs = "the same keys by KeyGet one by one";
                target = "100x faster at 100,000";
                verdict = n == 100000 ? (f.floor / f.op >= 100 ? "met" : "NOT met") : "";
            }
            std::printf("| %s | %zu | %s | %s | %s | %.2f | %s | %s |\n", r.name.c_str(), n,
                        Time(f.op).c_str(), Time(f.floor).c_str(), floorIs.c_str(), ratio,
                        target.c_str(), verdict.c_str());
        }
    }

    if (!data.empty()) {
        FILE *out = std::fopen(data.c_str(), "w");
        if (out == nullptr) return 1;
        for (const Row &r : walks) {
            std::fprintf(out, "\"%s\"\n", r.name.c_str());
            for (std::size_t n : kSizes) {
                auto it = r.at.find(n);
                if (it != r.at.end()) std::fprintf(out, "%zu %.3f\n", n, it->second.op);
            }
            std::fprintf(out, "\n\n");
        }
        std::fclose(out);
    }
    return 0;
}
