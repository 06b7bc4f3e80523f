// automation.h -- the automation seam, Windows side.
//
// The bridge and its servers include this header and nothing else of the
// automation calls.  On Windows it brings the system's COM and OLE
// automation headers; the Linux side of the seam brings the project's own
// layer instead.  CMake puts exactly one side on the include path.  What
// differs between the targets is named here:
//   - kStoreArgType, PutStoreArgument, GetStoreArgument: how a store's
//     address travels as an automation argument: a pointer-sized signed
//     integer, VT_I4 on 32-bit Windows (VBA's Long) and VT_I8 on 64-bit
//     Windows (VBA7's LongPtr).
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

inline constexpr VARTYPE kStoreArgType = sizeof(void *) > sizeof(LONG) ? VT_I8 : VT_I4;
static_assert(sizeof(void *) == sizeof(LONG) || sizeof(void *) == sizeof(LONGLONG),
              "a store address travels as VT_I4 or VT_I8");

inline void PutStoreArgument(VARIANT &v, const void *store) {
    const auto address = reinterpret_cast<std::intptr_t>(store);
    v.vt = kStoreArgType;
    if constexpr (kStoreArgType == VT_I8)
        v.llVal = static_cast<LONGLONG>(address);
    else
        v.lVal = static_cast<LONG>(address);
}

// The address carried by a store argument; null when the argument has
// another type.
inline void *GetStoreArgument(const VARIANT &v) {
    if (v.vt != kStoreArgType) return nullptr;
    if constexpr (kStoreArgType == VT_I8)
        return reinterpret_cast<void *>(static_cast<std::intptr_t>(v.llVal));
    else
        return reinterpret_cast<void *>(static_cast<std::intptr_t>(v.lVal));
}

}  // namespace jex::automation

#endif  // JEX_AUTOMATION_H
