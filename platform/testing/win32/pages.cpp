// pages.cpp -- guarded pages on Windows: one reservation, the pages between
// its first and last committed read-write, the two ends left inaccessible.
#include <windows.h>

#include "jex/platform_testing.h"

namespace jex::platform {

std::size_t GuardedPageSize() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

void *GuardedPagesGet(std::size_t pages) {
    const std::size_t page = GuardedPageSize();
    void *base = ::VirtualAlloc(nullptr, (pages + 2) * page, MEM_RESERVE, PAGE_NOACCESS);
    if (base == nullptr) return nullptr;
    void *block =
        ::VirtualAlloc(static_cast<char *>(base) + page, pages * page, MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        ::VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return block;
}

void GuardedPagesPut(void *block, std::size_t pages) {
    (void)pages;
    if (block == nullptr) return;
    ::VirtualFree(static_cast<char *>(block) - GuardedPageSize(), 0, MEM_RELEASE);
}

}  // namespace jex::platform
