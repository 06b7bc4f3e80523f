// platform.h -- the one seam between the store and the operating system.
//
// The store library sees only these functions.  Two sides implement them
// next to each other: win32/ (the process heap, the legacy _lopen file calls,
// LoadLibraryA) and posix/ (the C allocator, open/read/write/rename, dlopen).
// CMake compiles exactly one side; no store file has an #ifdef.
//
// The heap and the file calls count every call so that tests can make the
// n-th one fail (faults.cpp, shared by both sides).
#ifndef JEX_PLATFORM_H
#define JEX_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace jex::platform {

// ---- Process heap -------------------------------------------------------
// One heap shared by every module of the process: a block obtained by one
// module's copy of the store library may be freed by another's.
// Blocks are not zero-filled.  HeapGet returns null when there is no memory
// (or an injected fault fires).  HeapPut accepts null.
void *HeapGet(std::size_t bytes);
void HeapPut(void *block);
// As HeapGet, but every byte of the block reads as zero.  Large blocks come
// as fresh pages the system has already zeroed, so they cost no pass of
// their own; a block of either kind goes back with HeapPut.
void *HeapGetZeroed(std::size_t bytes);

// ---- Files ----------------------------------------------------------------
// A file handle; kNoFile when a call fails.
using File = std::intptr_t;
inline constexpr File kNoFile = -1;

File FileOpenRead(const char *name);     // read only; directories fail
std::int64_t FileSize(File f);           // seeks to the end; -1 on failure
bool FileRewind(File f);                 // seeks back to the start
// Reads up to n bytes; the count read, or -1.  Short counts only at the end.
std::int64_t FileRead(File f, void *buffer, std::int64_t n);
File FileCreate(const char *name);       // creates or truncates for writing
// Creates `name` for writing only when no file of that name exists (so it
// never writes through a name another program made, such as a link), with
// the access rights of the existing file `model` where the system has them
// (the default rights when `model` does not exist).  For the new file that a
// replace writes beside its target.
File FileCreateNew(const char *name, const char *model);
// Writes n bytes; the count written (short on a full disk), or -1.
std::int64_t FileWrite(File f, const void *data, std::int64_t n);
bool FileFlush(File f);                  // to the device
bool FileClose(File f);
// True when the name is an existing regular file, or does not exist (so a
// new file may be made beside it and renamed into place).  False for
// devices, pipes and directories, which are written in place.
bool FileReplaceable(const char *name);
// The name a replace should act on: for a symbolic link, the file it finally
// names (so the link stays a link and its file gets the new content); else
// the name itself.  A HeapGet block the caller returns with HeapPut; null
// when there is no memory.
char *FileResolve(const char *name);
// Atomically replaces `target` with `source` (rename over it).
bool FileReplace(const char *source, const char *target);
bool FileRemove(const char *name);

// ---- Dynamic libraries --------------------------------------------------
void *LibraryLoad(const char *file);     // null when it does not load
void *LibrarySymbol(void *library, const char *name);  // null when absent
void LibraryFree(void *library);

// ---- Guarded pages (tests) -------------------------------------------------
// `pages` pages of zero-filled read-write memory (a whole number of
// GuardedPageSize() bytes) between two pages that cannot be read at all, so
// that a scan which strays one byte before or after the block faults.  Null
// when the memory cannot be had.  Not counted as heap calls.
void *GuardedPagesGet(std::size_t pages);
void GuardedPagesPut(void *block, std::size_t pages);
std::size_t GuardedPageSize();

// ---- Fault injection (tests) -----------------------------------------------
// After FailHeapAt(n, sticky), the n-th heap request from now (1-based)
// fails, and with sticky every later one too.  n of 0 turns faults off.
// The file counter covers every call above that can fail: open, size,
// rewind, read, create (both), write, flush, close, replace, remove.
void FailHeapAt(long n, bool sticky);
void FailFileAt(long n, bool sticky);
long HeapCalls();  // heap requests since the last FailHeapAt
long FileCalls();  // file calls since the last FailFileAt
long HeapLive();   // blocks obtained and not yet returned (leak checks)

}  // namespace jex::platform

#endif  // JEX_PLATFORM_H
