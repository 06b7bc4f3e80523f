// recorder.cpp -- the recorder, an in-process automation server for the
// bridge's tests: one source for both targets.
//
// Its object is an IDispatch without type information with two methods,
// "Record" and "Fail" (recorder.h tells what they write).  Each takes the
// store's address and a command string, checks both, and records the call in
// that very store through this library's own copy of the store library.  The
// server counts its live objects so that tests can see every object
// released.  DllGetClassObject hands out the class factory; registration is
// per target (register_win32.cpp on Windows, a registry file line on Linux).
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "jex/automation.h"
#include "jex/jext.h"
#include "recorder.h"

namespace {

// Recorders and class factories alive.  COM calls reach the server on one
// thread (an apartment-threaded server; the Linux layer calls on the
// caller's thread), so a plain counter does.
std::int32_t liveObjects = 0;

constexpr DISPID kRecordId = 1;
constexpr DISPID kFailId = 2;

// True when the UTF-16 name equals the ASCII text, ignoring ASCII case.
bool SameName(const OLECHAR *name, const char *ascii) {
    auto fold = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    std::size_t i = 0;
    for (; ascii[i] != '\0'; ++i)
        if (name[i] == 0 ||
            fold(static_cast<unsigned>(name[i])) != fold(static_cast<unsigned char>(ascii[i])))
            return false;
    return name[i] == 0;
}

// True when the BSTR holds exactly the ASCII text, case included.
bool SameText(BSTR text, const char *ascii) {
    const std::size_t n = std::strlen(ascii);
    if (SysStringLen(text) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned>(text[i]) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

// The UTF-8 form of a BSTR; an unpaired surrogate becomes U+FFFD.
std::string Utf8(BSTR text) {
    const std::size_t n = SysStringLen(text);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n &&
            static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
            static_cast<std::uint16_t>(text[i + 1]) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Puts item `index` of the list under `key`.  Item puts never grow the
// store's buffers, so room is made first.
void PutItem(Jext *store, const char *key, const char *bytes, std::size_t n, int32_t index) {
    const auto length = static_cast<int32_t>(n);
    ReserveExtra(store, 2 * length + index + 128);
    KeyPutM(store, key, bytes, length, index);
}

// Records one call; true when every write succeeded.  The store's pending
// code is set aside meanwhile (the store operations would do nothing while
// it is negative) and put back afterwards.
bool RecordCall(Jext *store, const char *method, BSTR command) {
    const int32_t pending = getRtCode(store);
    const int32_t call = KeyGetInteger(store, recorder::kCallsKey) + 1;
    const std::string text = Utf8(command);
    const recorder::StoreText address(store);
    PutItem(store, recorder::kCommandsKey, text.data(), text.size(), call);
    PutItem(store, recorder::kMethodsKey, method, std::strlen(method), call);
    PutItem(store, recorder::kStoresKey, address.text, std::strlen(address.text), call);
    KeyPutInteger(store, recorder::kCallsKey, call);
    if (SameText(command, "Activate")) KeyPutString(store, recorder::kActiveKey, "1");
    if (SameText(command, "Deactivate")) KeyPutString(store, recorder::kActiveKey, "0");
    const bool recorded = getRtCode(store) == 0;
    setRtCode(store, pending);
    return recorded;
}

class Recorder final : public IDispatch {
public:
    Recorder() { ++liveObjects; }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *object = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override {
        if (info != nullptr) *info = nullptr;
        return DISP_E_BADINDEX;
    }

    // names[0] is the method; further names would be named arguments, which
    // these methods do not have.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID,
                                            DISPID *ids) override {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        if (names == nullptr || ids == nullptr) return E_POINTER;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (count == 0) return S_OK;
        if (names[0] != nullptr && SameName(names[0], recorder::kRecordMethod))
            ids[0] = kRecordId;
        else if (names[0] != nullptr && SameName(names[0], recorder::kFailMethod))
            ids[0] = kFailId;
        return count == 1 && ids[0] != DISPID_UNKNOWN ? S_OK : DISP_E_UNKNOWNNAME;
    }

    // Arguments arrive last-first: rgvarg[1] is the store, rgvarg[0] the
    // command.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID, WORD flags,
                                     DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                                     UINT *argError) override {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        if (member != kRecordId && member != kFailId) return DISP_E_MEMBERNOTFOUND;
        if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
        if (params == nullptr) return E_POINTER;
        if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params->cArgs != 2 || params->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
        auto *store = static_cast<Jext *>(jex::automation::GetStoreArgument(params->rgvarg[1]));
        if (store == nullptr) {
            if (argError != nullptr) *argError = 1;
            return DISP_E_TYPEMISMATCH;
        }
        if (params->rgvarg[0].vt != VT_BSTR || params->rgvarg[0].bstrVal == nullptr) {
            if (argError != nullptr) *argError = 0;
            return DISP_E_TYPEMISMATCH;
        }
        // Anything but an intact store is refused before it is touched.
        if (Check(store) != 0) return E_INVALIDARG;

        const bool fail = member == kFailId;
        const char *method = fail ? recorder::kFailMethod : recorder::kRecordMethod;
        if (!RecordCall(store, method, params->rgvarg[0].bstrVal)) return E_FAIL;
        if (result != nullptr) result->vt = VT_EMPTY;
        if (fail) return E_FAIL;
        // The refusal is read with the pending code set aside, as above.
        const int32_t pending = getRtCode(store);
        const bool refuse = KeyIfDef(store, recorder::kRefuseKey) != 0;
        setRtCode(store, pending);
        return refuse ? DISP_E_EXCEPTION : S_OK;
    }

private:
    ~Recorder() { --liveObjects; }
    ULONG refs_ = 1;
};

class Factory final : public IClassFactory {
public:
    Factory() { ++liveObjects; }
    Factory(const Factory &) = delete;
    Factory &operator=(const Factory &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto *made = new (std::nothrow) Recorder();
        if (made == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = made->QueryInterface(riid, object);
        made->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~Factory() { --liveObjects; }
    ULONG refs_ = 1;
};

}  // namespace

// Only the recorder's class is given out; the refused class is registered to
// this server too, and asking for it fails.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == recorder::kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    auto *factory = new (std::nothrow) Factory();
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

extern "C" JEX_AUTOMATION_EXPORT std::int32_t RecorderLiveObjects() { return liveObjects; }
