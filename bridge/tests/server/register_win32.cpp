// register_win32.cpp -- self-registration of the recorder server on Windows
// (regsvr32, or a direct call of DllRegisterServer).
//
// For each of the server's two classes it writes
//   HKCR\<ProgID>                             (default) the ProgID
//   HKCR\<ProgID>\CLSID                       (default) {CLSID}
//   HKCR\CLSID\{CLSID}                        (default) the ProgID
//   HKCR\CLSID\{CLSID}\ProgID                 (default) the ProgID
//   HKCR\CLSID\{CLSID}\InprocServer32         (default) this DLL's path,
//                                             ThreadingModel "Apartment"
// and DllUnregisterServer removes those keys again.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "jex/automation.h"
#include "recorder.h"

namespace {

struct ServerClass {
    const char *progId;
    const char *clsidText;
};

const ServerClass kClasses[] = {
    {recorder::kProgId, recorder::kClsidText},
    {recorder::kRefusedProgId, recorder::kRefusedClsidText},
};

// Sets a string value of HKCR\path (the default value for a null name).
bool SetValue(const char *path, const char *name, const char *value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG set = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                                    static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

// The full path of this DLL.
bool ModulePath(char *path, DWORD size) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ModulePath), &self))
        return false;
    const DWORD n = GetModuleFileNameA(self, path, size);
    return n > 0 && n < size;
}

struct Keys {
    char progIdClsid[128];
    char clsid[64];
    char clsidProgId[80];
    char inproc[96];
    explicit Keys(const ServerClass &c) {
        std::snprintf(progIdClsid, sizeof progIdClsid, "%s\\CLSID", c.progId);
        std::snprintf(clsid, sizeof clsid, "CLSID\\%s", c.clsidText);
        std::snprintf(clsidProgId, sizeof clsidProgId, "CLSID\\%s\\ProgID", c.clsidText);
        std::snprintf(inproc, sizeof inproc, "CLSID\\%s\\InprocServer32", c.clsidText);
    }
};

bool RegisterServerClass(const ServerClass &c, const char *module) {
    const Keys keys(c);
    return SetValue(c.progId, nullptr, c.progId) &&
           SetValue(keys.progIdClsid, nullptr, c.clsidText) &&
           SetValue(keys.clsid, nullptr, c.progId) &&
           SetValue(keys.clsidProgId, nullptr, c.progId) &&
           SetValue(keys.inproc, nullptr, module) &&
           SetValue(keys.inproc, "ThreadingModel", "Apartment");
}

// Deepest keys first; keys that are already gone are no failure.
bool UnregisterServerClass(const ServerClass &c) {
    const Keys keys(c);
    const char *order[] = {keys.inproc, keys.clsidProgId, keys.clsid, keys.progIdClsid, c.progId};
    bool ok = true;
    for (const char *key : order) {
        const LONG r = RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) ok = false;
    }
    return ok;
}

}  // namespace

STDAPI DllRegisterServer() {
    char module[MAX_PATH];
    if (!ModulePath(module, MAX_PATH)) return E_FAIL;
    for (const ServerClass &c : kClasses)
        if (!RegisterServerClass(c, module)) return E_FAIL;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    bool ok = true;
    for (const ServerClass &c : kClasses) ok = UnregisterServerClass(c) && ok;
    return ok ? S_OK : E_FAIL;
}
