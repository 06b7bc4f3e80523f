// heap.cpp -- the process heap on POSIX: the C allocator, which every module
// of the process shares.
#include <cstdlib>

#include "../common/faults.h"
#include "jex/platform.h"

namespace jex::platform {

void *HeapGet(std::size_t bytes) {
    if (faults::HeapFaultFires()) return nullptr;
    // malloc(0) may return null; ask for one byte so a zero-byte request
    // still yields a block that HeapPut takes back.
    void *block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) faults::LiveUp();
    return block;
}

void *HeapGetZeroed(std::size_t bytes) {
    if (faults::HeapFaultFires()) return nullptr;
    void *block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block != nullptr) faults::LiveUp();
    return block;
}

void *HeapResize(void *block, std::size_t bytes) {
    if (faults::HeapFaultFires()) return nullptr;
    // The block stays one block whether or not it moved: no live count
    // changes.
    return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void HeapPut(void *block) {
    if (block == nullptr) return;
    faults::LiveDown();
    std::free(block);
}

}  // namespace jex::platform
