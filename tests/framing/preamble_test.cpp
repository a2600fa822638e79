// The text ahead of the program: copied, dropped, or taken from a header file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framing/preamble.h"

namespace rpltidy {
namespace {

struct Copied {
    int result;
    std::string written;
    std::int64_t position;
};

Copied copy(const std::string& input, PreambleMode mode, std::int16_t margin,
            std::uint32_t flags = MF_DEFAULT) {
    ByteSource source;
    source.open_memory(input);
    std::string out;
    ByteSink sink;
    sink.attach_memory(&out);
    CodecState codec;
    choose_codec_forms(codec, flags);
    const int result = copy_preamble(mode, codec, source, sink, flags, margin);
    (void)sink.close();
    return {result, out, source.tell()};
}

TEST(Preamble, DelimiterFirst) {
    Copied c = copy("  \xAE 1 \xAF", PREAMBLE_COPY, -1);
    EXPECT_EQ(c.result, 174);
    EXPECT_EQ(c.written, "");
    EXPECT_EQ(c.position, 0);
    c = copy("  \xAE 1 \xAF", PREAMBLE_COPY, 0);
    EXPECT_EQ(c.position, 2);
}

TEST(Preamble, TitleAndEmptyLineCopiedOrSkipped) {
    const std::string input = "Titel\r\n\r\n\xAE X";
    Copied c = copy(input, PREAMBLE_COPY, -1);
    EXPECT_EQ(c.result, 174);
    EXPECT_EQ(c.written, "Titel\r\n\r\n");
    EXPECT_EQ(c.position, 9);
    c = copy(input, PREAMBLE_SKIP, -1);
    EXPECT_EQ(c.written, "");
    EXPECT_EQ(c.position, 9);
}

TEST(Preamble, MarginReplacesIndentation) {
    const Copied c = copy("   Titel\r\n\r\n\n\tzwei\n\xAE", PREAMBLE_COPY, 4);
    EXPECT_EQ(c.written, "    Titel\r\n\r\n    \n    zwei\n");
}

TEST(Preamble, CommentLineCtrlZAndLateDelimiter) {
    const Copied c = copy("@ c @\r\nA \xAE\x1A\r\n\xAE", PREAMBLE_COPY, -1);
    EXPECT_EQ(c.result, 174);
    EXPECT_EQ(c.written, "@ c @\r\nA \xAE\r\n");
    // Where comments are kept, a delimiter inside a leading comment counts as the program
    // start, and the line is held back whole: the token loop reads its comments again.
    const Copied leading = copy("@ \xAE @", PREAMBLE_COPY, -1, MF_DEFAULT & ~MF_DROP_COMMENTS);
    EXPECT_EQ(leading.result, 174);
    EXPECT_EQ(leading.written, "");
    // Where they are dropped, the comment would take the delimiter with it, and the result's
    // program would begin without one: the next run would copy it as text. The line is text.
    const Copied dropped = copy("@ \xAE @ IF A THEN B END\r\n\xAE 1 \xAF", PREAMBLE_COPY, -1);
    EXPECT_EQ(dropped.result, 174);
    EXPECT_EQ(dropped.written, "@ \xAE @ IF A THEN B END\r\n");
}

TEST(Preamble, NoDelimiterCopiesEverything) {
    const Copied c = copy("nur Text\r\nohne Programm", PREAMBLE_COPY, -1);
    EXPECT_EQ(c.result, PREAMBLE_NO_PROGRAM);
    EXPECT_EQ(c.written, "nur Text\r\nohne Programm");
    EXPECT_EQ(copy("", PREAMBLE_COPY, -1).result, PREAMBLE_NO_PROGRAM);
}

TEST(Preamble, HeaderFileIsReadAsPlainText) {
    const Copied c = copy("Kopf\r\n\xAE rest", PREAMBLE_HEADER_FILE, -1,
                          MF_DEFAULT | (2u << MF_IN_TMODE_SHIFT) | (3u << MF_OUT_TMODE_SHIFT) | MF_OUT_ANSI);
    EXPECT_EQ(c.result, 174);
    EXPECT_EQ(c.written, "Kopf\r\n");
}

}  // namespace
}  // namespace rpltidy

namespace rpltidy {
namespace {

struct SpelledCopied {
    int result;
    std::string written;
    std::int64_t position;
};

SpelledCopied copy_spelled(const std::string& input, std::uint32_t flags, std::int16_t margin,
                           SpellingSet spelling) {
    ByteSource source;
    source.open_memory(input);
    std::string out;
    ByteSink sink;
    sink.attach_memory(&out);
    CodecState codec;
    const int result = copy_preamble(PREAMBLE_COPY, codec, source, sink, flags, margin, spelling);
    (void)sink.close();
    return {result, out, source.tell()};
}

TEST(Preamble, EndsAtEverySpellingOfTheDelimiter) {
    struct Row {
        const char* input;
        SpellingSet spelling;
        const char* written;  // "" and the program found at the second line, or all copied
        bool found;
    };
    const std::vector<Row> rows = {
        {"T\n<< 1 >>", SPELL_PC, "T\n", true},
        {"T\n  <<1", SPELL_PC, "T\n", true},
        {"T\n\\<< 1", SPELL_PC, "T\n\\<< 1", false},
        {"T\n\\<< 1", SPELL_WRITTEN_UTF8, "T\n", true},
        {"T\n\xC2\xAB 1", SPELL_WRITTEN_UTF8, "T\n", true},
        {"T\n\xAB 1", SPELL_WRITTEN_CALC, "T\n", true},
        {"T\n@ c @ << 1", SPELL_PC, "T\n", true},
        {"T << x\n-> y\n", SPELL_PC, "T << x\n-> y\n", false},
        {"@ << @\n", SPELL_PC, "@ << @\n", false},
    };
    for (const Row& row : rows) {
        const SpelledCopied c = copy_spelled(row.input, MF_DEFAULT, -1, row.spelling);
        EXPECT_EQ(c.written, row.written) << row.input;
        EXPECT_EQ(c.result, row.found ? 174 : PREAMBLE_NO_PROGRAM) << row.input;
    }
}

TEST(Preamble, LinesOfAStringKeepTheirBlanks) {
    // Neither the margin nor the dropped indentation reaches into a string.
    SpelledCopied c = copy_spelled("  \"a\r\n   b\r\n  c\" d\r\n  e\r\n<<", MF_DEFAULT, 2, SPELL_PC);
    EXPECT_EQ(c.written, "  \"a\r\n   b\r\n  c\" d\r\n  e\r\n");
    EXPECT_EQ(c.result, 174);
    // The program's line ends the text ahead even inside a string, which a quote in prose opens.
    c = copy_spelled("A 5\" disk\r\n  << 1 >>", MF_DEFAULT, -1, SPELL_PC);
    EXPECT_EQ(c.written, "A 5\" disk\r\n");
    EXPECT_EQ(c.position, 11);
}

TEST(Preamble, QuoteGluedToTextBehindDroppedCtrlZ) {
    // The copy leaves the marks out: what stands behind them follows the copied quote directly,
    // and the next run reads the two glued.
    struct Row {
        const char* input;
        const char* written;
    };
    const std::vector<Row> rows = {
        {"\"\"\x1A\"\n ", "\"\"\"\n"},
        {"\"a\"\x1A\x1A" "b c\" d\n  e\n<<", "\"a\"b c\" d\ne\n"},
        {"\"a\"\x1A b \"c\n  d\n<<", "\"a\" b \"c\n  d\n"},
    };
    for (const Row& row : rows) {
        const SpelledCopied c = copy_spelled(row.input, MF_DEFAULT, -1, SPELL_PC);
        EXPECT_EQ(c.written, row.written) << row.input;
    }
}

TEST(Preamble, AsWrittenCopiesEveryByte) {
    const SpelledCopied c =
        copy_spelled("   Title\x1A\n\t@ note\rnext\r\\<< 1", MF_DEFAULT | MF_AS_WRITTEN, 4, SPELL_WRITTEN_UTF8);
    EXPECT_EQ(c.written, "   Title\x1A\n\t@ note\rnext\r");
    EXPECT_EQ(c.result, 174);
}

}  // namespace
}  // namespace rpltidy
