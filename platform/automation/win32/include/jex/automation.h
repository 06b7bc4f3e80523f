// automation.h -- the automation seam, Windows side.
//
// The bridge and its servers include this header and nothing else of the
// automation calls.  On Windows it brings the system's COM and OLE
// automation headers; the Linux side of the seam brings the project's own
// layer instead.  CMake puts exactly one side on the include path.  What
// differs between the targets is named here:
//   - kStoreArgType, PutStoreArgument, GetStoreArgument: how a store's
//     address travels as an automation argument: VT_I4, the 32-bit pointer
//     as a signed integer.
//   - JEX_AUTOMATION_EXPORT: marks a plain (cdecl) function as exported from
//     its DLL under its own, undecorated name.  Stdcall entries such as
//     DllGetClassObject are exported through a .def file instead, which keeps
//     their names free of the @N suffix.
#ifndef JEX_AUTOMATION_H
#define JEX_AUTOMATION_H

#include <windows.h>
#include <ole2.h>

#include <cstdint>

#define JEX_AUTOMATION_EXPORT __attribute__((dllexport))

namespace jex::automation {

inline constexpr VARTYPE kStoreArgType = VT_I4;
static_assert(sizeof(void *) == sizeof(LONG), "a store address travels as VT_I4");

inline void PutStoreArgument(VARIANT &v, const void *store) {
    v.vt = kStoreArgType;
    v.lVal = static_cast<LONG>(reinterpret_cast<std::intptr_t>(store));
}

// The address carried by a store argument; null when the argument has
// another type.
inline void *GetStoreArgument(const VARIANT &v) {
    if (v.vt != kStoreArgType) return nullptr;
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(v.lVal));
}

}  // namespace jex::automation

#endif  // JEX_AUTOMATION_H
