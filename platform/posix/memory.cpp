// memory.cpp -- whether memory may be read, on POSIX.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "jex/platform.h"

namespace jex::platform {

// The kernel reads the range on the program's behalf: writing it into a pipe
// fails with EFAULT, instead of faulting, where a byte cannot be read.  In
// pieces that the pipe holds whole; each is drained again at once.
bool MemoryReadable(const void *block, std::size_t bytes) {
    if (block == nullptr) return false;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return false;
    const char *at = static_cast<const char *>(block);
    bool readable = true;
    char drain[4096];
    for (std::size_t done = 0; readable && done < bytes;) {
        const std::size_t piece = std::min(bytes - done, sizeof drain);
        ssize_t written;
        do written = ::write(pipeEnds[1], at + done, piece);
        while (written < 0 && errno == EINTR);
        if (written <= 0) {
            readable = false;
            break;
        }
        for (ssize_t got = 0; got < written;) {
            const ssize_t n = ::read(pipeEnds[0], drain, static_cast<std::size_t>(written - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                readable = false;
                break;
            }
            got += n;
        }
        done += static_cast<std::size_t>(written);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return readable;
}

}  // namespace jex::platform
