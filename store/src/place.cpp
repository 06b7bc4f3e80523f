// place.cpp -- the remembered place of a walk over the current list.
//
// ArrayGet and ArrayPut find item i by counting separators.  Counted from
// the start of the list every time, a loop over i = 1..n costs n^2; so each
// call remembers where the item it reached begins, and the next call with
// the same or a higher index counts on from there.  The store object has no
// field for it (its layout is shared by every module), so the places live
// here, in a small table keyed by the store's address, beside the store.
//
// A place is used only where it provably still describes the list:
//   - every store operation except the reads that leave the list alone
//     forgets the store's place in its prologue (internal.h), and so do
//     JextInit, JextTeardown and CallJexi (whose entry works on the store
//     with its own copy of the library);
//   - the store's item buffer, its size and the first bytes of the list are
//     those the place was taken on, and the bytes just in front of the item
//     are too, ending in its separator.
// Otherwise the call counts from the start, as it always did.  The table is
// shared by every thread: stores are used by one thread at a time, but
// different stores may share a slot, so each slot has a lock of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace jex {
namespace {

constexpr std::size_t kProof = 8;  // bytes compared at the head and before the item

struct alignas(64) Slot {
    std::atomic<const Jext *> owner{nullptr};
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    const char *items = nullptr;
    int32_t capacity = 0;
    int32_t index = 0;
    int32_t start = 0;
    char head[kProof] = {};
    char before[kProof] = {};
};

constexpr std::size_t kSlots = 256;  // two ways for each store address
Slot slots[kSlots];

class Hold {
public:
    explicit Hold(Slot &slot) : slot_(slot) {
        while (slot_.busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Hold() { slot_.busy.clear(std::memory_order_release); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    Slot &slot_;
};

std::size_t Home(const Jext *s) {
    auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s));
    return static_cast<std::size_t>(((a >> 4) * 0x9E3779B97F4A7C15ull) >> 57) * 2;  // even
}

// The bytes the proof compares: the list's first kProof bytes, and the
// kProof bytes in front of `start` (fewer near the start, the rest zero).
void Proof(const Jext *s, int32_t start, char *head, char *before) {
    std::memcpy(head, s->items, kProof);  // a buffer holds at least 2048 bytes
    std::memset(before, 0, kProof);
    const std::size_t n =
        start < static_cast<int32_t>(kProof) ? static_cast<std::size_t>(start) : kProof;
    std::memcpy(before, s->items + start - static_cast<int32_t>(n), n);
}

}  // namespace

void ForgetPlace(const Jext *s) {
    if (s == nullptr) return;
    const std::size_t home = Home(s);
    for (std::size_t way = 0; way < 2; ++way) {
        Slot &slot = slots[home + way];
        if (slot.owner.load(std::memory_order_relaxed) != s) continue;
        Hold hold(slot);
        if (slot.owner.load(std::memory_order_relaxed) == s)
            slot.owner.store(nullptr, std::memory_order_relaxed);
    }
}

bool RecallPlace(const Jext *s, int32_t index, ListPlace *place) {
    const std::size_t home = Home(s);
    for (std::size_t way = 0; way < 2; ++way) {
        Slot &slot = slots[home + way];
        if (slot.owner.load(std::memory_order_relaxed) != s) continue;
        Hold hold(slot);
        if (slot.owner.load(std::memory_order_relaxed) != s) return false;
        if (slot.items != s->items || slot.capacity != s->capacity || slot.index > index ||
            slot.start < 0 || slot.start >= s->capacity)
            return false;
        if (slot.start > 0 && s->items[slot.start - 1] != kBar) return false;
        char head[kProof], before[kProof];
        Proof(s, slot.start, head, before);
        if (std::memcmp(head, slot.head, kProof) != 0 ||
            std::memcmp(before, slot.before, kProof) != 0)
            return false;
        *place = ListPlace{slot.index, slot.start};
        return true;
    }
    return false;
}

void RememberPlace(const Jext *s, int32_t index, int32_t start) {
    const std::size_t home = Home(s);
    // The store's own slot if it has one, else a free one, else the first.
    std::size_t pick = home;
    for (std::size_t way = 0; way < 2; ++way) {
        const Jext *owner = slots[home + way].owner.load(std::memory_order_relaxed);
        if (owner == s) {
            pick = home + way;
            break;
        }
        if (owner == nullptr) pick = home + way;
    }
    Slot &slot = slots[pick];
    Hold hold(slot);
    slot.owner.store(s, std::memory_order_relaxed);
    slot.items = s->items;
    slot.capacity = s->capacity;
    slot.index = index;
    slot.start = start;
    Proof(s, start, slot.head, slot.before);
}

}  // namespace jex
