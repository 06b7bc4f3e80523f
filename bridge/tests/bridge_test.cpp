// Tests of the automation bridge, on both targets: stores are bound to
// Jex4Vb with Locate and driven with CallJexi, and the recorder server
// (server/) writes every call it receives into the store it is handed.
//
// The recorder is registered once for the run: on Windows through its own
// DllRegisterServer, on Linux as lines of the registry file that
// JEX_AUTOMATION_REGISTRY names (ctest sets it to automation.reg in this
// folder's build folder; set it likewise to run the program by hand).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "jex/automation.h"
#include "jex/jext.h"
#include "jex/platform.h"
#include "server/recorder.h"

namespace {

using RegistrationFunction = HRESULT(STDAPICALLTYPE *)();

// The recorder library as the tests see it: the very library the automation
// layer loads for the bridge (same file), held for the whole run.
class Server {
public:
    static void *Library() {
        static void *library = jex::platform::LibraryLoad(RECORDER_LIBRARY);
        return library;
    }

    // Recorders and class factories alive in the server.
    static std::int32_t Live() {
        auto live = reinterpret_cast<recorder::LiveObjectsFunction>(
            jex::platform::LibrarySymbol(Library(), recorder::kLiveObjectsExport));
        return live != nullptr ? live() : -1;
    }

    // Windows: DllRegisterServer.  Linux: the two classes' registry lines.
    static bool Register() {
        if (auto reg = Registration("DllRegisterServer")) return reg() == S_OK;
        return WriteRegistry(std::string(recorder::kProgId) + " " + recorder::kClsidText + " " +
                             RECORDER_LIBRARY + "\n" + recorder::kRefusedProgId + " " +
                             recorder::kRefusedClsidText + " " + RECORDER_LIBRARY + "\n");
    }

    static bool Unregister() {
        if (auto unreg = Registration("DllUnregisterServer")) return unreg() == S_OK;
        return WriteRegistry("# no servers\n");
    }

private:
    static RegistrationFunction Registration(const char *name) {
        return reinterpret_cast<RegistrationFunction>(
            jex::platform::LibrarySymbol(Library(), name));
    }

    static bool WriteRegistry(const std::string &lines) {
        const char *file = std::getenv("JEX_AUTOMATION_REGISTRY");
        if (file == nullptr || *file == '\0') return false;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "# written by bridge_tests\n" << lines;
        return out.good();
    }
};

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NE(Server::Library(), nullptr) << RECORDER_LIBRARY;
        ASSERT_TRUE(Server::Register())
            << "the recorder could not be registered (is JEX_AUTOMATION_REGISTRY set?)";
    }
    void TearDown() override { EXPECT_TRUE(Server::Unregister()); }
};

const auto *const serverEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// What the recorder wrote into a store: one entry per call, in order.
struct Calls {
    std::vector<std::string> commands;
    std::vector<std::string> methods;
    std::vector<std::string> stores;
};

// A store bound to the bridge, with "PrgID" and "EntryName" naming the
// recorder and its "Record" method.  Every test ends with no activation and
// no live object in the server.
class BridgeTest : public ::testing::Test {
protected:
    Jext store{};

    virtual const char *BridgeLibrary() const { return JEX4VB_LIBRARY; }

    void SetUp() override {
        JextInit(&store, 0);
        ASSERT_EQ(Locate(&store, BridgeLibrary(), "Jex4VBJexi"), 0) << BridgeLibrary();
        KeyPutString(&store, "PrgID", recorder::kProgId);
        KeyPutString(&store, "EntryName", recorder::kRecordMethod);
        ASSERT_EQ(getRtCode(&store), 0);
        ASSERT_EQ(Server::Live(), 0);
    }

    void TearDown() override {
        if (store.bridge != nullptr) {
            // A test that leaves an activation behind: end it through the
            // bridge (a new activation releases the old one).
            getRtCode(&store);
            KeyRemove(&store, recorder::kRefuseKey);
            KeyPutString(&store, "EntryName", recorder::kRecordMethod);
            Call("Activate");
            Call("Deactivate");
        }
        EXPECT_EQ(store.bridge, nullptr);
        EXPECT_EQ(Server::Live(), 0) << "an automation object was left alive";
        JextTeardown(&store);
    }

    void Call(const char *command) { CallJexi(&store, command); }

    // Reads and resets rtCode.
    int32_t Code() { return getRtCode(&store); }

    // The calls recorded so far; rtCode is left as it was.
    Calls Recorded() {
        const int32_t pending = getRtCode(&store);
        Calls calls;
        const int32_t n = KeyGetInteger(&store, recorder::kCallsKey);
        auto item = [&](const char *key, int32_t i) {
            const char *v = KeyGetM(&store, key, i);
            return std::string(v, static_cast<std::size_t>(store.valueLen));
        };
        for (int32_t i = 1; i <= n; ++i) {
            calls.commands.push_back(item(recorder::kCommandsKey, i));
            calls.methods.push_back(item(recorder::kMethodsKey, i));
            calls.stores.push_back(item(recorder::kStoresKey, i));
        }
        EXPECT_EQ(getRtCode(&store), 0) << "reading the recorded calls failed";
        setRtCode(&store, pending);
        return calls;
    }

    std::vector<std::string> Commands() { return Recorded().commands; }

    // Removes what the recorder wrote, so that counting starts again.
    void Forget() {
        for (const char *key : {recorder::kCallsKey, recorder::kCommandsKey, recorder::kMethodsKey,
                                recorder::kStoresKey, recorder::kActiveKey})
            KeyRemove(&store, key);
    }

    std::string Key(const char *key) {
        const int32_t pending = getRtCode(&store);
        const char *v = KeyGet(&store, key);
        std::string value(v, static_cast<std::size_t>(store.valueLen));
        setRtCode(&store, pending);
        return value;
    }

    // Activates the recorder and expects it to work.
    void Activate() {
        Call("Activate");
        ASSERT_EQ(Code(), 0);
        ASSERT_NE(store.bridge, nullptr);
        ASSERT_EQ(Server::Live(), 1);
    }
};

using Strings = std::vector<std::string>;

TEST_F(BridgeTest, ActivateAndDeactivateReachTheMethodWithStoreAndCommand) {
    Call("Activate");
    EXPECT_EQ(Code(), 0);
    EXPECT_NE(store.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 1);  // the object; its class factory is gone
    Calls calls = Recorded();
    EXPECT_EQ(calls.commands, Strings{"Activate"});
    EXPECT_EQ(calls.methods, Strings{"Record"});
    EXPECT_EQ(calls.stores, Strings{recorder::StoreText(&store).text});
    EXPECT_EQ(Key(recorder::kActiveKey), "1");

    Call("Deactivate");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(store.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 0);
    calls = Recorded();
    EXPECT_EQ(calls.commands, (Strings{"Activate", "Deactivate"}));
    EXPECT_EQ(calls.stores, Strings(2, recorder::StoreText(&store).text));
    EXPECT_EQ(Key(recorder::kActiveKey), "0");
}

TEST_F(BridgeTest, CommandsArriveExactly) {
    ASSERT_NO_FATAL_FAILURE(Activate());
    const Strings commands = {"",           "ping",         "hello world", "a|b~c`d",
                              "two\nlines", "tab\tand|bar", "Activate\t",  std::string(300, 'x')};
    for (const std::string &c : commands) {
        Call(c.c_str());
        EXPECT_EQ(Code(), 0) << c;
    }
    Strings expected = {"Activate"};
    expected.insert(expected.end(), commands.begin(), commands.end());
    const Calls calls = Recorded();
    EXPECT_EQ(calls.commands, expected);
    EXPECT_EQ(calls.methods, Strings(expected.size(), "Record"));
    EXPECT_EQ(calls.stores, Strings(expected.size(), recorder::StoreText(&store).text));
}

TEST_F(BridgeTest, ActivationFailures) {
    struct Case {
        const char *name;
        void (*prepare)(Jext *);
    };
    const Case cases[] = {
        {"no PrgID", [](Jext *s) { KeyRemove(s, "PrgID"); }},
        {"PrgID beginning with a NUL byte",
         [](Jext *s) { KeyPut(s, "PrgID", "\0Jex.Recorder", 13); }},
        {"unknown ProgID", [](Jext *s) { KeyPutString(s, "PrgID", "Jex.NoSuchServer"); }},
        {"ProgID with more after it", [](Jext *s) { KeyPutString(s, "PrgID", "Jex.Recorder2"); }},
        {"object cannot be created",
         [](Jext *s) { KeyPutString(s, "PrgID", recorder::kRefusedProgId); }},
        {"no EntryName", [](Jext *s) { KeyRemove(s, "EntryName"); }},
        {"unknown method", [](Jext *s) { KeyPutString(s, "EntryName", "Nope"); }},
        {"method name with more after it",
         [](Jext *s) { KeyPutString(s, "EntryName", "Record "); }},
        // KeyGet yields nothing while an error is pending; -601 replaces it.
        {"error pending on entry", [](Jext *s) { setRtCode(s, -300); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeyPutString(&store, "PrgID", recorder::kProgId);
        KeyPutString(&store, "EntryName", recorder::kRecordMethod);
        c.prepare(&store);
        Call("Activate");
        EXPECT_EQ(Code(), -601);
        EXPECT_EQ(store.bridge, nullptr);
        EXPECT_EQ(Server::Live(), 0);
        EXPECT_TRUE(Commands().empty());
    }
}

TEST_F(BridgeTest, FailedActivationKeepsTheEarlierOne) {
    ASSERT_NO_FATAL_FAILURE(Activate());
    void *const earlier = store.bridge;
    KeyPutString(&store, "EntryName", "Nope");
    Call("Activate");
    EXPECT_EQ(Code(), -601);
    EXPECT_EQ(store.bridge, earlier);
    EXPECT_EQ(Server::Live(), 1);
    // Commands still reach the earlier object.
    Call("ping");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(Commands(), (Strings{"Activate", "ping"}));
}

TEST_F(BridgeTest, NamesAreLookedUpWithoutRegardToCase) {
    // Registry keys and automation names are case-blind on both targets.
    KeyPutString(&store, "PrgID", "JEX.recorder");
    KeyPutString(&store, "EntryName", "rEcOrD");
    ASSERT_NO_FATAL_FAILURE(Activate());
    EXPECT_EQ(Recorded().methods, Strings{"Record"});
}

TEST_F(BridgeTest, OnlyTheExactWordsActivateOrDeactivate) {
    const Strings variants = {"activate",  "ACTIVATE",    "Activat",     "Activate ",
                              " Activate", "Activated",   "deactivate",  "DEACTIVATE",
                              "Deactivat", "Deactivate ", " Deactivate", "DeActivate"};
    // On an inactive store none of them activates, and none is passed on.
    for (const std::string &v : variants) {
        Call(v.c_str());
        EXPECT_EQ(Code(), 0) << v;
        EXPECT_EQ(store.bridge, nullptr) << v;
        EXPECT_EQ(Server::Live(), 0) << v;
    }
    EXPECT_TRUE(Commands().empty());

    // On an active store each is an ordinary command.
    ASSERT_NO_FATAL_FAILURE(Activate());
    void *const record = store.bridge;
    for (const std::string &v : variants) {
        Call(v.c_str());
        EXPECT_EQ(Code(), 0) << v;
        EXPECT_EQ(store.bridge, record) << v;
        EXPECT_EQ(Server::Live(), 1) << v;
    }
    Strings expected = {"Activate"};
    expected.insert(expected.end(), variants.begin(), variants.end());
    EXPECT_EQ(Commands(), expected);
}

TEST_F(BridgeTest, CommandsWithoutActivationAreDropped) {
    const Strings commands = {"ping", "Deactivate", ""};
    for (const std::string &c : commands) {
        Call(c.c_str());
        EXPECT_EQ(Code(), 0) << c;
        // A pending code is left alone.
        setRtCode(&store, -300);
        Call(c.c_str());
        EXPECT_EQ(Code(), -300) << c;
    }
    EXPECT_TRUE(Commands().empty());

    // After "Deactivate" there is again nothing to call.
    ASSERT_NO_FATAL_FAILURE(Activate());
    Call("Deactivate");
    ASSERT_EQ(Code(), 0);
    Call("ping");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(Commands(), (Strings{"Activate", "Deactivate"}));
}

TEST_F(BridgeTest, DeactivateWhoseCallFailsKeepsTheActivation) {
    ASSERT_NO_FATAL_FAILURE(Activate());
    void *const record = store.bridge;
    KeyPutString(&store, recorder::kRefuseKey, "1");
    Call("Deactivate");
    EXPECT_EQ(Code(), -1);
    EXPECT_EQ(store.bridge, record);
    EXPECT_EQ(Server::Live(), 1);

    KeyRemove(&store, recorder::kRefuseKey);
    Call("Deactivate");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(store.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 0);
    EXPECT_EQ(Commands(), (Strings{"Activate", "Deactivate", "Deactivate"}));
}

TEST_F(BridgeTest, FailingMethodGivesMinusOneForEveryCommand) {
    KeyPutString(&store, "EntryName", recorder::kFailMethod);
    // The activation is made before "Activate" is passed on, and stays.
    Call("Activate");
    EXPECT_EQ(Code(), -1);
    EXPECT_NE(store.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 1);
    for (const char *c : {"ping", "Deactivate"}) {
        setRtCode(&store, -300);  // overwritten
        Call(c);
        EXPECT_EQ(Code(), -1) << c;
        EXPECT_NE(store.bridge, nullptr) << c;
        EXPECT_EQ(Server::Live(), 1) << c;
    }
    const Calls calls = Recorded();
    EXPECT_EQ(calls.commands, (Strings{"Activate", "ping", "Deactivate"}));
    EXPECT_EQ(calls.methods, Strings(3, "Fail"));

    // A new activation with a working method releases the failing object.
    KeyPutString(&store, "EntryName", recorder::kRecordMethod);
    Call("Activate");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(Server::Live(), 1);
    Call("Deactivate");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(Server::Live(), 0);
    EXPECT_EQ(Recorded().methods, (Strings{"Fail", "Fail", "Fail", "Record", "Record"}));
}

TEST_F(BridgeTest, ActivateTwiceReleasesTheFirstObject) {
    ASSERT_NO_FATAL_FAILURE(Activate());
    Call("Activate");
    EXPECT_EQ(Code(), 0);
    EXPECT_NE(store.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 1);
    Call("Deactivate");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(store.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 0);
    EXPECT_EQ(Commands(), (Strings{"Activate", "Activate", "Deactivate"}));
}

TEST_F(BridgeTest, PendingCodeDoesNotStopOrdinaryCommands) {
    ASSERT_NO_FATAL_FAILURE(Activate());
    setRtCode(&store, -300);
    Call("ping");
    EXPECT_EQ(Code(), -300);  // passed on, and not reset by the successful call
    setRtCode(&store, -300);
    Call("Deactivate");
    EXPECT_EQ(Code(), -300);
    EXPECT_EQ(store.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 0);
    EXPECT_EQ(Commands(), (Strings{"Activate", "ping", "Deactivate"}));
}

TEST_F(BridgeTest, StoresAreKeptApart) {
    Jext other{};
    JextInit(&other, 0);
    ASSERT_EQ(Locate(&other, JEX4VB_LIBRARY, "Jex4VBJexi"), 0);
    KeyPutString(&other, "PrgID", recorder::kProgId);
    KeyPutString(&other, "EntryName", recorder::kRecordMethod);
    ASSERT_NO_FATAL_FAILURE(Activate());
    CallJexi(&other, "Activate");
    EXPECT_EQ(getRtCode(&other), 0);
    EXPECT_EQ(Server::Live(), 2);
    CallJexi(&other, "Deactivate");
    EXPECT_EQ(getRtCode(&other), 0);
    EXPECT_EQ(other.bridge, nullptr);
    EXPECT_EQ(Server::Live(), 1);
    EXPECT_EQ(Commands(), Strings{"Activate"});
    EXPECT_EQ(KeyGetInteger(&other, recorder::kCallsKey), 2);
    KeyGetM(&other, recorder::kStoresKey, 1);
    EXPECT_EQ(std::string(other.value, static_cast<std::size_t>(other.valueLen)),
              recorder::StoreText(&other).text);
    JextTeardown(&other);
}

TEST_F(BridgeTest, UnregisteredServerCannotBeActivated) {
    ASSERT_TRUE(Server::Unregister());
    Call("Activate");
    const int32_t code = Code();
    ASSERT_TRUE(Server::Register());
    EXPECT_EQ(code, -601);
    EXPECT_EQ(store.bridge, nullptr);
    ASSERT_NO_FATAL_FAILURE(Activate());
}

TEST_F(BridgeTest, ServerGrowsTheStoreAndTheCallerKeepsUsingIt) {
    const int32_t before = store.capacity;
    ASSERT_NO_FATAL_FAILURE(Activate());
    Strings expected = {"Activate"};
    for (int i = 0; i < 40; ++i) {
        expected.push_back("command " + std::to_string(i) + " " + std::string(50, 'y'));
        Call(expected.back().c_str());
        ASSERT_EQ(Code(), 0) << i;
    }
    // The server's copy of the store library replaced the buffers.
    EXPECT_GT(store.capacity, before);
    EXPECT_EQ(Commands(), expected);
    EXPECT_EQ(KeyPutString(&store, "after", "still usable"), 0);
    EXPECT_EQ(Key("after"), "still usable");
}

// ---- Out of memory inside the bridge -----------------------------------------

// The same bridge source built with hooks into its own heap seam.
class BridgeMemoryTest : public BridgeTest {
protected:
    const char *BridgeLibrary() const override { return JEX4VB_PROBE_LIBRARY; }

    template <class F>
    F Hook(const char *name) {
        auto f = reinterpret_cast<F>(jex::platform::LibrarySymbol(store.module, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    void FailHeapAt(long n, bool sticky) {
        Hook<void (*)(long, int)>("Jex4VbProbeFailHeapAt")(n, sticky ? 1 : 0);
    }
    long HeapCalls() { return Hook<long (*)()>("Jex4VbProbeHeapCalls")(); }
    long HeapLive() { return Hook<long (*)()>("Jex4VbProbeHeapLive")(); }

    // Runs the command with the bridge's n-th heap request failing (and with
    // sticky every later one); true when the fault was reached.
    bool WithFault(const char *command, long n, bool sticky) {
        FailHeapAt(n, sticky);
        Call(command);
        const bool reached = HeapCalls() >= n;
        FailHeapAt(0, false);
        return reached;
    }
};

TEST_F(BridgeMemoryTest, ActivateWithoutMemory) {
    // No memory for the activation (the record, the key texts): -601 and
    // nothing kept.  No memory for the arguments: the activation is made
    // but the call fails, -1.
    for (const bool sticky : {false, true}) {
        bool sawActivationFailure = false;
        bool sawArgumentFailure = false;
        for (long n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "heap request " << n << (sticky ? " on" : ""));
            ASSERT_LT(n, 100) << "the fault never stopped being reached";
            const long live = HeapLive();
            const bool reached = WithFault("Activate", n, sticky);
            const int32_t code = Code();
            if (!reached) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(Commands(), Strings{"Activate"});
                break;
            }
            EXPECT_TRUE(Commands().empty());
            if (code == -601) {
                EXPECT_FALSE(sawArgumentFailure) << "activation failed after its dispatch";
                sawActivationFailure = true;
                EXPECT_EQ(store.bridge, nullptr);
                EXPECT_EQ(Server::Live(), 0);
                EXPECT_EQ(HeapLive(), live);
            } else {
                EXPECT_EQ(code, -1);
                sawArgumentFailure = true;
                EXPECT_NE(store.bridge, nullptr);
                EXPECT_EQ(Server::Live(), 1);
                Call("Deactivate");
                ASSERT_EQ(Code(), 0);
                EXPECT_EQ(HeapLive(), live);
                Forget();
            }
        }
        EXPECT_TRUE(sawActivationFailure);
        EXPECT_TRUE(sawArgumentFailure);
        Call("Deactivate");
        ASSERT_EQ(Code(), 0);
        Forget();
    }
}

TEST_F(BridgeMemoryTest, CommandWithoutMemory) {
    ASSERT_NO_FATAL_FAILURE(Activate());
    const long live = HeapLive();
    void *const record = store.bridge;
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE(testing::Message() << "heap request " << n);
        ASSERT_LT(n, 100);
        if (!WithFault("ping", n, false)) break;
        EXPECT_EQ(Code(), -1);
        EXPECT_EQ(store.bridge, record);
        EXPECT_EQ(Server::Live(), 1);
        EXPECT_EQ(HeapLive(), live);
        EXPECT_EQ(Commands(), Strings{"Activate"});
    }
    EXPECT_GT(n, 1) << "the command needed no memory";
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(Commands(), (Strings{"Activate", "ping"}));
    Call("Deactivate");
    EXPECT_EQ(Code(), 0);
    EXPECT_EQ(HeapLive(), 0) << "the bridge kept a block";
}

}  // namespace
