// Writing transfer files: escapes per translate mode, line feeds in strings, counted strings
// and the APP-file escapes.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "codec/char_io.h"
#include "base/settings.h"

namespace rpltidy::test {
namespace {

std::string encode(const std::string& chars, int mode, bool app = false) {
    std::string out;
    {
        ByteSink sink;
        sink.attach_memory(&out);
        CodecState codec;
        std::uint32_t flags = with_out_tmode(MF_DEFAULT, static_cast<std::uint32_t>(mode) + 1);
        if (app) flags |= MF_APP_OUT;
        choose_codec_forms(codec, flags);
        for (unsigned char c : chars) write_output_char(codec, sink, flags, c);
        (void)sink.close();
    }
    return out;
}

struct Row {
    const char* name;
    int mode;
    std::string chars;
    std::string expected;
};

TEST(TranslateEncoder, CharactersPerMode) {
    const std::vector<Row> rows = {
        {"T(3) sigma", 3, "\x85", "\\GS"},
        {"T(3) program open", 3, "\xAB", "\\<<"},
        {"T(3) no code", 3, "\xC8", "\\200"},
        {"T(3) letter", 3, "A", "A"},
        {"T(3) backslash", 3, "\\", "\\\\"},
        {"T(2) sigma", 2, "\x85", "\\GS"},
        {"T(2) upper half as is", 2, "\xAB\xC8", "\xAB\xC8"},
        {"T(2) backslash", 2, "\\", "\\\\"},
        {"T(1) as is", 1, "\x85\\", "\x85\\"},
        {"T(1) LF in a string", 1, "\"a\nb\" \n", "\"a\r\nb\" \n"},
        {"T(0) everything as is", 0, "\"a\nb\"\x85\\", "\"a\nb\"\x85\\"},
        // A NUL would make the file no text for the next run; T(2) and T(3) read its escape.
        {"T(3) NUL", 3, std::string("\"a\0b\"", 5), "\"a\\000b\""},
        {"T(2) NUL", 2, std::string("\0", 1), "\\000"},
        {"T(1) NUL as is", 1, std::string("\0", 1), std::string("\0", 1)},
        {"T(3) CR LF written in a string", 3, "\"a\r\nb\"", "\"a\r\r\nb\""},
        // Read back, CR CR LF is the CR and the LF; CR LF alone would be one LF.
        {"T(0) CR LF written in a string", 0, "\"a\r\nb\" \r\n", "\"a\r\r\nb\" \r\n"},
        {"quote in a comment opens no string", 3, "@ \" @\n", "@ \" @\n"},
        // T(0) output keeps LF line ends; a quote after a comment ended there opens a string.
        {"LF ends a comment", 3, "@ x\n\"a\nb\"", "@ x\n\"a\r\nb\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode(row.chars, row.mode), row.expected);
    }
}

TEST(TranslateEncoder, CountedStrings) {
    // The tab stays as it is; the three letters are counted characters.
    EXPECT_EQ(encode("C$\t3 a\nb", 3), "C$\t3 a\r\nb");
    // A line end after the digit: the CR ends the count as it stands, the LF is counted.
    EXPECT_EQ(encode("C$ 3\r\nab x\ny", 3), "C$ 3\r\r\nab x\ny");
    // Where no blank, count and blank follow, "C$" begins no string: a quote after it opens one,
    // a line end after it stays a line end, and a LF later is a string's only inside a string.
    EXPECT_EQ(encode("C$'a\nb' \"c\nd\"", 3), "C$'a\nb' \"c\r\nd\"");
    EXPECT_EQ(encode("C$\r\n@ c\r\n\"e\nf\"", 3), "C$\r\n@ c\r\n\"e\r\nf\"");
    EXPECT_EQ(encode("C$ x\n\"g\nh\"", 1), "C$ x\n\"g\r\nh\"");
    // The APP layer reads counts the same way: a control character after a word "C$" is none
    // inside a string.
    EXPECT_EQ(encode("C$'a\tb'", 3, true), "C$'a\tb'");
    EXPECT_EQ(encode("C$ 2 \tb", 3, true), "C$ 2 \\009b");
}

// The longest count there is (a longer one reads as it): once its characters are written, the
// line end behind them is program text again, and a line feed is a string's only inside the
// quotes that follow.
TEST(TranslateEncoder, LongestCountedStringEnds) {
    const std::string text(32767, 'a');
    const std::string after = "\n\"x\ny\"\n";
    struct CountRow {
        const char* name;
        int mode;
        bool app;
        std::string count;
        std::string expected_after;
    };
    const std::vector<CountRow> rows = {
        {"T(3)", 3, false, "32767", "\n\"x\r\ny\"\n"},
        {"T(1)", 1, false, "32767", "\n\"x\r\ny\"\n"},
        {"UTF-8", 4, false, "32767", "\n\"x\r\ny\"\n"},
        {"a longer count", 3, false, "99999", "\n\"x\r\ny\"\n"},
        {"APP file", 3, true, "32767", "\n\"x\\010y\"\n"},
    };
    for (const CountRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string head = "C$ " + row.count + " " + text;
        const std::string written = encode(head + after, row.mode, row.app);
        EXPECT_EQ(written.substr(0, head.size()), head);
        EXPECT_EQ(written.substr(std::min(head.size(), written.size())), row.expected_after);
    }
}

TEST(TranslateEncoder, AppEscapes) {
    const std::vector<Row> rows = {
        {"slash at the start", 3, "/A", "\\047A"},
        {"slash after a line end", 3, "A\r\n/B/", "A\r\n\\047B/"},
        {"tab in a string", 3, "\"a\tb\"", "\"a\\009b\""},
        {"LF in a string", 3, "\"a\nb\"", "\"a\\010b\""},
        {"forced in T(2) is as is", 2, "/A", "/A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode(row.chars, row.mode, true), row.expected);
    }
}

TEST(TranslateEncoder, ForcedCodedCharacterKeepsItsCode) {
    std::string out;
    ByteSink sink;
    sink.attach_memory(&out);
    TranslateEncoderState state;
    force_numeric_escape(state, true);
    encode_translate_char(state, sink, 0xAB, 3);
    force_numeric_escape(state, true);
    encode_translate_char(state, sink, 0x85, 3);
    encode_translate_char(state, sink, 0x85, 3);
    (void)sink.close();
    EXPECT_EQ(out, "\\<<\\133\\GS");
}

}  // namespace
}  // namespace rpltidy::test

namespace rpltidy::test {
namespace {

// Whatever the encoder writes, the decoder of the same mode reads back as the same character,
// the 40 codes, the numeric escapes and the doubled backslash included.
TEST(TranslateEncoder, EveryCharacterReadsBack) {
    for (int mode = 0; mode <= 3; ++mode) {
        for (int ch = 0; ch <= 255; ++ch) {
            if (ch == '"' || ch == '@' || ch == '$' || ch == '\r') continue;  // lexical, tested above
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", character " << ch);
            const std::string written = encode(std::string(1, static_cast<char>(ch)) + "x", mode);
            ByteSource source;
            source.open_memory(written);
            TranslateDecoderState state;
            int lex = 0;
            EXPECT_EQ(decode_translate_char(state, source, mode, lex), ch);
            EXPECT_EQ(decode_translate_char(state, source, mode, lex), 'x');
        }
    }
}

}  // namespace
}  // namespace rpltidy::test
