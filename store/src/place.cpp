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
//     forgets the store's place in its prologue (internal.h), or, for
//     ArrayRemoveItem, which counts on from it, once it has found its
//     item and before it moves a byte; and so do
//     JextInit, JextTeardown and CallJexi (whose entry works on the store
//     with its own copy of the library);
//   - the store's item buffer, its size and the first bytes of the list are
//     those the place was taken on, and the bytes just in front of the item
//     are too, ending in its separator.
// Otherwise the call counts from the start, as it always did.  The table is
// shared by every thread: stores are used by one thread at a time, but
// different stores may share a slot, so each slot is a small seqlock.
// Writers (remember, forget) take the slot by making its sequence odd and
// leave it even again; a reader (recall) takes nothing, copies the slot and
// keeps the copy only when the sequence was even and the same before and
// after, so a walk pays one locked instruction a step, not two.  The fields
// are atomics, written with release and read with acquire (plain moves on
// x86): a reader that sees any field a writer wrote under its hold also
// sees the odd sequence that writer set first, and drops its copy.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace jex {
namespace {

constexpr std::size_t kProof = 8;  // bytes compared at the head and before the item

struct alignas(64) Slot {
    std::atomic<uint32_t> sequence{0};  // odd while a writer holds the slot
    std::atomic<const Jext *> owner{nullptr};
    std::atomic<const char *> items{nullptr};
    std::atomic<int32_t> capacity{0};
    std::atomic<int32_t> index{0};
    std::atomic<int32_t> start{0};
    std::atomic<uint64_t> head{0};
    std::atomic<uint64_t> before{0};
};

constexpr std::size_t kSlots = 256;  // two ways for each store address
Slot slots[kSlots];

// A writer's hold on a slot.
class Hold {
public:
    explicit Hold(Slot &slot) : slot_(slot) {
        for (;;) {
            even_ = slot_.sequence.load(std::memory_order_relaxed) & ~uint32_t{1};
            uint32_t expected = even_;
            if (slot_.sequence.compare_exchange_weak(expected, even_ + 1, std::memory_order_acquire,
                                                     std::memory_order_relaxed))
                break;
        }
    }
    ~Hold() { slot_.sequence.store(even_ + 2, std::memory_order_release); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    Slot &slot_;
    uint32_t even_;
};

// The bytes the proof compares: the list's first kProof bytes, and the
// kProof bytes in front of `start` (fewer near the start, the rest zero).
uint64_t Head(const Jext *s) {
    uint64_t head;
    std::memcpy(&head, s->items, kProof);  // a buffer holds at least 2048 bytes
    return head;
}

uint64_t Before(const Jext *s, int32_t start) {
    uint64_t before = 0;
    if (start >= static_cast<int32_t>(kProof))
        std::memcpy(&before, s->items + start - static_cast<int32_t>(kProof), kProof);
    else
        std::memcpy(&before, s->items, static_cast<std::size_t>(start));
    return before;
}

}  // namespace

std::size_t PlaceSlots(const Jext *s) {
    auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s));
    return static_cast<std::size_t>(((a >> 4) * 0x9E3779B97F4A7C15ull) >> 57) * 2;  // even
}

void ForgetPlace(const Jext *s) {
    if (s == nullptr) return;
    const std::size_t home = PlaceSlots(s);
    for (std::size_t way = 0; way < 2; ++way) {
        Slot &slot = slots[home + way];
        if (slot.owner.load(std::memory_order_relaxed) != s) continue;
        Hold hold(slot);
        if (slot.owner.load(std::memory_order_relaxed) == s)
            slot.owner.store(nullptr, std::memory_order_release);
    }
}

bool RecallPlace(const Jext *s, int32_t index, ListPlace *place) {
    const std::size_t home = PlaceSlots(s);
    for (std::size_t way = 0; way < 2; ++way) {
        const Slot &slot = slots[home + way];
        const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (slot.owner.load(std::memory_order_acquire) != s) continue;
        const char *items = slot.items.load(std::memory_order_acquire);
        const int32_t capacity = slot.capacity.load(std::memory_order_acquire);
        const int32_t at = slot.index.load(std::memory_order_acquire);
        const int32_t start = slot.start.load(std::memory_order_acquire);
        const uint64_t head = slot.head.load(std::memory_order_acquire);
        const uint64_t before = slot.before.load(std::memory_order_acquire);
        // A field read from a writer still at work shows its odd sequence here.
        if ((sequence & 1) != 0 || slot.sequence.load(std::memory_order_relaxed) != sequence)
            return false;
        if (items != s->items || capacity != s->capacity || at > index || start < 0 ||
            start >= s->capacity)
            return false;
        if (start > 0 && s->items[start - 1] != kBar) return false;
        if (head != Head(s) || before != Before(s, start)) return false;
        *place = ListPlace{at, start};
        return true;
    }
    return false;
}

void RememberPlace(const Jext *s, int32_t index, int32_t start) {
    const std::size_t home = PlaceSlots(s);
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
    slot.owner.store(s, std::memory_order_release);
    slot.items.store(s->items, std::memory_order_release);
    slot.capacity.store(s->capacity, std::memory_order_release);
    slot.index.store(index, std::memory_order_release);
    slot.start.store(start, std::memory_order_release);
    slot.head.store(Head(s), std::memory_order_release);
    slot.before.store(Before(s, start), std::memory_order_release);
}

}  // namespace jex
