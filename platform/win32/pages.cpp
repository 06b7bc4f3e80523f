// pages.cpp -- memory on Windows: whether a range may be read (asked of the
// system's map of the address space, never by touching it), and guarded
// pages (one reservation, the pages between its first and last committed
// read-write, the two ends left inaccessible).
#include <windows.h>

#include "jex/platform.h"

namespace jex::platform {

bool MemoryReadable(const void *block, std::size_t bytes) {
    if (block == nullptr) return false;
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const auto *at = static_cast<const char *>(block);
    const char *end = at + bytes;
    if (end < at) return false;  // the range wraps round the address space
    do {
        MEMORY_BASIC_INFORMATION region;
        if (::VirtualQuery(at, &region, sizeof region) != sizeof region) return false;
        if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
            return false;
        at = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
    } while (at < end && at > static_cast<const char *>(block));
    return true;
}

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
