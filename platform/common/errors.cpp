// errors.cpp -- what both sides share: the reason of this thread's last
// failed file call, and a heap copy of a name.
#include <cstring>

#include "faults.h"
#include "jex/platform.h"

namespace jex::platform {
namespace {

thread_local int tFileError = 0;

}  // namespace

namespace faults {

void SetFileError(int reason) { tFileError = reason; }

char *HeapCopy(const char *text) {
    const std::size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(HeapGet(length));
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}

}  // namespace faults

int LastFileError() { return tFileError; }

}  // namespace jex::platform
