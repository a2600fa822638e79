// Layout of whole programs, run in process on short sources with narrow widths.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace rpltidy::test {
namespace {

// « and » of the PC character set.
std::string pc(std::string text) {
    for (auto& c : text) {
        if (c == '<') c = '\xAE';
        if (c == '>') c = '\xAF';
    }
    return text;
}

TEST(Layout, WordsFlowWithinTheWidth) {
    int code = -1;
    EXPECT_EQ(format_bytes(pc("< 1 2 3 4 5 6 7 8 9 10 >\r\n"), {"/T:10"}, &code),
              pc("< 1 2 3 4\r\n  5 6 7 8\r\n  9 10\r\n>\r\n"));
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace rpltidy::test
