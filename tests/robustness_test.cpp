// Bad input never crashes or hangs the program: each run must end by itself, within a time
// limit, with an exit code of the documented set.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace rpltidy::test {
namespace {

struct BadInput {
    std::string name;
    std::string bytes;
};

std::vector<BadInput> bad_inputs() {
    std::vector<BadInput> inputs;
    std::string binary(256 * 64, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37 % 256);
    inputs.push_back({"binary", binary});
    inputs.push_back({"nul_bytes", "\xAE " + std::string(5000, '\0') + " A\0B \xAF\0"});
    inputs.push_back({"ten_megabyte_line", "\xAE " + std::string(10 * 1000 * 1000, 'W') + " \xAF"});
    inputs.push_back({"unclosed_string", "\xAE \"" + std::string(100000, 'x') + "\r\n abc @ \xAF"});
    inputs.push_back({"unclosed_comment", "\xAE 1 @ " + std::string(100000, 'c') + " \"' # \xAF"});
    inputs.push_back({"unclosed_algebraic", "\xAE 'A + " + std::string(50000, ' ') + "B \xAF"});
    std::string nested;
    for (int i = 0; i < 300; ++i) nested += "\xAE IF ";
    for (int i = 0; i < 300; ++i) nested += "THEN END \xAF ";
    inputs.push_back({"nested_300", nested});
    std::string grob = "\xAE GROB 9999 9999 " + std::string(3000, 'F') + " \xAF";
    inputs.push_back({"grob_short_data", grob});
    std::mt19937 random(2024);
    std::string noise(1 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    inputs.push_back({"random_mebibyte", noise});
    // Random text made of the characters with a role, so that every rule meets every other.
    const std::string roles = "\xAE\xAF \"'@#\r\n->IF THEN ELSE END FOR NEXT STEP CASE GROB DIR 1 A";
    std::string mixed(1 << 18, ' ');
    for (auto& c : mixed) c = roles[random() % roles.size()];
    inputs.push_back({"random_roles", mixed});
    // A NUL byte marks a file that is no text (message 13): the same bytes with NUL made 1
    // still reach the layout.
    const std::size_t count = inputs.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (inputs[i].bytes.find('\0') == std::string::npos) continue;
        std::string bytes = inputs[i].bytes;
        std::replace(bytes.begin(), bytes.end(), '\0', '\1');
        inputs.push_back({inputs[i].name + "_without_nul", bytes});
    }
    return inputs;
}

// An input shows as its name in the test log, not as the bytes of its object.
void PrintTo(const BadInput& input, std::ostream* os) { *os << input.name; }

class Robustness : public ::testing::TestWithParam<BadInput> {};

TEST_P(Robustness, EndsWithADocumentedExitCode) {
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), GetParam().bytes);
    const bool not_text = GetParam().bytes.find('\0') != std::string::npos;
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"/A"}, {"/REM:30", "/48", "/S"}, {"/T:0", "/I:200", "/M:5", "/VB"}};
    for (const auto& options : option_sets) {
        std::vector<std::string> args = {"in.txt", "out.txt"};
        args.insert(args.end(), options.begin(), options.end());
        const RunOutcome outcome = run_binary(args, dir.path(), {}, 120);
        const bool checked = !options.empty() && options[0] == "/A";
        EXPECT_TRUE(not_text ? outcome.exit_code == 13
                             : outcome.exit_code == 0 || outcome.exit_code == 1 || (checked && outcome.exit_code == 7))
            << GetParam().name << " with " << options.size() << " options: exit " << outcome.exit_code;
    }
    // In place as well: the source is replaced or, under /A after an error or without a
    // program, kept.
    const RunOutcome outcome = run_binary({"in.txt", "/A"}, dir.path(), {"TEMP=" + dir.path()}, 120);
    EXPECT_TRUE(not_text ? outcome.exit_code == 13
                         : outcome.exit_code == 0 || outcome.exit_code == 1 || outcome.exit_code == 7 ||
                               outcome.exit_code == 12)
        << GetParam().name << " in place: exit " << outcome.exit_code;
    for (const auto& name : list_dir(dir.path())) EXPECT_NE(name.rfind("~", 0), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Robustness, ::testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rpltidy::test
