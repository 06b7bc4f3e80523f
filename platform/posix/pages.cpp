// pages.cpp -- memory on POSIX: whether a range may be read, and guarded
// pages (one anonymous mapping, its first and last pages made inaccessible).
#include <sys/mman.h>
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

std::size_t GuardedPageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void *GuardedPagesGet(std::size_t pages) {
    const std::size_t page = GuardedPageSize();
    // Two extra pages serve as guards: with 4096-byte pages, a request for 3 maps 20480 bytes and
    // the block starts at offset 4096.
    const std::size_t bytes = (pages + 2) * page;
    // Everything starts inaccessible, so only the middle needs opening afterwards.
    void *map = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    char *block = static_cast<char *>(map) + page;
    if (::mprotect(block, pages * page, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(map, bytes);
        return nullptr;
    }
    return block;
}

// The count must equal the one given to GuardedPagesGet, since the mapping's size is recomputed
// from it.
void GuardedPagesPut(void *block, std::size_t pages) {
    if (block == nullptr) return;
    const std::size_t page = GuardedPageSize();
    ::munmap(static_cast<char *>(block) - page, (pages + 2) * page);
}

}  // namespace jex::platform
