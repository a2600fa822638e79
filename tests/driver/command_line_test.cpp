// The option table, file names among the options, and the numbers after a colon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"

namespace rpltidy {
namespace {

struct Parsed {
    std::vector<std::string> args;
    RunOptions options;
    Settings settings;
    bool shell = false;
    [[nodiscard]] std::string invalid() const {
        return options.first_invalid_arg ? options.first_invalid_arg : "";
    }
};

Parsed parse(std::vector<std::string> args) {
    Parsed p;
    p.args = std::move(args);
    p.shell = parse_command_line(p.args, p.options, p.settings);
    return p;
}

TEST(CommandLine, DefaultsWithoutArguments) {
    const Parsed p = parse({});
    EXPECT_FALSE(p.shell);
    EXPECT_EQ(p.settings.width, 55);
    EXPECT_EQ(p.settings.indent_step, 2);
    EXPECT_EQ(p.settings.comment_column, 0);
    EXPECT_EQ(p.settings.comment_right_edge, 78);
    EXPECT_EQ(p.settings.left_margin, -1);
    EXPECT_EQ(p.settings.dialect, DIALECT_HP28);
    EXPECT_EQ(p.settings.mode_flags, 0x8000u);
    EXPECT_EQ(p.settings.join_char, 249);
    EXPECT_EQ(p.settings.split_char, 249);
    EXPECT_EQ(p.options.file_slot, 1);
    EXPECT_EQ(p.options.preamble_mode, PREAMBLE_COPY);
    EXPECT_EQ(p.options.source_name, nullptr);
}

// One accepted option each: the flags word, dialect and run options it leaves.
struct OptionCase {
    const char* arg;
    std::uint32_t flags;
    Dialect dialect;
};

class AcceptedOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(AcceptedOption, SetsFlagsAndDialect) {
    const OptionCase& c = GetParam();
    const Parsed p = parse({"in.txt", c.arg});
    EXPECT_EQ(p.invalid(), "") << c.arg;
    EXPECT_EQ(p.settings.mode_flags, c.flags) << c.arg;
    EXPECT_EQ(p.settings.dialect, c.dialect) << c.arg;
}

constexpr std::uint32_t D = MF_DROP_COMMENTS;
INSTANTIATE_TEST_SUITE_P(
    Rows, AcceptedOption,
    ::testing::Values(
        OptionCase{"/28:PRN", D | (1u << 4) | MF_UNWRAP_PRINTER, DIALECT_HP28},
        OptionCase{"/28:prn", D | (1u << 4) | MF_UNWRAP_PRINTER, DIALECT_HP28},
        OptionCase{"/48", D, DIALECT_HP48_PC},
        OptionCase{"/48:PRN", D | (2u << 4), DIALECT_HP48_PC},
        OptionCase{"/48:0", D | (1u << 6), DIALECT_HP48_PC},
        OptionCase{"/48:3c", D | (4u << 6) | MF_CSTRING, DIALECT_HP48_PC},
        OptionCase{"/48:A", D | (7u << 6), DIALECT_HP48_PC},
        OptionCase{"/48:ac", D | (7u << 6) | MF_CSTRING, DIALECT_HP48_PC},
        OptionCase{"/48:L2", D | (7u << 6) | (3u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:l0", D | (7u << 6) | (1u << 9), DIALECT_HP48_CALC},
        OptionCase{"/A", D, DIALECT_HP28},
        OptionCase{"/APP:x", D | (4u << 6) | (4u << 9) | MF_APP_IN | MF_APP_OUT, DIALECT_HP48_CALC},
        OptionCase{"/BF", D | MF_UNWRAP_PRINTER, DIALECT_HP28},
        OptionCase{"/C:DW", D | MF_OUT_ANSI, DIALECT_HP28},
        OptionCase{"/c:wd", D | MF_IN_ANSI, DIALECT_HP28},
        OptionCase{"/C:WW", D | MF_OUT_ANSI | MF_IN_ANSI, DIALECT_HP28},
        OptionCase{"/H", D, DIALECT_HP28},
        OptionCase{"/H:kopf.txt", D, DIALECT_HP28},
        OptionCase{"/I:4", D, DIALECT_HP28},
        OptionCase{"/M:3", D, DIALECT_HP28},
        OptionCase{"/REM:40", 0, DIALECT_HP28},
        OptionCase{"/RT:70", D, DIALECT_HP28},
        OptionCase{"/S", D | MF_ALT_STYLE, DIALECT_HP28},
        OptionCase{"/SHELL", D, DIALECT_HP28},
        OptionCase{"/T:60", D, DIALECT_HP28},
        OptionCase{"-t:60", D, DIALECT_HP28},
        OptionCase{"/V", D | MF_JOIN_STRING_LINES, DIALECT_HP28},
        OptionCase{"/V:7", D | MF_JOIN_STRING_LINES, DIALECT_HP28},
        OptionCase{"/VB", D | MF_JOIN_STRING_LINES | MF_SPLIT_STRING_LINES, DIALECT_HP28},
        OptionCase{"/VB:250", D | MF_JOIN_STRING_LINES | MF_SPLIT_STRING_LINES, DIALECT_HP28},
        OptionCase{"/VER", D | MF_JOIN_STRING_LINES, DIALECT_HP28}));

TEST(CommandLine, NumbersAndTextsOfOptions) {
    const Parsed p = parse({"-t:60", "/I:3", "/M:0", "/REM:40", "/RT:0", "/V:44", "/VB:250",
                            "/H:kopf.txt", "/APP:", "in.txt"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_EQ(p.args[0], "/t:60");  // the leading "-" became "/" in place
    EXPECT_EQ(p.settings.width, 60);
    EXPECT_EQ(p.settings.indent_step, 3);
    EXPECT_EQ(p.settings.left_margin, 0);
    EXPECT_EQ(p.settings.comment_column, 40);
    EXPECT_EQ(p.settings.comment_right_edge, 0);
    EXPECT_EQ(p.settings.join_char, 44);  // "/VB:250" leaves join_char alone
    EXPECT_EQ(p.settings.split_char, 250);
    EXPECT_EQ(p.options.preamble_mode, PREAMBLE_SKIP);
    EXPECT_STREQ(p.options.header_file, "kopf.txt");
    EXPECT_STREQ(p.options.app_variable, "");
    EXPECT_STREQ(p.options.source_name, "in.txt");
}

TEST(CommandLine, NumbersArePlainDigitsWithinTheField) {
    unsigned value = 7;
    for (const char* text : {"", "x", " 42", "\t42", "+7", "-3", "60x", "6 0", "65536", "99999999999999999999"}) {
        EXPECT_FALSE(read_option_number(text, 65535, value)) << text;
        EXPECT_EQ(value, 7u) << text;
    }
    EXPECT_FALSE(read_option_number("256", 255, value));
    EXPECT_TRUE(read_option_number("0", 255, value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(read_option_number("0255", 255, value));
    EXPECT_EQ(value, 255u);
    EXPECT_TRUE(read_option_number("65535", 65535, value));
    EXPECT_EQ(value, 65535u);
    const Parsed p = parse({"in.txt", "/T:65535", "/I:0", "/REM:65535", "/RT:65535", "/V:255", "/VB:0"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_EQ(p.settings.width, 65535);
    EXPECT_EQ(p.settings.indent_step, 0);
    EXPECT_EQ(p.settings.comment_column, 65535);
    EXPECT_EQ(p.settings.comment_right_edge, 65535);
    EXPECT_EQ(p.settings.join_char, 255);
    EXPECT_EQ(p.settings.split_char, 0);
}

TEST(CommandLine, LaterOptionsOverwriteAndFlagsAccumulate) {
    const Parsed p = parse({"in.txt", "/T:40", "/C:DW", "/T:70", "/C:WD"});
    EXPECT_EQ(p.settings.width, 70);
    EXPECT_EQ(p.settings.mode_flags & (MF_OUT_ANSI | MF_IN_ANSI), MF_OUT_ANSI | MF_IN_ANSI);
}

class RejectedOption : public ::testing::TestWithParam<const char*> {};

TEST_P(RejectedOption, IsTheFirstInvalidArgument) {
    const Parsed p = parse({"in.txt", GetParam(), "/Y"});
    EXPECT_EQ(p.invalid(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, RejectedOption,
                         ::testing::Values("/48:4", "/48:L2C", "/48:3x", "/48:PR", "/48x", "/C:XY",
                                           "/HX", "/VX", "/VBX", "/X", "/SHEL", "/AB", "/28:PRNX",
                                           "/", "/T", "/REM",
                                           // numbers that are not plain digits within the field
                                           "/T:", "/T:abc", "/T:-5", "/T:+5", "/T:60x", "/T: 6", "/T:65536",
                                           "/I:-1", "/I:", "/M:-3", "/M:70000", "/REM:", "/REM:x",
                                           "/RT:-1", "/RT:", "/V:", "/V:256", "/V:-1", "/VB:", "/VB:300",
                                           "/vb:1x"));

TEST(CommandLine, FileNamesStandAnywhereAndAThirdIsInvalid) {
    const Parsed p = parse({"/T:60", "a.txt", "/S", "b.txt", "c.txt", "/X"});
    EXPECT_STREQ(p.options.source_name, "a.txt");
    EXPECT_STREQ(p.options.target_name, "b.txt");
    EXPECT_EQ(p.options.file_slot, 3);
    EXPECT_EQ(p.invalid(), "c.txt");
}

TEST(CommandLine, ShellCountsEvenAfterAnInvalidArgument) {
    const Parsed p = parse({"/X", "/SHELL"});
    EXPECT_TRUE(p.shell);
    EXPECT_EQ(p.invalid(), "/X");
}

TEST(CommandLine, AppAndAOrSAndShellDoNotDisturbEachOther) {
    const Parsed p = parse({"in.txt", "/A", "/APP:x", "/S", "/SHELL"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_TRUE(p.options.check_nesting);
    EXPECT_STREQ(p.options.app_variable, "x");
    EXPECT_TRUE(p.shell);
    EXPECT_NE(p.settings.mode_flags & MF_ALT_STYLE, 0u);
}

// An argument typed with "/" that holds a second "/" before any ":" is a path, not an option.
struct PathCase {
    const char* arg;
    bool file_name;
};

class AbsolutePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(AbsolutePath, DecidesBetweenFileNameAndOption) {
    const PathCase& c = GetParam();
    const Parsed p = parse({c.arg});
    if (c.file_name) {
        EXPECT_STREQ(p.options.source_name, c.arg);
        EXPECT_EQ(p.invalid(), "");
    } else {
        EXPECT_EQ(p.options.source_name, nullptr) << c.arg;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AbsolutePath,
                         ::testing::Values(PathCase{"/tmp/a.txt", true}, PathCase{"//a.txt", true},
                                           PathCase{"/H:/tmp/kopf.txt", false},
                                           PathCase{"/a.txt", false},
                                           // made from a leading "-": always an option
                                           PathCase{"-tmp/a.txt", false}));

TEST(CommandLine, HeaderFileMayBeAnAbsolutePath) {
    const Parsed p = parse({"in.txt", "/H:/tmp/kopf.txt"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_STREQ(p.options.header_file, "/tmp/kopf.txt");
}

}  // namespace
}  // namespace rpltidy
