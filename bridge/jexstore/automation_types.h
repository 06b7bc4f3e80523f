// automation_types.h -- what the header that the IDL compiler writes from
// jexstore.idl includes in place of automation_types.idl: the system's own
// COM and OLE automation declarations.
#ifndef JEX_AUTOMATION_TYPES_H
#define JEX_AUTOMATION_TYPES_H

#include <windows.h>
#include <ole2.h>

#endif  // JEX_AUTOMATION_TYPES_H
