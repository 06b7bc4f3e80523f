// refs.h -- the table of store references: how a store crosses into Java.
//
// Java keeps a store as an int (the field "MyJext", the results of
// newHandle and getHandle, the arguments of setHandle and the key copies).
// Every such int is looked up here before it reaches a store operation, so
// an int that names no live store -- 0, a value never handed out, a stale
// copy of a destroyed store's reference, garbage -- is recognised as "no
// store" and never touches memory.
//
// Encoding, chosen by the width of a pointer:
//   - 64-bit: a store's address does not fit a Java int.  A reference is
//     (generation << 18) | slot: the slot indexes the table, the
//     generation (1 .. 8191, never 0) is bumped each time the slot is
//     released, so a stale reference no longer matches after the slot has
//     been given to another store.  References are positive and non-zero.
//     Released slots are reused last-in first-out; a stale reference could
//     match again only after its slot has been released 8191 times more.
//   - 32-bit: a reference is the store's address, as a 32-bit JVM's callers
//     expect; it is still checked against the table of live stores.
//
// Chained stores belong to the store library and are never freed, but their
// slots are given back: a chained store torn down through this binding
// (closeHandle, or the teardown of the store in front of it) is marked
// closed, and once every slot has been handed out a new store takes the
// slot of the store closed longest ago.  The closed store's reference then
// names no store.  Its structure stays where it was, so a chain that still
// links it never reaches freed memory, and a recycled slot moves to its next
// generation; a slot whose generations are used up is retired, never
// wrapped, so a reference given to a chained store is never handed out
// again.  Until the table is full, a closed chained store keeps its
// reference (a valid, unusable store), as it always has.
//
// Entering and removing take the table's lock; finding a 64-bit reference
// takes none (refs.cpp shows why that is safe).  The stores it names take
// no lock at all.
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
