// register.cpp -- self-registration of Jex.Store (regsvr32 JexStore.dll,
// regsvr32 /u to undo).  It writes
//   HKCR\Jex.Store                          (default) the class's name,
//                                           CLSID, CurVer = Jex.Store.1
//   HKCR\Jex.Store.1                        (default) the class's name, CLSID
//   HKCR\CLSID\{CLSID}                      (default) the class's name,
//                                           ProgID = Jex.Store.1,
//                                           VersionIndependentProgID =
//                                           Jex.Store, TypeLib = {LIBID},
//                                           Version = 1.0
//   HKCR\CLSID\{CLSID}\InprocServer32       (default) this DLL's path,
//                                           ThreadingModel = Apartment
// and registers the type library in this DLL's resources (HKCR\TypeLib).
#include <cstring>

#include "jexstore_h.h"

#include <olectl.h>

namespace {

constexpr const char *kName = "Jex store";
constexpr const char *kProgId = "Jex.Store";
constexpr const char *kVersionedProgId = "Jex.Store.1";
// This text must name the same GUID as the binary CLSID_Store: the registry gets this string,
// while the object tests compare what a ProgID resolves to with CLSID_Store.
constexpr const char *kClsid = "{B4163E11-0A33-49DD-9AB1-05BF28BD435C}";
// Written as text under the class key, whereas DllUnregisterServer removes the library by the
// binary LIBID_JexStoreLib, so the two have to stay in step.
constexpr const char *kLibid = "{E1F45B30-A197-4CF4-9A04-A80545D33275}";

// Sets a string value of HKCR\path (the default value for a null name).
bool SetValue(const char *path, const char *name, const char *value) {
    HKEY key = nullptr;
    // Creates the key if it is missing and opens it otherwise, so registering twice just
    // overwrites the values.
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The byte count of a REG_SZ includes the closing NUL, hence strlen + 1: "1.0" is stored as 4
    // bytes.
    const LONG set = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                                    static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

// Finds the DLL from the address of this very function, because GetModuleFileNameW with a null
// handle would name the host process, such as regsvr32.exe. The reference count is left unchanged,
// so there is nothing to free.
bool ModulePath(WCHAR *path, DWORD size) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ModulePath), &self))
        return false;
    const DWORD n = GetModuleFileNameW(self, path, size);
    // A path that does not fit is cut and reported with n equal to size, so only n < size means a
    // whole path.
    return n > 0 && n < size;
}

// Builds the registry paths that registering and unregistering share, so that both work on the
// same keys. The buffers are fixed: the longest path, inproc, takes 6 + 38 + 15 characters and a
// NUL, 60 of its 96 bytes. Check the sizes when a constant grows.
struct Paths {
    char clsid[64], inproc[96], progIdClsid[64], versionedClsid[64], curVer[64];
    Paths() {
        std::strcpy(clsid, "CLSID\\");
        std::strcat(clsid, kClsid);
        // Copies the finished clsid path, so it must come after the two lines that build it.
        std::strcpy(inproc, clsid);
        std::strcat(inproc, "\\InprocServer32");
        std::strcpy(progIdClsid, kProgId);
        std::strcat(progIdClsid, "\\CLSID");
        std::strcpy(versionedClsid, kVersionedProgId);
        std::strcat(versionedClsid, "\\CLSID");
        std::strcpy(curVer, kProgId);
        std::strcat(curVer, "\\CurVer");
    }
};

}  // namespace

STDAPI DllRegisterServer() {
    WCHAR module[MAX_PATH];
    // Room for three bytes for each UTF-16 unit, the most a UTF-8 code page needs.
    char narrow[3 * MAX_PATH];
    if (!ModulePath(module, MAX_PATH) ||
        WideCharToMultiByte(CP_ACP, 0, module, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0)
        return E_FAIL;
    const Paths p;
    // The chain stops at the first write that fails, and the type library is then not registered.
    const bool written =
        SetValue(kProgId, nullptr, kName) && SetValue(p.progIdClsid, nullptr, kClsid) &&
        SetValue(p.curVer, nullptr, kVersionedProgId) &&
        SetValue(kVersionedProgId, nullptr, kName) && SetValue(p.versionedClsid, nullptr, kClsid) &&
        SetValue(p.clsid, nullptr, kName) && SetValue(p.clsid, "ProgID", kVersionedProgId) &&
        SetValue(p.clsid, "VersionIndependentProgID", kProgId) &&
        SetValue(p.clsid, "TypeLib", kLibid) && SetValue(p.clsid, "Version", "1.0") &&
        SetValue(p.inproc, nullptr, narrow) && SetValue(p.inproc, "ThreadingModel", "Apartment");
    if (!written) return SELFREG_E_CLASS;
    ITypeLib *library = nullptr;
    // Takes the wide path, not the narrowed one. REGKIND_REGISTER does the registering during the
    // load; the library pointer itself is only needed for its release.
    if (FAILED(LoadTypeLibEx(module, REGKIND_REGISTER, &library))) return SELFREG_E_TYPELIB;
    library->Release();
    return S_OK;
}

// Deepest keys first; keys that are already gone are no failure.
STDAPI DllUnregisterServer() {
    const Paths p;
    // RegDeleteKeyA does not delete a key that still has subkeys, so each child stands before its
    // parent: InprocServer32 before the CLSID key, CurVer and CLSID before the ProgID.
    const char *order[] = {p.inproc, p.clsid,          p.curVer,        p.progIdClsid,
                           kProgId,  p.versionedClsid, kVersionedProgId};
    bool ok = true;
    // A failed delete is remembered but does not end the loop, so the remaining keys are still
    // tried.
    for (const char *key : order) {
        const LONG r = RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) ok = false;
    }
    // Version 1.0 and the platform must match the registered library; the pointer size picks the
    // 64-bit or 32-bit entry of this build.
    const HRESULT typelib = UnRegisterTypeLib(LIBID_JexStoreLib, 1, 0, LOCALE_NEUTRAL,
                                              sizeof(void *) == 8 ? SYS_WIN64 : SYS_WIN32);
    if (FAILED(typelib) && typelib != TYPE_E_REGISTRYACCESS && typelib != TYPE_E_LIBNOTREGISTERED)
        ok = false;
    return ok ? S_OK : E_FAIL;
}
