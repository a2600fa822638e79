// Every transfer file of the shared corpus is formatted into PC text and into a transfer file;
// the transfer file must read back as the same program, so that it can be loaded into the
// calculator again. Transfer and UTF-8 files also go into the other form and back.
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "driver/run_context.h"
#include "codec/utf8.h"
#include "framing/transfer_header.h"
#include "support/program_tokens.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

bool begins_with_transfer_header(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) <= ' ') ++i;
    return bytes.compare(i, 5, "%%HP:") == 0;
}

// The tokens of calculator text in the form `in`, the calculator set kept; empty when the header
// is invalid.
std::vector<std::string> calc_tokens(const std::string& bytes, std::uint32_t in) {
    return calculator_tokens(bytes, in).value_or(std::vector<std::string>{});
}

// The tokens of a transfer file read in the mode its header names, as calc_tokens gives them.
// Empty when the header is invalid.
std::vector<std::string> transfer_tokens(const std::string& bytes) {
    auto ctx = std::make_unique<RunContext>();
    ctx->source.open_memory(bytes);
    if (read_transfer_header(ctx->source, ctx->header) != 0) return {};
    return calc_tokens(bytes, static_cast<std::uint32_t>(ctx->header.translate_digit - '0') + 1);
}

TEST(CorpusRoundTrip, TransferOutputReadsBackAsTheSameProgram) {
    const std::string shared = shared_dir();
    const std::string folder = shared + "/corpus/files";
    if (shared.empty() || list_dir(folder).empty())
        GTEST_SKIP() << "no corpus: " << folder << " is absent, the round trip over real files is not run";
    std::vector<std::string> names = list_dir(folder);
    std::sort(names.begin(), names.end());
    int transfer_files = 0;
    for (const std::string& name : names) {
        const std::string source = read_file(folder + "/" + name);
        if (!begins_with_transfer_header(source)) continue;
        ++transfer_files;
        SCOPED_TRACE(name);
        int code = -1;
        (void)format_bytes(source, {"/48:A"}, &code);
        EXPECT_TRUE(code == 0 || code == 1) << "PC text, exit code " << code;
        const std::vector<std::string> tokens = transfer_tokens(source);
        EXPECT_FALSE(tokens.empty());
        // T(3), and the file's own mode, which for T(0) and T(1) files keeps the raw bytes.
        const std::size_t mode_item = source.find("T(");
        const std::string own_mode = std::string("/48:L") + (mode_item != std::string::npos ? source[mode_item + 2] : '3');
        for (const std::string& option : {std::string("/48:L3"), own_mode}) {
            SCOPED_TRACE(option);
            const std::string transfer = format_bytes(source, {option}, &code);
            EXPECT_TRUE(code == 0 || code == 1) << "transfer file, exit code " << code;
            EXPECT_EQ(transfer_tokens(transfer), tokens);
            // Strings of several lines included: their next lines follow their line breaks as they stand.
            EXPECT_EQ(format_bytes(transfer, {option}), transfer) << "a second run changes the layout";
        }
    }
    EXPECT_GT(transfer_files, 0) << "the corpus holds no transfer file";
}


bool is_utf8_with_more_than_ascii(const std::string& bytes) {
    bool beyond_ascii = false;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        const std::size_t n = decode_utf8_sequence(reinterpret_cast<const unsigned char*>(bytes.data()) + i,
                                                   bytes.size() - i, code);
        if (n == 0) return false;
        beyond_ascii = beyond_ascii || n > 1;
        i += n;
    }
    return beyond_ascii;
}

// 7-bit text with a program in ASCII digraphs reads the same as a headerless T(3) file.
bool is_seven_bit_program(const std::string& bytes) {
    return bytes.find("<<") != std::string::npos &&
           std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

std::string form_option(std::uint32_t form) {
    return form == MF_TMODE_UTF8 ? "U" : std::string(1, static_cast<char>('0' + form - 1));
}

// Every transfer file (its mode from the header, or T(3) for a file without one that is written
// with backslash codes or in 7-bit ASCII digraphs) goes into UTF-8 and back into its own form;
// every UTF-8 file goes into T(3) and back, and through UTF-8 on both sides. Each step keeps the
// program's tokens.
TEST(CorpusRoundTrip, ThroughUtf8AndBackKeepsTheTokens) {
    const std::string shared = shared_dir();
    const std::string folder = shared + "/corpus/files";
    if (shared.empty() || list_dir(folder).empty())
        GTEST_SKIP() << "no corpus: " << folder << " is absent, the round trip over real files is not run";
    std::vector<std::string> names = list_dir(folder);
    std::sort(names.begin(), names.end());
    int files = 0;
    for (const std::string& name : names) {
        const std::string source = read_file(folder + "/" + name);
        std::uint32_t own = 0;
        std::uint32_t other = MF_TMODE_UTF8;
        if (begins_with_transfer_header(source)) {
            const std::size_t mode_item = source.find("T(");
            own = mode_item != std::string::npos ? static_cast<std::uint32_t>(source[mode_item + 2] - '0') + 1 : 2;
        } else if (is_utf8_with_more_than_ascii(source)) {
            own = MF_TMODE_UTF8;
            other = 4;
        } else if (source.find("\\<<") != std::string::npos || is_seven_bit_program(source)) {
            own = 4;
        } else {
            continue;
        }
        ++files;
        SCOPED_TRACE(name);
        const std::vector<std::string> tokens = calc_tokens(source, own);
        EXPECT_FALSE(tokens.empty());
        int code = -1;
        const std::string there = format_bytes(source, {"/48:" + form_option(own) + "L" + form_option(other)}, &code);
        EXPECT_TRUE(code == 0 || code == 1) << "there, exit code " << code;
        EXPECT_EQ(calc_tokens(there, other), tokens);
        const std::string back = format_bytes(there, {"/48:" + form_option(other) + "L" + form_option(own)}, &code);
        EXPECT_TRUE(code == 0 || code == 1) << "back, exit code " << code;
        EXPECT_EQ(calc_tokens(back, own), tokens);
        if (own == MF_TMODE_UTF8) {
            const std::string same = format_bytes(source, {"/48:U"}, &code);
            EXPECT_TRUE(code == 0 || code == 1) << "UTF-8 on both sides, exit code " << code;
            EXPECT_EQ(calc_tokens(same, own), tokens);
        }
    }
    EXPECT_GT(files, 0) << "the corpus holds no transfer or UTF-8 file";
}

}  // namespace
}  // namespace rpltidy::test
