// com.h -- the automation layer on Linux: the small part of COM automation
// that the bridge and its in-process servers use, and nothing more.
//
// Linux has no COM.  This layer gives the bridge and the servers the same
// names, the same interface method order and the same calls as on Windows,
// so that one source of each builds for both targets:
//   - GUIDs, HRESULTs, BSTRs (16-bit code units behind a 32-bit byte count,
//     allocated by SysAllocString), VARIANT and DISPPARAMS;
//   - IUnknown, IDispatch and IClassFactory, in the COM method order, as
//     abstract classes (their virtual tables have the COM layout);
//   - OleInitialize, CLSIDFromProgID and CoCreateInstance for in-process
//     servers, which are shared libraries exporting DllGetClassObject and
//     named in a registry file of this layer's own (docs/automation.md);
//   - MultiByteToWideChar from the process's multibyte encoding (UTF-8 by
//     default), and a MessageBoxA that writes to standard error.
// Exception information and type information are not provided: a server
// reports failures through its HRESULT alone.
//
// Calls run on the caller's thread; there are no apartments, proxies or
// marshalling.  A server library, once its DllGetClassObject was found, stays
// loaded until the process ends.
#ifndef JEX_COM_H
#define JEX_COM_H

#include <cstdint>

// ---- Scalar types ------------------------------------------------------------
// Widths as on Windows: LONG and ULONG are 32 bits, OLECHAR is a UTF-16 code
// unit.
using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
using BOOL = int;
using LCID = std::uint32_t;
using DISPID = LONG;
using VARTYPE = std::uint16_t;
using LPVOID = void *;
using LPCSTR = const char *;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR *;
using LPOLESTR = OLECHAR *;
using LPCOLESTR = const OLECHAR *;
// A BSTR points at the first code unit; the byte count sits in the four
// bytes in front and a NUL code unit follows the text.
using BSTR = OLECHAR *;
struct HWND__;
using HWND = HWND__ *;

// Calling conventions: the platform's own on Linux.  STDAPI also exports the
// function from its library, which is how a server publishes its entries.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT

// ---- HRESULTs ----------------------------------------------------------------
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

namespace jex::automation {
constexpr HRESULT Failure(std::uint32_t code) { return static_cast<HRESULT>(code); }
}  // namespace jex::automation

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = jex::automation::Failure(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = jex::automation::Failure(0x80004002u);
inline constexpr HRESULT E_POINTER = jex::automation::Failure(0x80004003u);
inline constexpr HRESULT E_FAIL = jex::automation::Failure(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = jex::automation::Failure(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = jex::automation::Failure(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = jex::automation::Failure(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = jex::automation::Failure(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = jex::automation::Failure(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = jex::automation::Failure(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = jex::automation::Failure(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = jex::automation::Failure(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = jex::automation::Failure(0x800401F9u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = jex::automation::Failure(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = jex::automation::Failure(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = jex::automation::Failure(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = jex::automation::Failure(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = jex::automation::Failure(0x80020007u);
inline constexpr HRESULT DISP_E_EXCEPTION = jex::automation::Failure(0x80020009u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = jex::automation::Failure(0x8002000Eu);
inline constexpr HRESULT DISP_E_BADINDEX = jex::automation::Failure(0x8002000Bu);

// ---- GUIDs -------------------------------------------------------------------
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;
using LPCLSID = CLSID *;

constexpr bool operator==(const GUID &a, const GUID &b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---- Automation values -------------------------------------------------------
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_I8 = 20,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;       // VT_I4
        LONGLONG llVal;  // VT_I8
        BSTR bstrVal;    // VT_BSTR
    };
};
using VARIANTARG = VARIANT;

// Positional arguments are listed last-first: rgvarg[cArgs - 1] is the
// method's first parameter.
struct DISPPARAMS {
    VARIANTARG *rgvarg;
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// ---- Interfaces --------------------------------------------------------------
struct ITypeInfo;  // never provided: GetTypeInfoCount answers 0
struct EXCEPINFO;  // never filled: failures travel as HRESULTs

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Objects end through Release, never through delete on an interface.
    ~IUnknown() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo **info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count,
                                                    LCID locale, DISPID *ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags,
                                             DISPPARAMS *params, VARIANT *result,
                                             EXCEPINFO *exception, UINT *argError) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid,
                                                     void **object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// ---- Initialisation and object creation --------------------------------------

// Initialises the layer on the calling thread: S_OK the first time, S_FALSE
// when the thread was already initialised; E_INVALIDARG for a non-null
// reserved argument.  There is no uninitialisation.
HRESULT OleInitialize(LPVOID reserved);

// The class identifier registered for a ProgID (compared without regard to
// ASCII letter case).  CO_E_CLASSSTRING for an unknown or empty ProgID,
// E_INVALIDARG for a null argument.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);

// Classes of in-process servers only (CLSCTX_INPROC_SERVER in context).
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;

// Creates an object of a registered class: loads its server library, asks
// its DllGetClassObject for the class factory and the factory for the
// interface.  *object is null on failure.  CO_E_NOTINITIALIZED before
// OleInitialize on this thread; REGDB_E_CLASSNOTREG when the class has no
// registered in-process server; CO_E_DLLNOTFOUND when its library does not
// load; CO_E_ERRORINDLL when it exports no DllGetClassObject; otherwise what
// the server answers.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid,
                         LPVOID *object);

// What an in-process server exports: its class factory for clsid.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *object);
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID *);

// ---- Strings -----------------------------------------------------------------

// A new BSTR holding the NUL-terminated text; null for a null text or when
// there is no memory.  SysFreeString accepts null.
BSTR SysAllocString(const OLECHAR *text);
void SysFreeString(BSTR text);
// The length in code units (0 for null).
UINT SysStringLen(BSTR text);

inline constexpr UINT CP_ACP = 0;  // the process's multibyte encoding

// Converts `bytes` bytes of text (-1: up to and including its NUL) to UTF-16
// and returns the number of code units; with `units` 0 only counts them.
// CP_ACP is the encoding of the current C locale (LC_CTYPE); in the C locale
// and in UTF-8 locales the text is read as UTF-8.  Every byte sequence that
// is not valid in the encoding becomes U+FFFD.  0 for a failure: code page
// other than CP_ACP, flags other than 0, a bad count or pointer, or a
// buffer too small.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int units);

// ---- Messages ----------------------------------------------------------------
inline constexpr UINT MB_OK = 0;
inline constexpr int IDOK = 1;

// Writes "caption: text" and a newline to standard error and answers IDOK.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

#endif  // JEX_COM_H
