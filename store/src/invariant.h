// invariant.h -- JEX_ASSERT, the store's invariants stated in code.  On in
// the debug, sanitizer and fuzz builds, off in release builds: CMake defines
// JEX_ASSERTS as 1 or 0 for every file that includes this header.  Off, the
// condition is still compiled (so it cannot rot) but never evaluated.  A
// failed assertion names the condition and its place on stderr and aborts.
#ifndef JEX_STORE_INVARIANT_H
#define JEX_STORE_INVARIANT_H

namespace jex {

[[noreturn]] void AssertFailed(const char *condition, const char *file, int line);

}  // namespace jex

#define JEX_ASSERT(condition)                                                            \
    ((JEX_ASSERTS) && !(condition) ? ::jex::AssertFailed(#condition, __FILE__, __LINE__) \
                                   : static_cast<void>(0))

#endif  // JEX_STORE_INVARIANT_H
