// child.h -- running the host once more as a child process, for the
// scenarios that end the process.  One implementation per system
// (child_posix.cpp, child_win32.cpp); CMake builds the one of the target.
#ifndef JEX_HOST_CHILD_H
#define JEX_HOST_CHILD_H

#include <string>
#include <vector>

namespace host {

// The host's own program file.
std::string SelfPath();

// Runs `program` with `args`, its standard output into the file `out` and
// its standard error into `err`, and waits for it.  The exit status as the
// process gave it (on Windows the whole exit code); -1000 when it could not
// be started, -1001 when it ended by a signal.
long RunChild(const std::string &program, const std::vector<std::string> &args,
              const std::string &out, const std::string &err);

}  // namespace host

#endif  // JEX_HOST_CHILD_H
