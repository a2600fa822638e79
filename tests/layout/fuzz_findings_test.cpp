// Small sources that the fuzzer found to change the program: formatted, each still reads back
// as the same tokens (comments not counted).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_tokens.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

struct Finding {
    const char* what;
    std::string source;
    std::vector<std::string> options;
    // Read as a transfer file of translate mode 0, the only input that may hold NUL bytes: the
    // delimiters are written as the calculator's.
    bool translate_mode_0 = false;
    // Written in translate mode 0 as well (a NUL inside a string has no other spelling that a
    // next run reads): the delimiters are read back as PC text's.
    bool written_in_translate_mode_0 = false;
};

std::string as_translate_mode_0(std::string text) {
    for (char& c : text) {
        if (c == '\xAE') c = '\xAB';
        if (c == '\xAF') c = '\xBB';
    }
    return text;
}

std::string from_translate_mode_0(std::string text) {
    for (char& c : text) {
        if (c == '\xAB') c = '\xAE';
        if (c == '\xBB') c = '\xAF';
    }
    return text;
}

const std::vector<Finding> FINDINGS = {
    {"string open at the end", "\xAE A \"open\r\nB", {}},
    {"string open at the end after a line break", "\xAE A \"open\r\n", {}},
    {"delimiter inside a leading comment", "@\xAE@\xAE", {"/48"}},
    {"quote in a dropped comment inside an algebraic", "\xAE'@'\n\x8D x", {"/48"}},
    {"string closed by a blank inside an algebraic", std::string("\xAE'\"\"\0'", 6), {"/48:0"}, true},
    {"dropped comment right behind \"#\"", "\xAE#@\n~", {}},
    {"empty comment right behind \"#\"", "\xAE#@@l", {"/48"}},
    {"C$ string open at the end", "\xAE\x15" "C$\"\r\n", {}},
    {"0 in the name after FOR", std::string("\xAE\x15" "FOR \"\0", 8), {"/48:0L0"}, true, true},
    {"operator inside a string inside an algebraic", "\xAE 'A\"x\"+BBBBBBBBBB' \xAF\r\n", {"/T:8"}},
    {"operator after a string closed by a blank", "\xAE 'x+/0\"\" \"\"+BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", {}},
    {"picture data longer than the size", "\xAE GROB 8 1 FFF", {"/48", "/T:1"}},
    {"code behind a comment that a lone CR ended", "\xAE@\r\x91", {"/48", "/REM:30"}},
    {"kept comment ended by a line end inside an algebraic", "\xAE'@\nf", {"/REM:70", "/RT:60"}},
    {"kept comment closed inside an algebraic", "\xAE 'A+@c@B' C \xAF\r\n", {"/REM:30"}},
    {"picture size longer than a token", "\xAE GROB \"" + std::string(390, 'a'), {"/48", "/T:1"}},
    {"operators behind a closed algebraic", "\xAE\x15''+# # # # # # # # # # # # # # # # # # # # # # # # # #", {}},
};

TEST(FuzzFindings, FormattingKeepsTheTokens) {
    for (const Finding& finding : FINDINGS) {
        int exit_code = -1;
        std::string output = format_bytes(
            finding.translate_mode_0 ? as_translate_mode_0(finding.source) : finding.source, finding.options, &exit_code);
        if (finding.written_in_translate_mode_0) output = from_translate_mode_0(output);
        EXPECT_TRUE(exit_code == 0 || exit_code == 1) << finding.what << ": exit code " << exit_code;
        EXPECT_EQ(program_tokens(output), program_tokens(finding.source))
            << finding.what << ": output \"" << shown(output) << "\"";
    }
}

}  // namespace
}  // namespace rpltidy::test
