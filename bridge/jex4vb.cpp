// jex4vb.cpp -- Jex4VBJexi, the Jexi entry of the Jex4Vb service library:
// it forwards a store's commands to a method of an automation object that
// the store itself names.
//
// "Activate" creates the object from the ProgID in key "PrgID", looks up the
// method named in key "EntryName" and keeps both in an activation record in
// the store's `bridge` slot.  Every command, "Activate" and "Deactivate"
// included, then goes to that method as two positional arguments: the
// store's address first, the command second.  "Deactivate" ends the
// activation once it has been passed on.  The bridge reports only through
// rtCode: -601 when an activation fails, -1 when the call of the method
// fails.  The store is read and written through this library's own copy of
// the store library.
//
// The automation calls come through jex/automation.h: the system's COM on
// Windows, the project's own layer on Linux.  This one source serves both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jex/automation.h"
#include "jex/jext.h"
#include "jex/platform.h"

namespace {

// In-process, local and remote servers: the same class context on both
// targets, although the Linux layer has in-process servers only.
constexpr DWORD kClassContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
static_assert(kClassContext == 21);
constexpr LCID kLocale = LOCALE_USER_DEFAULT;
static_assert(kLocale == 0x0400);

// The activation record, kept in the store's `bridge` slot from a successful
// "Activate" until "Deactivate".  It comes from this module's copy of the
// heap seam and is freed only here.
struct Activation {
    IDispatch *dispatch;
    DISPID dispId;
};

// Set once OLE has been initialised in this process; never set back, as OLE
// is never uninitialised.
int oleInitialised = 0;

void InitialiseOle() {
    if (oleInitialised != 0) return;
    // Success, or the report that this thread already initialised OLE.
    if (FAILED(OleInitialize(nullptr))) {
        MessageBoxA(nullptr, "Init", "Severe Error, The application will be terminated.", MB_OK);
        std::exit(-1);
    }
    oleInitialised = 1;
}

// The NUL-terminated UTF-16 form of a byte text in the ANSI code page, on
// the heap; null when there is no memory.
WCHAR *Widen(const char *text) {
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    auto *wide = static_cast<WCHAR *>(
        jex::platform::HeapGet(static_cast<std::size_t>(units) * sizeof(WCHAR)));
    if (wide == nullptr) return nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, units) != units) {
        jex::platform::HeapPut(wide);
        return nullptr;
    }
    return wide;
}

// A configuration key's value in UTF-16, taken up to its first NUL byte;
// null when the key is missing or empty (which is also what KeyGet yields
// while an error is pending) or when there is no memory.
WCHAR *WidenKey(Jext *store, const char *key) {
    const char *value = KeyGet(store, key);
    if (value[0] == '\0') return nullptr;
    return Widen(value);
}

// Creates the object named by "PrgID" into record->dispatch.
bool CreateObject(Jext *store, Activation *record) {
    WCHAR *progId = WidenKey(store, "PrgID");
    if (progId == nullptr) return false;
    CLSID clsid{};
    const HRESULT found = CLSIDFromProgID(progId, &clsid);
    jex::platform::HeapPut(progId);
    if (FAILED(found)) return false;
    void *object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, kClassContext, IID_IDispatch, &object)) ||
        object == nullptr)
        return false;
    record->dispatch = static_cast<IDispatch *>(object);
    return true;
}

// Looks up the method named by "EntryName" into record->dispId.
bool FindMethod(Jext *store, Activation *record) {
    WCHAR *name = WidenKey(store, "EntryName");
    if (name == nullptr) return false;
    LPOLESTR names[1] = {name};
    DISPID id = 0;
    const HRESULT found = record->dispatch->GetIDsOfNames(IID_NULL, names, 1, kLocale, &id);
    jex::platform::HeapPut(name);
    if (FAILED(found)) return false;
    record->dispId = id;
    return true;
}

// Ends the store's activation, if it has one: the object is released, the
// record freed and the slot emptied.
void EndActivation(Jext *store) {
    auto *record = static_cast<Activation *>(store->bridge);
    if (record == nullptr) return;
    store->bridge = nullptr;
    record->dispatch->Release();
    jex::platform::HeapPut(record);
}

// The steps of "Activate" before its dispatch.  On success the new record
// holds the `bridge` slot; an earlier activation of the store is ended
// first, so that its object is not left alive where nothing can reach it.
// On failure everything acquired is given back and the slot keeps what it
// held.
bool Activate(Jext *store) {
    auto *record = static_cast<Activation *>(jex::platform::HeapGet(sizeof(Activation)));
    if (record == nullptr) return false;
    record->dispatch = nullptr;
    record->dispId = 0;
    if (!CreateObject(store, record) || !FindMethod(store, record)) {
        if (record->dispatch != nullptr) record->dispatch->Release();
        jex::platform::HeapPut(record);
        return false;
    }
    EndActivation(store);
    store->bridge = record;
    return true;
}

// Calls the method with (store address, command).  The positional arguments
// are listed last-first, so element 1 is the store and element 0 the
// command.  False when an argument cannot be made or the call fails.
bool Dispatch(Jext *store, const Activation *record, const char *command) {
    WCHAR *wide = Widen(command);
    if (wide == nullptr) return false;
    BSTR text = SysAllocString(wide);
    jex::platform::HeapPut(wide);
    if (text == nullptr) return false;
    auto *args = static_cast<VARIANTARG *>(jex::platform::HeapGet(2 * sizeof(VARIANTARG)));
    if (args == nullptr) {
        SysFreeString(text);
        return false;
    }
    std::memset(static_cast<void *>(args), 0, 2 * sizeof(VARIANTARG));
    args[0].vt = VT_BSTR;
    args[0].bstrVal = text;
    jex::automation::PutStoreArgument(args[1], store);

    DISPPARAMS params{};
    params.rgvarg = args;
    params.rgdispidNamedArgs = nullptr;
    params.cArgs = 2;
    params.cNamedArgs = 0;
    const HRESULT called = record->dispatch->Invoke(
        record->dispId, IID_NULL, kLocale, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    SysFreeString(text);
    jex::platform::HeapPut(args);
    return SUCCEEDED(called);
}

}  // namespace

extern "C" JEX_AUTOMATION_EXPORT void Jex4VBJexi(Jext *store, const char *command) {
    InitialiseOle();
    if (store == nullptr || command == nullptr) return;

    // Commands are compared over their whole text, NUL included, case
    // sensitive.  Both tests come first: the command may lie in the store's
    // own buffers, which the key reads of "Activate" and the method's work
    // on the store may overwrite or replace.
    const bool activate = std::strcmp(command, "Activate") == 0;
    const bool deactivate = std::strcmp(command, "Deactivate") == 0;

    if (activate) {
        if (!Activate(store)) {
            setRtCode(store, JEX_E_ACTIVATION_FAILED);
            return;
        }
        command = "Activate";
    }
    // Without an activation there is no object to call: the command is
    // dropped and nothing is recorded (like a call on an unbound store).
    const auto *record = static_cast<const Activation *>(store->bridge);
    if (record == nullptr) return;
    if (!Dispatch(store, record, command)) {
        // The activation stays, also for "Deactivate".
        setRtCode(store, JEX_E_UNUSABLE);  // the dispatch call failed
        return;
    }
    if (deactivate) EndActivation(store);
}
