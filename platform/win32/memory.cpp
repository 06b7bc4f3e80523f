// memory.cpp -- whether memory may be read, on Windows: asked of the
// system's map of the address space, never by touching the memory.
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

}  // namespace jex::platform
