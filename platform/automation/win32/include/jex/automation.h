// automation.h -- the automation seam, Windows side.
//
// The bridge and its servers include this header and nothing else of the
// automation calls.  On Windows it brings the system's COM and OLE
// automation headers; the Linux side of the seam brings the project's own
// layer instead.  CMake puts exactly one side on the include path.  What
// differs between the targets is named here:
//   - kStoreArgType, PutStoreArgument, GetStoreArgument (the same on both
//     sides, jex/store_argument.h): how a store's address travels as an
//     automation argument.
//   - JEX_AUTOMATION_EXPORT: marks a plain (cdecl) function as exported from
//     its DLL under its own, undecorated name.  Stdcall entries such as
//     DllGetClassObject are exported through a .def file instead, which keeps
//     their names free of the @N suffix.
#ifndef JEX_AUTOMATION_H
#define JEX_AUTOMATION_H

#include <windows.h>
#include <ole2.h>

#define JEX_AUTOMATION_EXPORT __attribute__((dllexport))

#include "jex/store_argument.h"

#endif  // JEX_AUTOMATION_H
