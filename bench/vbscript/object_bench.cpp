// object_bench.cpp -- what Jex.Store's own code costs per KeyGet: the
// object's method called through its vtable (what early-bound VBA does:
// the key's conversion, the checks, the store's lookup, the result's BSTR),
// beside a method that does next to nothing (getStatus) and beside the same
// KeyGet through IDispatch::Invoke.  Not a test; run under wine with the
// path of JexStore.dll (docs/performance.md).  Prints microseconds per call.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jexstore_h.h"

namespace {

using GetClassObject = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, LPVOID *);

// The clock is read once before and once after the whole loop, so its own cost is spread over all
// the calls; the loop and the call of f stay in the figure. f gets the index, from which it can
// pick a key.
template <class F>
double PerCall(long calls, F &&f) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) f(i);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: object_bench JexStore.dll [RECORDS]\n");
        return 2;
    }
    const int records = argc > 2 ? std::atoi(argv[2]) : 100;
    CoInitialize(nullptr);
    HMODULE module = LoadLibraryA(argv[1]);
    FARPROC found = module != nullptr ? GetProcAddress(module, "DllGetClassObject") : nullptr;
    GetClassObject get = nullptr;
    // Copies the pointer's bits into the typed one. A null stays null, so the test below covers a
    // failed load and a missing export alike, and its || stops before get or factory is used
    // unset.
    std::memcpy(&get, &found, sizeof get);
    IClassFactory *factory = nullptr;
    IJexStore *store = nullptr;
    if (get == nullptr ||
        FAILED(get(CLSID_Store, IID_IClassFactory, reinterpret_cast<void **>(&factory))) ||
        FAILED(
            factory->CreateInstance(nullptr, IID_IJexStore, reinterpret_cast<void **>(&store)))) {
        std::fprintf(stderr, "object_bench: no Jex.Store from %s\n", argv[1]);
        return 1;
    }
    factory->Release();

    std::vector<BSTR> keys;
    for (int i = 0; i < records; ++i) {
        // The step of 37 keeps the keys distinct: i = 2 gives customer|100074|name.
        const std::wstring key = L"customer|" + std::to_wstring(100000 + 37 * i) + L"|name";
        const std::wstring value =
            L"Customer " + std::to_wstring(i) + L", " + std::to_wstring(i % 97) + L" Market Street";
        // Made before the timing starts and kept until after the last loop, since both KeyGet
        // loops pass these same strings.
        keys.push_back(SysAllocString(key.c_str()));
        BSTR v = SysAllocString(value.c_str());
        LONG code = 0;
        store->KeyPut(keys.back(), v, &code);
        SysFreeString(v);
    }
    const long calls = 1000000;
    const double vtable = PerCall(calls, [&](long i) {
        BSTR value = nullptr;
        // Cycles through the keys in the order they were put: with 100 records, call 250 reads
        // keys[50].
        store->KeyGet(keys[static_cast<std::size_t>(i % records)], &value);
        SysFreeString(value);
    });
    const double floor = PerCall(calls, [&](long) {
        LONG status = 0;
        store->getStatus(&status);
    });
    LPOLESTR name = const_cast<LPOLESTR>(L"KeyGet");
    DISPID id = 0;
    // Looked up once, outside the timing, so the Invoke figure leaves out the cost of finding the
    // name.
    store->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    const double dispatch = PerCall(calls, [&](long i) {
        VARIANT arg;
        arg.vt = VT_BSTR;
        // Borrowed from keys: arg must not be cleared, or the key would be freed while later calls
        // still need it.
        arg.bstrVal = keys[static_cast<std::size_t>(i % records)];
        DISPPARAMS params{&arg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        store->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                      nullptr);
        // Frees the returned string, as SysFreeString does in the vtable loop, so both figures
        // include the release.
        VariantClear(&result);
    });
    std::printf("records: %d, calls per figure: %ld\n", records, calls);
    std::printf("KeyGet through the vtable     %.3f us\n", vtable);
    std::printf("getStatus through the vtable  %.3f us\n", floor);
    std::printf("KeyGet through Invoke         %.3f us\n", dispatch);
    for (BSTR k : keys) SysFreeString(k);
    store->Release();
    return 0;
}
