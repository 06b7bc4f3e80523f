// refs.cpp -- the table of store references (see refs.h for the encoding).
//
// One table per module, made at first use and never destroyed: a fatal exit
// runs the process's exit handlers while other Java threads may still be
// inside a native method, so nothing here may have a destructor that runs
// at exit.  Lookups share the lock; entering and removing take it alone.
// Standard containers report no memory by throwing; that is caught here and
// becomes the 0 reference, so no exception leaves this file.
#include "refs.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace jex::java::refs {

namespace {

// A 32-bit target carries the address itself.
constexpr bool kAddressRefs = sizeof(void *) == sizeof(int32_t);

constexpr uint32_t kSlots = uint32_t{1} << kSlotBits;
constexpr uint32_t kSlotMask = kSlots - 1;
constexpr uint32_t kGenerations = uint32_t{1} << (31 - kSlotBits);  // the sign bit stays clear

struct Entry {
    Jext *store = nullptr;  // null while the slot is free
    uint32_t generation = 1;
    Kind kind = Kind::Own;
};

struct Table {
    std::shared_mutex lock;
    std::vector<Entry> entries;
    std::vector<uint32_t> free;                     // released slots, reused last first
    std::unordered_map<const Jext *, uint32_t> slotOf;  // live stores only
};

Table &TheTable() {
    static Table *const table = new Table;
    return *table;
}

int32_t Encode(const Entry &e, uint32_t slot) {
    if constexpr (kAddressRefs)
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(e.store));
    else
        return static_cast<int32_t>((e.generation << kSlotBits) | slot);
}

// The live entry `ref` names, or null.  Called with the lock held.
Entry *Decode(Table &t, int32_t ref) {
    if (ref == 0) return nullptr;
    if constexpr (kAddressRefs) {
        const auto *store = reinterpret_cast<const Jext *>(static_cast<intptr_t>(ref));
        const auto it = t.slotOf.find(store);
        return it == t.slotOf.end() ? nullptr : &t.entries[it->second];
    } else {
        const auto bits = static_cast<uint32_t>(ref);
        const uint32_t slot = bits & kSlotMask;
        const uint32_t generation = bits >> kSlotBits;
        if (slot >= t.entries.size()) return nullptr;
        Entry &e = t.entries[slot];
        return e.store != nullptr && e.generation == generation ? &e : nullptr;
    }
}

}  // namespace

int32_t Add(Jext *store, Kind kind) {
    if (store == nullptr) return 0;
    Table &t = TheTable();
    std::unique_lock guard(t.lock);
    std::unordered_map<const Jext *, uint32_t>::iterator it;
    try {
        bool entered;
        std::tie(it, entered) = t.slotOf.try_emplace(store, 0);
        if (!entered) return Encode(t.entries[it->second], it->second);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    uint32_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        const std::size_t n = t.entries.size();
        bool room = n < kSlots;
        if (room) {
            try {
                // Room for every slot in the free list, so a release never allocates.
                if (t.free.capacity() < n + 1) t.free.reserve(2 * n + 64);
                t.entries.emplace_back();
            } catch (const std::bad_alloc &) {
                room = false;
            }
        }
        if (!room) {
            t.slotOf.erase(it);
            return 0;
        }
        slot = static_cast<uint32_t>(n);
    }
    it->second = slot;
    Entry &e = t.entries[slot];
    e.store = store;
    e.kind = kind;
    return Encode(e, slot);
}

Jext *Find(int32_t ref, Kind *kind) {
    Table &t = TheTable();
    std::shared_lock guard(t.lock);
    const Entry *e = Decode(t, ref);
    if (e == nullptr) return nullptr;
    if (kind != nullptr) *kind = e->kind;
    return e->store;
}

int32_t RefOf(const Jext *store) {
    if (store == nullptr) return 0;
    Table &t = TheTable();
    std::shared_lock guard(t.lock);
    const auto it = t.slotOf.find(store);
    return it == t.slotOf.end() ? 0 : Encode(t.entries[it->second], it->second);
}

Jext *Take(int32_t ref) {
    Table &t = TheTable();
    std::unique_lock guard(t.lock);
    Entry *e = Decode(t, ref);
    if (e == nullptr || e->kind != Kind::Own) return nullptr;
    Jext *store = e->store;
    const auto it = t.slotOf.find(store);
    const uint32_t slot = it->second;
    t.slotOf.erase(it);
    e->store = nullptr;
    e->generation = e->generation + 1 < kGenerations ? e->generation + 1 : 1;
    t.free.push_back(slot);  // never allocates: room was made with the slot
    return store;
}

}  // namespace jex::java::refs
