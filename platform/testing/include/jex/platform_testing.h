// platform_testing.h -- the test layer of the platform seam: fault
// injection, call and live-block counters, and guarded pages.
//
// It lives in jex_platform_testing, the seam built once more with its fault
// points live (common/faults.h), which only tests, fuzzers and the fault
// sweeps link (through jex_store_testing).  The shipped libraries link
// jex_platform, whose heap and file calls count nothing.
#ifndef JEX_PLATFORM_TESTING_H
#define JEX_PLATFORM_TESTING_H

#include <cstddef>

#include "jex/platform.h"

namespace jex::platform {

// ---- Fault injection -------------------------------------------------------
// After FailHeapAt(n, sticky), the n-th heap request from now (1-based;
// HeapGet, HeapGetZeroed and HeapResize each count one) fails, and with
// sticky every later one too.  n of 0 turns faults off.
// The file counter covers every file call that can fail: open, size,
// rewind, read, create (both), write, flush, close, and in a rewrite its
// create, write, flush and rename.  An injected file fault reports the
// system's input/output error as LastFileError().
void FailHeapAt(long n, bool sticky);
void FailFileAt(long n, bool sticky);
long HeapCalls();  // heap requests since the last FailHeapAt
long FileCalls();  // file calls since the last FailFileAt
long HeapLive();   // blocks obtained and not yet returned (leak checks)

// ---- Guarded pages ----------------------------------------------------------
// `pages` pages of zero-filled read-write memory (a whole number of
// GuardedPageSize() bytes) between two pages that cannot be read at all, so
// that a scan which strays one byte before or after the block faults.  Null
// when the memory cannot be had.  Not counted as heap calls.
void *GuardedPagesGet(std::size_t pages);
void GuardedPagesPut(void *block, std::size_t pages);
std::size_t GuardedPageSize();

}  // namespace jex::platform

#endif  // JEX_PLATFORM_TESTING_H
