// Tests of the texts of the return codes and text faults: every code that
// jext.h defines has its own text, and the C++ layer gives the same one for
// every number, codes or not.  (The Java binding compares its table with
// code_texts.cpp's list; the CLI's tests look for these texts in its errors.)
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <system_error>

#include "jex/jex.hpp"
#include "jex/jext.h"

namespace {

struct Defined {
    std::int32_t number;
    std::string text;
};

// The numbered lines of jext.h whose names start with `prefix`, with the
// text on each.
std::vector<Defined> DefinedIn(const std::string &prefix) {
    std::ifstream header(JEX_HEADER);
    EXPECT_TRUE(header) << JEX_HEADER;
    const std::regex line("#define " + prefix + "[A-Z0-9_]* +\\(?(-?[0-9]+)\\)? +/\\* (.*) \\*/");
    std::vector<Defined> found;
    std::smatch m;
    for (std::string text; std::getline(header, text);)
        if (std::regex_match(text, m, line)) found.push_back({std::stoi(m[1]), m[2]});
    return found;
}

TEST(CodeText, EveryDefinedCodeHasTheTextOnItsLine) {
    std::vector<Defined> codes = DefinedIn("JEX_E_");
    codes.push_back(DefinedIn("JEX_OK")[0]);
    ASSERT_GE(codes.size(), 18u);
    std::set<std::string> seen;
    for (const Defined &c : codes) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(JexCodeText(c.number), c.text);
        EXPECT_NE(c.text, JEX_UNKNOWN_CODE_TEXT);
        EXPECT_TRUE(seen.insert(c.text).second) << "a text shared with another code";
    }
}

TEST(CodeText, CppLayerGivesTheLibrarysTextForEveryNumber) {
    for (std::int32_t n = -1000; n <= 100; ++n) {
        const char *text = JexCodeText(n);
        ASSERT_NE(text, nullptr) << n;
        EXPECT_EQ(jex::MakeError(n).message(), text) << n;
        EXPECT_STREQ(jex::Describe(static_cast<jex::Code>(n)), text) << n;
    }
    EXPECT_EQ(std::error_code(jex::Code::KeyEmpty).message(), JexCodeText(JEX_E_KEY_EMPTY));
    EXPECT_STREQ(JexCodeText(-7), JEX_UNKNOWN_CODE_TEXT);
    EXPECT_STREQ(JexCodeText(5), JEX_UNKNOWN_CODE_TEXT);
    EXPECT_STREQ(JexCodeText(INT32_MIN), JEX_UNKNOWN_CODE_TEXT);
}

TEST(FaultText, EveryDefinedFaultHasTheTextOnItsLineInEveryLayer) {
    const std::vector<Defined> faults = DefinedIn("JEX_FAULT_");
    ASSERT_GE(faults.size(), 7u);
    for (const Defined &f : faults) {
        SCOPED_TRACE(f.number);
        EXPECT_EQ(JexFaultText(f.number), f.text);
        EXPECT_STREQ(jex::Describe(static_cast<jex::Fault>(f.number)), JexFaultText(f.number));
    }
    EXPECT_STREQ(JexFaultText(-1), JEX_UNKNOWN_FAULT_TEXT);
    EXPECT_STREQ(JexFaultText(99), JEX_UNKNOWN_FAULT_TEXT);
}

}  // namespace
