// Reading transfer files: escapes per translate mode, counted strings, line ends, APP records.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "codec/char_io.h"
#include "codec/translate_decoder.h"
#include "support/test_support.h"
#include "base/settings.h"

namespace rpltidy::test {
namespace {

struct Decoded {
    std::vector<int> chars;
    std::string lex;  // one digit per character: 0 code, 1 string, 2 comment
};

Decoded decode_all(const std::string& bytes, int mode) {
    ByteSource source;
    source.open_memory(bytes);
    TranslateDecoderState state;
    Decoded result;
    for (int guard = 0; guard < 1000; ++guard) {
        int lex = -1;
        const int c = decode_translate_char(state, source, mode, lex);
        if (c < 0) break;
        result.chars.push_back(c);
        result.lex += static_cast<char>('0' + lex);
    }
    return result;
}

std::vector<int> chars_of(const std::string& text) {
    std::vector<int> out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}

struct EscapeRow {
    const char* name;
    int mode;
    std::string input;
    std::vector<int> expected;
};

TEST(TranslateDecoder, EscapesPerMode) {
    const std::vector<EscapeRow> rows = {
        {"angle in T(3)", 3, "\\<)", {128}},
        {"program open in T(3)", 3, "\\<<", {171}},
        {"small sigma", 3, "\\Gs", {152}},
        {"capital sigma", 3, "\\GS", {133}},
        {"codes are case-sensitive", 3, "\\gs", chars_of("\\gs")},
        {"every code of T(3)", 3, "\\:-\\Gb\\O/\\.x\\>>\\Gm\\^o\\oo", {247, 223, 216, 215, 187, 181, 176, 159}},
        {"program open is beyond T(2)", 2, "\\<<", chars_of("\\<<")},
        {"numeric 159 in T(2)", 2, "\\159", {159}},
        {"numeric 160 beyond T(2)", 2, "\\160", chars_of("\\160")},
        {"numeric 255 in T(3)", 3, "\\255", {255}},
        {"numeric 256 beyond T(3)", 3, "\\256", chars_of("\\256")},
        {"numeric 000", 3, "\\000", {0}},
        {"two digits and a letter are read again", 3, "\\12x", chars_of("\\12x")},
        {"backslash at the end", 3, "a\\", chars_of("a\\")},
        {"doubled backslash", 2, "\\\\<<", chars_of("\\<<")},
        {"T(1) decodes nothing", 1, "\\<<\\\\", chars_of("\\<<\\\\")},
        {"T(0) decodes nothing", 0, "\\->", chars_of("\\->")},
    };
    for (const EscapeRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode_all(row.input, row.mode).chars, row.expected);
    }
}

TEST(TranslateDecoder, EscapedFlagMarksDecodedCharacters) {
    ByteSource source;
    const std::string bytes = "\\\\a";
    source.open_memory(bytes);
    TranslateDecoderState state;
    int lex = 0;
    EXPECT_EQ(decode_translate_char(state, source, 3, lex), '\\');
    EXPECT_TRUE(last_char_escaped(state));
    EXPECT_EQ(decode_translate_char(state, source, 3, lex), 'a');
    EXPECT_FALSE(last_char_escaped(state));
}

struct LexRow {
    const char* name;
    std::string input;
    std::string chars;
    std::string lex;
};

TEST(TranslateDecoder, LineEndsAndLexicalState) {
    const std::vector<LexRow> rows = {
        {"CR LF inside a string is one LF", "\"a\r\nb\"", "\"a\nb\"", "11110"},
        {"lone CR inside a string stays", "\"a\rb\"", "\"a\rb\"", "11110"},
        {"CR LF outside strings arrives as two", "a\r\nb", "a\r\nb", "0000"},
        {"CR ends a comment", "@x\rb", "@x\rb", "2200"},
        // T(0) files keep the calculator's LF line ends.
        {"LF ends a comment", "@x\nb", "@x\nb", "2200"},
        {"quote inside a comment opens no string", "@\"@ \"", "@\"@ \"", "22001"},
    };
    for (const LexRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Decoded d = decode_all(row.input, 3);
        EXPECT_EQ(d.chars, chars_of(row.chars));
        EXPECT_EQ(d.lex, row.lex);
    }
}

TEST(TranslateDecoder, CountedStringOpensNothingInside) {
    // The count, its blanks and the twelve characters are string; quotes, comment characters
    // and CRs among them open nothing, and CR LF counts as one character.
    const Decoded d = decode_all("C$ 12 a\"b@c\r\nde\\Gsfgh x", 3);
    std::vector<int> expected = chars_of("C$ 12 a\"b@c\nde");
    expected.push_back(152);
    for (int c : chars_of("fgh x")) expected.push_back(c);
    EXPECT_EQ(d.chars, expected);
    EXPECT_EQ(d.lex, std::string("00") + "1111" + "111111111111" + "00");
}

TEST(TranslateDecoder, CountedStringAtTheEnd) {
    EXPECT_EQ(decode_all("C$", 3).chars, chars_of("C$"));
    // A count whose characters the end cuts short is no counted string: its words stay.
    EXPECT_EQ(decode_all("C$ 3", 3).chars, chars_of("C$ 3"));
    EXPECT_EQ(decode_all("C$ 3 ab", 3).lex, "0000000");
    const Decoded exact = decode_all("C$ 3 abc", 3);
    EXPECT_EQ(exact.chars, chars_of("C$ 3 abc"));
    EXPECT_EQ(exact.lex, "00111111");
}

// The bytes that the count and text behind a "C$" take, each character read in its spelling:
// text read as written hands them out as they stand.
TEST(TranslateDecoder, CountedStringBytesBySpelling) {
    struct Row {
        const char* behind;  // what follows the "C$"
        int spelling;
        std::int64_t bytes;
        bool ran_out = false;  // none, but more text behind might have made one
    };
    const std::vector<Row> rows = {
        {" 3 abc d", 0, 6},
        {" 2 \\->a", 3, 7},             // an escape is one character
        {" 2 \\->a", 0, 5},             // in T(0) its bytes are characters
        {" 2 \xE2\x86\x92" "a", UTF8_SPELLING, 7},  // one UTF-8 sequence, one character
        {" 2 a\r\nb", 0, 6},            // CR LF counts as one
        {"\r\n 1 x", 0, 6},             // blanks of any kind before the count
        {" 3 ab", 0, 0, true},           // cut short by the end
        {" 3 \\GSa", 3, 0, true},       // two characters behind a T(3) header
        {" 3 \\GSa", 0, 6},             // four in T(0), three of them taken
        {" 12", 0, 0, true},             // and a count whose end is not seen
        {"", 0, 0, true},
        {"'A'", 0, 0},                   // no blank, no count
        {" x 1 a", 0, 0},
    };
    for (const Row& row : rows) {
        ByteSource source;
        source.open_memory(row.behind);
        bool ran_out = false;
        EXPECT_EQ(counted_string_bytes(source, row.spelling, ran_out), row.bytes) << row.behind;
        EXPECT_EQ(ran_out, row.ran_out) << row.behind;
        EXPECT_EQ(source.tell(), 0) << row.behind;
    }
}

// Text behind "C$" that is not a blank, a count, a blank and that many characters is read as
// the words it is, each character as it stands and with its own lexical state.
TEST(TranslateDecoder, NoCountedStringWithoutItsCount) {
    struct Row {
        const char* name;
        std::string input;
        std::string lex;
    };
    const std::vector<Row> rows = {
        {"a quote right behind", "C$'a b' \"x y\"", "0000000011110"},
        {"a comment for the count", "C$ @c@ 5 \"x\"", "000220000110"},
        {"no digits", "C$ x 1 a", "00000000"},
        {"a letter in the count", "C$ 1x a", "0000000"},
        {"only blanks", "C$   ", "00000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Decoded d = decode_all(row.input, 3);
        EXPECT_EQ(d.chars, chars_of(row.input));
        EXPECT_EQ(d.lex, row.lex);
    }
    // Blanks before the count may be line ends; each arrives as a blank.
    const Decoded lines = decode_all("C$\r\n2 \"@x", 3);
    EXPECT_EQ(lines.chars, chars_of("C$  2 \"@x"));
    EXPECT_EQ(lines.lex, "001111110");
}

TEST(TranslateDecoder, MalformedCountStaysWithinBounds) {
    // A count of non-digits must not leave the rest of the file inside a string.
    const Decoded d = decode_all("C$!! ab \"x\" y", 3);
    EXPECT_EQ(d.lex.substr(d.lex.size() - 1), "0");
}

int read_app(const std::string& bytes, std::string& text) {
    ByteSource source;
    source.open_memory(bytes);
    CodecState codec;
    const std::uint32_t flags = with_out_tmode(with_in_tmode(MF_DEFAULT | MF_APP_IN, 4), 4);
    int c = 0;
    for (int lex = 0; (c = read_translate_char(codec.translate, codec.app_reader, source, flags, lex)) >= 0;)
        text += static_cast<char>(c);
    return static_cast<int>(source.tell());
}

TEST(TranslateDecoder, AppRecordEndsTheVariable) {
    std::string text;
    EXPECT_EQ(read_app("A B\r\n/Var X\r\n", text), 6);  // the "/" is consumed
    EXPECT_EQ(text, "A B\r\n");
    text.clear();
    (void)read_app("/Var X\r\n", text);
    EXPECT_EQ(text, "") << "the first character read counts as a line start";
    text.clear();
    (void)read_app("A\r\n\\047B\r\n", text);
    EXPECT_EQ(text, "A\r\n/B\r\n") << "an escaped slash ends nothing";
    text.clear();
    (void)read_app("A \\\\\r\n/B", text);
    EXPECT_EQ(text, "A \\\r\n") << "a doubled backslash continues no line";
}

TEST(TranslateDecoder, AppLineContinuation) {
    std::string text;
    (void)read_app("AB\\\r\nCD\r\n/X", text);
    EXPECT_EQ(text, "ABCD\r\n");
    text.clear();
    // The joined line's "/" does not stand at a line start.
    (void)read_app("A\\\r\n/B\r\n", text);
    EXPECT_EQ(text, "A/B\r\n");
}

TEST(TranslateDecoder, WrittenNulFoundAcrossEveryBufferEdge) {
    // A file is read through a 64 KiB buffer: the NUL, as the byte of mode 0 or the escape of
    // mode 3, found wherever it stands about the first edge, and its line counted.
    ScopedTempDir dir;
    for (const int mode : {0, 3}) {
        const std::string nul = mode == 0 ? std::string(1, '\0') : std::string("\\000");
        for (std::size_t at = 65530; at <= 65540; ++at) {
            std::string text = "1\n\"";
            text.append(at - text.size(), 'a');
            text += nul + "\" 2\n";
            write_file(dir.file("t"), text);
            ByteSource source;
            ASSERT_TRUE(source.open_file(dir.file("t").c_str()));
            EXPECT_EQ(find_written_nul(source, mode, false), 2) << "mode " << mode << " at " << at;
            EXPECT_EQ(source.tell(), 0);
        }
        write_file(dir.file("t"), "1 \"" + std::string(70000, 'a') + "\" " + nul + " 2\n");
        ByteSource source;
        ASSERT_TRUE(source.open_file(dir.file("t").c_str()));
        EXPECT_EQ(find_written_nul(source, mode, false), 0) << "between the words, mode " << mode;
    }
}

}  // namespace
}  // namespace rpltidy::test
