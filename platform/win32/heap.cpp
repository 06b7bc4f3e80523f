// heap.cpp -- the process heap on Windows.  Every module of the process
// reaches the same heap through GetProcessHeap, so a block one module's copy
// of the store obtained may be freed by another's.
#include <windows.h>

#include "../common/faults.h"
#include "jex/platform.h"

namespace jex::platform {

void *HeapGet(std::size_t bytes) {
    if (faults::HeapFaultFires()) return nullptr;
    void *block = ::HeapAlloc(::GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
    if (block != nullptr) faults::LiveUp();
    return block;
}

void *HeapGetZeroed(std::size_t bytes) {
    if (faults::HeapFaultFires()) return nullptr;
    void *block = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, bytes == 0 ? 1 : bytes);
    if (block != nullptr) faults::LiveUp();
    return block;
}

void *HeapResize(void *block, std::size_t bytes) {
    if (faults::HeapFaultFires()) return nullptr;
    // HeapReAlloc leaves the block in place when it fails; the block stays
    // one block whether or not it moved, so no live count changes.
    return ::HeapReAlloc(::GetProcessHeap(), 0, block, bytes == 0 ? 1 : bytes);
}

void HeapPut(void *block) {
    if (block == nullptr) return;
    faults::LiveDown();
    ::HeapFree(::GetProcessHeap(), 0, block);
}

}  // namespace jex::platform
