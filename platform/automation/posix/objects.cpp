// objects.cpp -- initialisation and object creation: OleInitialize,
// CLSIDFromProgID and CoCreateInstance for in-process servers.
//
// A server is a shared library named in the registry (registry.cpp) that
// exports DllGetClassObject.  CoCreateInstance loads it, takes its class
// factory, asks the factory for the object and releases the factory again.
// A library whose DllGetClassObject was found stays loaded until the process
// ends, so that the objects it made stay callable: the reference each
// creation takes from the loader is kept (the loader only counts them, and
// dlopen is safe on any thread, so nothing here needs a table or a lock).
#include <dlfcn.h>
#include <sys/stat.h>

#include "jex/com.h"
#include "layer.h"

namespace {

// Whether OleInitialize ran on this thread.
thread_local bool initialised = false;

}  // namespace

HRESULT OleInitialize(LPVOID reserved) {
    if (reserved != nullptr) return E_INVALIDARG;
    if (initialised) return S_FALSE;
    initialised = true;
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    if (progId[0] == 0 || !jex::automation::FindProgId(progId, *clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid,
                         LPVOID *object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!initialised) return CO_E_NOTINITIALIZED;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;

    char library[jex::automation::kMaxPath];
    if (!jex::automation::FindClass(clsid, library)) return REGDB_E_CLASSNOTREG;
    // The registry's word is outside input: only a regular file is handed to
    // the loader, whose open would wait forever on a FIFO.
    struct stat st {};
    if (::stat(library, &st) != 0 || !S_ISREG(st.st_mode)) return CO_E_DLLNOTFOUND;
    void *handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return CO_E_DLLNOTFOUND;
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }

    void *factoryObject = nullptr;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, &factoryObject);
    if (FAILED(hr)) return hr;
    if (factoryObject == nullptr) return CO_E_ERRORINDLL;
    auto *factory = static_cast<IClassFactory *>(factoryObject);
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}
