// store_argument.h -- how a store's address travels as an automation
// argument, the same on both sides of the automation seam: a pointer-sized
// signed integer, VT_I4 where pointers have 32 bits (VBA's Long) and VT_I8
// where they have 64 (VBA7's LongPtr).  Each side's jex/automation.h
// includes it after the VARIANT of its system (or of the project's own
// layer).
#ifndef JEX_STORE_ARGUMENT_H
#define JEX_STORE_ARGUMENT_H

#include <cstdint>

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

#endif  // JEX_STORE_ARGUMENT_H
