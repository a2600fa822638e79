// The option table, file names among the options, and the numbers after a colon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"

namespace rpltidy {
namespace {

// Carries one command line through the parser and keeps its results together. The argument strings
// live here because `first_invalid_arg` points into them, so a test may use that pointer only
// while its Parsed exists. Moving a Parsed is fine, since a moved vector hands over its storage
// and the strings stay where they are. A copy would hold pointers to the other object's strings.
struct Parsed {
    std::vector<std::string> args;
    RunOptions options;
    Settings settings;
    bool shell = false;
    // Turns the null of "nothing invalid" into an empty string, so tests can compare text without
    // a null check. The result is a copy and outlives the temporary in calls such as
    // `parse({...}).invalid()`.
    [[nodiscard]] std::string invalid() const {
        return options.first_invalid_arg ? options.first_invalid_arg : "";
    }
};

// The strings move into the result before parsing, not after, so that pointers taken by the parser
// refer to the strings that are returned. Taking `args` by value also leaves a caller's vector
// untouched when the parser rewrites an argument in place.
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
    // The slot counts from 1, so it names the next free position: it reaches 3 once a source and a
    // target are taken.
    EXPECT_EQ(p.options.file_slot, 1);
    EXPECT_EQ(p.options.preamble_mode, PREAMBLE_COPY);
    EXPECT_EQ(p.options.source_name, nullptr);
}

// One accepted option each: the flags word, dialect and run options it leaves.
struct OptionCase {
    const char* arg;
    // The complete word, compared for equality: a row must list every bit that stays set, and an
    // option that sets one bit too many fails.
    std::uint32_t flags;
    Dialect dialect;
};

class AcceptedOption : public ::testing::TestWithParam<OptionCase> {};

// The option is parsed after a file name, and the invalid argument is checked first, so a refused
// option shows up as such and not only as a wrong flags word.
TEST_P(AcceptedOption, SetsFlagsAndDialect) {
    const OptionCase& c = GetParam();
    const Parsed p = parse({"in.txt", c.arg});
    EXPECT_EQ(p.invalid(), "") << c.arg;
    EXPECT_EQ(p.settings.mode_flags, c.flags) << c.arg;
    EXPECT_EQ(p.settings.dialect, c.dialect) << c.arg;
}

// Set before any option is read, hence part of nearly every row. `/REM:40` clears it, which is why
// its row expects 0.
constexpr std::uint32_t D = MF_DROP_COMMENTS;
// The input code sits at bit 6 and the output code at bit 9. A digit is stored plus one, so that 0
// can mean "not given"; U is 5 and A is 7. `/48:0L2` thus gives 1 << 6 and 3 << 9, that is 64 +
// 1536. When only L is given, the input code is that of A, and an output code goes with
// DIALECT_HP48_CALC.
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
        // IN [C] [L OUT]: 0..3, A or U in; 0..3 or U out; U alone is UTF-8 on both sides, read
        // and written as it stands, unless counted strings are to become quoted ones.
        OptionCase{"/48:3L3", D | (4u << 6) | (4u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:0l2", D | (1u << 6) | (3u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:3LU", D | (4u << 6) | (5u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:UL3", D | (5u << 6) | (4u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:U", D | MF_AS_WRITTEN, DIALECT_HP48_PC},
        OptionCase{"/48:u", D | MF_AS_WRITTEN, DIALECT_HP48_PC},
        OptionCase{"/48:ULU", D | MF_AS_WRITTEN, DIALECT_HP48_PC},
        OptionCase{"/48:UC", D | (5u << 6) | (5u << 9) | MF_CSTRING, DIALECT_HP48_CALC},
        OptionCase{"/48:AL1", D | (7u << 6) | (2u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:ALU", D | (7u << 6) | (5u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:LU", D | (7u << 6) | (5u << 9), DIALECT_HP48_CALC},
        OptionCase{"/48:3CL3", D | (4u << 6) | (4u << 9) | MF_CSTRING, DIALECT_HP48_CALC},
        OptionCase{"/48:acLu", D | (7u << 6) | (5u << 9) | MF_CSTRING, DIALECT_HP48_CALC},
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
        OptionCase{"/VER", D | MF_JOIN_STRING_LINES, DIALECT_HP28},
        OptionCase{"/CHECK", D, DIALECT_HP28},
        OptionCase{"-each", D, DIALECT_HP28},
        OptionCase{"/NoConfig", D, DIALECT_HP28},
        OptionCase{"-q", D, DIALECT_HP28},
        OptionCase{"--help", D, DIALECT_HP28},
        OptionCase{"--version", D, DIALECT_HP28}));

// Mixes "/" with "-" and upper with lower case, since neither may matter for these names.
TEST(CommandLine, RunOptionsOfTheLinuxCommandLine) {
    const Parsed p = parse({"in.txt", "/CHECK", "-noconfig", "/q", "--HELP", "--version"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_TRUE(p.options.check_only);
    EXPECT_TRUE(p.options.no_config);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_TRUE(p.options.help_requested);
    EXPECT_TRUE(p.options.version_line_requested);
    EXPECT_FALSE(p.options.each);
    // `--version` has a flag of its own and must not set this one.
    EXPECT_FALSE(p.options.version_requested);
    // "-h" is still /H, and the long names are whole words.
    const Parsed h = parse({"in.txt", "-h", "--helpx", "--ver"});
    EXPECT_EQ(h.options.preamble_mode, PREAMBLE_SKIP);
    EXPECT_FALSE(h.options.help_requested);
    // Only the first "-" is turned into "/", so "--helpx" is reported as "/-helpx".
    EXPECT_EQ(h.invalid(), "/-helpx");
}

// A lone "-" stood for "/" and was an unusable option; it names standard input or output now.
TEST(CommandLine, LoneDashIsAFileName) {
    // The same text twice fills two slots: the first "-" becomes the source and the second the
    // target, with the option between them taking no slot.
    const Parsed p = parse({"-", "/T:60", "-"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_STREQ(p.options.source_name, "-");
    EXPECT_STREQ(p.options.target_name, "-");
    EXPECT_EQ(parse({"in.txt", "/"}).invalid(), "/");
    EXPECT_EQ(parse({"in.txt", "--"}).invalid(), "/-");
}

// Without `/EACH` a third name is invalid. As the option may also stand last, the verdict on "c"
// can't be final until all arguments have been seen.
TEST(CommandLine, EachMakesAnyNumberOfNamesUsableWhereverItStands) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/EACH", "a", "b", "c", "d"}, std::vector<std::string>{"a", "b", "c", "d", "-Each"}}) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.invalid(), "");
        EXPECT_TRUE(p.options.each);
        EXPECT_STREQ(p.options.source_name, "a");
    }
    // `/EACHX` doesn't count as `/EACH`, so the limit of two names holds and "c" is reported,
    // being earlier than `/EACHX`.
    EXPECT_EQ(parse({"a", "b", "c", "/EACHX"}).invalid(), "c");
}

struct NameCase {
    const char* arg;
    bool file_name;
};

// Asks the classifier directly, without a parse. The empty string and a lone "-" are names, while
// a lone "/" is not; "-tmp/a" is no path, because the rule about a second slash needs a typed "/"
// in front.
TEST(CommandLine, WhatIsAFileName) {
    const std::vector<NameCase> rows = {{"a.txt", true}, {"-", true}, {"", true}, {"/tmp/a", true},
                                        {"-tmp/a", false}, {"/a", false}, {"--", false}, {"/", false}};
    for (const NameCase& row : rows) EXPECT_EQ(is_file_name_argument(row.arg), row.file_name) << row.arg;
}

// The first arguments came from a settings file: they set options, never name files or say
// how the run goes.
TEST(CommandLine, SettingsFileOptionsComeFirstAndMayOnlyLayOut) {
    Parsed p;
    p.args = {"/T:40", "/I:4", "in.txt", "/T:70"};
    // Calls the parser directly because `parse` has no way to pass the last argument, the number
    // of leading arguments that came from the settings file. Here these are `/T:40` and `/I:4`.
    p.shell = parse_command_line(p.args, p.options, p.settings, 2);
    EXPECT_EQ(p.invalid(), "");
    EXPECT_EQ(p.settings.width, 70);  // the command line wins
    EXPECT_EQ(p.settings.indent_step, 4);
    EXPECT_STREQ(p.options.source_name, "in.txt");
    for (const char* forbidden : {"other.txt", "-", "/EACH", "/CHECK", "/NOCONFIG", "-q", "/SHELL", "/VER",
                                  "--help", "--version"}) {
        Parsed q;
        // The forbidden argument has index 1 and so falls within the first two. `/X` comes later
        // to show that the earlier offender is the one kept.
        q.args = {"/S", forbidden, "in.txt", "/X"};
        q.shell = parse_command_line(q.args, q.options, q.settings, 2);
        // Compares pointers, not text: the record must be this very argument. That also works for
        // "-q", whose text may be rewritten in place.
        EXPECT_EQ(q.args[1].c_str(), q.options.first_invalid_arg) << forbidden;
        // A refused "other.txt" or "-" must not use up the source slot.
        EXPECT_STREQ(q.options.source_name, "in.txt") << forbidden;
        // Being reported is not enough; the refused option must also have had no effect. The
        // permitted `/S` before it still counts, as the next check shows.
        EXPECT_FALSE(q.shell || q.options.each || q.options.check_only || q.options.quiet) << forbidden;
        EXPECT_NE(q.settings.mode_flags & MF_ALT_STYLE, 0u);
    }
}

TEST(CommandLine, NumbersAndTextsOfOptions) {
    const Parsed p = parse({"-t:60", "/I:3", "/M:0", "/REM:40", "/RT:0", "/V:44", "/VB:250",
                            "/H:kopf.txt", "/APP:", "in.txt"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_EQ(p.args[0], "/t:60");  // the leading "-" became "/" in place
    EXPECT_EQ(p.settings.width, 60);
    EXPECT_EQ(p.settings.indent_step, 3);
    // An explicit 0 must stay distinct from the default of -1.
    EXPECT_EQ(p.settings.left_margin, 0);
    EXPECT_EQ(p.settings.comment_column, 40);
    EXPECT_EQ(p.settings.comment_right_edge, 0);
    EXPECT_EQ(p.settings.join_char, 44);  // "/VB:250" leaves join_char alone
    EXPECT_EQ(p.settings.split_char, 250);
    EXPECT_EQ(p.options.preamble_mode, PREAMBLE_SKIP);
    EXPECT_STREQ(p.options.header_file, "kopf.txt");
    // An empty text after the colon gives an empty string, not a null pointer.
    EXPECT_STREQ(p.options.app_variable, "");
    EXPECT_STREQ(p.options.source_name, "in.txt");
}

// /M: takes the whole 16-bit range; the margin written stops at its cap.
TEST(CommandLine, MarginIsCappedNotWrapped) {
    // The values sit where a narrower type would go wrong: 256 would wrap to 0 in eight bits, and
    // in a signed 16-bit field 32768 would turn negative and 65535 would become -1, the default
    // margin.
    for (const auto& [text, margin] : std::vector<std::pair<const char*, int>>{
             {"/M:254", 254}, {"/M:255", 255}, {"/M:256", 255}, {"/M:32768", 255}, {"/M:65535", 255}}) {
        const Parsed p = parse({text, "in.txt"});
        EXPECT_EQ(p.invalid(), "") << text;
        EXPECT_EQ(p.settings.left_margin, margin) << text;
    }
}

TEST(CommandLine, NumbersArePlainDigitsWithinTheField) {
    // A marker value: each failed read must leave it as it was, so a caller keeps its setting when
    // the text is bad.
    unsigned value = 7;
    // Includes blanks and signs, which the C library's number functions would accept, the first
    // value above the limit, and a number too large even for 64 bits.
    for (const char* text : {"", "x", " 42", "\t42", "+7", "-3", "60x", "6 0", "65536", "99999999999999999999"}) {
        EXPECT_FALSE(read_option_number(text, 65535, value)) << text;
        EXPECT_EQ(value, 7u) << text;
    }
    EXPECT_FALSE(read_option_number("256", 255, value));
    EXPECT_TRUE(read_option_number("0", 255, value));
    EXPECT_EQ(value, 0u);
    // Leading zeros are allowed and don't mean octal, which would make this 173.
    EXPECT_TRUE(read_option_number("0255", 255, value));
    EXPECT_EQ(value, 255u);
    EXPECT_TRUE(read_option_number("65535", 65535, value));
    EXPECT_EQ(value, 65535u);
    // The largest accepted values, or 0, for each option: character codes end at 255, widths and
    // columns at 65535.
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
    // `/C:DW` sets the output bit and `/C:WD` the input bit. The second must not clear the first,
    // so the pair ends up like `/C:WW`, whereas the second `/T:` replaces the width.
    const Parsed p = parse({"in.txt", "/T:40", "/C:DW", "/T:70", "/C:WD"});
    EXPECT_EQ(p.settings.width, 70);
    EXPECT_EQ(p.settings.mode_flags & (MF_OUT_ANSI | MF_IN_ANSI), MF_OUT_ANSI | MF_IN_ANSI);
}

class RejectedOption : public ::testing::TestWithParam<const char*> {};

// `/Y` follows so that the stored argument has to be the earlier one. Rows are written with "/",
// because a leading "-" would come back changed and not match.
TEST_P(RejectedOption, IsTheFirstInvalidArgument) {
    const Parsed p = parse({"in.txt", GetParam(), "/Y"});
    EXPECT_EQ(p.invalid(), GetParam());
}

// The `/48:` rows break the order input, C, L, output: C needs an input before it and can't follow
// the output, L needs an output, and A is valid only as input. Others add letters to a known name
// or leave out a required colon.
INSTANTIATE_TEST_SUITE_P(Rows, RejectedOption,
                         ::testing::Values("/48:4", "/48:L2C", "/48:3x", "/48:PR", "/48x", "/C:XY",
                                           "/HX", "/VX", "/VBX", "/X", "/SHEL", "/AB", "/28:PRNX",
                                           "/", "/T", "/REM", "/48:L", "/48:3L", "/48:3L4", "/48:UL",
                                           "/48:L3C", "/48:3LUU", "/48:LA", "/48:3LA", "/48:C", "/48:3C3",
                                           "/48:U3", "/48:CL3",
                                           // numbers that are not plain digits within the field
                                           "/T:", "/T:abc", "/T:-5", "/T:+5", "/T:60x", "/T: 6", "/T:65536",
                                           "/I:-1", "/I:", "/M:-3", "/M:70000", "/REM:", "/REM:x",
                                           "/RT:-1", "/RT:", "/V:", "/V:256", "/V:-1", "/VB:", "/VB:300",
                                           "/vb:1x"));

TEST(CommandLine, FileNamesStandAnywhereAndAThirdIsInvalid) {
    const Parsed p = parse({"/T:60", "a.txt", "/S", "b.txt", "c.txt", "/X"});
    EXPECT_STREQ(p.options.source_name, "a.txt");
    EXPECT_STREQ(p.options.target_name, "b.txt");
    // Stays at 3, one past the target: the surplus name is reported instead of stored.
    EXPECT_EQ(p.options.file_slot, 3);
    EXPECT_EQ(p.invalid(), "c.txt");
}

// Parsing has to go on after an unusable argument, otherwise the return value would miss a later
// `/SHELL`.
TEST(CommandLine, ShellCountsEvenAfterAnInvalidArgument) {
    const Parsed p = parse({"/X", "/SHELL"});
    EXPECT_TRUE(p.shell);
    EXPECT_EQ(p.invalid(), "/X");
}

// `/A` begins `/APP:` and `/S` begins `/SHELL`, so matching by prefix alone would confuse them.
// All four are given together and each must leave its own mark.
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
        // Validity is left open here, since the rows mix a usable option, `/H:` with a path, with
        // texts that are no known option.
        EXPECT_EQ(p.options.source_name, nullptr) << c.arg;
    }
}

// In "/H:/tmp/kopf.txt" the colon comes before the second slash, which makes it an option;
// "//a.txt" has its second slash at once and is a path; "/a.txt" has just one.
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

namespace rpltidy {
namespace {

TEST(CommandLine, AutoTakesTheFormFromTheSource) {
    const Parsed p = parse({"a.txt", "-auto", "/REM:30", "/T:40"});
    EXPECT_EQ(p.invalid(), "");
    EXPECT_TRUE(p.options.as_written);
    EXPECT_EQ(p.settings.dialect, DIALECT_HP48_PC);
    // `/48:U` leaves the same bit but keeps comments dropped. Here that bit is gone too, as it is
    // after `/REM:` alone.
    EXPECT_EQ(p.settings.mode_flags, MF_AS_WRITTEN);  // comments kept, nothing converted
    EXPECT_EQ(p.settings.comment_column, 30);
    EXPECT_EQ(p.settings.width, 40);
    // Kept in the column /REM: gave, whichever comes first.
    EXPECT_EQ(parse({"a.txt", "/REM:12", "/AUTO"}).settings.comment_column, 12);
}

// The option naming the form is reported, not `/AUTO`, whichever stands first. `/48:A` before
// `/AUTO` is usable when it is met, so the conflict shows only once the later argument is known,
// yet it still counts at its own position in the order.
TEST(CommandLine, AutoRefusesAnOptionThatNamesAForm) {
    struct Row {
        std::vector<std::string> args;
        const char* invalid;
    };
    const std::vector<Row> rows = {
        {{"a.txt", "/AUTO", "/48"}, "/48"},
        {{"a.txt", "/48:A", "/AUTO"}, "/48:A"},
        {{"a.txt", "/AUTO", "/48:L3"}, "/48:L3"},
        {{"a.txt", "/AUTO", "/48:PRN"}, "/48:PRN"},
        {{"a.txt", "/28:prn", "/AUTO"}, "/28:prn"},
        {{"a.txt", "/AUTO", "/C:WD"}, "/C:WD"},
        {{"a.txt", "/AUTO", "/APP:X"}, "/APP:X"},
        // The first unusable argument is reported, in the order they stand.
        {{"a.txt", "/X", "/AUTO", "/48"}, "/X"},
        {{"a.txt", "/AUTO", "/48", "/X"}, "/48"},
        // Layout options and the text-ahead options go with it.
        {{"a.txt", "/AUTO", "/S", "/A", "/H", "/M:3", "/I:4", "/V", "/BF", "/RT:70"}, ""},
    };
    for (const Row& row : rows) {
        const Parsed p = parse(row.args);
        // The message reads the second and third argument, so a row needs at least three.
        EXPECT_EQ(p.invalid(), row.invalid) << row.args[1] << " " << row.args[2];
    }
    // Without /AUTO the forms are as before.
    EXPECT_EQ(parse({"a.txt", "/48:A"}).invalid(), "");
}

}  // namespace
}  // namespace rpltidy
