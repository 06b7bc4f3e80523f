// recorder.h -- what the recorder server and the tests that drive it agree
// on: its classes, its methods and the keys it writes into the store it is
// handed.
//
// The recorder's methods take (store, command).  Every call is recorded in
// that store as item `n` of three lists, n being the call's number:
//   "Recorder|Calls"     the number of calls recorded so far (an integer)
//   "Recorder|Commands"  the command, in UTF-8
//   "Recorder|Methods"   the method that was called, "Record" or "Fail"
//   "Recorder|Stores"    the store argument as received, in hex (StoreText)
// "Activate" sets "Recorder|Active" to "1" and "Deactivate" sets it to "0".
// "Record" succeeds unless "Recorder|Refuse" has a value; "Fail" always
// fails.  Both record the call first; the store's rtCode is as it was when
// they return.  Method names are matched without regard to ASCII case, as
// automation names are.
#ifndef JEX_BRIDGE_RECORDER_H
#define JEX_BRIDGE_RECORDER_H

#include <cstdint>
#include <cstdio>

#include "jex/automation.h"

namespace recorder {

// The class that works.
inline constexpr char kProgId[] = "Jex.Recorder";
inline constexpr char kClsidText[] = "{2DDDA651-BBA5-4DC3-8236-4D1DB166FE67}";
inline constexpr CLSID kClsid = {
    0x2DDDA651, 0xBBA5, 0x4DC3, {0x82, 0x36, 0x4D, 0x1D, 0xB1, 0x66, 0xFE, 0x67}};
// A class that is registered to this server but whose class object the
// server refuses to give out: object creation fails.
inline constexpr char kRefusedProgId[] = "Jex.Recorder.Refused";
inline constexpr char kRefusedClsidText[] = "{A8534095-296D-4A69-A060-0FE2A3E9D603}";

inline constexpr char kRecordMethod[] = "Record";
inline constexpr char kFailMethod[] = "Fail";

inline constexpr char kCallsKey[] = "Recorder|Calls";
inline constexpr char kCommandsKey[] = "Recorder|Commands";
inline constexpr char kMethodsKey[] = "Recorder|Methods";
inline constexpr char kStoresKey[] = "Recorder|Stores";
inline constexpr char kActiveKey[] = "Recorder|Active";
inline constexpr char kRefuseKey[] = "Recorder|Refuse";

// The exported count of the server's live objects (recorders and class
// factories): int32_t RecorderLiveObjects(void), a plain C function.
inline constexpr char kLiveObjectsExport[] = "RecorderLiveObjects";
using LiveObjectsFunction = std::int32_t (*)();

// The text form of a store address in the "Recorder|Stores" list.
struct StoreText {
    char text[2 + 2 * sizeof(void *) + 1];
    explicit StoreText(const void *store) {
        std::snprintf(text, sizeof text, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(store)));
    }
};

}  // namespace recorder

#endif  // JEX_BRIDGE_RECORDER_H
