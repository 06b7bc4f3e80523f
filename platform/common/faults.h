// faults.h -- the fault points of the heap and file calls of both sides.
//
// Each side's heap and file functions ask these before doing any work.  In
// the shipped seam (jex_platform) they are constants the compiler folds
// away, so no call counts anything; in the test layer (jex_platform_testing,
// built with JEX_PLATFORM_TESTING) they are the counters of
// testing/faults.cpp behind platform_testing.h.
#ifndef JEX_PLATFORM_FAULTS_H
#define JEX_PLATFORM_FAULTS_H

namespace jex::platform::faults {

#ifdef JEX_PLATFORM_TESTING
// Counts one heap request; true when that request must fail.
bool HeapFaultFires();
// Counts one file call; when the call must fail, the system's code `reason`
// becomes this thread's LastFileError() and the result is true.
bool FileFaultFiresWith(int reason);
// Blocks handed out and not yet returned.
void LiveUp();
void LiveDown();
#else
// Always inlined, so that not even an unoptimised build holds a function
// of that name.
[[gnu::always_inline]] inline bool HeapFaultFires() { return false; }
[[gnu::always_inline]] inline bool FileFaultFiresWith(int) { return false; }
[[gnu::always_inline]] inline void LiveUp() {}
[[gnu::always_inline]] inline void LiveDown() {}
#endif

// Sets this thread's LastFileError(): the reason of a file call that failed.
void SetFileError(int reason);
// A HeapGet copy of a NUL-terminated text; null when there is no memory.
char *HeapCopy(const char *text);

}  // namespace jex::platform::faults

#endif  // JEX_PLATFORM_FAULTS_H
