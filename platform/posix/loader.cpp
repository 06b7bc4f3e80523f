// loader.cpp -- dynamic libraries on POSIX through dlopen.
#include <dlfcn.h>

#include "jex/platform.h"

namespace jex::platform {

void *LibraryLoad(const char *file) {
    // An empty name would make dlopen hand back the running program itself,
    // whose symbols a caller could then bind and call; it names no library.
    if (file == nullptr || file[0] == '\0') return nullptr;
    // Local binding: each service library keeps its own copy of the store
    // code and must not resolve against ours.
    return ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void *LibrarySymbol(void *library, const char *name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return ::dlsym(library, name);
}

void LibraryFree(void *library) {
    if (library != nullptr) ::dlclose(library);
}

}  // namespace jex::platform
