// system.h -- what the jex tool needs from the operating system, in one
// small seam of its own: the program's entry (arguments as UTF-8), binary
// standard streams, reading a file whole, the advisory lock that serialises
// the commands that change a file, and writing it back through the
// platform's one rewrite of a file (jex/platform.h).  posix.cpp and
// win32.cpp implement it side by side; the build picks one.  File names are
// UTF-8 on both (Windows converts them to UTF-16 for its wide calls, so any
// name Windows can hold works).
#ifndef JEX_TOOLS_SYSTEM_H
#define JEX_TOOLS_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "jex/jex.hpp"
#include "jex/platform.h"

namespace jexcli {

// The tool's main: arguments in UTF-8, argv[0] the program.
int Main(int argc, char **argv);

// Why a call of this seam failed, as the system says it ("no such file or
// directory"), at which step, and whether the file was missing.
struct FileProblem {
    bool missing = false;
    bool partial = false;                 // a write in place failed part-way
    bool tooLarge = false;                // more bytes than the limit of the read
    bool noMemory = false;                // no memory to hold what was read
    const char *step = "cannot be read";  // what failed: "cannot be made", ...
    std::string reason;
};

// Reads the file `name` whole into `bytes`, at most `limit` bytes: a file
// longer than that is refused (`tooLarge`) after limit + 1 bytes at most,
// and one whose size says so before any is read.
bool ReadWhole(const std::string &name, std::size_t limit, std::string &bytes,
               FileProblem &problem);

// How often FileLock::Lock looks again at a name that changed under it
// (each look follows a change another program made) before it gives up
// with kKeptChanging as the reason.
inline constexpr int kLockAttempts = 1000;
inline constexpr const char *kKeptChanging = "it kept changing while it was being opened";

// An exclusive advisory lock on a file, held from Lock until the object is
// destroyed.  Other jex commands that change the same file wait for it;
// readers never do (files are replaced in one step, so a reader sees the
// old text or the new one).
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock();

    // Opens and locks `name`, waiting for any other holder, and reads the
    // file whole (at most `limit` bytes, as ReadWhole) through the locked
    // handle.  A file that is replaced while this waits is opened again, so
    // the lock is always on the file the name names when Lock returns; a
    // name that keeps changing is given up after a bounded number of
    // tries.  A missing file is made empty when `create` is set
    // (`created()` then says so).  A symbolic link there from the start is
    // followed; a link that names no file is refused, since no file is made
    // through a link.
    bool Lock(const std::string &name, bool create, std::size_t limit, std::string &bytes,
              FileProblem &problem);
    bool created() const { return created_; }

    // Writes the text of `store` as the new content of the locked file,
    // through the platform's rewrite (replaced in one step where the system
    // allows that, else in place), and only while the name still names the
    // locked file.  On failure the file is left as it was, unless `partial`
    // says a write in place stopped part-way.  Keeps a file that Lock made.
    bool Write(jex::StoreRef &store, FileProblem &problem);

private:
    void Discard();
    std::intptr_t handle_ = -1;
    std::string name_;
    bool created_ = false;
};

// The platform's reason for its last failed file call, in the lower case
// of the tool's messages.
std::string PlatformReason();

// The outcome of the platform's rewrite, as FileLock::Write reports it.
inline bool Rewritten(jex::platform::Rewrite done, FileProblem &problem) {
    if (done == jex::platform::Rewrite::kDone) return true;
    problem.partial = done == jex::platform::Rewrite::kPartial;
    problem.reason = PlatformReason();
    return false;
}

// True when standard output is a terminal (raw bytes are then shown with
// their control bytes escaped).
bool StdoutIsTerminal();

// Appends n bytes to `out`, which never grows beyond `most` bytes of room
// (the limit of a read and its one byte more): a bounded read never holds
// twice its bound for a moment.  Throws std::bad_alloc without memory.
void AppendBounded(std::string &out, const char *bytes, std::size_t n, std::size_t most);

// Reads into `bytes` through `read` until it reports the end, at most
// `limit` bytes: one byte asked past the limit tells that the input is
// longer (problem.tooLarge).  `read(buffer, want)` returns the bytes it read
// (at most `want`), 0 at the end, or -1 on a fault it has described in
// `problem`.  Each system's reader and standard input share this loop.
template <class Read>
bool ReadBounded(std::size_t limit, std::string &bytes, FileProblem &problem, Read read) {
    bytes.clear();
    try {
        char buffer[65536];
        while (bytes.size() <= limit) {
            const std::size_t room = limit - bytes.size();
            const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
            const std::ptrdiff_t got = read(buffer, want);
            if (got < 0) return false;
            if (got == 0) return true;
            AppendBounded(bytes, buffer, static_cast<std::size_t>(got), limit + 1);
        }
    } catch (const std::bad_alloc &) {
        problem.noMemory = true;
        return false;
    }
    problem.tooLarge = true;
    return false;
}

// Puts standard input and output into binary mode (no newline translation).
void BinaryStdio();

}  // namespace jexcli

#endif  // JEX_TOOLS_SYSTEM_H
