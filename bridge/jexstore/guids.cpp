// guids.cpp -- the one definition of the identifiers that jexstore.idl
// declares (the library, IJexStore, the class Store).
#include <initguid.h>

#include "jexstore_h.h"
