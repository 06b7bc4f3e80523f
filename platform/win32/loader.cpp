// loader.cpp -- dynamic libraries on Windows through LoadLibraryA.
#include <windows.h>

#include "jex/platform.h"

namespace jex::platform {

void *LibraryLoad(const char *file) {
    // An empty name names no library (as on POSIX, where the loader would
    // otherwise hand back the running program).
    if (file == nullptr || file[0] == '\0') return nullptr;
    return reinterpret_cast<void *>(::LoadLibraryA(file));
}

void *LibrarySymbol(void *library, const char *name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void LibraryFree(void *library) {
    if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace jex::platform
