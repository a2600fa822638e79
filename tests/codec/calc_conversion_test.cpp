// Calculator text shown on the PC: transfer files with PC-text output and printer captures.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "codec/char_io.h"
#include "base/settings.h"

namespace rpltidy::test {
namespace {

// Checks what calculator transfer files and printer captures become as PC text, character by
// character. Each table row goes through convert(), which opens the input in memory, picks the
// codec forms from the flags and reads until the source runs out. The text and the lexical state
// of each character are collected side by side, so a test can compare either. The last test drives
// the reader directly, because it has to seek between two reads.
struct Converted {
    std::string text;
    std::string lex;
};

// The same flags must go to choose_codec_forms and to each read. The codec state lives for one
// call, so no row inherits a pending expansion or an open string from the row before.
Converted convert(const std::string& bytes, std::uint32_t flags) {
    ByteSource source;
    source.open_memory(bytes);
    CodecState codec;
    choose_codec_forms(codec, flags);
    Converted result;
    // The bound ends the test even if the reader never reports the end; an input giving over 1000
    // characters would be cut short here.
    for (int guard = 0; guard < 1000; ++guard) {
        int lex = -1;
        const int c = read_source_char(codec, source, flags, lex);
        if (c < 0) break;
        result.text += static_cast<char>(c);
        // One digit per character: 0 code, 1 string, 2 comment. A state the reader left at -1
        // would show as '/'.
        result.lex += static_cast<char>('0' + lex);
    }
    return result;
}

// The mode argument is one above the number in the constant's name: 4 for T3, 1 for T0.
const std::uint32_t T3 = with_in_tmode(MF_DEFAULT, 4);
const std::uint32_t T0 = with_in_tmode(MF_DEFAULT, 1);
const std::uint32_t HP28_PRN = with_printer(MF_DEFAULT, 1);
const std::uint32_t HP48_PRN = with_printer(MF_DEFAULT, 2);

struct Row {
    const char* name;
    std::uint32_t flags;
    std::string input;
    std::string expected;
};

TEST(CalcConversion, TransferFilesAsPcText) {
    const std::vector<Row> rows = {
        {"program open", T3, "\\<<", "\xAE"},
        {"arrow expands", T3, "\\->", "->"},
        {"derivative expands", T3, "\\.d", "d/dx"},
        {"angle, triangle, left arrow", T3, "\\<)\\|>\\<-", "<)|><-"},
        {"127 is a shade", T0, "\x7F", "\xB0"},
        {"no PC counterpart", T0, "\x81", "\xF0"},
        {"LF-only line ends", T3, "A\nB\n", "A\r\nB\r\n"},
        {"CR LF line ends", T3, "A\r\nB\r\n", "A\r\nB\r\n"},
        {"CR not followed by LF inside a string", T3, "\"a\rb\"", "\"a\rb\""},
        {"LF inside a string", T3, "\"a\r\nb\"", "\"a\r\nb\""},
        // A lone CR between two words must keep them apart.
        {"CR-only line ends", T3, "1\r2\r", "1\r\n2\r\n"},
        {"CR before CR LF", T3, "1\r\r\n2", "1\r\n\r\n2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(convert(row.input, row.flags).text, row.expected);
    }
}

TEST(CalcConversion, ExpansionCarriesTheLexicalState) {
    const Converted c = convert("\"\\->\" \\->", T3);
    EXPECT_EQ(c.text, "\"->\" ->");
    // Both characters of the first arrow carry the string's 1, while the closing quote already
    // counts as code.
    EXPECT_EQ(c.lex, "1110000");
}

TEST(CalcConversion, PrinterCaptures) {
    // The opening quote counts as a column: 1 + 23 = 24.
    const std::string long_string = "\"" + std::string(23, 'a');
    const std::vector<Row> rows = {
        {"HP-48: printer break after 24 string columns", HP48_PRN,
         long_string + "\x04" + "bcdef\"", long_string + "bcdef\""},
        {"HP-48: a shorter string line ends there", HP48_PRN, "\"ab\x04" "cd\"", "\"ab\r\ncd\""},
        {"HP-48: code 4 outside strings", HP48_PRN, "A\x04" "B\x04", "A\r\nB\r\n"},
        {"HP-28: every code 4 ends a line", HP28_PRN, long_string + "\x04" "b\"", long_string + "\r\nb\""},
        {"ESC and the byte after it are dropped", HP48_PRN, "A\x1B" "xB", "AB"},
        {"ESC inside a string stays", HP48_PRN, "\"\x1B" "x\"", "\"\x1B" "x\""},
        {"CR passes through", HP48_PRN, "A\r\x04" "B", "A\r\r\nB"},
        {"HP-28 printer set", HP28_PRN, "\x8D\xA0", "-><)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(convert(row.input, row.flags).text, row.expected);
    }
}

TEST(CalcConversion, ByteDroppedAfterEscChangesNoState) {
    // A dropped quote or comment character must open nothing: the words after it stay code.
    EXPECT_EQ(convert("A\x1B\" B C", HP48_PRN).lex, "00000");
    // A, blank, B, blank and C remain, hence five digits; an opened comment would show 2s.
    EXPECT_EQ(convert("A\x1B@ B C", HP48_PRN).lex, "00000");
}

TEST(CalcConversion, SeekAbandonsAnExpansion) {
    ByteSource source;
    const std::string bytes = "\\->AB";
    source.open_memory(bytes);
    CodecState codec;
    choose_codec_forms(codec, T3);
    int lex = 0;
    EXPECT_EQ(read_source_char(codec, source, T3, lex), '-');
    // Offset 4 is the B. The '>' of the arrow is still due at this point and must not come out
    // after the seek.
    source.seek(4);
    EXPECT_EQ(read_source_char(codec, source, T3, lex), 'B');
}

}  // namespace
}  // namespace rpltidy::test
