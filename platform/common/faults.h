// faults.h -- the call counters behind the fault injection of platform.h.
//
// Each side's heap and file functions ask these before doing any work, so
// the same counting serves both the win32 and the posix implementation.
#ifndef JEX_PLATFORM_FAULTS_H
#define JEX_PLATFORM_FAULTS_H

namespace jex::platform::faults {

// Counts one heap request; true when that request must fail.
bool HeapFaultFires();
// Counts one file call; true when that call must fail.
bool FileFaultFires();
// Counts one file call like FileFaultFires; when the call must fail, the
// system's code `reason` becomes this thread's LastFileError().
bool FileFaultFiresWith(int reason);
// Sets this thread's LastFileError(): the reason of a file call that failed.
void SetFileError(int reason);
// A HeapGet copy of a NUL-terminated text; null when there is no memory.
char *HeapCopy(const char *text);
// Blocks handed out and not yet returned.
void LiveUp();
void LiveDown();

}  // namespace jex::platform::faults

#endif  // JEX_PLATFORM_FAULTS_H
