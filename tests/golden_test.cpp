// End-to-end cases run through the built program. Each folder of tests/golden holds:
//   input     the source bytes, copied to in.txt
//   args      options, one per line; "in.txt out.txt" come first unless a line names {in}
//             (which stands for in.txt) or holds {none} (no names added)
//   expected  the exact bytes of out.txt
//   exit      the exit code (0 when absent)
//   console   the exact standard output (not compared when absent)
//   kept      present when the run must leave in.txt as it was: its checksum and modification
//             time are compared before and after. A run into out.txt must leave in.txt as it was
//             as well, and is compared so without the file.
// RPLTIDY_UPDATE_GOLDEN=1 rewrites expected, exit and console from the current program.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/test_support.h"

namespace rpltidy::test {
namespace {

const std::string GOLDEN_DIR = std::string(RPLTIDY_SOURCE_DIR) + "/tests/golden";

std::vector<std::string> golden_cases() {
    std::vector<std::string> names = list_dir(GOLDEN_DIR);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> read_args(const std::string& path) {
    std::vector<std::string> args;
    const std::string text = read_file(path);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const bool names_given = std::any_of(args.begin(), args.end(),
                                         [](const std::string& a) { return a == "{in}" || a == "{none}"; });
    std::erase(args, "{none}");
    for (auto& a : args)
        if (a == "{in}") a = "in.txt";
    if (!names_given) args.insert(args.begin(), {"in.txt", "out.txt"});
    return args;
}

// FNV-1a over the whole file.
std::uint64_t checksum(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

struct timespec modification_time(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return info.st_mtim;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, OutputMatchesByteForByte) {
    const std::string dir = GOLDEN_DIR + "/" + GetParam();
    ScopedTempDir work;
    const std::string input = read_file(dir + "/input");
    write_file(work.file("in.txt"), input);
    // An old time, so that any rewrite shows even within the same second.
    const struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, work.file("in.txt").c_str(), old_times, 0), 0);
    const std::vector<std::string> args = read_args(dir + "/args");
    const RunOutcome outcome = run_binary(args, work.path());
    const std::string output = read_file(work.file("out.txt"));

    if (std::getenv("RPLTIDY_UPDATE_GOLDEN") != nullptr) {
        write_file(dir + "/expected", output);
        write_file(dir + "/exit", std::to_string(outcome.exit_code) + "\n");
        write_file(dir + "/console", outcome.console);
        return;
    }
    const std::string exit_text = read_file(dir + "/exit");
    EXPECT_EQ(outcome.exit_code, exit_text.empty() ? 0 : std::atoi(exit_text.c_str()));
    if (file_exists(dir + "/expected")) {
        EXPECT_EQ(output, read_file(dir + "/expected"));
    }
    if (file_exists(dir + "/console")) {
        EXPECT_EQ(outcome.console, read_file(dir + "/console"));
    }
    const bool into_other_file = std::find(args.begin(), args.end(), "in.txt") != args.end() &&
                                 std::find(args.begin(), args.end(), "out.txt") != args.end();
    if (file_exists(dir + "/kept") || into_other_file) {
        EXPECT_EQ(checksum(read_file(work.file("in.txt"))), checksum(input)) << "the source changed";
        const struct timespec after = modification_time(work.file("in.txt"));
        EXPECT_TRUE(after.tv_sec == old_times[1].tv_sec && after.tv_nsec == old_times[1].tv_nsec)
            << "the source was rewritten";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace rpltidy::test
