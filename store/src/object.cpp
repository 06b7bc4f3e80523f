// object.cpp -- the store object: initialisation and teardown, the integrity
// check, the parameter, status, return-code and chain accessors, and the
// common ends of operations (the prologue, the sticky code, the empty
// result).  Record and SetCode here are the only writers of rtCode.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "scan/scan.h"

namespace {

// Seven printable characters and a NUL; the same in every module that shares
// stores, so that Check accepts a store made by another module.
constexpr char kSignature[8] = {'J', 'e', 'x', 'S', 't', 'o', 'r', '\0'};
static_assert(sizeof(kSignature) == sizeof(Jext{}.signature));

// The empty result of this module: an empty text at offset 4 whose length
// word in front reads as 0.  Many threads with distinct stores may fail at
// once and all return this block, so it is only read unless a caller has
// scribbled on it (then repaired word by word through relaxed atomics):
// correct programs never write the block at all.
constexpr std::size_t kEmptyWords = JEX_EMPTY_BLOCK / sizeof(std::uint32_t);
static_assert(std::atomic_ref<std::uint32_t>::required_alignment <= 64);
alignas(64) std::uint32_t emptyBlock[kEmptyWords];

char *NewBuffer(std::size_t bytes) {
    char *p = static_cast<char *>(jex::platform::HeapGet(bytes));
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

void ReleaseBuffers(Jext *s) {
    jex::platform::HeapPut(s->value);
    s->value = nullptr;
    jex::platform::HeapPut(s->items);
    s->items = nullptr;
    jex::platform::HeapPut(s->text);
    s->text = nullptr;
}

// How many distinct stores the chain from `first` holds, when it loops back
// on itself (setHandle can make it do so); SIZE_MAX for a chain that ends in
// null.  Brent's cycle finder: no allocation, no store visited more than a
// few times, nothing written.
std::size_t LoopedChainLength(const Jext *first) {
    std::size_t power = 1, lambda = 1;
    const Jext *tortoise = first;
    const Jext *hare = first->handle;
    while (hare != tortoise) {
        if (hare == nullptr) return SIZE_MAX;
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = hare->handle;
        ++lambda;
    }
    tortoise = hare = first;
    for (std::size_t i = 0; i < lambda; ++i) hare = hare->handle;
    std::size_t mu = 0;
    while (tortoise != hare) {
        tortoise = tortoise->handle;
        hare = hare->handle;
        ++mu;
    }
    return mu + lambda;
}

// Tears down `first` and the stores chained behind it, each once, and stops
// early at `stop` (the store whose chain is being closed).
void TeardownChain(Jext *first, const Jext *stop) {
    if (first == nullptr) return;
    std::size_t left = LoopedChainLength(first);
    for (Jext *p = first; p != nullptr && p != stop && left > 0; --left) {
        jex::ForgetPlace(p);
        Unlocate(p);
        ReleaseBuffers(p);
        p->signature[0] = '\0';
        p->rtCode = 0;
        p = p->handle;
    }
}

}  // namespace

namespace jex {

void AssertFailed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "jex: assertion failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

bool PrologueFails(Jext *s) {
    if (s == nullptr) return false;
    if (!Usable(s)) {
        Record(s, JEX_E_UNUSABLE);
        return false;
    }
    return s->rtCode >= 0;
}

void Record(Jext *s, int32_t code) {
    if (s != nullptr && s->rtCode >= 0) s->rtCode = code;
}

void SetCode(Jext *s, int32_t code) {
    if (s != nullptr) s->rtCode = code;
}

}  // namespace jex

extern "C" {

void JextInit(Jext *store, int32_t unitSize) {
    if (store == nullptr) return;
    // Fresh buffers may come back at the addresses of the ones a place was
    // taken on.
    jex::ForgetPlace(store);
    store->options = JEX_OPT_FALLBACK | JEX_OPT_NESTED;
    store->valueLen = 0;
    store->rowNum = 0;
    store->colNum = 0;
    store->startRow = 1;
    store->tableName[0] = '\0';
    store->entry = nullptr;
    store->bridge = nullptr;
    store->module = nullptr;
    store->handle = nullptr;
    store->status = 0;
    store->rtCode = 0;

    int32_t size = unitSize < JEX_MIN_UNIT ? JEX_MIN_UNIT : unitSize;
    store->unitSize = size;
    store->capacity = size;
    store->maxLen = JEX_DEFAULT_MAXLEN;
    store->maxValueLen = JEX_DEFAULT_MAXVALUE;
    store->maxArrayItemNum = JEX_DEFAULT_MAXITEMS;

    std::size_t bytes = static_cast<std::size_t>(size);
    store->text = NewBuffer(bytes);
    store->value = store->text ? NewBuffer(bytes) : nullptr;
    store->items = store->value ? NewBuffer(bytes) : nullptr;
    if (!jex::Usable(store)) {
        ReleaseBuffers(store);
        store->signature[0] = '\0';
        jex::SetCode(store, JEX_E_UNUSABLE);
        return;
    }
    std::memcpy(store->signature, kSignature, sizeof kSignature);
}

void JextTeardown(Jext *store) { TeardownChain(store, nullptr); }

int32_t Check(const Jext *store) {
    if (store == nullptr) return JEX_E_UNUSABLE;
    if (!jex::Usable(store)) return JEX_E_MISSING_BUFFER;
    if (std::memcmp(store->signature, kSignature, sizeof kSignature) != 0)
        return JEX_E_BAD_SIGNATURE;
    if (store->unitSize < JEX_MIN_UNIT) return JEX_E_SMALL_UNIT;
    return JEX_OK;
}

// ---- Parameter accessors --------------------------------------------------

int32_t getMaxLen(Jext *store) { return jex::Prologue(store) ? store->maxLen : 0; }

void setMaxLen(Jext *store, int32_t n) {
    if (jex::Prologue(store)) store->maxLen = n < JEX_MIN_UNIT ? JEX_MIN_UNIT : n;
}

int32_t getUnitSize(Jext *store) { return jex::Prologue(store) ? store->unitSize : 0; }

void setUnitSize(Jext *store, int32_t n) {
    if (jex::Prologue(store)) store->unitSize = n < JEX_MIN_UNIT ? JEX_MIN_UNIT : n;
}

int32_t getMaxValueLen(Jext *store) { return jex::Prologue(store) ? store->maxValueLen : 0; }

void setMaxValueLen(Jext *store, int32_t n) {
    if (jex::Prologue(store)) store->maxValueLen = n < 1 ? 1 : n;
}

int32_t getMaxArrayItemNum(Jext *store) {
    return jex::Prologue(store) ? store->maxArrayItemNum : 0;
}

void setMaxArrayItemNum(Jext *store, int32_t n) {
    if (jex::Prologue(store)) store->maxArrayItemNum = n;
}

int32_t getOption(Jext *store, int32_t mask) {
    return jex::Prologue(store) ? (store->options & mask) : 0;
}

void setOption(Jext *store, int32_t mask, int32_t on) {
    if (!jex::Prologue(store)) return;
    if (on != 0)
        store->options |= mask;
    else
        store->options &= ~mask;
}

// ---- Accessors that work on any store --------------------------------------

int32_t getRtCode(Jext *store) {
    if (store == nullptr) return JEX_E_UNUSABLE;
    int32_t code = store->rtCode;
    jex::SetCode(store, JEX_OK);
    return code;
}

void setRtCode(Jext *store, int32_t code) { jex::SetCode(store, code); }

int32_t getStatus(Jext *store) { return store ? store->status : 0; }

void setStatus(Jext *store, int32_t n) {
    if (store != nullptr) store->status = n;
}

Jext *getHandle(Jext *store) { return store ? store->handle : nullptr; }

void setHandle(Jext *store, Jext *other) {
    if (store != nullptr) store->handle = other;
}

Jext *newHandle(Jext *store) {
    if (store == nullptr) return nullptr;
    Jext *chained = static_cast<Jext *>(jex::platform::HeapGet(sizeof(Jext)));
    if (chained != nullptr) {
        std::memset(static_cast<void *>(chained), 0, sizeof(Jext));
        JextInit(chained, 0);
    }
    store->handle = chained;
    return chained;
}

void closeHandle(Jext *store) {
    if (store == nullptr || store->handle == nullptr) return;
    // A chain that loops back to the closing store ends there: closing a
    // store's chain never tears down the store itself.
    TeardownChain(store->handle, store);
    store->handle = nullptr;
}

// ---- Result conventions ------------------------------------------------------

char *EmptyResult(Jext *store) {
    if (store != nullptr) store->valueLen = 0;
    // The common case, a clean block, is one vectorised pass of plain loads:
    // reads alone never race.  Only a block a caller scribbled on is repaired,
    // word by word through atomics.
    if (!jex::BlockIsZero(emptyBlock, sizeof emptyBlock)) {
        for (std::uint32_t &word : emptyBlock) {
            std::atomic_ref<std::uint32_t> w(word);
            if (w.load(std::memory_order_relaxed) != 0) w.store(0, std::memory_order_relaxed);
        }
    }
    return reinterpret_cast<char *>(emptyBlock) + sizeof(std::uint32_t);
}

char *ReturnValue(Jext *store, int32_t n) {
    if (!jex::ReadPrologue(store)) return EmptyResult(store);
    // n counts bytes already decoded into `value`; keep the NUL inside the
    // buffer whatever a caller passes.
    if (n < 0) n = 0;
    if (n > store->capacity - 1) n = store->capacity - 1;
    store->valueLen = n;
    store->value[n] = '\0';
    return store->value;
}

char *ReturnError(Jext *store, int32_t code) {
    if (store != nullptr) jex::Record(store, jex::Usable(store) ? code : JEX_E_UNUSABLE);
    return EmptyResult(store);
}

}  // extern "C"
