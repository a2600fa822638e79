// UTF-8 as a spelling of the calculator character set: the table, invalid bytes, the byte
// order mark, the search for text the calculator set cannot carry, and the UTF-8 writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/char_io.h"
#include "codec/translate_decoder.h"
#include "codec/utf8.h"

namespace rpltidy {
namespace {

// The calculator characters of one text read as UTF-8, until the end of the input.
std::vector<int> calc_chars(const std::string& bytes) {
    ByteSource source;
    source.open_memory(bytes);
    std::vector<int> chars;
    for (int c = read_utf8_as_calc_char(source); c >= 0; c = read_utf8_as_calc_char(source)) chars.push_back(c);
    return chars;
}

std::string utf8_of(unsigned char ch) {
    std::array<unsigned char, 8> bytes{};
    const std::size_t n = utf8_of_calc_char(ch, bytes.data());
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

// The glyphs of the characters 128..159 as the calculator draws them, written out here once
// more so that the table is checked against another copy.
TEST(Utf8, TheCalculatorSymbolsInOrder) {
    const std::string symbols = "∡x̄∇√∫Σ▶π∂≤≥≠α→←↓↑γδεηθλρστωΔΠΩ■∞";
    std::vector<int> expected;
    for (int c = 128; c < 160; ++c) expected.push_back(c);
    EXPECT_EQ(calc_chars(symbols), expected);
    std::string written;
    for (int c = 128; c < 160; ++c) written += utf8_of(static_cast<unsigned char>(c));
    EXPECT_EQ(written, symbols);
}

TEST(Utf8, EveryCalculatorCharacterReadsBackAsItself) {
    for (int c = 0; c < 256; ++c) {
        const std::string bytes = utf8_of(static_cast<unsigned char>(c));
        EXPECT_EQ(calc_chars(bytes), std::vector<int>{c}) << c;
    }
    EXPECT_EQ(utf8_of(171), "«");
    EXPECT_EQ(utf8_of(187), "»");
    EXPECT_EQ(utf8_of(0xE9), "é");
}

TEST(Utf8, MuchLessAndGreaterReadAsTheGuillemets) {
    EXPECT_EQ(calc_chars("≪≫"), (std::vector<int>{171, 187}));
}

// An x with the combining macron is one character; the macron alone is none of the set.
TEST(Utf8, XBarIsTwoCodePoints) {
    EXPECT_EQ(calc_chars("x̄x"), (std::vector<int>{129, 'x'}));
    EXPECT_EQ(calc_chars("X\xCC\x84"), (std::vector<int>{'X', 0xCC, 0x84}));
}

// A byte that begins no valid sequence is handed out as it stands, and what follows is read again.
TEST(Utf8, InvalidBytesStandAsTheyAre) {
    struct Case {
        std::string bytes;
        std::vector<int> chars;
    };
    const std::vector<Case> cases = {
        {"caf\xE9!", {'c', 'a', 'f', 0xE9, '!'}},             // Latin-1, not UTF-8
        {"\xC3", {0xC3}},                                      // cut off by the end
        {"\xC3 ", {0xC3, ' '}},                                // cut off by a blank
        {"\xC0\x80", {0xC0, 0x80}},                            // overlong
        {"\xE0\x80\xAB", {0xE0, 0x80, 0xAB}},                  // overlong
        {"\xED\xA0\x80", {0xED, 0xA0, 0x80}},                  // a surrogate
        {"\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},        // above U+10FFFF
        {"\xAB\xC2\xAB", {0xAB, 171}},                         // a lone continuation byte, then «
        {"\xE2\x82\xAC", {0xE2, 0x82, 0xAC}},                  // the euro sign, not in the set
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calc_chars(c.bytes), c.chars) << c.bytes;
        // With more bytes behind it, each sequence is decoded where it stands in the buffer;
        // at the end of the input, byte by byte: both read alike.
        std::vector<int> padded = c.chars;
        padded.insert(padded.end(), 4, '-');
        EXPECT_EQ(calc_chars(c.bytes + "----"), padded) << c.bytes;
    }
}

TEST(Utf8, ByteOrderMark) {
    ByteSource source;
    const std::string bytes = "\xEF\xBB\xBF\xC2\xAB";
    source.open_memory(bytes);
    EXPECT_TRUE(skip_utf8_bom(source));
    EXPECT_EQ(source.tell(), 3);
    EXPECT_FALSE(skip_utf8_bom(source));
    EXPECT_EQ(source.tell(), 3);
}

TEST(Utf8, FindsTheFirstCharacterTheSetLacksAndItsLine) {
    struct Case {
        std::string bytes;
        bool invalid_bytes;
        ForeignCharacter expected;
    };
    const std::vector<Case> cases = {
        {"« 1 »\n", false, {0, false, 0}},
        {"a\nb\r\nc\rd €", false, {4, false, 0x20AC}},  // LF, CR LF and a lone CR end lines
        {"x̄ ∑", false, {1, false, 0x2211}},             // n-ary sum: the set's sigma is U+03A3
        {"\xCC\x84", false, {1, false, 0x0304}},        // the macron with no x
        {"\xC2\x85", false, {1, false, 0x85}},          // a C1 control is none of 128..159
        {"\xEF\xBB\xBF", false, {1, false, 0xFEFF}},    // a byte order mark inside the text
        {"caf\xE9\n\xFF", false, {0, false, 0}},        // invalid bytes pass...
        {"ok\ncaf\xE9", true, {2, true, 0xE9}},         // ...unless they are asked for
    };
    for (const Case& c : cases) {
        ByteSource source;
        source.open_memory(c.bytes);
        (void)source.get();
        source.seek(0);
        const ForeignCharacter found = find_foreign_character(source, c.invalid_bytes);
        EXPECT_EQ(found.line, c.expected.line) << c.bytes;
        EXPECT_EQ(found.invalid_byte, c.expected.invalid_byte) << c.bytes;
        EXPECT_EQ(found.value, c.expected.value) << c.bytes;
        EXPECT_EQ(source.tell(), 0) << "the stream is put back";
    }
}

// A lone 0xAB or 0xBB is no UTF-8 and no « or » of the UTF-8 text; carried into the calculator
// set as it stands it would be one. The search for text the set cannot carry notes such a byte,
// and the lexical look finds it where it would act as one: in program text only.
TEST(Utf8, LoneDelimiterBytesInProgramTextAreFound) {
    struct Case {
        std::string bytes;
        bool noted;
        std::int64_t line;
        unsigned char byte;
    };
    const std::vector<Case> cases = {
        {"\xC2\xAB 1 \xC2\xBB", false, 0, 0},          // the guillemets in UTF-8
        {"\xE2\x89\xAA 1 \xE2\x89\xAB", false, 0, 0},  // much-less and much-greater
        {"\xAB 1", true, 1, 0xAB},
        {"<< 1\r\n2 x\xBBy >>", true, 2, 0xBB},          // glued to a word as well
        {"\"\xAB\" @\xBB@ C$ 1 \xAB", true, 0, 0},       // string, comment, counted string
        {"\"a\"\r2\n\xE2\xAB", true, 3, 0xAB},           // behind a cut sequence; a lone CR ends a line
        {"caf\xE9 \xC0\xAF", false, 0, 0},              // other invalid bytes are no delimiters
    };
    for (const Case& c : cases) {
        ByteSource source;
        source.open_memory(c.bytes);
        const ForeignCharacter found = find_foreign_character(source, false);
        EXPECT_EQ(found.line, 0) << c.bytes;
        EXPECT_EQ(found.delimiter_byte, c.noted) << c.bytes;
        unsigned char byte = 0;
        EXPECT_EQ(find_lone_delimiter_byte(source, byte), c.line) << c.bytes;
        EXPECT_EQ(byte, c.byte) << c.bytes;
        EXPECT_EQ(source.tell(), 0) << "the stream is put back";
    }
}

std::string write_utf8(const std::string& chars) {
    std::string out;
    ByteSink sink;
    sink.attach_memory(&out);
    CodecState codec;
    const std::uint32_t flags = with_out_tmode(MF_DEFAULT, MF_TMODE_UTF8);
    choose_codec_forms(codec, flags);
    for (const char c : chars) write_output_char(codec, sink, flags, static_cast<unsigned char>(c));
    EXPECT_TRUE(sink.close());
    return out;
}

// A line break inside a string ends its line with CR LF, as the layout ends every other line.
TEST(Utf8Writer, LineBreaksInsideStringsAndCounts) {
    EXPECT_EQ(write_utf8("\xAB \"a\nb\" \x8D\n\xBB"), "« \"a\r\nb\" →\n»");
    EXPECT_EQ(write_utf8("C$ 3 \n\x85" "a @\"\n"), "C$ 3 \r\nΣa @\"\n");
    EXPECT_EQ(write_utf8("\\\x81"), "\\x̄");  // no escapes, no doubled backslash
}

TEST(Utf8Reader, SharesTheLexicalRulesOfTransferFiles) {
    const std::string bytes = "\"Σ\r\nx\" @c\" →\r\nC$ 2 »a b";
    ByteSource source;
    source.open_memory(bytes);
    CodecState codec;
    const std::uint32_t flags = with_out_tmode(with_in_tmode(MF_DEFAULT, MF_TMODE_UTF8), 4);
    choose_codec_forms(codec, flags);
    std::vector<int> chars;
    std::string lex;
    for (;;) {
        int l = -1;
        const int c = read_source_char(codec, source, flags, l);
        if (c < 0) break;
        chars.push_back(c);
        lex += static_cast<char>('0' + l);
    }
    EXPECT_EQ(chars, (std::vector<int>{'"', 133, '\n', 'x', '"', ' ', '@', 'c', '"', ' ', 141, '\r', '\n', 'C', '$',
                                       ' ', '2', ' ', 187, 'a', ' ', 'b'}));
    EXPECT_EQ(lex, "11110022222" "0000" "11111" "00");
}

}  // namespace
}  // namespace rpltidy
