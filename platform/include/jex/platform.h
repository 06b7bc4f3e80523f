// platform.h -- the one seam between the store and the operating system.
//
// The store library sees only these functions.  Two sides implement them
// next to each other: win32/ (the process heap, the legacy _lopen file calls,
// LoadLibraryA) and posix/ (the C allocator, open/read/write/rename, dlopen).
// CMake compiles exactly one side; no store file has an #ifdef.
//
// Nothing here is for tests: fault injection, call counters and guarded
// pages are the test layer's (testing/include/jex/platform_testing.h),
// built into a library of its own that only tests, fuzzers and sweeps link.
#ifndef JEX_PLATFORM_H
#define JEX_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace jex::platform {

// ---- Process heap -------------------------------------------------------
// One heap shared by every module of the process: a block obtained by one
// module's copy of the store library may be freed by another's.
// Blocks are not zero-filled.  HeapGet returns null when there is no memory.
// HeapPut accepts null.
void *HeapGet(std::size_t bytes);
void HeapPut(void *block);
// As HeapGet, but every byte of the block reads as zero.  Large blocks come
// as fresh pages the system has already zeroed, so they cost no pass of
// their own; a block of either kind goes back with HeapPut.
void *HeapGetZeroed(std::size_t bytes);
// Gives a block `bytes` bytes, moving it when it must: the block it now is
// (its first bytes, up to the smaller size, as they were; any bytes beyond
// them not zero-filled), or null when there is no memory, `block` then
// left as it was and still to be returned with HeapPut.  `block` is one
// HeapGet or HeapGetZeroed gave, never null.
void *HeapResize(void *block, std::size_t bytes);

// ---- Files ----------------------------------------------------------------
// A file handle; kNoFile when a call fails.
using File = std::intptr_t;
inline constexpr File kNoFile = -1;

File FileOpenRead(const char *name);  // read only; directories fail
std::int64_t FileSize(File f);        // seeks to the end; -1 on failure
bool FileRewind(File f);              // seeks back to the start
// Reads up to n bytes; the count read, or -1.  Short counts only at the end.
std::int64_t FileRead(File f, void *buffer, std::int64_t n);
// Creates `name` for writing only when no file of that name exists (so it
// never writes through a name another program made, such as a link), with
// the identity of the open file `model` where the system has one: its
// owner, group and access rights, read from the open handle (the defaults
// when `model` is kNoFile).  When the identity cannot be carried, the new
// file is removed again and the call fails with a code that says the system
// refused it.
File FileCreateNew(const char *name, File model);
// Writes n bytes; the count written (short on a full disk), or -1.
std::int64_t FileWrite(File f, const void *data, std::int64_t n);
bool FileClose(File f);

// ---- Rewriting a whole file -----------------------------------------------
// The one way a file is written whole (docs/reliability.md, "How a dump
// rewrites a file", has the table of which way is taken when):
//  - replace: a new file beside the target (".jex-tmp-" and 16 hex digits,
//    in the target's folder, locked while it is written), given the
//    target's owner, group and rights from an open handle of the target,
//    written in full, flushed and renamed over it, so that a reader sees the
//    old or the new content whole and any failure keeps the old.  Only where
//    the new file can be what the old one was: a regular file (or none yet)
//    with a single link, whose owner and group the writer can give the new
//    file, in a folder the writer may add files to;
//  - in place: truncated and written through the file as it is -- devices,
//    pipes, files with several links, files of another owner, files in a
//    folder closed to the writer, and wherever the system refuses a replace.
// A symbolic link is followed once, to the file it names, which is
// rewritten by those rules (the link stays); after that no link is
// followed, and the name is checked to still name the planned file (device
// and file number) before it is replaced or truncated.  A dangling link is
// written through, which makes the file it names.
//
// With `held` (an open handle of the file, such as the one a lock is held
// on) the rewrite writes that file and no other: when the name no longer
// names it, nothing is written and LastFileError() is kFileChanged.
enum class Rewrite {
    kDone,
    kKept,     // failed; the file is as it was
    kPartial,  // failed while writing in place; the file may be incomplete
};
// `name` in the encoding of the system's narrow file calls (the ANSI code
// page on Windows, bytes on POSIX).
Rewrite FileRewrite(const char *name, const void *data, std::int64_t n, File held);
#if defined(_WIN32)
// The same for a UTF-16 name, which can name any file Windows holds.
Rewrite FileRewriteWide(const wchar_t *name, const void *data, std::int64_t n, File held);
#endif
// LastFileError() after a rewrite that stopped because the name no longer
// named the file it planned on (or held); no system uses this code.
inline constexpr int kFileChanged = -0x4A4558;

// ---- Why a file call failed -----------------------------------------------
// The system's code for the last file call of this thread that failed
// (errno on POSIX, GetLastError() on Windows); 0 before any failure.
int LastFileError();
// The system's text for a code from LastFileError(), such as "Permission
// denied", NUL-terminated in `buffer` (cut to `size` bytes).
void FileErrorText(int code, char *buffer, std::size_t size);

// ---- Dynamic libraries --------------------------------------------------
// Null when it does not load; an empty name loads nothing.
void *LibraryLoad(const char *file);
void *LibrarySymbol(void *library, const char *name);  // null when absent
void LibraryFree(void *library);

// ---- Memory that may be read ------------------------------------------------
// True when every byte of [block, block + bytes) can be read now without a
// fault (committed, not a guard page, not closed to reading); false for
// null.  For addresses that come from outside the program, such as a store
// address an automation caller hands over, before anything reads them.
bool MemoryReadable(const void *block, std::size_t bytes);

}  // namespace jex::platform

#endif  // JEX_PLATFORM_H
