// The layout keeps the program: generated sources formatted by the built program hold the same
// tokens afterwards, and formatting the result again changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "driver/settings.h"
#include "support/test_support.h"
#include "tokens/tokenizer.h"

namespace rpltidy::test {
namespace {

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
    {"/48"}, {"/48", "/S"}, {"/48", "/T:30"}, {"/48", "/I:4"}, {"/48", "/REM:40"},
};

std::string describe(const std::vector<std::string>& options) {
    std::string text;
    for (const auto& o : options) text += o + " ";
    return text.empty() ? "(defaults)" : text;
}

// The layout adds blanks after every line break inside a string: they are not the program's.
void drop_blanks_after_line_breaks(std::string& text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        kept += text[i];
        if (text[i] == '\n' && i > 0 && text[i - 1] == '\r')
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    text = std::move(kept);
}

bool is_hex_run(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// The layout cuts a picture's digits into lines of whole bytes and joins a run that the source
// broke: the digits of one picture count as one token.
void join_picture_data(std::vector<std::string>& tokens) {
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        joined.push_back(tokens[i]);
        if (tokens[i] != "GROB" || i + 2 >= tokens.size()) continue;
        const long width = std::atol(tokens[i + 1].c_str());
        const long height = std::atol(tokens[i + 2].c_str());
        joined.push_back(tokens[i + 1]);
        joined.push_back(tokens[i + 2]);
        i += 2;
        long left = 2 * ((width + 7) / 8) * height;
        std::string data;
        while (left > 0 && i + 1 < tokens.size() && is_hex_run(tokens[i + 1])) {
            data += tokens[++i];
            left -= static_cast<long>(tokens[i].size());
        }
        if (!data.empty()) joined.push_back(std::move(data));
    }
    tokens = std::move(joined);
}

// The program's tokens as the formatter itself reads them, with comments dropped and the
// pieces of a cut token joined again.
std::vector<std::string> program_tokens(const std::string& bytes) {
    ByteSource source;
    source.open_memory(bytes);
    CodecState codec;
    TokenizerState state;
    Token token;
    std::vector<std::string> tokens;
    std::string whole;
    for (;;) {
        const bool split = read_token(state, codec, source, token, MF_DEFAULT);
        whole.append(token.view());
        if (split) continue;
        if (whole.empty()) break;
        if (whole.front() == '"') drop_blanks_after_line_breaks(whole);
        tokens.push_back(std::move(whole));
        whole.clear();
    }
    join_picture_data(tokens);
    return tokens;
}

bool has_multi_line_string(const std::vector<std::string>& tokens) {
    for (const auto& t : tokens)
        if (t.front() == '"' && t.find("\r\n") != std::string::npos) return true;
    return false;
}

// Control characters and the upper half shown as escapes, so that a report stays readable.
std::string shown(const std::string& text) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= ' ' && c < 127) {
            out += ch;
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

void expect_same_tokens(const std::vector<std::string>& in, const std::vector<std::string>& out,
                        const std::string& what) {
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
    const std::size_t from = i < 40 ? 0 : i - 40;
    ADD_FAILURE() << what << ": formatting again changes byte " << i << ": \""
                  << shown(first.substr(from, 80)) << "\" became \"" << shown(second.substr(from, 80)) << "\"";
}

// Runs the built program on `input` and returns its output; exit_code receives its exit code.
std::string format_with_binary(const ScopedTempDir& dir, const std::string& input,
                               const std::vector<std::string>& options, int& exit_code) {
    write_file(dir.file("in.txt"), input);
    std::vector<std::string> args = {"in.txt", "out.txt"};
    args.insert(args.end(), options.begin(), options.end());
    exit_code = run_binary(args, dir.path()).exit_code;
    return read_file(dir.file("out.txt"));
}

void PrintTo(const Source& src, std::ostream* os) {
    *os << src.format << " seed " << src.seed << " " << src.size;
}

class RoundTrip : public ::testing::TestWithParam<Source> {};

TEST_P(RoundTrip, LayoutKeepsTheTokensAndIsStable) {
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
    ASSERT_FALSE(input_tokens.empty());

    for (const auto& options : OPTION_SETS) {
        const std::string what = src.format + " seed " + std::to_string(src.seed) + " " + describe(options);
        int exit_code = -1;
        const std::string output = format_with_binary(dir, input, options, exit_code);
        EXPECT_TRUE(exit_code == 0 || exit_code == 1) << what << ": exit code " << exit_code;
        expect_same_tokens(input_tokens, program_tokens(output), what);

        // Line breaks in strings gain blanks each time; joined with /V the program has none.
        std::string stable_input = input;
        if (has_multi_line_string(input_tokens)) {
            std::vector<std::string> join = options;
            join.push_back("/V");
            stable_input = format_with_binary(dir, input, join, exit_code);
            ASSERT_FALSE(has_multi_line_string(program_tokens(stable_input))) << what;
        }
        const std::string once = format_with_binary(dir, stable_input, options, exit_code);
        const std::string twice = format_with_binary(dir, once, options, exit_code);
        expect_same_bytes(once, twice, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip, ::testing::ValuesIn(SOURCES), [](const auto& info) {
    std::string name = info.param.format + "_seed" + std::to_string(info.param.seed) + "_" + info.param.size;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace rpltidy::test
