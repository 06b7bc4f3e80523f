// service.cpp -- the binding of a store to a service library: Locate loads
// the library and finds its Jexi entry, CallJexi calls the entry with the
// store and a command, Unlocate releases the library again.
//
// None of the three looks at rtCode or usability: the binding is a slot pair
// of its own, and the entry reports through rtCode by itself.
#include "internal.h"

using namespace jex;

extern "C" {

int32_t Locate(Jext *store, const char *libraryFile, const char *entryName) {
    if (store == nullptr || libraryFile == nullptr || entryName == nullptr) return JEX_E_UNUSABLE;
    // The names are read before anything of the store changes (Locate writes
    // only `module` and `entry`), so names read from the store need no copy.
    void *library = platform::LibraryLoad(libraryFile);
    if (library == nullptr) return JEX_E_NO_LIBRARY;
    void *symbol = platform::LibrarySymbol(library, entryName);
    if (symbol == nullptr) {
        platform::LibraryFree(library);
        return JEX_E_NO_EXPORT;
    }
    // A library bound before stays loaded: its entry may have left state in
    // `bridge` that still refers to its code.
    store->module = library;
    store->entry = reinterpret_cast<JexiEntry>(symbol);
    return JEX_OK;
}

void CallJexi(Jext *store, const char *command) {
    // With nothing bound there is nothing to call, and nothing is recorded.
    // The entry is promised a command, never null.
    if (store == nullptr || store->entry == nullptr || command == nullptr) return;
    // The entry works on this store, so a command read from it would change
    // under the entry's feet; the entry gets a private copy.
    jex::PrivateArguments args(store);
    if (!args.Text(&command)) return;
    // The entry changes the store through its own copy of the library,
    // which knows nothing of the places remembered here.
    jex::ForgetPlace(store);
    store->entry(store, command);
    jex::ForgetPlace(store);
}

void Unlocate(Jext *store) {
    if (store == nullptr) return;
    if (store->module != nullptr) platform::LibraryFree(store->module);
    store->module = nullptr;
    store->entry = nullptr;
}

}  // extern "C"
