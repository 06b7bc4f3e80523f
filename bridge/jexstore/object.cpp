// object.cpp -- Jex.Store, the store as an automation object: the class
// that implements the dual interface IJexStore of jexstore.idl, its class
// factory and DllGetClassObject / DllCanUnloadNow.
//
// Late-bound callers (script engines, VBA's Object) reach the methods
// through IDispatch, which the type library drives: a table read from it
// finds a member by name, DispInvoke coerces the arguments to the declared types and
// answers misuse (wrong count, wrong type, unknown member) with the standard
// DISP_E_* codes.  Coercion is written here only for what the type library
// cannot do: a store address (a Long or a LongLong, or what an engine made
// of it) and byte arrays.  Early-bound callers (VBA with a reference to the
// library) call the same methods through the vtable.
//
// Every call takes the store from the Link again (link.h), so an attached
// store that was torn down is refused, not used.  Texts cross through the
// ANSI code page, as the bridge converts its keys and commands.  With
// RaiseErrors set, a call after which the store's code is negative takes the
// code (as getRtCode would) and raises it: the error's number is the code
// itself and its description the code's meaning.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jex/automation.h"
#include "jexstore_h.h"
#include "link.h"

namespace {

// Objects and class factories alive, and server locks: DllCanUnloadNow
// says yes only when all are gone.  COM calls an apartment-threaded server
// on the apartment's thread, but objects of several apartments may live at
// once, so the count is atomic.
LONG liveCount = 0;

HMODULE ThisModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisModule), &self);
    return self;
}

// The type information of IJexStore, from the type library in this DLL's
// resources; loaded at the first need and kept for the life of the process.
ITypeInfo *StoreTypeInfo() {
    static ITypeInfo *info = [] {
        ITypeInfo *found = nullptr;
        WCHAR path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return found;
        ITypeLib *library = nullptr;
        if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &library))) return found;
        library->GetTypeInfoOfGuid(IID_IJexStore, &found);
        library->Release();
        return found;
    }();
    return info;
}

// A member name folded for lookup into `buffer`: automation names match
// without regard to case, and every name of this interface is ASCII.  Names
// longer than any member fold to the empty view, which matches nothing.
template <std::size_t N>
std::wstring_view Folded(const OLECHAR *name, wchar_t (&buffer)[N]) {
    std::size_t n = 0;
    for (; name[n] != 0; ++n) {
        if (n == N) return {};
        const wchar_t c = name[n];
        buffer[n] = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
    }
    return {buffer, n};
}

// Every member of IJexStore by its folded name, read from the type
// information once.  Script engines ask for a member's identifier at every
// call, and the system's lookup walks the members one by one, which made a
// call cost more the later its method stands in the interface.
struct Members {
    std::vector<std::wstring> names;  // owns what the map's keys view
    std::unordered_map<std::wstring_view, DISPID> ids;
};
const Members &MemberIds() {
    static const Members members = [] {
        Members found;
        ITypeInfo *type = StoreTypeInfo();
        TYPEATTR *attributes = nullptr;
        if (type == nullptr || FAILED(type->GetTypeAttr(&attributes))) return found;
        // Never grown after this, so the views into the names stay valid.
        found.names.reserve(attributes->cFuncs);
        for (UINT i = 0; i < attributes->cFuncs; ++i) {
            FUNCDESC *f = nullptr;
            if (FAILED(type->GetFuncDesc(i, &f))) continue;
            BSTR name = nullptr;
            UINT count = 0;
            wchar_t buffer[64];
            if (SUCCEEDED(type->GetNames(f->memid, &name, 1, &count)) && count == 1)
                found.names.emplace_back(Folded(name, buffer));
            SysFreeString(name);
            // Property pairs share one identifier and one name.
            if (!found.names.empty() && found.ids.count(found.names.back()) == 0)
                found.ids.emplace(found.names.back(), f->memid);
            type->ReleaseFuncDesc(f);
        }
        type->ReleaseTypeAttr(attributes);
        return found;
    }();
    return members;
}

// ---- Conversions --------------------------------------------------------

// The bytes of a BSTR in the ANSI code page (a null BSTR is the empty
// text).  NUL characters become NUL bytes.
// Every ANSI code page maps the bytes 0 to 127 to the same characters, so
// ASCII text skips the system's conversion (most keys and many values).
bool Ascii(const wchar_t *text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] >= 0x80) return false;
    return true;
}
bool Ascii(const char *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    return true;
}

bool Narrow(BSTR text, std::string &bytes) {
    bytes.clear();
    const int units = static_cast<int>(SysStringLen(text));
    if (units == 0) return true;
    if (Ascii(text, static_cast<std::size_t>(units))) {
        bytes.resize(static_cast<std::size_t>(units));
        for (int i = 0; i < units; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(text[i]);
        return true;
    }
    const int n = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    bytes.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(CP_ACP, 0, text, units, bytes.data(), n, nullptr, nullptr) == n;
}

// A new BSTR of n bytes read in the ANSI code page; null without memory.
BSTR Widen(const char *bytes, std::int32_t n) {
    if (n <= 0) return SysAllocStringLen(L"", 0);
    if (Ascii(bytes, static_cast<std::size_t>(n))) {
        BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(n));
        if (text == nullptr) return nullptr;
        for (std::int32_t i = 0; i < n; ++i) text[i] = static_cast<unsigned char>(bytes[i]);
        return text;
    }
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes, n, nullptr, 0);
    if (units <= 0) return nullptr;
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (text == nullptr) return nullptr;
    MultiByteToWideChar(CP_ACP, 0, bytes, n, text, units);
    return text;
}

// A new byte array (a one-dimensional SAFEARRAY of VT_UI1 from 0) of n
// bytes; null without memory.
SAFEARRAY *ByteArray(const char *bytes, std::int32_t n) {
    const ULONG count = n > 0 ? static_cast<ULONG>(n) : 0;
    SAFEARRAY *array = SafeArrayCreateVector(VT_UI1, 0, count);
    if (array == nullptr || count == 0) return array;
    void *data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    std::memcpy(data, bytes, count);
    SafeArrayUnaccessData(array);
    return array;
}

// The VARIANT a reference points at, through any number of VT_BYREF |
// VT_VARIANT layers (script engines pass their variables so).
const VARIANT &Target(const VARIANT &v) {
    const VARIANT *at = &v;
    while (at->vt == (VT_BYREF | VT_VARIANT) && at->pvarVal != nullptr) at = at->pvarVal;
    return *at;
}

// One byte of an array element: a number 0 to 255.
HRESULT ByteOf(const VARIANT &element, std::string &bytes) {
    VARIANT one;
    VariantInit(&one);
    if (FAILED(VariantChangeType(&one, const_cast<VARIANT *>(&Target(element)), 0, VT_I4)) ||
        one.lVal < 0 || one.lVal > 255)
        return DISP_E_TYPEMISMATCH;
    bytes.push_back(static_cast<char>(one.lVal));
    return S_OK;
}

// A property of a script object, read by name.
HRESULT GetProperty(IDispatch *object, const wchar_t *name, VARIANT &value) {
    VariantInit(&value);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                          nullptr, nullptr);
}

// The bytes of a script engine's array object (a JScript array): its
// "length", then the elements "0", "1", ... by name.
HRESULT ScriptArrayBytes(IDispatch *object, std::string &bytes) {
    if (object == nullptr) return DISP_E_TYPEMISMATCH;
    VARIANT length;
    if (FAILED(GetProperty(object, L"length", length))) return DISP_E_TYPEMISMATCH;
    VARIANT count;
    VariantInit(&count);
    const HRESULT counted = VariantChangeType(&count, &length, 0, VT_I4);
    VariantClear(&length);
    if (FAILED(counted) || count.lVal < 0) return DISP_E_TYPEMISMATCH;
    bytes.reserve(static_cast<std::size_t>(count.lVal));
    for (LONG i = 0; i < count.lVal; ++i) {
        const std::wstring name = std::to_wstring(i);
        VARIANT element;
        if (FAILED(GetProperty(object, name.c_str(), element))) return DISP_E_TYPEMISMATCH;
        const HRESULT hr = ByteOf(element, bytes);
        VariantClear(&element);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The bytes of a byte-array argument: a one-dimensional array of bytes
// (VBA's Byte(), by value or by reference), an array of Variants that each
// hold a number 0 to 255 (what VBScript's Array() makes), or a script
// engine's array object of such numbers (a JScript array).
HRESULT BytesOf(const VARIANT &argument, std::string &bytes) {
    bytes.clear();
    const VARIANT &v = Target(argument);
    if (v.vt == VT_DISPATCH) return ScriptArrayBytes(v.pdispVal, bytes);
    if (v.vt == (VT_BYREF | VT_DISPATCH))
        return ScriptArrayBytes(v.ppdispVal != nullptr ? *v.ppdispVal : nullptr, bytes);
    if ((v.vt & VT_ARRAY) == 0) return DISP_E_TYPEMISMATCH;
    SAFEARRAY *array =
        (v.vt & VT_BYREF) != 0 ? (v.pparray != nullptr ? *v.pparray : nullptr) : v.parray;
    const VARTYPE element = v.vt & VT_TYPEMASK;
    if (array == nullptr) return S_OK;  // an array never dimensioned: no bytes
    if (SafeArrayGetDim(array) != 1) return DISP_E_TYPEMISMATCH;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    const LONG count = high >= low ? high - low + 1 : 0;
    if (element != VT_UI1 && element != VT_I1 && element != VT_VARIANT) return DISP_E_TYPEMISMATCH;
    void *data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return DISP_E_TYPEMISMATCH;
    HRESULT hr = S_OK;
    if (element == VT_VARIANT) {
        const auto *items = static_cast<const VARIANT *>(data);
        bytes.reserve(static_cast<std::size_t>(count));
        for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) hr = ByteOf(items[i], bytes);
    } else {
        bytes.assign(static_cast<const char *>(data), static_cast<std::size_t>(count));
    }
    SafeArrayUnaccessData(array);
    return hr;
}

// The address an Attach argument carries: a whole number that fits a
// pointer of this process, of any integer type, or a Double (what JScript
// and VBScript arithmetic make of a number).  A 32-bit address read as a
// negative Long and the same address read as a positive number are one
// address.
HRESULT AddressOf(const VARIANT &argument, void *&address) {
    address = nullptr;
    const VARIANT &v = Target(argument);
    switch (v.vt & ~VT_BYREF) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_DECIMAL:
        case VT_EMPTY: break;
        default: return DISP_E_TYPEMISMATCH;
    }
    VARIANT whole;
    VariantInit(&whole);
    if (FAILED(VariantChangeType(&whole, const_cast<VARIANT *>(&v), 0, VT_I8)))
        return DISP_E_OVERFLOW;
    const LONGLONG n = whole.llVal;
    // A fraction is no address: the conversion rounded it.
    VARIANT back;
    VariantInit(&back);
    if ((v.vt & ~VT_BYREF) == VT_R8 || (v.vt & ~VT_BYREF) == VT_R4) {
        if (FAILED(VariantChangeType(&back, const_cast<VARIANT *>(&v), 0, VT_R8)) ||
            back.dblVal != static_cast<double>(n))
            return DISP_E_OVERFLOW;
    }
    if constexpr (sizeof(void *) == 4) {
        if (n < -2147483648LL || n > 4294967295LL) return DISP_E_OVERFLOW;
        address =
            reinterpret_cast<void *>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(n)));
    } else {
        address = reinterpret_cast<void *>(static_cast<std::intptr_t>(n));
    }
    return S_OK;
}

// Writes a Long into an [in, out] VARIANT argument: through a reference to
// a Variant or to a Long, else into the VARIANT itself.
HRESULT PutLong(VARIANT *argument, std::int32_t n) {
    if (argument == nullptr) return E_POINTER;
    VARIANT *at = argument;
    while (at->vt == (VT_BYREF | VT_VARIANT) && at->pvarVal != nullptr) at = at->pvarVal;
    if ((at->vt & VT_BYREF) != 0) {
        if (at->vt != (VT_BYREF | VT_I4) || at->plVal == nullptr) return DISP_E_TYPEMISMATCH;
        *at->plVal = n;
        return S_OK;
    }
    VariantClear(at);
    at->vt = VT_I4;
    at->lVal = n;
    return S_OK;
}

// A key, prefix, table or file name as the C interface takes it: the bytes
// and a NUL.  `clean` is false when the text holds a NUL character, which
// C would take as the end of the name.
// A short ASCII name (every valid key) is converted into the object
// itself, without a heap block.
struct Name {
    char small[128];
    std::string large;
    const char *bytes = small;
    bool converted = true;
    bool clean = true;
    explicit Name(BSTR text) {
        const std::size_t units = SysStringLen(text);
        if (units < sizeof small && Ascii(text, units)) {
            for (std::size_t i = 0; i < units; ++i) {
                small[i] = static_cast<char>(text[i]);
                if (small[i] == '\0') clean = false;
            }
            small[units] = '\0';
            return;
        }
        converted = Narrow(text, large);
        clean = large.find('\0') == std::string::npos;
        bytes = large.c_str();
    }
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;
    const char *c_str() const { return bytes; }
};

class StoreObject final : public IJexStore, public ISupportErrorInfo {
public:
    StoreObject() { InterlockedIncrement(&liveCount); }
    StoreObject(const StoreObject &) = delete;
    StoreObject &operator=(const StoreObject &) = delete;

    // ---- IUnknown, ISupportErrorInfo, IDispatch --------------------------

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IJexStore) {
            *object = static_cast<IJexStore *>(this);
        } else if (riid == IID_ISupportErrorInfo) {
            *object = static_cast<ISupportErrorInfo *>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_IJexStore ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
        if (count == nullptr) return E_POINTER;
        *count = StoreTypeInfo() != nullptr ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo **info) override {
        if (info == nullptr) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        ITypeInfo *type = StoreTypeInfo();
        if (type == nullptr) return TYPE_E_CANTLOADLIBRARY;
        type->AddRef();
        *info = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID,
                                            DISPID *ids) override {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo *type = StoreTypeInfo();
        if (type == nullptr) return TYPE_E_CANTLOADLIBRARY;
        // One name (no named arguments): the table; else the system's lookup.
        if (count == 1 && names != nullptr && names[0] != nullptr && ids != nullptr) {
            const auto &members = MemberIds().ids;
            wchar_t buffer[64];
            const auto found = members.find(Folded(names[0], buffer));
            if (found != members.end()) {
                ids[0] = found->second;
                return S_OK;
            }
        }
        return DispGetIDsOfNames(type, names, count, ids);
    }
    // A raised store error reaches the caller as DISP_E_EXCEPTION with the
    // exception information filled here, whatever the system's dispatcher
    // makes of the method's failure HRESULT.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID, WORD flags,
                                     DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                                     UINT *argError) override {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo *type = StoreTypeInfo();
        if (type == nullptr) return TYPE_E_CANTLOADLIBRARY;
        if (params == nullptr) return E_INVALIDARG;
        raised_ = false;
        misuse_ = S_OK;
        HRESULT hr = DispInvoke(static_cast<IJexStore *>(this), type, member, flags, params, result,
                                exception, argError);
        if (misuse_ != S_OK) {
            // An argument that the type library let through and this object
            // refused: the standard answer itself, naming the argument, not
            // the exception that the system's dispatcher makes of it.
            hr = misuse_;
            misuse_ = S_OK;
            ClearException(exception);
            if (argError != nullptr && misuseArg_ < params->cArgs)
                *argError = params->cArgs - 1 - misuseArg_;
        } else if (raised_) {
            raised_ = false;
            if (exception != nullptr) {
                ClearException(exception);
                exception->scode = static_cast<HRESULT>(raisedCode_);
                exception->bstrSource = SysAllocString(L"Jex.Store");
                exception->bstrDescription =
                    Widen(raisedText_.data(), static_cast<std::int32_t>(raisedText_.size()));
            }
            hr = DISP_E_EXCEPTION;
        }
        return hr;
    }

    // ---- The object and its store ---------------------------------------

    HRESULT STDMETHODCALLTYPE Attach(VARIANT store, LONG *code) override {
        if (code == nullptr) return E_POINTER;
        *code = 0;
        void *at = nullptr;
        const HRESULT hr = AddressOf(store, at);
        if (FAILED(hr)) return Misuse(hr, 0);
        *code = link_.Attach(at);
        if (*code != 0 && raise_) return Raise("Attach", *code);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Detach() override {
        link_.Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RaiseErrors(VARIANT_BOOL *on) override {
        if (on == nullptr) return E_POINTER;
        *on = raise_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_RaiseErrors(VARIANT_BOOL on) override {
        raise_ = on != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Address(VARIANT *value) override {
        if (value == nullptr) return E_POINTER;
        VariantInit(value);
        jex::automation::PutStoreArgument(*value, link_.Address());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Check(LONG *code) override {
        if (code == nullptr) return E_POINTER;
        *code = link_.Owns() ? ::Check(link_.Address()) : jex::vb::CheckAddress(link_.Address());
        return S_OK;
    }
    // Reads the code as it stands, so it never raises; without a usable
    // store it is -1, as for a null store in C.
    HRESULT STDMETHODCALLTYPE getRtCode(LONG *code) override {
        if (code == nullptr) return E_POINTER;
        Jext *s = link_.Use();
        *code = s != nullptr ? ::getRtCode(s) : JEX_E_UNUSABLE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE setRtCode(LONG code) override {
        Jext *s = link_.Use();
        if (s == nullptr) return NoStore("setRtCode");
        ::setRtCode(s, code);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE getStatus(LONG *n) override {
        return Int("getStatus", n, [](Jext *s) { return ::getStatus(s); });
    }
    HRESULT STDMETHODCALLTYPE setStatus(LONG n) override {
        return Do("setStatus", [&](Jext *s) { ::setStatus(s, n); });
    }

    // ---- Limits and options ---------------------------------------------

    HRESULT STDMETHODCALLTYPE getMaxLen(LONG *n) override {
        return Int("getMaxLen", n, [](Jext *s) { return ::getMaxLen(s); });
    }
    HRESULT STDMETHODCALLTYPE setMaxLen(LONG n) override {
        return Do("setMaxLen", [&](Jext *s) { ::setMaxLen(s, n); });
    }
    HRESULT STDMETHODCALLTYPE getUnitSize(LONG *n) override {
        return Int("getUnitSize", n, [](Jext *s) { return ::getUnitSize(s); });
    }
    HRESULT STDMETHODCALLTYPE setUnitSize(LONG n) override {
        return Do("setUnitSize", [&](Jext *s) { ::setUnitSize(s, n); });
    }
    HRESULT STDMETHODCALLTYPE getMaxValueLen(LONG *n) override {
        return Int("getMaxValueLen", n, [](Jext *s) { return ::getMaxValueLen(s); });
    }
    HRESULT STDMETHODCALLTYPE setMaxValueLen(LONG n) override {
        return Do("setMaxValueLen", [&](Jext *s) { ::setMaxValueLen(s, n); });
    }
    HRESULT STDMETHODCALLTYPE getMaxArrayItemNum(LONG *n) override {
        return Int("getMaxArrayItemNum", n, [](Jext *s) { return ::getMaxArrayItemNum(s); });
    }
    HRESULT STDMETHODCALLTYPE setMaxArrayItemNum(LONG n) override {
        return Do("setMaxArrayItemNum", [&](Jext *s) { ::setMaxArrayItemNum(s, n); });
    }
    HRESULT STDMETHODCALLTYPE getOption(LONG mask, LONG *bits) override {
        return Int("getOption", bits, [&](Jext *s) { return ::getOption(s, mask); });
    }
    HRESULT STDMETHODCALLTYPE setOption(LONG mask, LONG on) override {
        return Do("setOption", [&](Jext *s) { ::setOption(s, mask, on); });
    }

    // ---- Keys ---------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE KeyGet(BSTR key, BSTR *value) override {
        return Text("KeyGet", value, key, [](Jext *s, const char *k) { return ::KeyGet(s, k); });
    }
    HRESULT STDMETHODCALLTYPE KeyGetBytes(BSTR key, SAFEARRAY **value) override {
        return Bytes("KeyGetBytes", value, key,
                     [](Jext *s, const char *k) { return ::KeyGet(s, k); });
    }
    HRESULT STDMETHODCALLTYPE KeyGetFlat(BSTR key, BSTR *value) override {
        return Text("KeyGetFlat", value, key,
                    [](Jext *s, const char *k) { return ::KeyGetFlat(s, k); });
    }
    HRESULT STDMETHODCALLTYPE KeyGetInteger(BSTR key, LONG *value) override {
        return KeyInt("KeyGetInteger", value, key,
                      [](Jext *s, const char *k) { return ::KeyGetInteger(s, k); });
    }
    HRESULT STDMETHODCALLTYPE KeyIfDef(BSTR key, LONG *defined) override {
        return KeyInt("KeyIfDef", defined, key,
                      [](Jext *s, const char *k) { return ::KeyIfDef(s, k); });
    }
    HRESULT STDMETHODCALLTYPE KeyPut(BSTR key, BSTR value, LONG *code) override {
        return PutText("KeyPut", code, key, value,
                       [](Jext *s, const char *k, const std::string &v) {
                           return ::KeyPut(s, k, v.data(), static_cast<std::int32_t>(v.size()));
                       });
    }
    HRESULT STDMETHODCALLTYPE KeyPutBytes(BSTR key, VARIANT value, LONG *code) override {
        return PutBytes("KeyPutBytes", code, key, value, 1,
                        [](Jext *s, const char *k, const std::string &v) {
                            return ::KeyPut(s, k, v.data(), static_cast<std::int32_t>(v.size()));
                        });
    }
    HRESULT STDMETHODCALLTYPE KeyPutFlat(BSTR key, BSTR value, LONG *code) override {
        return PutText("KeyPutFlat", code, key, value,
                       [](Jext *s, const char *k, const std::string &v) {
                           return ::KeyPutFlat(s, k, v.data(), static_cast<std::int32_t>(v.size()));
                       });
    }
    HRESULT STDMETHODCALLTYPE KeyPutInteger(BSTR key, LONG value, LONG *code) override {
        return KeyInt("KeyPutInteger", code, key,
                      [&](Jext *s, const char *k) { return ::KeyPutInteger(s, k, value); });
    }
    HRESULT STDMETHODCALLTYPE KeyRemove(BSTR key) override {
        LONG ignored = 0;
        return KeyInt("KeyRemove", &ignored, key, [](Jext *s, const char *k) {
            ::KeyRemove(s, k);
            return 0;
        });
    }

    // ---- Items of a key's list --------------------------------------------

    HRESULT STDMETHODCALLTYPE KeyGetM(BSTR key, LONG index, BSTR *value) override {
        return Text("KeyGetM", value, key,
                    [&](Jext *s, const char *k) { return ::KeyGetM(s, k, index); });
    }
    HRESULT STDMETHODCALLTYPE KeyGetMBytes(BSTR key, LONG index, SAFEARRAY **value) override {
        return Bytes("KeyGetMBytes", value, key,
                     [&](Jext *s, const char *k) { return ::KeyGetM(s, k, index); });
    }
    HRESULT STDMETHODCALLTYPE KeyGetMInteger(BSTR key, LONG index, LONG *value) override {
        return KeyInt("KeyGetMInteger", value, key,
                      [&](Jext *s, const char *k) { return ::KeyGetMInteger(s, k, index); });
    }
    HRESULT STDMETHODCALLTYPE KeyPutM(BSTR key, BSTR value, LONG index, LONG *code) override {
        return PutText(
            "KeyPutM", code, key, value, [&](Jext *s, const char *k, const std::string &v) {
                return ::KeyPutM(s, k, v.data(), static_cast<std::int32_t>(v.size()), index);
            });
    }
    HRESULT STDMETHODCALLTYPE KeyPutMBytes(BSTR key, VARIANT value, LONG index,
                                           LONG *code) override {
        return PutBytes(
            "KeyPutMBytes", code, key, value, 1, [&](Jext *s, const char *k, const std::string &v) {
                return ::KeyPutM(s, k, v.data(), static_cast<std::int32_t>(v.size()), index);
            });
    }
    HRESULT STDMETHODCALLTYPE KeyPutMInteger(BSTR key, LONG value, LONG index,
                                             LONG *code) override {
        return KeyInt("KeyPutMInteger", code, key,
                      [&](Jext *s, const char *k) { return ::KeyPutMInteger(s, k, value, index); });
    }
    HRESULT STDMETHODCALLTYPE KeyPutPair(BSTR key, LONG a, LONG b, LONG *code) override {
        return KeyInt("KeyPutPair", code, key,
                      [&](Jext *s, const char *k) { return ::KeyPutPair(s, k, a, b); });
    }
    HRESULT STDMETHODCALLTYPE KeyGetPair(BSTR key, VARIANT *a, VARIANT *b, LONG *code) override {
        if (a == nullptr || b == nullptr) return E_POINTER;
        std::int32_t first = 0, second = 0;
        const HRESULT hr = KeyInt("KeyGetPair", code, key, [&](Jext *s, const char *k) {
            return ::KeyGetPair(s, k, &first, &second);
        });
        const HRESULT put = PutLong(a, first);
        if (FAILED(put)) return Misuse(put, 1);
        const HRESULT putSecond = PutLong(b, second);
        return FAILED(putSecond) ? Misuse(putSecond, 2) : hr;
    }

    // ---- The current item list ----------------------------------------------

    HRESULT STDMETHODCALLTYPE ArrayFetch(BSTR key, LONG *code) override {
        return KeyInt("ArrayFetch", code, key,
                      [](Jext *s, const char *k) { return ::ArrayFetch(s, k); });
    }
    HRESULT STDMETHODCALLTYPE ArrayNew(LONG *code) override {
        return Int("ArrayNew", code, [](Jext *s) { return ::ArrayNew(s); });
    }
    HRESULT STDMETHODCALLTYPE ArraySave(BSTR key, LONG *length) override {
        return KeyInt("ArraySave", length, key,
                      [](Jext *s, const char *k) { return ::ArraySave(s, k); });
    }
    HRESULT STDMETHODCALLTYPE ArrayGet(LONG index, BSTR *value) override {
        return Text("ArrayGet", value, nullptr,
                    [&](Jext *s, const char *) { return ::ArrayGet(s, index); });
    }
    HRESULT STDMETHODCALLTYPE ArrayGetBytes(LONG index, SAFEARRAY **value) override {
        return Bytes("ArrayGetBytes", value, nullptr,
                     [&](Jext *s, const char *) { return ::ArrayGet(s, index); });
    }
    HRESULT STDMETHODCALLTYPE ArrayGetInteger(LONG index, LONG *value) override {
        return Int("ArrayGetInteger", value, [&](Jext *s) { return ::ArrayGetInteger(s, index); });
    }
    HRESULT STDMETHODCALLTYPE ArrayPut(BSTR value, LONG index, LONG *code) override {
        return PutText(
            "ArrayPut", code, nullptr, value, [&](Jext *s, const char *, const std::string &v) {
                return ::ArrayPut(s, v.data(), static_cast<std::int32_t>(v.size()), index);
            });
    }
    HRESULT STDMETHODCALLTYPE ArrayPutBytes(VARIANT value, LONG index, LONG *code) override {
        return PutBytes("ArrayPutBytes", code, nullptr, value, 0,
                        [&](Jext *s, const char *, const std::string &v) {
                            return ::ArrayPut(s, v.data(), static_cast<std::int32_t>(v.size()),
                                              index);
                        });
    }
    HRESULT STDMETHODCALLTYPE ArrayPutInteger(LONG value, LONG index, LONG *code) override {
        return Int("ArrayPutInteger", code,
                   [&](Jext *s) { return ::ArrayPutInteger(s, value, index); });
    }
    HRESULT STDMETHODCALLTYPE ArrayItemNum(LONG *count) override {
        return Int("ArrayItemNum", count, [](Jext *s) { return ::ArrayItemNum(s); });
    }
    HRESULT STDMETHODCALLTYPE ArrayRemoveItem(LONG index, LONG *code) override {
        return Int("ArrayRemoveItem", code, [&](Jext *s) { return ::ArrayRemoveItem(s, index); });
    }

    // ---- Tables ---------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE TableCreate(BSTR name) override {
        LONG ignored = 0;
        return KeyInt("TableCreate", &ignored, name, [](Jext *s, const char *k) {
            ::TableCreate(s, k);
            return 0;
        });
    }
    HRESULT STDMETHODCALLTYPE TableOpen(BSTR name) override {
        LONG ignored = 0;
        return KeyInt("TableOpen", &ignored, name, [](Jext *s, const char *k) {
            ::TableOpen(s, k);
            return 0;
        });
    }
    HRESULT STDMETHODCALLTYPE TableSave(LONG cols, LONG rows, LONG start, LONG *code) override {
        return Int("TableSave", code, [&](Jext *s) { return ::TableSave(s, cols, rows, start); });
    }
    HRESULT STDMETHODCALLTYPE TableGetColNum(LONG *n) override {
        return Int("TableGetColNum", n, [](Jext *s) { return ::TableGetColNum(s); });
    }
    HRESULT STDMETHODCALLTYPE TableGetRowNum(LONG *n) override {
        return Int("TableGetRowNum", n, [](Jext *s) { return ::TableGetRowNum(s); });
    }
    HRESULT STDMETHODCALLTYPE TableGetStartRow(LONG *n) override {
        return Int("TableGetStartRow", n, [](Jext *s) { return ::TableGetStartRow(s); });
    }
    HRESULT STDMETHODCALLTYPE TableFetchRow(LONG row, LONG *code) override {
        return Int("TableFetchRow", code, [&](Jext *s) { return ::TableFetchRow(s, row); });
    }
    HRESULT STDMETHODCALLTYPE TableNewRow(LONG *code) override {
        return Int("TableNewRow", code, [](Jext *s) { return ::TableNewRow(s); });
    }
    HRESULT STDMETHODCALLTYPE TableSaveRow(LONG row, LONG *code) override {
        return Int("TableSaveRow", code, [&](Jext *s) { return ::TableSaveRow(s, row); });
    }
    HRESULT STDMETHODCALLTYPE TablePut(BSTR value, LONG column, LONG *code) override {
        return PutText(
            "TablePut", code, nullptr, value, [&](Jext *s, const char *, const std::string &v) {
                return ::TablePut(s, v.data(), static_cast<std::int32_t>(v.size()), column);
            });
    }
    HRESULT STDMETHODCALLTYPE TablePutBytes(VARIANT value, LONG column, LONG *code) override {
        return PutBytes("TablePutBytes", code, nullptr, value, 0,
                        [&](Jext *s, const char *, const std::string &v) {
                            return ::TablePut(s, v.data(), static_cast<std::int32_t>(v.size()),
                                              column);
                        });
    }
    HRESULT STDMETHODCALLTYPE TablePutInteger(LONG value, LONG column, LONG *code) override {
        return Int("TablePutInteger", code,
                   [&](Jext *s) { return ::TablePutInteger(s, value, column); });
    }
    HRESULT STDMETHODCALLTYPE TableGet(LONG column, BSTR *value) override {
        return Text("TableGet", value, nullptr,
                    [&](Jext *s, const char *) { return ::TableGet(s, column); });
    }
    HRESULT STDMETHODCALLTYPE TableGetBytes(LONG column, SAFEARRAY **value) override {
        return Bytes("TableGetBytes", value, nullptr,
                     [&](Jext *s, const char *) { return ::TableGet(s, column); });
    }
    HRESULT STDMETHODCALLTYPE TableGetInteger(LONG column, LONG *value) override {
        return Int("TableGetInteger", value, [&](Jext *s) { return ::TableGetInteger(s, column); });
    }

    // ---- Key lists and copies ---------------------------------------------

    HRESULT STDMETHODCALLTYPE KeyList(LONG *code) override {
        return Int("KeyList", code, [](Jext *s) { return ::KeyList(s); });
    }
    HRESULT STDMETHODCALLTYPE KeyListFamily(BSTR prefix, LONG *code) override {
        return KeyInt("KeyListFamily", code, prefix,
                      [](Jext *s, const char *k) { return ::KeyListFamily(s, k); });
    }
    HRESULT STDMETHODCALLTYPE KeyCopy(IDispatch *destination, BSTR key) override {
        return Copy("KeyCopy", destination, key,
                    [](Jext *s, Jext *d, const char *k) { ::KeyCopy(s, d, k); });
    }
    HRESULT STDMETHODCALLTYPE KeyCopyFamily(IDispatch *destination, BSTR prefix) override {
        return Copy("KeyCopyFamily", destination, prefix,
                    [](Jext *s, Jext *d, const char *k) { ::KeyCopyFamily(s, d, k); });
    }

    // ---- The whole text and files -------------------------------------------

    HRESULT STDMETHODCALLTYPE setJex(BSTR text) override {
        std::string bytes;
        if (!Narrow(text, bytes)) return E_OUTOFMEMORY;
        // setJexN would keep bytes after a NUL; the text ends at the first.
        return Do("setJex", [&](Jext *s) { ::setJex(s, bytes.c_str()); });
    }
    HRESULT STDMETHODCALLTYPE setJexBytes(VARIANT text) override {
        std::string bytes;
        const HRESULT hr = BytesOf(text, bytes);
        if (FAILED(hr)) return Misuse(hr, 0);
        return Do("setJexBytes", [&](Jext *s) {
            ::setJexN(s, bytes.data(), static_cast<std::int32_t>(bytes.size()));
        });
    }
    HRESULT STDMETHODCALLTYPE getJex(BSTR *text) override {
        return Text("getJex", text, nullptr, [](Jext *s, const char *) { return Whole(s); });
    }
    HRESULT STDMETHODCALLTYPE getJexBytes(SAFEARRAY **text) override {
        return Bytes("getJexBytes", text, nullptr, [](Jext *s, const char *) { return Whole(s); });
    }
    HRESULT STDMETHODCALLTYPE getLen(LONG *length) override {
        return Int("getLen", length, [](Jext *s) { return ::getLen(s); });
    }
    HRESULT STDMETHODCALLTYPE Clear() override {
        return Do("Clear", [](Jext *s) { ::Clear(s); });
    }
    HRESULT STDMETHODCALLTYPE JexLoad(BSTR fileName) override {
        return File("JexLoad", fileName, [](Jext *s, const char *f) { ::JexLoad(s, f); });
    }
    HRESULT STDMETHODCALLTYPE JexDump(BSTR fileName) override {
        return File("JexDump", fileName, [](Jext *s, const char *f) { ::JexDump(s, f); });
    }
    // The two checks of texts need no store and return their codes.
    HRESULT STDMETHODCALLTYPE JexValid(BSTR text, LONG *code) override {
        if (code == nullptr) return E_POINTER;
        const Name t(text);
        if (!t.converted) return E_OUTOFMEMORY;
        *code = t.clean ? ::JexValid(t.c_str()) : JEX_E_MALFORMED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JexValidKey(BSTR key, LONG *code) override {
        if (code == nullptr) return E_POINTER;
        const Name k(key);
        if (!k.converted) return E_OUTOFMEMORY;
        *code = k.clean ? ::JexValidKey(k.c_str()) : JEX_E_KEY_BAD_BYTE;
        return S_OK;
    }

    // ---- The service binding --------------------------------------------------

    // Locate returns its code and records nothing, as in C.  A name holding
    // a NUL character names no library (-2) or no export (-3).
    HRESULT STDMETHODCALLTYPE Locate(BSTR libraryFile, BSTR entryName, LONG *code) override {
        if (code == nullptr) return E_POINTER;
        *code = JEX_E_UNUSABLE;
        Jext *s = link_.Use();
        if (s == nullptr) return NoStore("Locate");
        const Name library(libraryFile), entry(entryName);
        if (!library.converted || !entry.converted) return E_OUTOFMEMORY;
        if (!library.clean)
            *code = JEX_E_NO_LIBRARY;
        else if (!entry.clean)
            *code = JEX_E_NO_EXPORT;
        else
            *code = ::Locate(s, library.c_str(), entry.c_str());
        return S_OK;
    }
    // A command holding a NUL character is sent up to it.
    HRESULT STDMETHODCALLTYPE CallJexi(BSTR command) override {
        std::string bytes;
        if (!Narrow(command, bytes)) return E_OUTOFMEMORY;
        return Do("CallJexi", [&](Jext *s) { ::CallJexi(s, bytes.c_str()); });
    }
    HRESULT STDMETHODCALLTYPE Unlocate() override {
        return Do("Unlocate", [](Jext *s) { ::Unlocate(s); });
    }

private:
    ~StoreObject() { InterlockedDecrement(&liveCount); }

    // The whole text; Result measures it up to its NUL (it is the store's
    // own text buffer, not the decoded value).
    static const char *Whole(Jext *s) { return ::getJex(s); }

    static void ClearException(EXCEPINFO *exception) {
        if (exception == nullptr) return;
        SysFreeString(exception->bstrSource);
        SysFreeString(exception->bstrDescription);
        SysFreeString(exception->bstrHelpFile);
        std::memset(exception, 0, sizeof *exception);
    }

    // Raises `code`: the description names the method and tells what the
    // code means; Invoke hands it to late-bound callers, the error object
    // to early-bound ones.  The failure HRESULT is the code itself.
    HRESULT Raise(const char *method, std::int32_t code) {
        raisedCode_ = code;
        raisedText_ = std::string(method) + ": " + jex::vb::CodeText(code) + " (code " +
                      std::to_string(code) + ")";
        raised_ = true;
        ICreateErrorInfo *create = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&create))) {
            BSTR description =
                Widen(raisedText_.data(), static_cast<std::int32_t>(raisedText_.size()));
            create->SetGUID(IID_IJexStore);
            create->SetSource(const_cast<LPOLESTR>(L"Jex.Store"));
            create->SetDescription(description);
            SysFreeString(description);
            IErrorInfo *info = nullptr;
            if (SUCCEEDED(
                    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)))) {
                SetErrorInfo(0, info);
                info->Release();
            }
            create->Release();
        }
        return static_cast<HRESULT>(code);
    }
    // An argument refused here (position: its place in the written order).
    HRESULT Misuse(HRESULT hr, UINT position) {
        misuse_ = hr;
        misuseArg_ = position;
        return hr;
    }
    // A call without a usable store: raised as -1 with RaiseErrors, else
    // the results stay empty (the caller's getRtCode then says -1).
    HRESULT NoStore(const char *method) { return raise_ ? Raise(method, JEX_E_UNUSABLE) : S_OK; }
    // The end of every call on the store.
    HRESULT Finish(const char *method, Jext *s) {
        if (!raise_ || s->rtCode >= 0) return S_OK;
        return Raise(method, ::getRtCode(s));
    }

    template <class F>
    HRESULT Do(const char *method, F &&f) {
        Jext *s = link_.Use();
        if (s == nullptr) return NoStore(method);
        f(s);
        return Finish(method, s);
    }
    template <class F>
    HRESULT Int(const char *method, LONG *out, F &&f) {
        if (out == nullptr) return E_POINTER;
        *out = 0;
        return Do(method, [&](Jext *s) { *out = f(s); });
    }
    // A call that takes a key first: a key holding a NUL character is
    // refused with -202 before the store sees it (C would cut it short).
    template <class F>
    HRESULT KeyInt(const char *method, LONG *out, BSTR key, F &&f) {
        if (out == nullptr) return E_POINTER;
        *out = 0;
        const Name k(key);
        if (!k.converted) return E_OUTOFMEMORY;
        return Do(method, [&](Jext *s) {
            if (!k.clean) {
                ::ReturnError(s, JEX_E_KEY_BAD_BYTE);
                *out = s->rtCode;
                return;
            }
            *out = f(s, k.c_str());
        });
    }
    // A text result (key may be null for calls without a key): the bytes
    // the store decoded, valueLen of them, or the whole text.
    // `make` turns the bytes into the result while they are still the
    // store's (until its next operation), or the empty ones when the call
    // did not reach the store.
    template <class F, class M>
    HRESULT Result(const char *method, BSTR key, F &&f, M &&make) {
        const Name k(key);
        if (!k.converted) return E_OUTOFMEMORY;
        bool made = false;
        const HRESULT hr = Do(method, [&](Jext *s) {
            if (key != nullptr && !k.clean) {
                ::ReturnError(s, JEX_E_KEY_BAD_BYTE);
                return;
            }
            const char *value = f(s, k.c_str());
            const bool whole = value == s->text;
            const std::size_t n =
                whole ? std::strlen(value) : static_cast<std::size_t>(s->valueLen);
            make(value, static_cast<std::int32_t>(n));
            made = true;
        });
        if (!made) make("", 0);
        return hr;
    }
    template <class F>
    HRESULT Text(const char *method, BSTR *out, BSTR key, F &&f) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        const HRESULT hr =
            Result(method, key, f, [&](const char *v, std::int32_t n) { *out = Widen(v, n); });
        if (*out == nullptr) return E_OUTOFMEMORY;
        return hr;
    }
    template <class F>
    HRESULT Bytes(const char *method, SAFEARRAY **out, BSTR key, F &&f) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        const HRESULT hr =
            Result(method, key, f, [&](const char *v, std::int32_t n) { *out = ByteArray(v, n); });
        if (*out == nullptr) return E_OUTOFMEMORY;
        return hr;
    }
    template <class F>
    HRESULT PutText(const char *method, LONG *out, BSTR key, BSTR value, F &&f) {
        std::string bytes;
        if (!Narrow(value, bytes)) return E_OUTOFMEMORY;
        return Put(method, out, key, bytes, f);
    }
    template <class F>
    HRESULT PutBytes(const char *method, LONG *out, BSTR key, const VARIANT &value, UINT position,
                     F &&f) {
        std::string bytes;
        const HRESULT hr = BytesOf(value, bytes);
        if (FAILED(hr)) {
            if (out != nullptr) *out = 0;
            return Misuse(hr, position);
        }
        return Put(method, out, key, bytes, f);
    }
    template <class F>
    HRESULT Put(const char *method, LONG *out, BSTR key, const std::string &bytes, F &&f) {
        if (key == nullptr) return Int(method, out, [&](Jext *s) { return f(s, nullptr, bytes); });
        return KeyInt(method, out, key, [&](Jext *s, const char *k) { return f(s, k, bytes); });
    }
    template <class F>
    HRESULT File(const char *method, BSTR fileName, F &&f) {
        const Name name(fileName);
        if (!name.converted) return E_OUTOFMEMORY;
        return Do(method, [&](Jext *s) {
            // A name holding a NUL character names no file.
            if (!name.clean)
                ::ReturnError(s, JEX_E_FILE_FAILED);
            else
                f(s, name.c_str());
        });
    }
    // A copy to another Jex.Store object; the outcome is recorded in this
    // one's store, as C records it in the source.
    template <class F>
    HRESULT Copy(const char *method, IDispatch *destination, BSTR key, F &&f) {
        if (destination == nullptr) return Misuse(DISP_E_TYPEMISMATCH, 0);
        IJexStore *other = nullptr;
        if (FAILED(destination->QueryInterface(IID_IJexStore, reinterpret_cast<void **>(&other))))
            return Misuse(DISP_E_TYPEMISMATCH, 0);
        VARIANT address;
        VariantInit(&address);
        other->get_Address(&address);
        other->Release();
        auto *target = static_cast<Jext *>(jex::automation::GetStoreArgument(address));
        const bool usable = jex::vb::CheckAddress(target) == 0;
        const Name k(key);
        if (!k.converted) return E_OUTOFMEMORY;
        return Do(method, [&](Jext *s) {
            if (!usable)
                ::ReturnError(s, JEX_E_UNUSABLE);
            else if (!k.clean)
                ::ReturnError(s, JEX_E_KEY_BAD_BYTE);
            else
                f(s, target, k.c_str());
        });
    }

    jex::vb::Link link_;
    bool raise_ = false;
    bool raised_ = false;
    HRESULT misuse_ = S_OK;
    UINT misuseArg_ = 0;
    std::int32_t raisedCode_ = 0;
    std::string raisedText_;
    ULONG refs_ = 1;
};

class Factory final : public IClassFactory {
public:
    Factory() { InterlockedIncrement(&liveCount); }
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
        auto *made = new (std::nothrow) StoreObject();
        if (made == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = made->QueryInterface(riid, object);
        made->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&liveCount);
        else
            InterlockedDecrement(&liveCount);
        return S_OK;
    }

private:
    ~Factory() { InterlockedDecrement(&liveCount); }
    ULONG refs_ = 1;
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_Store)) return CLASS_E_CLASSNOTAVAILABLE;
    auto *factory = new (std::nothrow) Factory();
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow() { return liveCount == 0 ? S_OK : S_FALSE; }
