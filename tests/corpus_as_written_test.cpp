// Every file of the shared corpus formatted in place with /AUTO, in the form it came in: the
// same tokens in the same spelling, the same header line and line ends, 7-bit and UTF-8 text
// kept as such, the same bytes from a second run, and structures indented.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "framing/source_form.h"
#include "support/program_tokens.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

bool valid_utf8(const std::string& bytes) {
    ByteSource source;
    source.open_memory(bytes);
    WrittenForm form;
    return detect_source_form(source, form) && form.utf8;
}

bool seven_bit(const std::string& bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

std::string first_line(const std::string& bytes) { return bytes.substr(0, bytes.find_first_of("\r\n")); }

bool has_header(const std::string& bytes) {
    const std::size_t i = bytes.find_first_not_of(" \t\r\n");
    return i != std::string::npos && bytes.compare(i, 5, "%%HP:") == 0;
}

bool has_structure_word(const std::vector<std::string>& tokens) {
    static const std::vector<std::string> words = {"IF", "IFERR", "FOR", "START", "DO", "WHILE", "CASE"};
    return std::any_of(tokens.begin(), tokens.end(),
                       [](const std::string& t) { return std::find(words.begin(), words.end(), t) != words.end(); });
}

// A line that begins with blanks and holds more than a string's text or a comment.
bool has_indented_line(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        const std::size_t text = line.find_first_not_of(" \t\r");
        if (text != std::string::npos && text > 0 && line[text] != '@' && line[text] != '"') return true;
        at = end + 1;
    }
    return false;
}

// Whether a line's first text is a spelling of the program delimiter «.
bool has_program_line(const std::string& bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        std::size_t i = start;
        while (i < end && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
        const std::string_view line(bytes.data() + i, end - i);
        for (const std::string_view open : {"<<", "\\<<", "\xC2\xAB", "\xAB", "\xAE"})
            if (line.substr(0, open.size()) == open) return true;
        start = end + 1;
    }
    return false;
}

TEST(CorpusAsWritten, EveryFileFormatsInItsOwnForm) {
    const std::string shared = shared_dir();
    const std::string folder = shared + "/corpus/files";
    if (shared.empty() || list_dir(folder).empty())
        GTEST_SKIP() << "no corpus: " << folder << " is absent, /AUTO over real files is not run";
    std::vector<std::string> names = list_dir(folder);
    std::sort(names.begin(), names.end());
    int indented = 0;
    int without_program = 0;
    for (const std::string& name : names) {
        const std::string source = read_file(folder + "/" + name);
        SCOPED_TRACE(name);
        ScopedTempDir work;
        write_file(work.file("in.txt"), source);
        const RunOutcome first = run_in_process({work.file("in.txt"), "/AUTO"});
        const std::string output = read_file(work.file("in.txt"));
        // A file in which no line begins a program (a menu list, say) is left as it is, with
        // message 12 to say so.
        if (first.exit_code == 12) {
            EXPECT_EQ(output, source) << "a file without a program was changed";
            EXPECT_FALSE(has_program_line(source)) << "message 12 for a file with a program line";
            ++without_program;
            continue;
        }
        EXPECT_TRUE(first.exit_code == 0 || first.exit_code == 1) << "exit code " << first.exit_code;
        const std::vector<std::string> tokens = tokens_as_written(source);
        const std::vector<std::string> tokens_out = tokens_as_written(output);
        if (tokens_out != tokens) {
            std::size_t i = 0;
            while (i < tokens.size() && i < tokens_out.size() && tokens[i] == tokens_out[i]) ++i;
            ADD_FAILURE() << "tokens change at " << i << ": "
                          << (i < tokens.size() ? shown(tokens[i]) : std::string("(end)")) << " becomes "
                          << (i < tokens_out.size() ? shown(tokens_out[i]) : std::string("(end)"));
        }
        if (has_header(source)) {
            EXPECT_EQ(first_line(output), first_line(source));
        }
        if (seven_bit(source)) {
            EXPECT_TRUE(seven_bit(output)) << "8-bit bytes in a 7-bit file";
        }
        if (valid_utf8(source)) {
            EXPECT_TRUE(valid_utf8(output)) << "UTF-8 no longer valid";
        }
        if (source.find('\r') == std::string::npos) {
            EXPECT_EQ(output.find('\r'), std::string::npos) << "CR in a LF file";
        }
        const RunOutcome second = run_in_process({work.file("in.txt"), "/AUTO"});
        EXPECT_TRUE(second.exit_code == 0 || second.exit_code == 1) << "second run, exit code " << second.exit_code;
        EXPECT_EQ(read_file(work.file("in.txt")), output) << "a second run changes the layout";
        if (has_structure_word(tokens)) {
            EXPECT_TRUE(has_indented_line(output)) << "structure words, but nothing indented";
            ++indented;
        }
    }
    EXPECT_GT(indented, 0);
}

}  // namespace
}  // namespace rpltidy::test
