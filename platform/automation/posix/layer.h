// layer.h -- what the files of the Linux automation layer share: the UTF-8
// decoder and the registry of in-process servers.
#ifndef JEX_AUTOMATION_LAYER_H
#define JEX_AUTOMATION_LAYER_H

#include <cstddef>

#include "jex/com.h"

namespace jex::automation {

// Decodes n bytes of UTF-8 into UTF-16 and returns the number of code units.
// Writes them to `out` only when out is not null (it then holds room for
// the count).  Each maximal ill-formed subsequence (a byte that cannot start
// a sequence, or the valid start of a sequence that breaks off) becomes one
// U+FFFD; overlong forms, surrogates and values above U+10FFFF are
// ill-formed.  A NUL byte is decoded like any other character.
std::size_t DecodeUtf8(const char *text, std::size_t n, char16_t *out);

// Parses the braced text form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-
// XXXXXXXXXXXX}" (hex digits of either case), over exactly n bytes.
bool ParseGuid(const char *text, std::size_t n, GUID &out);

// The registry: lines "ProgID {CLSID} library" in the files named by
// JEX_AUTOMATION_REGISTRY, or else in the user's and then the system's file
// (docs/automation.md).  The files are read at every lookup, so a server
// registered while the process runs is found.  The first matching line
// wins.
inline constexpr std::size_t kMaxPath = 4096;

bool FindProgId(const char16_t *progId, CLSID &clsid);
// The library of the class, with a relative path resolved against the
// folder of the registry file that names it; it fits kMaxPath bytes.
bool FindClass(const CLSID &clsid, char *library);

}  // namespace jex::automation

#endif  // JEX_AUTOMATION_LAYER_H
