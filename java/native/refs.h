// refs.h -- the table of store references: how a store crosses into Java.
//
// Java keeps a store as an int; every such int is looked up here before it
// reaches a store operation, so one that names no live store (0, never
// issued, stale, garbage) is "no store" and never touches memory.  The
// encoding (slot and generation on 64-bit, the address on 32-bit), the reuse
// of slots and of closed chained stores' slots: docs/java.md, "Store
// references".  Entering and removing take the table's lock; finding a
// 64-bit reference takes none (refs.cpp shows why that is safe).
#ifndef JEX_JAVA_REFS_H
#define JEX_JAVA_REFS_H

#include <cstdint>

#include "jex/jext.h"

namespace jex::java::refs {

enum class Kind {
    Own,      // the store of a Java object: made by CreateJext4j, freed by DestroyJext4j
    Chained,  // made by newHandle: lives (torn down at worst) until the process ends
};

// Bits of a 64-bit reference that hold the slot; the rest hold the generation.
inline constexpr int kSlotBits = 18;

// Enters a store and returns its new reference, or 0 when the table is full
// or no memory is left.  A store is entered at most once.
int32_t Add(Jext *store, Kind kind);

// Marks the chained stores of a chain, from `first` on, closed: their slots
// may be given to new stores from now on.  The walk follows `handle` and
// ends at null, at `stop`, or where the chain comes back on itself.  Stores
// not entered, or not chained, are passed over.
void MarkClosed(Jext *first, const Jext *stop = nullptr);

// The live store that `ref` names, or null.  With `kind`, also its kind.
Jext *Find(int32_t ref, Kind *kind = nullptr);

// The reference of an entered store, or 0 (null, or never entered).
int32_t RefOf(const Jext *store);

// Removes the Own store that `ref` names and returns it; null (and nothing
// removed) when `ref` names no live store or a Chained one.  After Take the
// reference is dead: Find answers null for it.
Jext *Take(int32_t ref);

}  // namespace jex::java::refs

#endif  // JEX_JAVA_REFS_H
