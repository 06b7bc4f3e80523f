// store_bench.cpp -- how fast the store's operations are, next to the floors
// that bound them (strlen, memmem, memmove, read + memcpy, a hash map),
// measured in one run so that the ratios hold on a noisy machine, then
// printed as the tables of docs/performance.md.  What each run measures and
// how the figures are kept (fastest of five; paired runs): that page.
//
//   store_bench [benchmark flags]      the runs and the tables
//   store_bench --peak-load FILE       one JexLoad in a fresh process; prints
//                                      the resident size before and its peak
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/scan.h"
#include "jex/jext.h"
#include "time_text.h"

namespace {

// ---- Texts ------------------------------------------------------------------

constexpr std::size_t kBigBytes = 30u * 1000u * 1000u;
constexpr int kRepetitions = 5;
const char kBigLabel[] = "30MB";

const char *const kGroups[] = {"user", "config", "window", "session", "cache",
                               "db",   "net",    "log",    "ui",      "app"};
const char *const kFields[] = {"name", "size", "color", "expires", "path", "x", "count", "title"};

const char kListKey[] = "list|items";
const char kListValue[] = "alpha|beta|gamma|delta|epsilon|zeta|eta|theta";
const char kListItem5[] = "epsilon";
const char kNestedKey[] = "nest~mid~leaf";
const char kNestedValue[] = "deep value";
const char kFamily[] = "fam";

struct Record {
    std::string key, value;
};

struct Corpus {
    std::string label;  // "10", "1000", ..., "30MB"
    std::vector<Record> records;
    std::string text;
    std::size_t middle = 0;        // index of the middle record
    std::size_t middleOffset = 0;  // its newline's offset in the text
    std::size_t members = 0;       // records of the family "fam"
    std::string miss;              // an absent key of the same length as most (one level)
    std::string fallback;          // the last key with three missing levels below it
};

std::string Escape(const std::string &raw) {
    std::string out(2 * raw.size() + 1, '\0');
    JexEscape(raw.data(), static_cast<int32_t>(raw.size()), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// `records` records, or as many as make `minBytes` of text.  Among them:
// the family "fam" (up to ten members spread over the text), a nested store
// three levels deep ("nest") and an item list ("list|items") just before
// the last record.
std::unique_ptr<Corpus> Build(std::size_t records, std::size_t minBytes) {
    auto c = std::make_unique<Corpus>();
    std::mt19937 rng(static_cast<unsigned>(records * 7919u + minBytes));
    const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789 .,:-_ABCDEFGHIJKLMNOP";
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < records || bytes < minBytes; ++i) {
        Record r;
        r.key = std::string(kGroups[rng() % 10]) + "|" + std::to_string(i);
        if (rng() % 3 != 0) r.key += std::string("|") + kFields[rng() % 8];
        const std::size_t len = 5 + rng() % 46;
        for (std::size_t k = 0; k < len; ++k) r.value += chars[rng() % chars.size()];
        bytes += r.key.size() + r.value.size() + 2;
        c->records.push_back(std::move(r));
    }
    const std::size_t n = c->records.size();
    c->members = std::clamp<std::size_t>(n / 10, 1, 10);
    for (std::size_t k = 0; k < c->members; ++k) {
        c->records[k * n / c->members + n / (3 * c->members)].key =
            k == 0 ? std::string(kFamily) : std::string(kFamily) + "|" + std::to_string(k);
    }
    c->records[n - 3] = {"nest", Escape("\nmid~" + Escape(std::string("\nleaf~") + kNestedValue))};
    c->records[n - 2] = {kListKey, kListValue};
    c->middle = n / 2;
    c->text.reserve(bytes + 1024);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == c->middle) c->middleOffset = c->text.size();
        c->text += '\n';
        c->text += c->records[i].key;
        c->text += '~';
        c->text += c->records[i].value;
    }
    // Without '|', so that the miss costs one scan (the fallback case is
    // timed on its own).
    c->miss = "session:" + std::to_string(n + 4242) + ":missing";
    c->fallback = c->records.back().key + "|a|b|c";
    c->label = minBytes > 0 ? std::string(kBigLabel) : std::to_string(n);
    return c;
}

// ---- Key shapes ---------------------------------------------------------------

// 100,000 records whose keys all share one shape, each with a missing key
// that looks like them: the texts where the finder's cheap tests pass
// nearly every record.  The values are as in Build.
struct Shape {
    const char *label;
    const char *what;  // for the table
    std::string (*key)(std::size_t i);
    std::string miss;
};

constexpr std::size_t kShapeRecords = 100000;

// A prefix of 84 bytes for the long keys, and one of 60 for the shared ones.
const std::string kLongPrefix =
    "archive|2026|12|25|department|engineering|storage|replicas|"
    "region-eu-west|shelf-0042";
const std::string kSharedPrefix = "config|application|main|window|layout|panel|toolbar|section|";

// Keys of 1 to 3 letters, counting through a 51-letter alphabet (no 'Z').
std::string ShortKey(std::size_t i) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY";
    const std::size_t n = letters.size();
    if (i < n) return std::string(1, letters[i]);
    i -= n;
    if (i < n * n) return std::string{letters[i / n], letters[i % n]};
    i -= n * n;
    return std::string{letters[i / (n * n) % n], letters[i / n % n], letters[i % n]};
}

std::vector<Shape> Shapes() {
    return {
        {"grp", "grp7|key12345 (13 bytes)",
         [](std::size_t i) {
             return "grp" + std::to_string(i % 10) + "|key" + std::to_string(10000 + i / 10);
         },
         "grp7|key29994"},
        {"random", "grp5|key0421: random digits, none 5555 (12 bytes)",
         [](std::size_t i) {
             // A fixed scramble of i: the digits vary at every position.
             std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u;
             x ^= x >> 15;
             std::uint32_t n = x % 10000u;
             if (n == 5555u) n = 5554u;
             char b[16];
             std::snprintf(b, sizeof b, "grp%u|key%04u", (x >> 20) % 10u, n);
             return std::string(b);
         },
         "grp5|key5555"},
        {"session", "session|104711|expires (22 bytes, one last byte)",
         [](std::size_t i) { return "session|" + std::to_string(100000 + i) + "|expires"; },
         "session|299994|expires"},
        {"prefix", "60-byte shared prefix + 6 digits",
         [](std::size_t i) { return kSharedPrefix + std::to_string(100000 + i); },
         kSharedPrefix + "299990"},
        {"short", "1 to 3 letters", [](std::size_t i) { return ShortKey(i); }, "aZa"},
        {"long", "91 to 100 bytes, 84-byte shared prefix",
         [](std::size_t i) {
             return kLongPrefix + "|" + std::to_string(100000 + i) + std::string(i % 10, 'x');
         },
         kLongPrefix + "|299999xxxxx"},
    };
}

std::unique_ptr<Corpus> BuildShape(const Shape &shape) {
    auto c = std::make_unique<Corpus>();
    std::mt19937 rng(4711u);
    const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789 .,:-_ABCDEFGHIJKLMNOP";
    for (std::size_t i = 0; i < kShapeRecords; ++i) {
        Record r;
        r.key = shape.key(i);
        const std::size_t len = 5 + rng() % 46;
        for (std::size_t k = 0; k < len; ++k) r.value += chars[rng() % chars.size()];
        c->records.push_back(std::move(r));
    }
    for (const Record &r : c->records) {
        c->text += '\n';
        c->text += r.key;
        c->text += '~';
        c->text += r.value;
    }
    c->middle = c->records.size() / 2;
    c->miss = shape.miss;
    c->label = std::string("shape.") + shape.label;
    return c;
}

// A store holding the corpus's text.
struct Store {
    Jext s{};
    explicit Store(const std::string &text) {
        JextInit(&s, 0);
        setJex(&s, text.c_str());
    }
    ~Store() { JextTeardown(&s); }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    bool Ok() const { return s.rtCode == 0; }
};

std::string ValueOf(const Jext &s) {
    return std::string(s.value, static_cast<std::size_t>(s.valueLen));
}

// Stops the benchmark when an operation did not do what it is timed for.
bool Require(benchmark::State &state, bool ok, const char *what) {
    if (!ok) state.SkipWithError(what);
    return ok;
}

std::string TempPath(const std::string &name) {
    return (std::filesystem::temp_directory_path() /
            ("jex-bench-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// ---- Floors -------------------------------------------------------------------

void BmStrlen(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    const char *p = st.s.text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(std::strlen(p));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}

void BmMemmem(benchmark::State &state, const Corpus &c, const std::string &key) {
    Store st(c.text);
    const std::string pattern = "\n" + key + "~";
    const char *p = st.s.text;
    const std::size_t len = c.text.size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(::memmem(p, len, pattern.data(), pattern.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

// The move a removal of the middle record makes: everything behind it, down
// by the record's length.
void BmMemmoveTail(benchmark::State &state, const Corpus &c) {
    std::vector<char> scratch(c.text.begin(), c.text.end());
    scratch.push_back('\0');
    const Record &r = c.records[c.middle];
    const std::size_t recordLen = r.key.size() + r.value.size() + 2;
    const std::size_t tail = scratch.size() - c.middleOffset - recordLen;
    char *at = scratch.data() + c.middleOffset;
    for (auto _ : state) {
        benchmark::DoNotOptimize(at);
        std::memmove(at, at + recordLen, tail);
        benchmark::ClobberMemory();
    }
}

// The file read whole, in one read, into a new malloc'ed buffer (NUL
// after it): the buffer, and in `*size` the size or -1 on a short read.
char *ReadWhole(const std::string &path, off_t *size) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    *size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    char *in = static_cast<char *>(std::malloc(static_cast<std::size_t>(*size) + 1));
    const ssize_t got = ::read(fd, in, static_cast<std::size_t>(*size));
    ::close(fd);
    in[got > 0 ? got : 0] = '\0';
    if (got != *size) *size = -1;
    return in;
}

// One read of the whole file into a new buffer and one memcpy into another.
void BmReadMemcpy(benchmark::State &state, const std::string &path) {
    for (auto _ : state) {
        off_t size = 0;
        char *in = ReadWhole(path, &size);
        if (!Require(state, size >= 0, "short read")) {
            std::free(in);
            break;
        }
        char *out = static_cast<char *>(std::malloc(static_cast<std::size_t>(size) + 1));
        std::memcpy(out, in, static_cast<std::size_t>(size));
        out[size] = '\0';
        benchmark::DoNotOptimize(out);
        std::free(in);
        std::free(out);
    }
}

// The write a safe dump must make: a new file beside the target, written in
// one call, synced and renamed over it.
void BmWriteSyncRename(benchmark::State &state, const Corpus &c, const std::string &path) {
    const std::string temporary = path + ".tmp";
    for (auto _ : state) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const ssize_t put = ::write(fd, c.text.data(), c.text.size());
        ::fsync(fd);
        ::close(fd);
        ::rename(temporary.c_str(), path.c_str());
        if (!Require(state, put == static_cast<ssize_t>(c.text.size()), "short write")) break;
    }
}

void BmMapFind(benchmark::State &state, const Corpus &c, bool hit) {
    std::unordered_map<std::string, std::string> map;
    for (const Record &r : c.records) map.emplace(r.key, r.value);
    const std::string key = hit ? c.records.back().key : c.miss;
    if (!Require(state, (map.find(key) != map.end()) == hit, "map lookup")) return;
    for (auto _ : state) {
        auto it = map.find(key);
        if (it != map.end()) benchmark::DoNotOptimize(it->second.data());
        benchmark::DoNotOptimize(it);
    }
}

// ---- Operations -------------------------------------------------------------

void BmKeyGet(benchmark::State &state, const Corpus &c, const std::string &key,
              const std::string &expect) {
    Store st(c.text);
    KeyGet(&st.s, key.c_str());
    if (!Require(state, st.Ok() && ValueOf(st.s) == expect, "KeyGet result")) return;
    const char *k = key.c_str();
    for (auto _ : state) benchmark::DoNotOptimize(KeyGet(&st.s, k));
}

// Replaces keys from the middle on, one after the other: each moves to the
// end, so the next one stands in the middle in its turn.
void BmKeyPutMiddle(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    const std::string value = "replaced value 0123456789";
    const std::size_t lo = c.middle, hi = c.records.size() - 3;
    std::size_t k = lo;
    for (auto _ : state) {
        KeyPut(&st.s, c.records[k].key.c_str(), value.data(), static_cast<int32_t>(value.size()));
        if (++k == hi) k = lo;
    }
    Require(state, st.Ok(), "KeyPut failed");
}

// Removes a batch of keys from the middle on (at most 1% of the text; one
// key on texts above 1 MB, where the clock's cost no longer shows), then puts
// the text back; only the removals are timed.
void BmKeyRemoveMiddle(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    const std::vector<char> saved(st.s.text, st.s.text + c.text.size() + 1);
    const std::size_t batch =
        c.text.size() > 1000000 ? 1 : std::clamp<std::size_t>(c.records.size() / 100, 1, 100);
    for (auto _ : state) {
        std::memcpy(st.s.text, saved.data(), saved.size());
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t b = 0; b < batch; ++b)
            KeyRemove(&st.s, c.records[c.middle + b].key.c_str());
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() /
                               static_cast<double>(batch));
    }
    Require(state, st.Ok() && std::strlen(st.s.text) < c.text.size(), "KeyRemove failed");
}

void BmArrayFetchGet(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    for (auto _ : state) {
        ArrayFetch(&st.s, kListKey);
        benchmark::DoNotOptimize(ArrayGet(&st.s, 5));
    }
    Require(state, st.Ok() && ValueOf(st.s) == kListItem5, "ArrayGet result");
}

void BmKeyGetM(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    for (auto _ : state) benchmark::DoNotOptimize(KeyGetM(&st.s, kListKey, 5));
    Require(state, st.Ok() && ValueOf(st.s) == kListItem5, "KeyGetM result");
}

void BmNestedGet(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    for (auto _ : state) benchmark::DoNotOptimize(KeyGet(&st.s, kNestedKey));
    Require(state, st.Ok() && ValueOf(st.s) == kNestedValue, "nested KeyGet result");
}

void BmNestedPut(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    const char *values[] = {"peed value", "deep value"};
    int i = 0;
    for (auto _ : state) {
        KeyPut(&st.s, kNestedKey, values[i], 10);
        i ^= 1;
    }
    KeyGet(&st.s, kNestedKey);
    Require(state, st.Ok() && ValueOf(st.s) == values[i ^ 1], "nested KeyPut result");
}

// A fresh store filled with the corpus's records one put at a time, then
// torn down: the text grows from one unit, so the reserves (three buffers
// obtained and returned each time) come as often as a new store meets them.
// The figure is per store.
void BmFreshPuts(benchmark::State &state, const Corpus &c) {
    bool ok = true;
    for (auto _ : state) {
        Jext s;
        JextInit(&s, 0);
        for (const auto &r : c.records)
            KeyPut(&s, r.key.c_str(), r.value.data(), static_cast<int32_t>(r.value.size()));
        ok = ok && getRtCode(&s) == 0 && getLen(&s) > 0;
        JextTeardown(&s);
    }
    Require(state, ok, "fresh puts failed");
}

void BmKeyList(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    for (auto _ : state) KeyList(&st.s);
    Require(state, st.Ok() && ArrayItemNum(&st.s) == static_cast<int32_t>(c.records.size()),
            "KeyList result");
}

void BmKeyListFamily(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    for (auto _ : state) KeyListFamily(&st.s, kFamily);
    Require(state, st.Ok() && ArrayItemNum(&st.s) == static_cast<int32_t>(c.members),
            "KeyListFamily result");
}

void BmKeyCopyFamily(benchmark::State &state, const Corpus &c) {
    Store st(c.text);
    Store destination("");
    for (auto _ : state) KeyCopyFamily(&st.s, &destination.s, kFamily);
    KeyListFamily(&destination.s, kFamily);
    Require(state, st.Ok() && ArrayItemNum(&destination.s) == static_cast<int32_t>(c.members),
            "KeyCopyFamily result");
}

void BmJexLoad(benchmark::State &state, const Corpus &c, const std::string &path) {
    for (auto _ : state) {
        Jext s{};
        JextInit(&s, 0);
        JexLoad(&s, path.c_str());
        const bool ok = s.rtCode == 0 && getLen(&s) == static_cast<int32_t>(c.text.size());
        JextTeardown(&s);
        if (!Require(state, ok, "JexLoad failed")) break;
    }
}

void BmJexDump(benchmark::State &state, const Corpus &c, const std::string &path) {
    Store st(c.text);
    for (auto _ : state) JexDump(&st.s, path.c_str());
    Require(state, st.Ok() && std::filesystem::file_size(path) == c.text.size(), "JexDump failed");
}

// The median of the ratios of one paired run's iterations: a moment when
// another job takes the core spoils the ratio of the one iteration it falls
// in, where it would shift a ratio of sums.
double MedianRatio(std::vector<double> &ratios) {
    if (ratios.empty()) return 0;
    const auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), mid, ratios.end());
    return *mid;
}

// The lookup and its floor in turns, on one text: each iteration times the
// floor, then the lookup.  The ratio ("ratio", the median of the
// iterations' ratios) holds even while the machine's load drifts, since
// both halves of an iteration see the same moments.  The time reported is
// the lookup's.
// With `oneScan` the inheritance fallback is off, so that a miss of a key
// with vertical bars is one scan (not one per level).
// Each iteration times `floor`, then `op`; reports the ratio (the median of
// the iterations' ratios), the floor's time per iteration ("floor") and, as
// the iteration's time, the op's.
template <typename Floor, typename Op>
void InTurns(benchmark::State &state, Floor floor, Op op) {
    double floorNs = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        floor();
        const auto t1 = std::chrono::steady_clock::now();
        op();
        const auto t2 = std::chrono::steady_clock::now();
        const double f = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double o = std::chrono::duration<double, std::nano>(t2 - t1).count();
        floorNs += f;
        ratios.push_back(o / f);
        state.SetIterationTime(o / 1e9);
    }
    state.counters["ratio"] = MedianRatio(ratios);
    state.counters["floor"] = floorNs / static_cast<double>(state.iterations());
}

void BmPaired(benchmark::State &state, const Corpus &c, const std::string &key, bool memmem,
              bool oneScan = false) {
    Store st(c.text);
    if (oneScan) setOption(&st.s, 1, 0);
    KeyGet(&st.s, key.c_str());
    if (!Require(state, st.Ok() && (key != c.miss || st.s.valueLen == 0), "the miss is stored"))
        return;
    const std::string pattern = "\n" + key + "~";
    const char *p = st.s.text;
    const std::size_t len = c.text.size();
    InTurns(
        state,
        [&] {
            benchmark::DoNotOptimize(p);
            if (memmem) {
                benchmark::DoNotOptimize(::memmem(p, len, pattern.data(), pattern.size()));
            } else {
                benchmark::DoNotOptimize(std::strlen(p));
            }
        },
        [&] { benchmark::DoNotOptimize(KeyGet(&st.s, key.c_str())); });
}

// The record finder alone on one given path and strlen in turns, as in
// BmPaired: a miss of the key shape's missing key, so that the figures of
// the paths a CPU without the widest one would take can be read on this
// one.
void BmFinderPath(benchmark::State &state, const Corpus &c, jex::ScanPath path) {
    Store st(c.text);
    const char *p = st.s.text;
    const std::string &key = c.miss;
    auto find = [&] {
        return jex::FindRecordOrEndWith(path, p, key.data(), key.size(), jex::Match::Exact);
    };
    if (!Require(state, *find() == '\0', "the miss is stored")) return;
    InTurns(
        state,
        [&] {
            benchmark::DoNotOptimize(p);
            benchmark::DoNotOptimize(std::strlen(p));
        },
        [&] { benchmark::DoNotOptimize(find()); });
}

// ---- Loads, paired with their floors -----------------------------------------

using jexbench::Clock;
using jexbench::Ns;

// A floor and an operation in turns, each timed by itself (what it sets up
// or frees afterwards is not timed); their order changes every iteration,
// so neither always finds the caches as the other left them.  Reports the
// operation's time, its ratio to the floor ("ratio", as in BmPaired) and the floor's time
// per iteration ("floor").  Each half returns its ns, or a negative figure
// when it failed.
template <typename Floor, typename Op>
void BmPair(benchmark::State &state, Floor floor, Op op) {
    double floorNs = 0;
    std::vector<double> ratios;
    bool odd = false;
    for (auto _ : state) {
        double f, o;
        if (odd) {
            o = op();
            f = floor();
        } else {
            f = floor();
            o = op();
        }
        odd = !odd;
        if (!Require(state, f >= 0 && o >= 0, "a paired half failed")) return;
        floorNs += f;
        ratios.push_back(o / f);
        state.SetIterationTime(o / 1e9);
    }
    state.counters["ratio"] = MedianRatio(ratios);
    state.counters["floor"] = floorNs / static_cast<double>(state.iterations());
}

// malloc + open + read of the whole file into the fresh buffer.
double MallocOpenRead(const std::string &path, std::size_t expect) {
    const auto t0 = Clock::now();
    off_t size = 0;
    char *in = ReadWhole(path, &size);
    benchmark::DoNotOptimize(in);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    std::free(in);
    return size >= 0 && static_cast<std::size_t>(size) == expect ? Ns(t0, t1) : -1;
}

// JexLoad into a store made by JextInit just before (both timed).
void BmLoadFresh(benchmark::State &state, const std::string &path, std::size_t bytes) {
    BmPair(
        state, [&] { return MallocOpenRead(path, bytes); },
        [&] {
            Jext s{};
            const auto t0 = Clock::now();
            JextInit(&s, 0);
            JexLoad(&s, path.c_str());
            const auto t1 = Clock::now();
            const bool ok = s.rtCode == 0 && getLen(&s) == static_cast<int32_t>(bytes);
            JextTeardown(&s);
            return ok ? Ns(t0, t1) : -1;
        });
}

// JexLoad into a store whose buffers already fit the file (it loaded it
// before), so the buffers are kept.
void BmLoadWarm(benchmark::State &state, const std::string &path, std::size_t bytes) {
    Jext s{};
    JextInit(&s, 0);
    JexLoad(&s, path.c_str());
    const int32_t capacity = s.capacity;
    BmPair(
        state, [&] { return MallocOpenRead(path, bytes); },
        [&] {
            const auto t0 = Clock::now();
            JexLoad(&s, path.c_str());
            const auto t1 = Clock::now();
            const bool ok = s.rtCode == 0 && s.capacity == capacity &&
                            getLen(&s) == static_cast<int32_t>(bytes);
            return ok ? Ns(t0, t1) : -1;
        });
    JextTeardown(&s);
}

// setJex into a store made by JextInit just before, against malloc + strlen
// + memcpy of the same text into the fresh buffer.
void BmSetJexFresh(benchmark::State &state, const std::string &text) {
    const char *src = text.c_str();
    BmPair(
        state,
        [&] {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(src);
            const std::size_t n = std::strlen(src);
            char *out = static_cast<char *>(std::malloc(n + 1));
            std::memcpy(out, src, n + 1);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
            const auto t1 = Clock::now();
            std::free(out);
            return n == text.size() ? Ns(t0, t1) : -1;
        },
        [&] {
            Jext s{};
            const auto t0 = Clock::now();
            JextInit(&s, 0);
            setJex(&s, src);
            const auto t1 = Clock::now();
            const bool ok = s.rtCode == 0 && getLen(&s) == static_cast<int32_t>(text.size());
            JextTeardown(&s);
            return ok ? Ns(t0, t1) : -1;
        });
}

// ---- Collecting the figures --------------------------------------------------

// Keeps every repetition's time per iteration, in ns, by benchmark name,
// and the "min" aggregate (all that is reported with
// --benchmark_report_aggregates_only).
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> ratios;  // the paired runs' "ratio"
    std::map<std::string, std::vector<double>> floors;  // and their "floor" (ns)
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string &name = run.run_name.function_name;
            const bool repetition = run.run_type == Run::RT_Iteration;
            const auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end() && (repetition || run.aggregate_name == "median"))
                ratios[name].push_back(ratio->second.value);
            const auto floor = run.counters.find("floor");
            if (floor != run.counters.end() && (repetition || run.aggregate_name == "median"))
                floors[name].push_back(floor->second.value);
            if (!repetition && run.aggregate_name != "min") continue;
            times[name].push_back(run.GetAdjustedRealTime());
        }
    }
};

Collector *gCollector = nullptr;

// The fastest repetition of "op/label" in ns, or NaN when it did not run.
double T(const std::string &op, const std::string &label) {
    auto it = gCollector->times.find(op + "/" + label);
    if (it == gCollector->times.end() || it->second.empty()) return NAN;
    return *std::min_element(it->second.begin(), it->second.end());
}

// The median ratio of a paired run, or NaN when it did not run.
double R(const std::string &pair, const std::string &label) {
    auto it = gCollector->ratios.find(pair + "/" + label);
    if (it == gCollector->ratios.end() || it->second.empty()) return NAN;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of a paired run's floor times, or NaN when it did not run.
double F(const std::string &pair, const std::string &label) {
    auto it = gCollector->floors.find(pair + "/" + label);
    if (it == gCollector->floors.end() || it->second.empty()) return NAN;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Time(double ns) { return jexbench::TimeText(ns); }

std::string Num(double x, const char *format = "%.2f") {
    if (std::isnan(x)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, format, x);
    return b;
}

std::string Rate(double bytes, double ns) {
    if (std::isnan(ns)) return "";
    return Num(bytes / ns, "%.1f") + " GB/s";
}

// ---- The tables -------------------------------------------------------------------

struct Sizes {
    std::vector<const Corpus *> main;   // the four texts of the table
    std::vector<const Corpus *> sweep;  // every text from 1,000 records on
};

void PrintOperations(const Corpus &c) {
    const std::string &L = c.label;
    const double bytes = static_cast<double>(c.text.size());
    const double len = T("strlen", L), mmMiss = T("memmem.miss", L), mmEnd = T("memmem.end", L);
    const double move = T("memmove.tail", L), miss = T("KeyGet.miss", L);
    std::printf("\n### Text \"%s\": %zu records, %zu bytes\n\n", L.c_str(), c.records.size(),
                c.text.size());
    std::printf("| operation | time | floor | floor time | ratio to floor |\n");
    std::printf("|---|---:|---|---:|---:|\n");
    auto row = [&](const char *name, double t, const std::string &floor, double f) {
        if (std::isnan(t)) return;
        std::printf("| %s | %s | %s | %s | %s |\n", name, Time(t).c_str(), floor.c_str(),
                    Time(f).c_str(), Num(t / f).c_str());
    };
    std::printf("| strlen | %s | (%s) | | |\n", Time(len).c_str(), Rate(bytes, len).c_str());
    std::printf("| memmem \"\\n\" miss \"~\" | %s | (%s) | | |\n", Time(mmMiss).c_str(),
                Rate(bytes, mmMiss).c_str());
    std::printf("| memmem \"\\n\" last key \"~\" | %s | (%s) | | |\n", Time(mmEnd).c_str(),
                Rate(bytes, mmEnd).c_str());
    std::printf("| memmove of the tail | %s | | | |\n", Time(move).c_str());
    row("KeyGet, hit at the start", T("KeyGet.start", L), "strlen", len);
    row("KeyGet, hit at the end", T("KeyGet.end", L), "strlen", len);
    row("KeyGet, hit at the end", T("KeyGet.end", L), "memmem", mmEnd);
    row("KeyGet, miss", miss, "strlen", len);
    row("KeyGet, miss", miss, "memmem", mmMiss);
    row("KeyGet, fallback over 3 levels", T("KeyGet.fallback", L), "strlen", len);
    row("KeyPut, replacing the middle key", T("KeyPut.middle", L), "miss + memmove", miss + move);
    row("KeyRemove, the middle key", T("KeyRemove.middle", L), "miss + memmove", miss + move);
    row("ArrayFetch + ArrayGet", T("ArrayFetch+ArrayGet", L), "strlen", len);
    row("KeyGetM", T("KeyGetM", L), "strlen", len);
    row("KeyGet nested, depth 3", T("Nested.get", L), "strlen", len);
    row("KeyPut nested, depth 3", T("Nested.put", L), "strlen", len);
    row("KeyList", T("KeyList", L), "strlen", len);
    row("KeyListFamily", T("KeyListFamily", L), "strlen", len);
    row("KeyCopyFamily", T("KeyCopyFamily", L), "strlen", len);
    row("KeyGet, hit at the end", T("KeyGet.end", L), "unordered_map::find hit", T("map.hit", L));
    row("KeyGet, hit at the start", T("KeyGet.start", L), "unordered_map::find hit",
        T("map.hit", L));
    row("KeyGet, miss", miss, "unordered_map::find miss", T("map.miss", L));
    row("JexLoad (new store)", T("JexLoad", L), "read + memcpy", T("read+memcpy", L));
    row("JexDump", T("JexDump", L), "write + fsync + rename", T("write+fsync+rename", L));
}

// Peak resident memory of one JexLoad of `path` in a fresh process: the
// figures in kB, or false when the child could not be run.
bool PeakLoad(const std::string &path, long *before, long *peak, long *capacity) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    const std::string command = std::string("'") + self + "' --peak-load '" + path + "'";
    FILE *child = ::popen(command.c_str(), "r");
    if (child == nullptr) return false;
    int code = -1;
    const int got = std::fscanf(child, "%ld %ld %ld %d", before, peak, capacity, &code);
    ::pclose(child);
    return got == 4 && code == 0;
}

// The verdict column: a figure that did not run (filtered out) is no verdict.
void Verdict(double figure, bool met) {
    std::printf(" | %s |\n", std::isnan(figure) ? "not run" : met ? "met" : "NOT met");
}

void PrintTargets(const Sizes &sizes, const Corpus &big, const std::string &loadPath) {
    std::printf("\n## Targets\n\n");
    std::printf("| target | text | figure | verdict |\n|---|---|---|---|\n");
    for (const Corpus *c : sizes.main) {
        if (c->text.size() < 100000) continue;
        const std::string &L = c->label;
        for (const char *which : {"miss", "end"}) {
            const std::string pair = std::string("pair.KeyGet.") + which;
            const double mm = 1.0 / R(pair + "~memmem", L);
            const double len = R(pair + "~strlen", L);
            std::printf("| KeyGet %s at least 2x faster than memmem | %s | memmem / KeyGet = %s",
                        which, L.c_str(), Num(mm).c_str());
            Verdict(mm, mm >= 2.0);
            std::printf("| KeyGet %s within 3x of strlen | %s | KeyGet / strlen = %s", which,
                        L.c_str(), Num(len).c_str());
            Verdict(len, len <= 3.0);
        }
    }
    for (const Corpus *c : sizes.main) {
        const std::string &L = c->label;
        const double floor = T("KeyGet.miss", L) + T("memmove.tail", L);
        for (const char *op : {"KeyPut.middle", "KeyRemove.middle"}) {
            const double t = T(op, L);
            std::printf("| %s within 2x of (lookup + memmove) | %s | ratio %s", op, L.c_str(),
                        Num(t / floor).c_str());
            Verdict(t / floor, t / floor <= 2.0);
        }
    }
    for (const char *which : {"end", "start", "miss"}) {
        const double t = T(std::string("KeyGet.") + which, "10");
        const double m = T(std::strcmp(which, "miss") == 0 ? "map.miss" : "map.hit", "10");
        std::printf("| KeyGet %s, 10 records, within 3x of unordered_map::find | 10 | ratio %s",
                    which, Num(t / m).c_str());
        Verdict(t / m, t / m <= 3.0);
    }
    const double load = T("JexLoad", big.label), floor = T("read+memcpy", big.label);
    std::printf("| JexLoad within 3x of read + memcpy | %s | ratio %s", big.label.c_str(),
                Num(load / floor).c_str());
    Verdict(load / floor, load / floor <= 3.0);
    long before = 0, peak = 0, capacity = 0;
    if (PeakLoad(loadPath, &before, &peak, &capacity)) {
        const double fileKb = static_cast<double>(big.text.size()) / 1024.0;
        const double buffersKb = 3.0 * static_cast<double>(capacity) / 1024.0;
        const double grown = static_cast<double>(peak - before);
        std::printf(
            "| JexLoad peak memory at most 2 x file + buffers | %s | peak grew %.1f MB; "
            "file %.1f MB, buffers 3 x %.1f MB, bound %.1f MB",
            big.label.c_str(), grown / 1024.0, fileKb / 1024.0, buffersKb / 3.0 / 1024.0,
            (2.0 * fileKb + buffersKb) / 1024.0);
        Verdict(grown, grown <= 2.0 * fileKb + buffersKb);
    } else {
        std::printf("| JexLoad peak memory | %s | could not be measured | - |\n",
                    big.label.c_str());
    }
}

// The key shapes: a miss scans the whole text once (the inheritance
// fallback is off for these runs); each ratio comes from a paired run (the
// floor and the lookup in turns).
void PrintShapes(const std::vector<Shape> &shapes, const std::vector<const Corpus *> &texts) {
    std::printf(
        "\n## Key shapes: a miss on %zu records of one key shape (one scan: fallback "
        "off)\n\n",
        kShapeRecords);
    std::printf(
        "| shape | keys | missing key | text bytes | KeyGet miss | strlen | KeyGet / strlen "
        "| memmem | memmem / KeyGet | verdict (<= 2x strlen, >= 2x faster than memmem) |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Corpus &c = *texts[i];
        const std::string &L = c.label;
        const double len = R("pair.KeyGet.miss~strlen", L);
        const double mm = 1.0 / R("pair.KeyGet.miss~memmem", L);
        // A vertical bar inside a Markdown table cell is written escaped.
        auto cell = [](std::string text) {
            for (std::size_t at = text.find('|'); at != std::string::npos;
                 at = text.find('|', at + 2))
                text.insert(at, "\\");
            return text;
        };
        const std::string miss =
            cell(c.miss.size() > 24 ? "..." + c.miss.substr(c.miss.size() - 16) : c.miss);
        std::printf("| %s | %s | `%s` (%zu bytes) | %zu | %s | %s | %s | %s | %s |",
                    shapes[i].label, cell(shapes[i].what).c_str(), miss.c_str(), c.miss.size(),
                    c.text.size(), Time(T("pair.KeyGet.miss~strlen", L)).c_str(),
                    Time(F("pair.KeyGet.miss~strlen", L)).c_str(), Num(len).c_str(),
                    Time(F("pair.KeyGet.miss~memmem", L)).c_str(), Num(mm).c_str());
        if (std::isnan(len) || std::isnan(mm)) {
            std::printf(" not run |\n");
        } else {
            std::printf(" %s |\n", len <= 2.0 && mm >= 2.0 ? "met" : "NOT met");
        }
    }
}

const char *PathName(jex::ScanPath p) { return jex::ScanPathName(p); }

// The vector paths this CPU has, from the store's table of paths, widest last.
std::vector<jex::ScanPath> VectorPaths() {
    std::vector<jex::ScanPath> paths;
    for (jex::ScanPath p : jex::ScanPaths())
        if (p != jex::ScanPath::Scalar && jex::ScanPathAvailable(p)) paths.insert(paths.begin(), p);
    return paths;
}

// The finder alone on each vector path, against strlen, per key shape.
void PrintFinderPaths(const std::vector<Shape> &shapes, const std::vector<const Corpus *> &texts) {
    const std::vector<jex::ScanPath> paths = VectorPaths();
    std::printf(
        "\n## The record finder alone on each path: the same misses / strlen (paired)\n\n"
        "| shape |");
    for (jex::ScanPath p : paths) std::printf(" %s |", PathName(p));
    std::printf("\n|---|");
    for (std::size_t i = 0; i < paths.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        std::printf("| %s |", shapes[i].label);
        for (jex::ScanPath p : paths)
            std::printf(" %s |",
                        Num(R(std::string("pair.find.") + PathName(p) + "~strlen", texts[i]->label))
                            .c_str());
        std::printf("\n");
    }
}

// The loads of a 20 MB file and the setJex of its text, each paired with
// its floor.
void PrintLoads(std::size_t bytes) {
    std::printf("\n## Loads of a %.1f MB text, paired with their floors\n\n",
                static_cast<double>(bytes) / 1e6);
    std::printf("| operation | time | floor | floor time | ratio | target | verdict |\n");
    std::printf("|---|---:|---|---:|---:|---:|---|\n");
    struct Row {
        const char *name, *op, *floor;
        double target;
    };
    const Row rows[] = {
        {"JextInit + JexLoad (fresh store)", "pair.JexLoad.fresh", "malloc + open + read", 1.5},
        {"JexLoad (store already large enough)", "pair.JexLoad.warm", "malloc + open + read", 1.2},
        {"JextInit + setJex (fresh store)", "pair.setJex.fresh", "malloc + strlen + memcpy", 1.25},
    };
    for (const Row &r : rows) {
        const double ratio = R(r.op, "20MB");
        std::printf("| %s | %s | %s | %s | %s | %.2f |", r.name, Time(T(r.op, "20MB")).c_str(),
                    r.floor, Time(F(r.op, "20MB")).c_str(), Num(ratio).c_str(), r.target);
        if (std::isnan(ratio)) {
            std::printf(" not run |\n");
        } else {
            std::printf(" %s |\n", ratio <= r.target ? "met" : "NOT met");
        }
    }
}

// Least-squares slope of log(time) over log(bytes): 1 for a cost that grows
// linearly with the text.
double GrowthExponent(const std::vector<double> &bytes, const std::vector<double> &ns) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (std::isnan(ns[i])) continue;
        const double x = std::log(bytes[i]), y = std::log(ns[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++n;
    }
    if (n < 2) return NAN;
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

void PrintSweep(const Sizes &sizes) {
    const char *ops[] = {"strlen",           "memmem.miss",         "KeyGet.end",
                         "KeyGet.miss",      "KeyGet.fallback",     "KeyPut.middle",
                         "KeyRemove.middle", "ArrayFetch+ArrayGet", "KeyGetM",
                         "Nested.get",       "Nested.put",          "KeyList",
                         "KeyListFamily",    "KeyCopyFamily"};
    auto header = [&](const char *title, const char *last) {
        std::printf("\n%s\n\n| operation |", title);
        for (const Corpus *c : sizes.sweep) std::printf(" %s |", c->label.c_str());
        std::printf(" %s |\n|---|", last);
        for (std::size_t i = 0; i <= sizes.sweep.size(); ++i) std::printf("---:|");
        std::printf("\n| (text bytes) |");
        for (const Corpus *c : sizes.sweep) std::printf(" %zu |", c->text.size());
        std::printf(" |\n");
    };
    header("## Growth with the text: ns per KB of text at each size", "exponent");
    for (const char *op : ops) {
        std::vector<double> bytes, ns;
        std::printf("| %s |", op);
        for (const Corpus *c : sizes.sweep) {
            const double t = T(op, c->label);
            bytes.push_back(static_cast<double>(c->text.size()));
            ns.push_back(t);
            std::printf(" %s |", Num(t / (bytes.back() / 1024.0), "%.1f").c_str());
        }
        std::printf(" %s |\n", Num(GrowthExponent(bytes, ns)).c_str());
    }
    std::printf(
        "\nExponent: slope of log(time) over log(text bytes) across the sizes; 1 is "
        "linear.  strlen itself rises above 1 as the text leaves the caches.\n");

    header("## The same, as ratios to strlen at each size (flat = linear)", "largest / smallest");
    for (const char *op : ops) {
        if (std::strcmp(op, "strlen") == 0) continue;
        std::printf("| %s |", op);
        double first = NAN, lastRatio = NAN;
        for (const Corpus *c : sizes.sweep) {
            const double r = T(op, c->label) / T("strlen", c->label);
            if (std::isnan(first)) first = r;
            lastRatio = r;
            std::printf(" %s |", Num(r, "%.1f").c_str());
        }
        std::printf(" %s |\n", Num(lastRatio / first).c_str());
    }
}

std::string CpuName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one.empty() ? std::string("unknown") : one + " (1 min), " + five + " (5 min)";
}

std::string Caches() {
    std::string out;
    for (const auto &cache : benchmark::CPUInfo::Get().caches) {
        if (cache.type == "Instruction") continue;
        char b[64];
        std::snprintf(b, sizeof b, "%sL%d %d KB", out.empty() ? "" : ", ", cache.level,
                      cache.size / 1024);
        out += b;
        if (cache.num_sharing > 1) {
            std::snprintf(b, sizeof b, " (shared by %d)", cache.num_sharing);
            out += b;
        }
    }
    return out;
}

long StatusKb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string want = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    }
    return -1;
}

int PeakLoadChild(const char *path) {
    const long before = StatusKb("VmRSS");
    Jext s{};
    JextInit(&s, 0);
    JexLoad(&s, path);
    const long peak = StatusKb("VmHWM");
    std::printf("%ld %ld %ld %d\n", before, peak, static_cast<long>(s.capacity), s.rtCode);
    JextTeardown(&s);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak-load") == 0) return PeakLoadChild(argv[2]);

    std::vector<std::unique_ptr<Corpus>> corpora;
    Sizes sizes;
    for (std::size_t n : {10u, 1000u, 3000u, 10000u, 30000u, 100000u, 300000u}) {
        corpora.push_back(Build(n, 0));
    }
    corpora.push_back(Build(0, kBigBytes));
    for (const auto &c : corpora) {
        const std::string &L = c->label;
        if (L == "10" || L == "1000" || L == "100000" || L == kBigLabel)
            sizes.main.push_back(c.get());
        if (L != "10") sizes.sweep.push_back(c.get());
    }
    const Corpus &big = *corpora.back();
    const std::vector<Shape> shapes = Shapes();
    std::vector<std::unique_ptr<Corpus>> shaped;
    std::vector<const Corpus *> shapeTexts;
    for (const Shape &shape : shapes) {
        shaped.push_back(BuildShape(shape));
        shapeTexts.push_back(shaped.back().get());
    }
    const std::string loadPath = TempPath("load.jex"), dumpPath = TempPath("dump.jex");
    const std::string load20Path = TempPath("load20.jex");
    // The first 20 MB of the big text, cut before a record.
    const std::string text20 = big.text.substr(0, big.text.rfind('\n', 20u * 1000u * 1000u));
    {
        std::ofstream out(loadPath, std::ios::binary);
        out.write(big.text.data(), static_cast<std::streamsize>(big.text.size()));
        std::ofstream out20(load20Path, std::ios::binary);
        out20.write(text20.data(), static_cast<std::streamsize>(text20.size()));
    }

    auto add = [](const std::string &name, const Corpus *c, auto fn) {
        auto *b = benchmark::RegisterBenchmark((name + "/" + c->label).c_str(),
                                               [c, fn](benchmark::State &s) { fn(s, *c); });
        b->Unit(benchmark::kNanosecond)->MinTime(0.1)->Repetitions(kRepetitions);
        b->ComputeStatistics("min", [](const std::vector<double> &v) {
            return *std::min_element(v.begin(), v.end());
        });
        return b;
    };
    for (const auto &owned : corpora) {
        const Corpus *c = owned.get();
        add("strlen", c, BmStrlen);
        add("memmem.miss", c, [](benchmark::State &s, const Corpus &k) { BmMemmem(s, k, k.miss); });
        add("memmem.end", c,
            [](benchmark::State &s, const Corpus &k) { BmMemmem(s, k, k.records.back().key); });
        add("memmove.tail", c, BmMemmoveTail);
        add("KeyGet.start", c, [](benchmark::State &s, const Corpus &k) {
            BmKeyGet(s, k, k.records.front().key, k.records.front().value);
        });
        add("KeyGet.end", c, [](benchmark::State &s, const Corpus &k) {
            BmKeyGet(s, k, k.records.back().key, k.records.back().value);
        });
        add("KeyGet.miss", c,
            [](benchmark::State &s, const Corpus &k) { BmKeyGet(s, k, k.miss, ""); });
        add("KeyGet.fallback", c, [](benchmark::State &s, const Corpus &k) {
            BmKeyGet(s, k, k.fallback, k.records.back().value);
        });
        add("KeyPut.middle", c, BmKeyPutMiddle);
        add("KeyRemove.middle", c, BmKeyRemoveMiddle)->UseManualTime();
        add("ArrayFetch+ArrayGet", c, BmArrayFetchGet);
        add("KeyGetM", c, BmKeyGetM);
        add("Nested.get", c, BmNestedGet);
        add("Nested.put", c, BmNestedPut);
        add("KeyList", c, BmKeyList);
        add("KeyListFamily", c, BmKeyListFamily);
        add("KeyCopyFamily", c, BmKeyCopyFamily);
        if (c->label == "100000" || c->label == kBigLabel) {
            for (bool mm : {true, false}) {
                const std::string floor = mm ? "~memmem" : "~strlen";
                add("pair.KeyGet.miss" + floor, c, [mm](benchmark::State &s, const Corpus &k) {
                    BmPaired(s, k, k.miss, mm);
                })->UseManualTime();
                add("pair.KeyGet.end" + floor, c, [mm](benchmark::State &s, const Corpus &k) {
                    BmPaired(s, k, k.records.back().key, mm);
                })->UseManualTime();
            }
        }
        if (c->label == "10" || c->label == "1000") {
            add("Fresh.puts", c, BmFreshPuts);
            add("map.hit", c, [](benchmark::State &s, const Corpus &k) { BmMapFind(s, k, true); });
            add("map.miss", c,
                [](benchmark::State &s, const Corpus &k) { BmMapFind(s, k, false); });
        }
    }
    add("JexLoad", &big,
        [loadPath](benchmark::State &s, const Corpus &k) { BmJexLoad(s, k, loadPath); });
    add("read+memcpy", &big,
        [loadPath](benchmark::State &s, const Corpus &) { BmReadMemcpy(s, loadPath); });
    add("JexDump", &big,
        [dumpPath](benchmark::State &s, const Corpus &k) { BmJexDump(s, k, dumpPath); });
    add("write+fsync+rename", &big,
        [dumpPath](benchmark::State &s, const Corpus &k) { BmWriteSyncRename(s, k, dumpPath); });

    for (const Corpus *c : shapeTexts) {
        for (bool mm : {true, false}) {
            add(std::string("pair.KeyGet.miss") + (mm ? "~memmem" : "~strlen"), c,
                [mm](benchmark::State &s, const Corpus &k) { BmPaired(s, k, k.miss, mm, true); })
                ->UseManualTime();
        }
        for (jex::ScanPath path : VectorPaths()) {
            add(std::string("pair.find.") + PathName(path) + "~strlen", c,
                [path](benchmark::State &s, const Corpus &k) { BmFinderPath(s, k, path); })
                ->UseManualTime();
        }
    }
    auto add20 = [&](const std::string &name, auto fn) {
        auto *b = benchmark::RegisterBenchmark((name + "/20MB").c_str(), fn);
        b->Unit(benchmark::kNanosecond)->MinTime(0.2)->Repetitions(kRepetitions)->UseManualTime();
        b->ComputeStatistics("min", [](const std::vector<double> &v) {
            return *std::min_element(v.begin(), v.end());
        });
    };
    add20("pair.JexLoad.fresh", [&load20Path, &text20](benchmark::State &s) {
        BmLoadFresh(s, load20Path, text20.size());
    });
    add20("pair.JexLoad.warm", [&load20Path, &text20](benchmark::State &s) {
        BmLoadWarm(s, load20Path, text20.size());
    });
    add20("pair.setJex.fresh", [&text20](benchmark::State &s) { BmSetJexFresh(s, text20); });

    benchmark::Initialize(&argc, argv);
    const std::string loadBefore = LoadAverage();
    Collector collector;
    gCollector = &collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n# Store benchmarks\n\n");
    std::printf("- Machine: %s, %u logical CPUs; glibc %s; compiler %s\n", CpuName().c_str(),
                static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)), gnu_get_libc_version(),
                __VERSION__);
    std::printf("- Caches per core as reported: %s\n", Caches().c_str());
    std::printf("- Load average of the machine: %s at the start, %s at the end\n",
                loadBefore.c_str(), LoadAverage().c_str());
    std::printf("- Record finder path in use: %s\n", PathName(jex::ScanPathInUse()));
    std::printf(
        "- Each figure: time per operation, the fastest of %d repetitions of at least "
        "0.1 s each.\n",
        kRepetitions);
    for (const Corpus *c : sizes.main) PrintOperations(*c);
    PrintTargets(sizes, big, loadPath);
    PrintShapes(shapes, shapeTexts);
    PrintFinderPaths(shapes, shapeTexts);
    PrintLoads(text20.size());
    PrintSweep(sizes);

    std::filesystem::remove(loadPath);
    std::filesystem::remove(load20Path);
    std::filesystem::remove(dumpPath);
    benchmark::Shutdown();
    return 0;
}
