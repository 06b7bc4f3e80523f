// Tests of initialisation and object creation where no server answers:
// OleInitialize per thread, and every way CoCreateInstance fails before a
// class factory is reached.  Creation through a real server is tested with
// the bridge (bridge/tests).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "jex/com.h"
#include "scratch.h"

namespace {

constexpr GUID kMissing = {0x0000000F, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kNoFile = {0x00000010, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kNoEntry = {0x00000011, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x01}};

// A loadable library that exports no DllGetClassObject: the C library.
std::string CLibrary() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&std::printf), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

TEST(OleInitialize, OncePerThread) {
    std::thread([] {
        EXPECT_EQ(OleInitialize(reinterpret_cast<LPVOID>(1)), E_INVALIDARG);
        void *object = &object;
        // Not initialised on this thread yet.
        EXPECT_EQ(CoCreateInstance(kMissing, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(OleInitialize(nullptr), S_OK);
        EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    }).join();
    // Another thread starts afresh.
    std::thread([] { EXPECT_EQ(OleInitialize(nullptr), S_OK); }).join();
}

TEST_F(RegistryTest, CreationFailures) {
    const std::string libc = CLibrary();
    ASSERT_FALSE(libc.empty());
    Write(registry,
          "Jex.NoFile {00000010-0000-0000-0000-000000000001} no-such-server.so\n"
          "Jex.NoEntry {00000011-0000-0000-0000-000000000001} " +
              libc + "\n");
    struct Case {
        const char *name;
        GUID clsid;
        DWORD context;
        HRESULT expected;
    };
    const DWORD all = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    const Case cases[] = {
        {"class not registered", kMissing, all, REGDB_E_CLASSNOTREG},
        {"no in-process context", kNoFile, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
         REGDB_E_CLASSNOTREG},
        {"library does not load", kNoFile, all, CO_E_DLLNOTFOUND},
        {"library exports no DllGetClassObject", kNoEntry, all, CO_E_ERRORINDLL},
    };
    std::thread([&] {
        ASSERT_EQ(OleInitialize(nullptr), S_OK);
        for (const Case &c : cases) {
            void *object = &object;
            EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IDispatch, &object),
                      c.expected)
                << c.name;
            EXPECT_EQ(object, nullptr) << c.name;
        }
        EXPECT_EQ(CoCreateInstance(kMissing, nullptr, all, IID_IDispatch, nullptr), E_POINTER);
    }).join();
}

}  // namespace
