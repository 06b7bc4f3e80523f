// automation.h -- the automation seam, Linux side.
//
// The bridge and its servers include this header and nothing else of the
// automation calls.  On Linux it brings the project's own automation layer
// (jex/com.h); the Windows side of the seam brings the system's COM headers.
// CMake puts exactly one side on the include path.  What differs between the
// targets is named here:
//   - kStoreArgType, PutStoreArgument, GetStoreArgument (the same on both
//     sides, jex/store_argument.h): how a store's address travels as an
//     automation argument; VT_I8 on x86-64, as on 64-bit Windows.
//   - JEX_AUTOMATION_EXPORT: marks a plain function as exported from its
//     library.
#ifndef JEX_AUTOMATION_H
#define JEX_AUTOMATION_H

#include "jex/com.h"

#define JEX_AUTOMATION_EXPORT __attribute__((visibility("default")))

#include "jex/store_argument.h"

#endif  // JEX_AUTOMATION_H
