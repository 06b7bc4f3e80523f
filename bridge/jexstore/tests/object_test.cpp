// object_test.cpp -- Jex.Store from C++: late binding through IDispatch as
// a script engine calls it, early binding through the vtable as VBA with a
// reference does, the type library that both rest on, the checks of
// Attach, registration and the server's lifetime.  Windows only (under
// wine); the object is made from the DLL's own class factory, except where
// registration itself is tested.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jex/automation.h"
#include "jex/jex.hpp"
#include "jex/jext.h"
#include "jex/platform_testing.h"
#include "jexstore_h.h"

namespace {

using GetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, LPVOID *);
using Plain = HRESULT(STDAPICALLTYPE *)();

std::wstring Wide(const char *text) {
    std::wstring w;
    // Widens byte by byte. The step through unsigned char keeps a byte such as 0xE9 at 0x00E9; a
    // signed char would be sign-extended to 0xFFE9 or beyond.
    for (; *text != '\0'; ++text) w += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return w;
}

// An export of the server, as the function type it has.
template <class F>
F Export(HMODULE module, const char *name) {
    // Copies the pointer's bytes instead of casting between unrelated function types, with the
    // sizes checked at compile time. A name that is not exported yields a null pointer, which the
    // callers test for.
    FARPROC found = GetProcAddress(module, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof found);
    std::memcpy(&f, &found, sizeof f);
    return f;
}

// The server DLL, loaded once; COM initialised on the test thread.
struct Server {
    HMODULE module = nullptr;
    GetClassObject getClassObject = nullptr;
    Plain canUnloadNow = nullptr, registerServer = nullptr, unregisterServer = nullptr;
    // If the DLL does not load, the pointers all stay null and the tests fail on their assertions
    // instead of calling through them. There is no destructor: the DLL and COM stay up until the
    // process ends.
    Server() {
        CoInitialize(nullptr);
        module = LoadLibraryA(JEXSTORE_LIBRARY);
        if (module == nullptr) return;
        getClassObject = Export<GetClassObject>(module, "DllGetClassObject");
        canUnloadNow = Export<Plain>(module, "DllCanUnloadNow");
        registerServer = Export<Plain>(module, "DllRegisterServer");
        unregisterServer = Export<Plain>(module, "DllUnregisterServer");
    }
};

Server &TheServer() {
    // Built on the first call, so the DLL is loaded by whichever test needs it first and shared by
    // the later ones.
    static Server server;
    return server;
}

// A new object, through the DLL's class factory.
IJexStore *NewStore() {
    // Asks the DLL directly for its factory, so no registration is needed. The result is null on
    // failure; otherwise the caller owns one reference and must release it.
    Server &server = TheServer();
    if (server.getClassObject == nullptr) return nullptr;
    IClassFactory *factory = nullptr;
    if (FAILED(server.getClassObject(CLSID_Store, IID_IClassFactory,
                                     reinterpret_cast<void **>(&factory))))
        return nullptr;
    IJexStore *store = nullptr;
    // The HRESULT is not looked at: store starts as null, and the callers judge success by the
    // pointer.
    factory->CreateInstance(nullptr, IID_IJexStore, reinterpret_cast<void **>(&store));
    factory->Release();
    return store;
}

// Owns a VARIANT.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    explicit Var(LONG n) : Var() { vt = VT_I4, lVal = n; }
    explicit Var(double d) : Var() { vt = VT_R8, dblVal = d; }
    // The string is a fresh BSTR that VariantClear frees in the destructor.
    explicit Var(const wchar_t *s) : Var() { vt = VT_BSTR, bstrVal = SysAllocString(s); }
    ~Var() { VariantClear(this); }
    Var(const Var &) = delete;
    Var &operator=(const Var &) = delete;
};

// A one-dimensional SAFEARRAY of VT_UI1 holding `bytes`, from `low`.
SAFEARRAY *ByteArray(const std::string &bytes, LONG low = 0) {
    // The bound holds the element count first and the lower bound second: 256 bytes from 1 have
    // the indices 1 to 256. The caller owns the array unless it puts it into a Var.
    SAFEARRAYBOUND bound{static_cast<ULONG>(bytes.size()), low};
    SAFEARRAY *array = SafeArrayCreate(VT_UI1, 1, &bound);
    void *data = nullptr;
    // Locks the array and gives its memory; the matching SafeArrayUnaccessData is needed because a
    // locked array cannot be destroyed.
    SafeArrayAccessData(array, &data);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    return array;
}

std::string BytesOf(SAFEARRAY *array) {
    // A null array gives a visible text instead of a crash, so a comparison fails with a readable
    // message.
    if (array == nullptr) return "(null)";
    LONG low = 0, high = -1;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    void *data = nullptr;
    SafeArrayAccessData(array, &data);
    // The upper bound is inclusive, hence the + 1: bounds 0 and 2 give 3 bytes, and an empty array
    // with bounds 0 and -1 gives none. The array stays the caller's.
    std::string bytes(static_cast<const char *>(data), static_cast<std::size_t>(high - low + 1));
    SafeArrayUnaccessData(array);
    return bytes;
}

// Gives each test a new object with RaiseErrors and the store in their initial state, and offers
// late-bound calls by name next to direct calls through the interface.
class JexStoreObject : public ::testing::Test {
protected:
    void SetUp() override {
        store = NewStore();
        ASSERT_NE(store, nullptr) << "JexStore.dll: " << JEXSTORE_LIBRARY;
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and store is null then.
        if (store != nullptr) store->Release();
    }

    // Looks the name up as a script engine does and turns a failed lookup into DISPID_UNKNOWN.
    // Tests that care about the exact HRESULT call GetIDsOfNames themselves.
    DISPID Id(const wchar_t *name) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        const HRESULT hr = store->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
    }

    // A late-bound call, as a script engine makes it: the arguments in
    // their written order (reversed here into the automation layout).
    struct Answer {
        HRESULT hr;
        Var result;
        EXCEPINFO exception{};
        // A start value that is no argument index here, so an untouched argError differs from a
        // reported 0.
        UINT argError = 0xFFFF;
        // The caller of Invoke owns the strings in EXCEPINFO. Those that were not set are null,
        // which SysFreeString accepts; result clears itself.
        ~Answer() {
            SysFreeString(exception.bstrSource);
            SysFreeString(exception.bstrDescription);
            SysFreeString(exception.bstrHelpFile);
        }
    };
    void Call(Answer &answer, const wchar_t *name, std::vector<VARIANT *> args,
              WORD flags = DISPATCH_METHOD) {
        // Shallow copies: the callee does not own its arguments.
        std::vector<VARIANTARG> reversed;
        // DISPPARAMS holds the last argument first: for {key, value} the value has index 0 and the
        // key index 1. The argError indices count in this reversed order too.
        for (auto a = args.rbegin(); a != args.rend(); ++a) reversed.push_back(**a);
        // No arguments are passed by name, so the second pointer is null and the last count 0.
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                          static_cast<UINT>(reversed.size()), 0};
        answer.hr = store->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                  &answer.result, &answer.exception, &answer.argError);
    }

    IJexStore *store = nullptr;
};

// ---- The type library ----------------------------------------------------------

// Every operation that the object promises under its C name.
const wchar_t *const kCNames[] = {L"Check",
                                  L"getRtCode",
                                  L"setRtCode",
                                  L"getStatus",
                                  L"setStatus",
                                  L"getMaxLen",
                                  L"setMaxLen",
                                  L"getUnitSize",
                                  L"setUnitSize",
                                  L"getMaxValueLen",
                                  L"setMaxValueLen",
                                  L"getMaxArrayItemNum",
                                  L"setMaxArrayItemNum",
                                  L"getOption",
                                  L"setOption",
                                  L"KeyGet",
                                  L"KeyGetFlat",
                                  L"KeyGetInteger",
                                  L"KeyIfDef",
                                  L"KeyPut",
                                  L"KeyPutFlat",
                                  L"KeyPutInteger",
                                  L"KeyRemove",
                                  L"KeyGetM",
                                  L"KeyGetMInteger",
                                  L"KeyPutM",
                                  L"KeyPutMInteger",
                                  L"KeyPutPair",
                                  L"KeyGetPair",
                                  L"ArrayFetch",
                                  L"ArrayNew",
                                  L"ArraySave",
                                  L"ArrayGet",
                                  L"ArrayGetInteger",
                                  L"ArrayPut",
                                  L"ArrayPutInteger",
                                  L"ArrayItemNum",
                                  L"ArrayRemoveItem",
                                  L"TableCreate",
                                  L"TableOpen",
                                  L"TableSave",
                                  L"TableGetColNum",
                                  L"TableGetRowNum",
                                  L"TableGetStartRow",
                                  L"TableFetchRow",
                                  L"TableNewRow",
                                  L"TableSaveRow",
                                  L"TablePut",
                                  L"TablePutInteger",
                                  L"TableGet",
                                  L"TableGetInteger",
                                  L"KeyList",
                                  L"KeyListFamily",
                                  L"KeyCopy",
                                  L"KeyCopyFamily",
                                  L"setJex",
                                  L"getJex",
                                  L"getLen",
                                  L"Clear",
                                  L"JexLoad",
                                  L"JexDump",
                                  L"JexValid",
                                  L"JexValidKey",
                                  L"Locate",
                                  L"CallJexi",
                                  L"Unlocate",
                                  L"Attach",
                                  L"Detach",
                                  L"RaiseErrors",
                                  L"Address"};

std::wstring Name(ITypeInfo *info, MEMBERID id) {
    BSTR name = nullptr;
    // GetDocumentation allocates the name for the caller, so it is copied and freed here. A member
    // without a name gives an empty string.
    info->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
    std::wstring n = name != nullptr ? name : L"";
    SysFreeString(name);
    return n;
}

// The parameter types of a function, written "BSTR,I4*" (a pointer's
// target after its star; SAFEARRAY(UI1) as "UI1[]").
std::string Signature(const FUNCDESC &f) {
    // A type not listed is written as its VARTYPE number, so an unexpected parameter shows up in
    // the failure message.
    auto base = [](VARTYPE vt) -> std::string {
        switch (vt) {
            case VT_BSTR: return "BSTR";
            case VT_I4: return "I4";
            case VT_VARIANT: return "VARIANT";
            case VT_UI1: return "UI1";
            case VT_DISPATCH: return "DISPATCH";
            case VT_BOOL: return "BOOL";
            default: return std::to_string(vt);
        }
    };
    auto type = [&](const TYPEDESC *t) {
        std::string out;
        // Follows the pointer layers to the target and collects one star for each, then appends
        // them: a pointer to SAFEARRAY(UI1) becomes "UI1[]*". For a SAFEARRAY, lptdesc describes
        // the element.
        while (t->vt == VT_PTR) {
            out += "*";
            t = t->lptdesc;
        }
        if (t->vt == VT_SAFEARRAY) return base(t->lptdesc->vt) + "[]" + out;
        return base(t->vt) + out;
    };
    std::string out;
    // Includes the return value, which on the vtable side is a trailing pointer parameter: KeyGet
    // reads "BSTR,BSTR*".
    for (SHORT i = 0; i < f.cParams; ++i) {
        if (i > 0) out += ",";
        out += type(&f.lprgelemdescParam[i].tdesc);
    }
    return out;
}

// Reads the type library out of the DLL and compares it with what the live object answers, so that
// a change to the interface which leaves names, identifiers or vtable slots out of step fails
// here.
TEST_F(JexStoreObject, TypeLibraryNamesEveryOperationAndBothBindingsAgree) {
    WCHAR path[MAX_PATH];
    GetModuleFileNameW(TheServer().module, path, MAX_PATH);
    ITypeLib *library = nullptr;
    // REGKIND_NONE only loads the library, so this test leaves the registry alone.
    ASSERT_EQ(LoadTypeLibEx(path, REGKIND_NONE, &library), S_OK);
    ITypeInfo *dispatchSide = nullptr;
    // For a dual interface the IID leads to the dispatch description first, hence the
    // TKIND_DISPATCH expected below.
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IJexStore, &dispatchSide), S_OK);
    TYPEATTR *attributes = nullptr;
    dispatchSide->GetTypeAttr(&attributes);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
    dispatchSide->ReleaseTypeAttr(attributes);

    // The vtable side, which early binding uses.
    HREFTYPE ref = 0;
    // Index -1 is the way a dual interface leads from its dispatch description to the matching
    // vtable description.
    ASSERT_EQ(dispatchSide->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    ITypeInfo *vtableSide = nullptr;
    ASSERT_EQ(dispatchSide->GetRefTypeInfo(ref, &vtableSide), S_OK);
    vtableSide->GetTypeAttr(&attributes);
    // The 7 slots are 3 of IUnknown and 4 of IDispatch; cFuncs counts just the interface's own
    // functions here.
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    // IUnknown and IDispatch first: 7 slots.
    EXPECT_EQ(attributes->cbSizeVft, (7 + attributes->cFuncs) * sizeof(void *));
    // Copied out because attributes must not be read after its release, and the loops below still
    // need the count.
    const WORD functions = attributes->cFuncs;
    vtableSide->ReleaseTypeAttr(attributes);

    // Each function of the vtable side: found by its name through the
    // object's IDispatch under the same identifier, its parameters typed
    // alike on the dispatch side, and in its own slot in order.
    std::vector<std::wstring> names;
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC *f = nullptr;
        ASSERT_EQ(vtableSide->GetFuncDesc(i, &f), S_OK);
        const std::wstring name = Name(vtableSide, f->memid);
        names.push_back(name);
        // Ties late binding to the type library: the identifier that the object gives for the name
        // must be the one the library states.
        EXPECT_EQ(Id(name.c_str()), f->memid) << std::string(name.begin(), name.end());
        // With 8-byte pointers the first own function lies at offset 56 and the next at 64. A
        // reordered method would make early-bound callers reach the wrong one.
        EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void *)));
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
        vtableSide->ReleaseFuncDesc(f);
    }
    for (const wchar_t *name : kCNames) {
        bool found = false;
        for (const auto &n : names) found = found || n == name;
        // Collects the names the library does have, so a failure shows what the missing one may
        // have turned into.
        std::string listed;
        for (const auto &n : names) listed += std::string(n.begin(), n.end()) + " ";
        EXPECT_TRUE(found) << "no " << std::string(name, name + wcslen(name)) << " in " << listed;
    }

    // What a caller of a few of them is told about the parameters.
    struct Expected {
        const wchar_t *name;
        const char *signature;
    };
    const char *const expected[][2] = {
        {"KeyGet", "BSTR,BSTR*"},
        {"KeyGetBytes", "BSTR,UI1[]*"},
        {"KeyPutBytes", "BSTR,VARIANT,I4*"},
        {"KeyPutM", "BSTR,BSTR,I4,I4*"},
        {"KeyGetPair", "BSTR,VARIANT*,VARIANT*,I4*"},
        {"Attach", "VARIANT,I4*"},
        {"KeyCopy", "DISPATCH,BSTR"},
        {"CallJexi", "BSTR"},
        {"Address", "VARIANT*"},
        {"RaiseErrors", "BOOL*"},
    };
    for (const auto &e : expected) {
        bool seen = false;
        for (UINT i = 0; i < functions; ++i) {
            FUNCDESC *f = nullptr;
            vtableSide->GetFuncDesc(i, &f);
            const std::wstring name = Name(vtableSide, f->memid);
            if (std::string(name.begin(), name.end()) == e[0]) {
                seen = true;
                // RaiseErrors is listed once for reading and once for writing under the same name.
                // Only the getter has the expected "BOOL*"; the setter takes its value directly
                // and is passed over.
                if (f->invkind != INVOKE_PROPERTYPUT) {
                    EXPECT_EQ(Signature(*f), e[1]) << e[0];
                }
            }
            vtableSide->ReleaseFuncDesc(f);
        }
        EXPECT_TRUE(seen) << e[0];
    }
    vtableSide->Release();
    dispatchSide->Release();
    library->Release();

    // The object's own type information is the same interface.
    UINT count = 0;
    EXPECT_EQ(store->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo *given = nullptr;
    ASSERT_EQ(store->GetTypeInfo(0, LOCALE_USER_DEFAULT, &given), S_OK);
    given->GetTypeAttr(&attributes);
    // Ties the type information handed out at run time to the interface that was read from the
    // file above.
    EXPECT_EQ(attributes->guid, IID_IJexStore);
    given->ReleaseTypeAttr(attributes);
    given->Release();
}

// ---- Byte arrays and coercion ----------------------------------------------------

TEST_F(JexStoreObject, ByteArraysCarryEveryByteBothWays) {
    std::string all;
    // Covers every byte value, including 0, which would cut the value short if it were handled as
    // a C string.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const BSTR key = SysAllocString(L"bin");

    struct Case {
        const char *what;
        LONG low;
        bool byReference;
    };
    for (const Case c : {Case{"from 0", 0, false}, Case{"from 1 (Option Base 1)", 1, false},
                         Case{"by reference", 0, true}}) {
        SAFEARRAY *array = ByteArray(all, c.low);
        VARIANT v;
        VariantInit(&v);
        if (c.byReference) {
            v.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
            // By reference the VARIANT holds the address of the local pointer, not the array, so
            // array must stay in place during the call.
            v.pparray = &array;
        } else {
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = array;
        }
        // Starts at a value other than the expected 0, so a call that never writes its result is
        // noticed.
        LONG code = 1;
        EXPECT_EQ(store->KeyPutBytes(key, v, &code), S_OK) << c.what;
        EXPECT_EQ(code, 0) << c.what;
        // Destroyed before the value is read back, so the store must have kept bytes of its own.
        // The plain VARIANT is not cleared; that would free the array a second time.
        SafeArrayDestroy(array);
        SAFEARRAY *back = nullptr;
        ASSERT_EQ(store->KeyGetBytes(key, &back), S_OK) << c.what;
        EXPECT_EQ(BytesOf(back), all) << c.what;
        LONG low = -1;
        SafeArrayGetLBound(back, 1, &low);
        // The array returned starts at 0 even when the one put in started at 1.
        EXPECT_EQ(low, 0);
        SafeArrayDestroy(back);
    }

    // Late bound: a Variant array of numbers in, a Byte() out.
    SAFEARRAYBOUND bound{3, 0};
    SAFEARRAY *numbers = SafeArrayCreate(VT_VARIANT, 1, &bound);
    const double values[] = {0, 255, 126};
    for (LONG i = 0; i < 3; ++i) {
        Var n(values[i]);
        // Stores a copy of the VARIANT, so n may go out of scope after each turn.
        SafeArrayPutElement(numbers, &i, &n);
    }
    Var array;
    array.vt = VT_ARRAY | VT_VARIANT;
    // The Var now owns numbers and frees it at the end of the test; the raw pointer remains in use
    // for changing an element further down.
    array.parray = numbers;
    Var k(L"nums");
    Answer put;
    Call(put, L"KeyPutBytes", {&k, &array});
    EXPECT_EQ(put.hr, S_OK);
    Answer got;
    Call(got, L"KeyGetBytes", {&k});
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_EQ(got.result.vt, VT_ARRAY | VT_UI1);
    // The numbers 0, 255 and 126 come back as the bytes 00, FF and "~". The length of 3 is given
    // explicitly because the text begins with a NUL.
    EXPECT_EQ(BytesOf(got.result.parray), std::string("\0\xff~", 3));

    // What is no byte array is refused, naming the argument.
    SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
    Var twoD;
    twoD.vt = VT_ARRAY | VT_UI1;
    // Two dimensions of two bytes each: the element type is right, so only the number of
    // dimensions can be the reason for the refusal.
    twoD.parray = SafeArrayCreate(VT_UI1, 2, square);
    Var text(L"text");
    Var tooBig(256.0);
    for (VARIANT *wrong : {static_cast<VARIANT *>(&twoD), static_cast<VARIANT *>(&text)}) {
        Answer refused;
        Call(refused, L"KeyPutBytes", {&k, wrong});
        EXPECT_EQ(refused.hr, DISP_E_TYPEMISMATCH);
        EXPECT_EQ(refused.argError, 0u) << "the value, last of the two";
    }
    // Replaces the middle element of the array that the Var still holds, which makes it 0, 256,
    // 126. One element beyond 255 is enough to refuse the whole put.
    SafeArrayPutElement(numbers, std::vector<LONG>{1}.data(), &tooBig);
    Answer beyond;
    Call(beyond, L"KeyPutBytes", {&k, &array});
    EXPECT_EQ(beyond.hr, DISP_E_TYPEMISMATCH);
    Answer same;
    Call(same, L"KeyGetBytes", {&k});
    EXPECT_EQ(BytesOf(same.result.parray), std::string("\0\xff~", 3)) << "a refused put keeps";
    SysFreeString(key);
}

// Passes arguments of other types than the declared ones, as script engines do, then checks how
// text crosses the code page and what a null BSTR means.
TEST_F(JexStoreObject, ArgumentsAreCoercedToTheirDeclaredTypes) {
    Var key(L"n"), text42(L"42"), two(2.0), seven(LONG{7});
    Answer put;
    // The text "42" is converted to the Long that KeyPutInteger declares, and reading it gives a
    // VT_I4, not text.
    Call(put, L"KeyPutInteger", {&key, &text42});
    EXPECT_EQ(put.hr, S_OK);
    Answer got;
    Call(got, L"KeyGetInteger", {&key});
    EXPECT_EQ(got.result.vt, VT_I4);
    EXPECT_EQ(got.result.lVal, 42);

    Var list(L"list"), red(L"red"), one(1.0);
    Answer m1, m2, read;
    // The last argument is the item's number, given as a Double and converted to a Long. The next
    // call puts the Long 7 where text is declared, so item 2 reads back as "7".
    Call(m1, L"KeyPutM", {&list, &red, &one});
    Call(m2, L"KeyPutM", {&list, &seven, &two});  // a Long for the text
    Call(read, L"KeyGetM", {&list, &two});
    EXPECT_EQ(read.hr, S_OK);
    ASSERT_EQ(read.result.vt, VT_BSTR);
    EXPECT_STREQ(read.result.bstrVal, L"7");

    // A Latin-1 character crosses as one byte of the ANSI code page (wine's
    // default, 1252) and comes back.
    const BSTR k = SysAllocString(L"latin");
    const BSTR v = SysAllocString(L"caf\u00e9");
    LONG code = 1;
    EXPECT_EQ(store->KeyPut(k, v, &code), S_OK);
    SAFEARRAY *bytes = nullptr;
    store->KeyGetBytes(k, &bytes);
    // Looks at the stored bytes themselves: U+00E9 has become the single byte E9, not the two
    // bytes of UTF-8. The read through KeyGet then checks the way back.
    EXPECT_EQ(BytesOf(bytes), "caf\xe9");
    SafeArrayDestroy(bytes);
    BSTR back = nullptr;
    store->KeyGet(k, &back);
    EXPECT_STREQ(back, L"caf\u00e9");
    SysFreeString(back);
    SysFreeString(v);
    SysFreeString(k);

    // Early binding passes an empty VB string as a null BSTR.
    code = 1;
    // The call itself succeeds because RaiseErrors is off. The null key counts as an empty one,
    // and the refusal is found in the result and again through getRtCode.
    EXPECT_EQ(store->KeyPut(nullptr, nullptr, &code), S_OK);
    EXPECT_EQ(code, JEX_E_KEY_EMPTY);
    LONG taken = 0;
    store->getRtCode(&taken);
    EXPECT_EQ(taken, JEX_E_KEY_EMPTY);
}

// Wrong calls must be answered with the usual automation HRESULTs, and must leave no code in the
// store.
TEST_F(JexStoreObject, MisuseGetsTheStandardAnswersNeverACrash) {
    Var key(L"k"), word(L"not a number"), value(L"v");
    struct Case {
        const char *what;
        const wchar_t *name;
        std::vector<VARIANT *> args;
        HRESULT hr;
    };
    const Case cases[] = {
        {"too few arguments", L"KeyPut", {&key}, DISP_E_BADPARAMCOUNT},
        {"too many arguments", L"KeyGet", {&key, &value, &value}, DISP_E_BADPARAMCOUNT},
        {"a type that does not convert", L"KeyPutInteger", {&key, &word}, DISP_E_TYPEMISMATCH},
        {"an object where a copy wants a store", L"KeyCopy", {&word, &key}, DISP_E_TYPEMISMATCH},
    };
    for (const Case &c : cases) {
        Answer answer;
        Call(answer, c.name, c.args);
        EXPECT_EQ(answer.hr, c.hr) << c.what;
    }
    EXPECT_EQ(Id(L"NoSuchMethod"), DISPID_UNKNOWN);
    // Names match without regard to case, as in VB.
    EXPECT_EQ(Id(L"keyget"), Id(L"KeyGet"));
    EXPECT_EQ(Id(L"RAISEERRORS"), Id(L"RaiseErrors"));
    // Needed for the two comparisons above it: without this, two failed lookups would compare
    // equal as well.
    EXPECT_NE(Id(L"KeyGet"), DISPID_UNKNOWN);
    // A name of 200 characters is merely unknown and must not overrun anything during the lookup.
    EXPECT_EQ(Id(std::wstring(200, L'k').c_str()), DISPID_UNKNOWN);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(L"NoSuchMethod")};
    DISPID id = 0;
    EXPECT_EQ(store->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);
    DISPPARAMS none{};
    // Calls an identifier outside the interface, with no place for a result, exception or argument
    // index, which a caller may leave out.
    EXPECT_EQ(store->Invoke(9999, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                            nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(store->Invoke(Id(L"KeyGet"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr,
                            nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // A Jex.Store that is another object: a copy to a plain IDispatch.
    Var other;
    other.vt = VT_DISPATCH;
    // The Var takes over the reference from NewStore and releases it when it is cleared.
    other.pdispVal = static_cast<IDispatch *>(NewStore());
    Var missing;  // VT_EMPTY: a copy to no object
    Answer copied, refused;
    Call(copied, L"KeyCopy", {&other, &key});
    EXPECT_EQ(copied.hr, S_OK);
    // Makes it an object variable that refers to nothing, like Nothing in VB: the type fits but
    // there is no store to copy to.
    missing.vt = VT_DISPATCH;
    missing.pdispVal = nullptr;
    Call(refused, L"KeyCopy", {&missing, &key});
    EXPECT_EQ(refused.hr, DISP_E_TYPEMISMATCH);
    // The store is untouched by all of it.
    LONG code = 1;
    // The refusals above are answers of the call layer, not store codes, so nothing is pending
    // here.
    store->getRtCode(&code);
    EXPECT_EQ(code, 0);
}

// ---- Raised errors --------------------------------------------------------------------

TEST_F(JexStoreObject, RaisedErrorsCarryTheCodeAndItsMeaning) {
    store->put_RaiseErrors(VARIANT_TRUE);
    // One character more than the 100 that a key may have.
    Var tooLong(std::wstring(101, L'k').c_str()), value(L"x");
    Answer late;
    Call(late, L"KeyPut", {&tooLong, &value});
    EXPECT_EQ(late.hr, DISP_E_EXCEPTION);
    // A late-bound caller sees only DISP_E_EXCEPTION as the HRESULT; the store's own code travels
    // in scode.
    EXPECT_EQ(late.exception.scode, JEX_E_KEY_TOO_LONG);
    ASSERT_NE(late.exception.bstrDescription, nullptr);
    const std::wstring description = late.exception.bstrDescription;
    EXPECT_NE(description.find(L"KeyPut: "), std::wstring::npos);
    EXPECT_NE(description.find(Wide(jex::Describe(jex::Code::KeyTooLong))), std::wstring::npos);
    EXPECT_STREQ(late.exception.bstrSource, L"Jex.Store");
    LONG code = 1;
    store->getRtCode(&code);
    EXPECT_EQ(code, 0) << "a raised code is taken";

    // Early bound: the code as the HRESULT, the text in the error object.
    SetErrorInfo(0, nullptr);
    const BSTR file = SysAllocString(L"Z:\\no\\such\\folder\\file.jex");
    EXPECT_EQ(store->JexLoad(file), static_cast<HRESULT>(JEX_E_FILE_FAILED));
    SysFreeString(file);
    IErrorInfo *info = nullptr;
    // Gives S_OK only if an error object was set, and hands its reference to the caller, hence the
    // Release below.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR text = nullptr;
    info->GetDescription(&text);
    EXPECT_NE(std::wstring(text).find(Wide(jex::Describe(jex::Code::FileFailed))),
              std::wstring::npos);
    SysFreeString(text);
    info->Release();
    ISupportErrorInfo *supports = nullptr;
    // Callers ask through this interface whether the error object belongs to the failed call, so
    // the object must confirm it for IJexStore.
    ASSERT_EQ(store->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&supports)),
              S_OK);
    EXPECT_EQ(supports->InterfaceSupportsErrorInfo(IID_IJexStore), S_OK);
    supports->Release();

    // Without RaiseErrors the code stays pending, as in C.
    store->put_RaiseErrors(VARIANT_FALSE);
    Answer quiet;
    Call(quiet, L"KeyPut", {&tooLong, &value});
    EXPECT_EQ(quiet.hr, S_OK);
    EXPECT_EQ(quiet.result.lVal, JEX_E_KEY_TOO_LONG);
    store->getRtCode(&code);
    EXPECT_EQ(code, JEX_E_KEY_TOO_LONG);
}

// ---- Attach ------------------------------------------------------------------------------

TEST_F(JexStoreObject, AttachRefusesWhatIsNoIntactStoreAndTouchesNothing) {
    const std::size_t page = jex::platform::GuardedPageSize();
    // One readable page with unreadable memory right behind it, so a read too far faults at once
    // instead of passing unnoticed.
    void *pages = jex::platform::GuardedPagesGet(1);
    ASSERT_NE(pages, nullptr);
    char *block = static_cast<char *>(pages);
    Jext torn{};
    JextInit(&torn, 0);
    JextTeardown(&torn);
    Jext notAStore{};
    // Fills the whole struct with a pattern, which serves as a wrong signature and later shows
    // whether Attach wrote to rtCode.
    std::memset(&notAStore, 0xAB, sizeof notAStore);

    auto address = [](const void *p) {
        VARIANT v;
        VariantInit(&v);
        jex::automation::PutStoreArgument(v, p);
        return v;
    };
    struct Case {
        const char *what;
        VARIANT address;
        LONG code;
    };
    const Case cases[] = {
        {"0", address(nullptr), JEX_E_UNUSABLE},
        {"unreadable memory", address(block + page), JEX_E_BAD_SIGNATURE},
        {"a store running into unreadable memory", address(block + page - 8), JEX_E_BAD_SIGNATURE},
        {"readable memory that is no store", address(&notAStore), JEX_E_BAD_SIGNATURE},
        {"zeroed memory", address(block), JEX_E_MISSING_BUFFER},
        {"a torn-down store", address(&torn), JEX_E_MISSING_BUFFER},
    };
    const BSTR k = SysAllocString(L"k"), v = SysAllocString(L"mine");
    LONG code = 1;
    // Gives the object's own store a value first, so that each refusal can be followed by a proof
    // that this store is still in use.
    store->KeyPut(k, v, &code);
    for (const Case &c : cases) {
        EXPECT_EQ(store->Attach(c.address, &code), S_OK) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        BSTR still = nullptr;
        store->KeyGet(k, &still);
        EXPECT_STREQ(still, L"mine") << c.what << ": the object's own store stays";
        SysFreeString(still);
    }
    EXPECT_EQ(notAStore.rtCode, static_cast<std::int32_t>(0xABABABAB)) << "nothing written";
    // The pages go back only now because several cases point into them.
    jex::platform::GuardedPagesPut(pages, 1);
    SysFreeString(v);
    SysFreeString(k);
}

// Follows one store through its life under the object: attached in three forms, torn down,
// initialised again and finally detached.
TEST_F(JexStoreObject, AnAttachedStoreIsCheckedAtEveryCall) {
    jex::Store owned;
    ASSERT_TRUE(owned.ok());
    KeyPutString(owned.raw(), "greeting", "hello");
    // The address as the bridge passes it, and as an engine may carry it on
    // (a Double, by reference).
    VARIANT exact;
    VariantInit(&exact);
    jex::automation::PutStoreArgument(exact, owned.raw());
    // A Double holds whole numbers exactly up to 2^53, and user-space addresses stay below that,
    // so the pointer survives the conversion.
    Var asDouble(static_cast<double>(reinterpret_cast<std::uintptr_t>(owned.raw())));
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_VARIANT;
    // Points at exact, as an engine passes a variable by reference; the object has to follow the
    // reference to reach the address.
    byReference.pvarVal = &exact;
    for (VARIANT *a : {&exact, static_cast<VARIANT *>(&asDouble), &byReference}) {
        LONG code = 1;
        EXPECT_EQ(store->Attach(*a, &code), S_OK);
        EXPECT_EQ(code, 0);
    }
    const BSTR key = SysAllocString(L"greeting");
    BSTR value = nullptr;
    store->KeyGet(key, &value);
    EXPECT_STREQ(value, L"hello");
    SysFreeString(value);
    Var address;
    store->get_Address(&address);
    // Address must give back the same pointer, in a form that the bridge's own reader understands.
    EXPECT_EQ(jex::automation::GetStoreArgument(address), owned.raw());

    // Torn down under the object: refused, not used; the code reads -1 and
    // a raised call says so.
    Jext *raw = owned.raw();
    // Only the buffers go; the struct itself stays in readable memory, so the object has to notice
    // the state of the store and not merely a bad address.
    JextTeardown(raw);
    LONG code = 0;
    store->getRtCode(&code);
    // getRtCode just says that there is no usable store, while Check below names the reason, the
    // missing buffer.
    EXPECT_EQ(code, JEX_E_UNUSABLE);
    store->Check(&code);
    EXPECT_EQ(code, JEX_E_MISSING_BUFFER);
    store->put_RaiseErrors(VARIANT_TRUE);
    EXPECT_EQ(store->KeyGet(key, &value), static_cast<HRESULT>(JEX_E_UNUSABLE));
    SysFreeString(value);
    // The address is the same as before, so no new Attach is needed: the next call checks the
    // store again and accepts it.
    JextInit(raw, 0);
    EXPECT_EQ(store->KeyGet(key, &value), S_OK) << "usable again once initialised";
    SysFreeString(value);

    // Detach leaves the store to its owner and the object without one.
    store->Detach();
    EXPECT_EQ(Check(raw), 0);
    // The object does not fall back to a store of its own after Detach. Raising is still on, so
    // the code arrives as the HRESULT.
    EXPECT_EQ(store->KeyGet(key, &value), static_cast<HRESULT>(JEX_E_UNUSABLE));
    SysFreeString(value);
    SysFreeString(key);
}

// ---- Registration and lifetime -------------------------------------------------------------

TEST(JexStoreServer, RegistersBothProgIdsItsClassAndItsTypeLibrary) {
    Server &server = TheServer();
    ASSERT_NE(server.registerServer, nullptr);
    ASSERT_EQ(server.registerServer(), S_OK);
    for (const wchar_t *progId : {L"Jex.Store", L"Jex.Store.1"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        // Also proves that the CLSID text in the registration matches the binary constant from the
        // interface header.
        EXPECT_EQ(clsid, CLSID_Store);
    }
    char threading[32] = "";
    LONG size = sizeof threading;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{B4163E11-0A33-49DD-9AB1-05BF28BD435C}\\InprocServer32", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // On input bytes is the size of the buffer. The buffer starts out empty, so a failed query
    // shows up in the comparison below.
    DWORD type = 0, bytes = sizeof threading;
    RegQueryValueExA(key, "ThreadingModel", nullptr, &type, reinterpret_cast<BYTE *>(threading),
                     &bytes);
    RegCloseKey(key);
    (void)size;
    EXPECT_STREQ(threading, "Apartment");
    ITypeLib *library = nullptr;
    // Looks the library up in the registry by its identifier and version 1.0, without the DLL's
    // path, so it succeeds only if it was registered.
    EXPECT_EQ(LoadRegTypeLib(LIBID_JexStoreLib, 1, 0, LOCALE_NEUTRAL, &library), S_OK);
    if (library != nullptr) library->Release();
    IDispatch *made = nullptr;
    // Unlike NewStore this goes through COM, which has to find the DLL by the registered path and
    // load it from there.
    EXPECT_EQ(CoCreateInstance(CLSID_Store, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void **>(&made)),
              S_OK);
    if (made != nullptr) made->Release();

    ASSERT_EQ(server.unregisterServer(), S_OK);
    CLSID clsid{};
    // The ProgID must no longer resolve, so the removal has reached the registry and did not just
    // report success.
    EXPECT_NE(CLSIDFromProgID(L"Jex.Store", &clsid), S_OK);
}

// Checks the answer that COM relies on before it unloads the DLL: unloading under a living object
// would leave its vtable pointing nowhere.
TEST(JexStoreServer, StaysLoadedWhileAnObjectLives) {
    Server &server = TheServer();
    ASSERT_NE(server.canUnloadNow, nullptr);
    IJexStore *store = NewStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    store->Release();
    // The answer covers the whole DLL, not one object, so a reference that an earlier test in this
    // process failed to release would make this fail too.
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

}  // namespace
