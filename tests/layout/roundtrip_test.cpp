// The layout keeps the program: generated sources formatted by the built program hold the same
// tokens afterwards, and formatting the result again changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/program_tokens.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

// Each Source becomes a file that a Python script writes into a temporary directory, and the
// input's tokens are read once as the reference for all option sets. For each option set the built
// program runs twice, the second time on its own first output: tokens are compared after the first
// run, bytes after the second. The comparison helpers report only the first difference and do not
// end the test, so the remaining option sets still run.
struct Source {
    std::string format;  // of the generator: "pc" or "pc-lf"
    int seed = 0;
    std::string size;
};

const std::vector<Source> SOURCES = {
    {"pc", 1, "1M"},
    {"pc-lf", 2, "1M"},
    {"pc", 3, "64K"},
    {"pc-lf", 4, "64K"},
};

// Generated programs are HP-48 programs; the HP-28 dialect sees CASE and GROB as words.
const std::vector<std::vector<std::string>> OPTION_SETS = {
    {},     {"/S"},         {"/T:30"},         {"/I:4"},         {"/REM:30", "/T:30"},
    {"/48"}, {"/48", "/S"}, {"/48", "/T:30"}, {"/48", "/I:4"}, {"/48", "/REM:40"}, {"/48", "/REM:0", "/M:3"},
};

std::string describe(const std::vector<std::string>& options) {
    std::string text;
    for (const auto& o : options) text += o + " ";
    return text.empty() ? "(defaults)" : text;
}

// Tokens must not be empty, since front() is read unchecked. The opening quote tells a string from
// other tokens that hold a line break.
bool has_multi_line_string(const std::vector<std::string>& tokens) {
    for (const auto& t : tokens)
        if (t.front() == '"' && t.find('\n') != std::string::npos) return true;
    return false;
}

void expect_same_tokens(const std::vector<std::string>& in, const std::vector<std::string>& out,
                        const std::string& what) {
    // i ends as the length of the common prefix. With 3 input tokens and 4 output tokens that
    // agree so far it stops at 3, the lists count as different, and the input side shows as
    // "<end>".
    std::size_t i = 0;
    while (i < in.size() && i < out.size() && in[i] == out[i]) ++i;
    if (i == in.size() && i == out.size()) return;
    ADD_FAILURE() << what << ": token " << i << " of " << in.size() << " differs: input \""
                  << shown(i < in.size() ? in[i] : "<end>") << "\", output \""
                  << shown(i < out.size() ? out[i] : "<end>") << "\"";
}

void expect_same_bytes(const std::string& first, const std::string& second, const std::string& what) {
    if (first == second) return;
    std::size_t i = 0;
    while (i < first.size() && i < second.size() && first[i] == second[i]) ++i;
    // Up to 40 bytes of shared context come before the difference: i = 100 shows bytes 60 to 139,
    // i = 10 starts at 0. As i never exceeds either length, substr cannot throw even when one text
    // is a prefix of the other.
    const std::size_t from = i < 40 ? 0 : i - 40;
    ADD_FAILURE() << what << ": formatting again changes byte " << i << ": \""
                  << shown(first.substr(from, 80)) << "\" became \"" << shown(second.substr(from, 80)) << "\"";
}

// Runs the built program on `input` and returns its output; exit_code receives its exit code.
std::string format_with_binary(const ScopedTempDir& dir, const std::string& input,
                               const std::vector<std::string>& options, int& exit_code) {
    // Replaces the input of the run before, which is why callers keep outputs as strings and not
    // as files.
    write_file(dir.file("in.txt"), input);
    std::vector<std::string> args = {"in.txt", "out.txt"};
    args.insert(args.end(), options.begin(), options.end());
    exit_code = run_binary(args, dir.path()).exit_code;
    return read_file(dir.file("out.txt"));
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Source.
void PrintTo(const Source& src, std::ostream* os) {
    *os << src.format << " seed " << src.seed << " " << src.size;
}

class RoundTrip : public ::testing::TestWithParam<Source> {};

TEST_P(RoundTrip, LayoutKeepsTheTokensAndIsStable) {
    // An empty shared directory gives an empty path, so that "/tools/rplgen.py" is not looked up
    // from the root.
    const std::string generator = shared_dir().empty() ? "" : shared_dir() + "/tools/rplgen.py";
    if (generator.empty() || !file_exists(generator))
        GTEST_SKIP() << "no ../shared/tools/rplgen.py beside the checkout: generated programs not checked";
    const Source& src = GetParam();
    ScopedTempDir dir;
    const std::string command = "python3 '" + generator + "' --bytes " + src.size + " --seed " +
                                std::to_string(src.seed) + " --format " + src.format + " -o '" +
                                dir.file("generated.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string input = read_file(dir.file("generated.txt"));
    const std::vector<std::string> input_tokens = program_tokens(input);
    // Without tokens, an empty output would pass the comparison.
    ASSERT_FALSE(input_tokens.empty());
    EXPECT_TRUE(has_multi_line_string(input_tokens)) << "the generated program should hold strings of several lines";

    for (const auto& options : OPTION_SETS) {
        const std::string what = src.format + " seed " + std::to_string(src.seed) + " " + describe(options);
        int exit_code = -1;
        const std::string output = format_with_binary(dir, input, options, exit_code);
        EXPECT_TRUE(exit_code == 0 || exit_code == 1) << what << ": exit code " << exit_code;
        expect_same_tokens(input_tokens, program_tokens(output), what);

        // Multi-line strings included: their lines follow their line breaks as they stand.
        const std::string twice = format_with_binary(dir, output, options, exit_code);
        expect_same_bytes(output, twice, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip, ::testing::ValuesIn(SOURCES), [](const auto& info) {
    std::string name = info.param.format + "_seed" + std::to_string(info.param.seed) + "_" + info.param.size;
    // GoogleTest allows only letters, digits and underscores here, so "pc-lf" with seed 2 becomes
    // "pc_lf_seed2_1M".
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace rpltidy::test
