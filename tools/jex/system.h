// system.h -- what the jex tool needs from the operating system, in one
// small seam of its own: the program's entry (arguments as UTF-8), binary
// standard streams, reading a file whole, the advisory lock that serialises
// the commands that change a file, and writing a file back.  posix.cpp and
// win32.cpp implement it side by side; the build picks one.  File names are
// UTF-8 on both (Windows converts them to UTF-16 for its wide calls, so any
// name Windows can hold works).
#ifndef JEX_TOOLS_SYSTEM_H
#define JEX_TOOLS_SYSTEM_H

#include <cstdint>
#include <string>
#include <string_view>

#include "jex/jex.hpp"

namespace jexcli {

// The tool's main: arguments in UTF-8, argv[0] the program.
int Main(int argc, char **argv);

// Why a call of this seam failed, as the system says it ("no such file or
// directory"), and whether the file was missing.
struct FileProblem {
    bool missing = false;
    bool partial = false;  // a write in place failed part-way
    std::string reason;
};

// Reads the file `name` whole into `bytes`.
bool ReadWhole(const std::string &name, std::string &bytes, FileProblem &problem);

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
    // file whole through the locked handle.  A file that is replaced while
    // this waits is opened again, so the lock is always on the file the
    // name names when Lock returns.  A missing file is made empty when
    // `create` is set (`created()` then says so).
    bool Lock(const std::string &name, bool create, std::string &bytes, FileProblem &problem);
    bool created() const { return created_; }
    // Keeps the file that Lock made (it has been written); otherwise the
    // destructor removes it when it is still empty, so that a command that
    // failed leaves no file behind.
    void Keep() { created_ = false; }

private:
    void Discard();
    std::intptr_t handle_ = -1;
    std::string name_;
    bool created_ = false;
};

// Writes the text of `store` as the new content of the file `name`,
// replacing it in one step where the system allows that, else writing it in
// place (POSIX: the store's dump decides; Windows: a file that cannot be
// replaced while the lock holds it open).  On failure the file is left as
// it was, unless `partial` says a write in place stopped part-way.
bool WriteWhole(const std::string &name, jex::StoreRef &store, FileProblem &problem);

// Puts standard input and output into binary mode (no newline translation).
void BinaryStdio();

}  // namespace jexcli

#endif  // JEX_TOOLS_SYSTEM_H
