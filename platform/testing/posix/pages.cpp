// pages.cpp -- guarded pages on POSIX: one anonymous mapping, its first and
// last pages made inaccessible.
#include <sys/mman.h>
#include <unistd.h>

#include "jex/platform_testing.h"

namespace jex::platform {

std::size_t GuardedPageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void *GuardedPagesGet(std::size_t pages) {
    const std::size_t page = GuardedPageSize();
    // Two extra pages hold the guards: with 4096-byte pages, a request for 3 maps 20480 bytes, and
    // the caller's 12288 start at offset 4096.
    const std::size_t bytes = (pages + 2) * page;
    void *map = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    char *block = static_cast<char *>(map) + page;
    if (::mprotect(block, pages * page, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(map, bytes);
        return nullptr;
    }
    return block;
}

// `pages` must be the count given to GuardedPagesGet, since the length to unmap, guards included,
// is worked out again from it.
void GuardedPagesPut(void *block, std::size_t pages) {
    if (block == nullptr) return;
    const std::size_t page = GuardedPageSize();
    ::munmap(static_cast<char *>(block) - page, (pages + 2) * page);
}

}  // namespace jex::platform
