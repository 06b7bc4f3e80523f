// codes.cpp -- the meaning of each return code, as jext.h gives it on the
// code's own line (the build reads the table from there, codes.cmake).
#include <cstdint>

#include "jex/jext.h"
#include "jex_codes.inc"

namespace {

struct CodeText {
    int32_t code;
    const char *text;
};

constexpr CodeText kCodeTexts[] = {JEX_CODE_TEXTS};

}  // namespace

extern "C" const char *JexCodeText(int32_t code) {
    for (const CodeText &entry : kCodeTexts)
        if (entry.code == code) return entry.text;
    return JEX_UNKNOWN_CODE_TEXT;
}
