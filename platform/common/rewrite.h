// rewrite.h -- what both sides' rewrites share: the name of the new file a
// replace writes beside its target, the text of the one error code of the
// platform's own, the outcome of a replace, and the file calls each side
// keeps to itself.
#ifndef JEX_PLATFORM_REWRITE_H
#define JEX_PLATFORM_REWRITE_H

#include <cstddef>

#include "faults.h"
#include "jex/platform.h"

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

// How a replace ended: kRefused when the system turned this way down (no
// rights to carry, a name it cannot make, a target it will not rename
// over), so that writing in place may be tried.
enum class Outcome { kDone, kFailed, kRefused };

// A rewrite that stops because the name no longer names the file it planned
// on: nothing written, LastFileError() kFileChanged.
inline Rewrite Changed() {
    faults::SetFileError(kFileChanged);
    return Rewrite::kKept;
}

}  // namespace jex::platform::rewrite

namespace jex::platform {

// Defined by each side, used only by its own rewrite.
// Creates or truncates for writing.  An existing file is opened as it is
// (through a link to it, keeping its links); only a missing one is created,
// so a dangling link makes the file it names.
File FileCreate(const char *name);
bool FileFlush(File f);  // to the device
// True when LastFileError() says the system refused that way of writing
// (no permission, name too long, a busy or foreign target), so writing in
// place may still work.
bool FileRefused();

}  // namespace jex::platform

#endif  // JEX_PLATFORM_REWRITE_H
