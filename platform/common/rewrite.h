// rewrite.h -- what both sides' rewrites share: the name of the new file a
// replace writes beside its target, and the text of the one error code of
// the platform's own.
#ifndef JEX_PLATFORM_REWRITE_H
#define JEX_PLATFORM_REWRITE_H

#include <cstddef>

namespace jex::platform::rewrite {

// ".jex-tmp-", 16 hex digits and a NUL.
inline constexpr std::size_t kTemporaryNameSize = 9 + 16 + 1;

// The name (without a folder) of the new file a replace writes beside its
// target.  Short and of its own, so that a target whose name is as long as
// the system allows still gets one; the digits mix a counter with the clock
// and an address of this module, so that two rewrites (in this process or
// another) do not pick the same name.  The only maker of such names.
void TemporaryName(char (&name)[kTemporaryNameSize]);

// The text FileErrorText gives for kFileChanged.
inline constexpr const char *kFileChangedText =
    "the name no longer names the file that was read; nothing was written";

}  // namespace jex::platform::rewrite

#endif  // JEX_PLATFORM_REWRITE_H
