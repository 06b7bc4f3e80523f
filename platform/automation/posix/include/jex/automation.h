// automation.h -- the automation seam, Linux side.
//
// The bridge and its servers include this header and nothing else of the
// automation calls.  On Linux it brings the project's own automation layer
// (jex/com.h); the Windows side of the seam brings the system's COM headers.
// CMake puts exactly one side on the include path.  What differs between the
// targets is named here:
//   - kStoreArgType, PutStoreArgument, GetStoreArgument: how a store's
//     address travels as an automation argument.  A 64-bit pointer does not
//     fit VT_I4, so here it is a pointer-sized integer (VT_I8 on x86-64),
//     as on 64-bit Windows.
//   - JEX_AUTOMATION_EXPORT: marks a plain function as exported from its
//     library.
#ifndef JEX_AUTOMATION_H
#define JEX_AUTOMATION_H

#include <cstdint>

#include "jex/com.h"

#define JEX_AUTOMATION_EXPORT __attribute__((visibility("default")))

namespace jex::automation {

inline constexpr VARTYPE kStoreArgType = sizeof(void *) > 4 ? VT_I8 : VT_I4;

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
