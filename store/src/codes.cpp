// codes.cpp -- the texts of the return codes and of the text faults, as
// jext.h gives each on its own line (the build reads both tables from
// there, codes.cmake), and the one lookup that both JexCodeText and
// JexFaultText ask.
#include <cstddef>
#include <cstdint>

#include "jex/jext.h"
#include "jex_codes.inc"

namespace {

struct NumberText {
    int32_t number;
    const char *text;
};

constexpr NumberText kCodeTexts[] = {JEX_CODE_TEXTS};
constexpr NumberText kFaultTexts[] = {JEX_FAULT_TEXTS};

// The text of `number` in the table, or `unknown` for a number it lacks.
template <std::size_t N>
const char *TextOf(const NumberText (&table)[N], int32_t number, const char *unknown) {
    for (const NumberText &entry : table)
        if (entry.number == number) return entry.text;
    return unknown;
}

}  // namespace

extern "C" {

const char *JexCodeText(int32_t code) { return TextOf(kCodeTexts, code, JEX_UNKNOWN_CODE_TEXT); }

const char *JexFaultText(int32_t fault) {
    return TextOf(kFaultTexts, fault, JEX_UNKNOWN_FAULT_TEXT);
}

}  // extern "C"
