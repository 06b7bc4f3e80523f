// refs.cpp -- the table of store references (see refs.h for the encoding).
//
// One table per module, made at first use and never destroyed: a fatal exit
// runs the process's exit handlers while other Java threads may still be
// inside a native method, so nothing here may have a destructor that runs
// at exit.  Entering and removing take the table's lock alone.  Standard
// containers report no memory by throwing; that is caught here and becomes
// the 0 reference, so no exception leaves this file.
//
// Finding a 64-bit reference -- every native method does it once or twice
// -- takes no lock.  The slots live in chunks that are made once and never
// moved or freed, and each slot is read as a small seqlock:
//   - `tag` holds the slot's generation, the store's kind and a live bit;
//     `store` the store's address (null while the slot is free).  Both are
//     atomics, written only under the lock.
//   - Add writes `store` first, then publishes `tag` (live) with release.
//     Take first writes `tag` (dead, next generation), then `store` with
//     release.  Every write of `store` is a release.
//   - A reader loads `tag`, `store`, `tag` again, all with acquire, and
//     answers the store only when both tags are the live tag its reference
//     names.
// Why that is sound: the first tag, read with acquire, was published after
// Add wrote `store`, so the reader sees that address or a later write.  A
// later write of `store` is a release that comes after a write of `tag` to
// the next generation; reading it with acquire makes that tag write visible
// to the second load, which then differs.  So two equal live tags mean the
// address read is the one entered with that generation, live at the moment
// between the loads -- what a lookup under the lock would have answered.
// (Generations repeat after 8191 releases of one slot; that bound already
// holds for stale references, see refs.h.)
//
// A 32-bit reference is an address; finding it needs the map of live
// stores, so it shares the lock with the other readers.
#include "refs.h"

#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jex::java::refs {

namespace {

// A 32-bit target carries the address itself.
constexpr bool kAddressRefs = sizeof(void *) == sizeof(int32_t);

constexpr uint32_t kSlots = uint32_t{1} << kSlotBits;
constexpr uint32_t kSlotMask = kSlots - 1;
constexpr uint32_t kGenerations = uint32_t{1} << (31 - kSlotBits);  // the sign bit stays clear

constexpr int kChunkBits = 10;
constexpr uint32_t kChunkSlots = uint32_t{1} << kChunkBits;
constexpr uint32_t kChunks = kSlots / kChunkSlots;

// tag = generation << 2 | kind << 1 | live
constexpr uint32_t kLive = 1;
constexpr uint32_t kChainedBit = 2;

constexpr uint32_t Tag(uint32_t generation, Kind kind, bool live) {
    return generation << 2 | (kind == Kind::Chained ? kChainedBit : 0) | (live ? kLive : 0);
}
constexpr uint32_t GenerationOf(uint32_t tag) { return tag >> 2; }
constexpr Kind KindOf(uint32_t tag) { return (tag & kChainedBit) != 0 ? Kind::Chained : Kind::Own; }

struct Slot {
    std::atomic<uint32_t> tag{Tag(1, Kind::Own, false)};
    std::atomic<Jext *> store{nullptr};
    bool closed = false;  // a chained store torn down; read and written under the lock
};

struct Table {
    std::shared_mutex lock;                             // writers; 32-bit readers share it
    std::atomic<Slot *> chunks[kChunks] = {};           // each made once, never freed
    uint32_t used = 0;                                  // slots handed out so far
    std::vector<uint32_t> free;                         // released slots, reused last first
    std::deque<uint32_t> closed;                        // closed chained stores, oldest first
    std::unordered_map<const Jext *, uint32_t> slotOf;  // live stores only
};

Table &TheTable() {
    static Table *const table = new Table;
    return *table;
}

// The slot at `index`, or null when its chunk has not been made.
Slot *SlotAt(Table &t, uint32_t index) {
    Slot *chunk = t.chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk[index & (kChunkSlots - 1)];
}

int32_t Encode(const Jext *store, uint32_t tag, uint32_t index) {
    if constexpr (kAddressRefs)
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(store));
    else
        return static_cast<int32_t>((GenerationOf(tag) << kSlotBits) | index);
}

// The live store of a slot-encoded reference, read without the lock.
Jext *FindSlot(Table &t, int32_t ref, Kind *kind) {
    const auto bits = static_cast<uint32_t>(ref);
    const Slot *slot = SlotAt(t, bits & kSlotMask);
    if (slot == nullptr) return nullptr;
    const uint32_t first = slot->tag.load(std::memory_order_acquire);
    if ((first & kLive) == 0 || GenerationOf(first) != bits >> kSlotBits) return nullptr;
    Jext *store = slot->store.load(std::memory_order_acquire);
    if (slot->tag.load(std::memory_order_acquire) != first) return nullptr;
    if (kind != nullptr) *kind = KindOf(first);
    return store;
}

// The slot of the live store `ref` names, and its index; null when none.
// With the lock held (any mode), so nothing changes under the caller.
Slot *LockedSlot(Table &t, int32_t ref, uint32_t *index) {
    if (ref == 0) return nullptr;
    if constexpr (kAddressRefs) {
        const auto *address = reinterpret_cast<const Jext *>(static_cast<intptr_t>(ref));
        const auto it = t.slotOf.find(address);
        if (it == t.slotOf.end()) return nullptr;
        *index = it->second;
        return SlotAt(t, *index);
    } else {
        const auto bits = static_cast<uint32_t>(ref);
        Slot *slot = SlotAt(t, bits & kSlotMask);
        if (slot == nullptr) return nullptr;
        const uint32_t tag = slot->tag.load(std::memory_order_relaxed);
        if ((tag & kLive) == 0 || GenerationOf(tag) != bits >> kSlotBits) return nullptr;
        *index = bits & kSlotMask;
        return slot;
    }
}

// The next generation of a slot, or 0 when its generations are used up.
constexpr uint32_t NextGeneration(uint32_t generation) {
    return generation + 1 < kGenerations ? generation + 1 : 0;
}

// Takes the slot of the chained store closed longest ago for a new store:
// the old store leaves the table (its reference dies) and the slot moves
// to its next generation.  Slots whose generations are used up are retired
// on the way.  False when no closed store is left.  With the lock held.
bool Recycle(Table &t, uint32_t *index) {
    while (!t.closed.empty()) {
        const uint32_t i = t.closed.front();
        t.closed.pop_front();
        Slot *slot = SlotAt(t, i);
        slot->closed = false;
        const uint32_t tag = slot->tag.load(std::memory_order_relaxed);
        t.slotOf.erase(slot->store.load(std::memory_order_relaxed));
        const uint32_t next = NextGeneration(GenerationOf(tag));
        slot->tag.store(Tag(next, Kind::Own, false), std::memory_order_relaxed);
        slot->store.store(nullptr, std::memory_order_release);
        if (next == 0) continue;  // retired: the dead tag never matches a reference
        *index = i;
        return true;
    }
    return false;
}

}  // namespace

void MarkClosed(Jext *first, const Jext *stop) {
    Table &t = TheTable();
    std::unique_lock guard(t.lock);
    try {
        std::unordered_set<const Jext *> seen;
        for (Jext *s = first; s != nullptr && s != stop && seen.insert(s).second;
             s = getHandle(s)) {
            const auto it = t.slotOf.find(s);
            if (it == t.slotOf.end()) continue;
            Slot *slot = SlotAt(t, it->second);
            if (slot->closed || KindOf(slot->tag.load(std::memory_order_relaxed)) != Kind::Chained)
                continue;
            t.closed.push_back(it->second);
            slot->closed = true;
        }
    } catch (const std::bad_alloc &) {
        // The rest of the chain stays unmarked: its slots are kept, nothing else.
    }
}

int32_t Add(Jext *store, Kind kind) {
    if (store == nullptr) return 0;
    Table &t = TheTable();
    std::unique_lock guard(t.lock);
    std::unordered_map<const Jext *, uint32_t>::iterator it;
    try {
        bool entered;
        std::tie(it, entered) = t.slotOf.try_emplace(store, 0);
        if (!entered) {
            const Slot *slot = SlotAt(t, it->second);
            return Encode(store, slot->tag.load(std::memory_order_relaxed), it->second);
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    uint32_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else if (t.used == kSlots) {
        if (!Recycle(t, &index)) {
            t.slotOf.erase(it);
            return 0;
        }
    } else {
        const uint32_t n = t.used;
        bool room = n < kSlots;
        if (room) {
            try {
                // Room for every slot in the free list, so a release never allocates.
                if (t.free.capacity() < std::size_t{n} + 1) t.free.reserve(2 * std::size_t{n} + 64);
            } catch (const std::bad_alloc &) {
                room = false;
            }
        }
        // A new chunk is filled with free slots before readers can see it.
        if (room && t.chunks[n >> kChunkBits].load(std::memory_order_relaxed) == nullptr) {
            Slot *made = new (std::nothrow) Slot[kChunkSlots];
            if (made == nullptr)
                room = false;
            else
                t.chunks[n >> kChunkBits].store(made, std::memory_order_release);
        }
        if (!room) {
            t.slotOf.erase(it);
            return 0;
        }
        t.used = n + 1;
        index = n;
    }
    it->second = index;
    Slot *slot = SlotAt(t, index);
    const uint32_t generation = GenerationOf(slot->tag.load(std::memory_order_relaxed));
    const uint32_t tag = Tag(generation, kind, true);
    slot->store.store(store, std::memory_order_release);
    slot->tag.store(tag, std::memory_order_release);  // published: readers find it from here on
    return Encode(store, tag, index);
}

Jext *Find(int32_t ref, Kind *kind) {
    if (ref == 0) return nullptr;
    Table &t = TheTable();
    if constexpr (!kAddressRefs) {
        return FindSlot(t, ref, kind);
    } else {
        std::shared_lock guard(t.lock);
        uint32_t index = 0;
        const Slot *slot = LockedSlot(t, ref, &index);
        if (slot == nullptr) return nullptr;
        if (kind != nullptr) *kind = KindOf(slot->tag.load(std::memory_order_relaxed));
        return slot->store.load(std::memory_order_relaxed);
    }
}

int32_t RefOf(const Jext *store) {
    if (store == nullptr) return 0;
    Table &t = TheTable();
    std::shared_lock guard(t.lock);
    const auto it = t.slotOf.find(store);
    if (it == t.slotOf.end()) return 0;
    return Encode(store, SlotAt(t, it->second)->tag.load(std::memory_order_relaxed), it->second);
}

Jext *Take(int32_t ref) {
    Table &t = TheTable();
    std::unique_lock guard(t.lock);
    uint32_t index = 0;
    Slot *slot = LockedSlot(t, ref, &index);
    if (slot == nullptr) return nullptr;
    const uint32_t tag = slot->tag.load(std::memory_order_relaxed);
    if (KindOf(tag) != Kind::Own) return nullptr;
    Jext *store = slot->store.load(std::memory_order_relaxed);
    t.slotOf.erase(store);
    const uint32_t generation = GenerationOf(tag);
    const uint32_t next = NextGeneration(generation) != 0 ? generation + 1 : 1;
    // The tag first: a reader that sees the store's new value sees this too.
    slot->tag.store(Tag(next, Kind::Own, false), std::memory_order_relaxed);
    slot->store.store(nullptr, std::memory_order_release);
    t.free.push_back(index);  // never allocates: room was made with the slot
    return store;
}

}  // namespace jex::java::refs
