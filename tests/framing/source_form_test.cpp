// The form of a source decided from all its bytes: spellings, line end, UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framing/source_form.h"
#include "support/test_support.h"

namespace rpltidy {
namespace {

struct FormCase {
    const char* name;
    std::string bytes;
    SpellingSet spelling;
    LineEnd line_end;
    bool utf8;
};

class SourceForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(SourceForms, DecidedFromTheWholeSource) {
    const FormCase& c = GetParam();
    ByteSource source;
    source.open_memory(c.bytes);
    (void)source.get();  // the decision reads from the start, wherever the source stands
    WrittenForm form;
    ASSERT_TRUE(detect_source_form(source, form));
    EXPECT_EQ(form.spelling, c.spelling);
    EXPECT_EQ(form.line_end, c.line_end);
    EXPECT_EQ(form.utf8, c.utf8);
    EXPECT_EQ(source.tell(), 0);
}

const std::vector<FormCase> FORM_CASES = {
    {"ascii_lf", "\\<< 1 \\>>\n", SPELL_WRITTEN_UTF8, LINE_END_LF, true},
    {"ascii_crlf", "<< 1 >>\r\nX\n", SPELL_WRITTEN_UTF8, LINE_END_CRLF, true},
    {"cr", "<< 1 >>\rX\r\n", SPELL_WRITTEN_UTF8, LINE_END_CR, true},
    {"cr_at_end", "<< 1 >>\r", SPELL_WRITTEN_UTF8, LINE_END_CR, true},
    {"no_line_end", "<< 1 >>", SPELL_WRITTEN_UTF8, LINE_END_LF, true},
    {"utf8", "\xC2\xAB 1 \xC2\xBB \xE2\x86\x92 \xF0\x9F\x98\x80\n", SPELL_WRITTEN_UTF8, LINE_END_LF, true},
    {"calculator_bytes", "\xAB \x8D x \xBB\n", SPELL_WRITTEN_CALC, LINE_END_LF, false},
    {"latin1_letters", "\\<< \"\xE9t\xE9\" \\>>\n", SPELL_WRITTEN_CALC, LINE_END_LF, false},
    {"cp437_guillemets", "\xAE 1 \xAF\r\n", SPELL_WRITTEN_CP437, LINE_END_CRLF, false},
    {"cp437_wins_over_calc", "\xAB \xAF\n", SPELL_WRITTEN_CP437, LINE_END_LF, false},
    {"cut_sequence", "\xC2", SPELL_WRITTEN_CALC, LINE_END_LF, false},
    {"overlong", "\xC0\xAF", SPELL_WRITTEN_CP437, LINE_END_LF, false},
    {"surrogate", "\xED\xA0\x80", SPELL_WRITTEN_CALC, LINE_END_LF, false},
    {"above_unicode", "\xF4\x90\x80\x80", SPELL_WRITTEN_CALC, LINE_END_LF, false},
    {"utf8_with_174_bytes", "\xC2\xAE \xC2\xAF", SPELL_WRITTEN_UTF8, LINE_END_LF, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SourceForms, ::testing::ValuesIn(FORM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceForms, SeesBytesBeyondTheFirstBuffer) {
    std::string bytes(200000, 'x');
    bytes += "\xAB";
    test::ScopedTempDir dir;
    test::write_file(dir.file("big.txt"), bytes);
    ByteSource source;
    ASSERT_TRUE(source.open_file(dir.file("big.txt").c_str()));
    WrittenForm form;
    ASSERT_TRUE(detect_source_form(source, form));
    EXPECT_EQ(form.spelling, SPELL_WRITTEN_CALC);
}

// Once the text is no UTF-8 and holds a PC guillemet nothing can change the answer, and the
// rest is only read; a guillemet after the first invalid byte still counts, in any buffer.
TEST(SourceForms, GuillemetsAfterTheFirstInvalidByteCount) {
    test::ScopedTempDir dir;
    for (const std::string& bytes : {"\xFF" + std::string(150000, 'w') + "\xC3\xA9\xAE" + std::string(10, 'w'),
                                     "\xAE" + std::string(150000, 'w') + "\xFF\xC3\xA9"}) {
        test::write_file(dir.file("big.txt"), bytes);
        ByteSource source;
        ASSERT_TRUE(source.open_file(dir.file("big.txt").c_str()));
        WrittenForm form;
        ASSERT_TRUE(detect_source_form(source, form));
        EXPECT_EQ(form.spelling, SPELL_WRITTEN_CP437);
        EXPECT_FALSE(form.utf8);
    }
}

// Seven-bit text is passed over in chunks: the bytes that decide stand at every offset of two,
// behind line ends of every kind, and a sequence may be cut by a chunk's end.
TEST(SourceForms, DecidedAtEveryOffsetOfSevenBitText) {
    struct Tail {
        const char* bytes;
        SpellingSet spelling;
        bool utf8;
    };
    const std::vector<Tail> tails = {
        {"\xAE", SPELL_WRITTEN_CP437, false},     {"\xC2\xAB", SPELL_WRITTEN_UTF8, true},
        {"\xC2", SPELL_WRITTEN_CALC, false},      {"\xE2\x86\x92x", SPELL_WRITTEN_UTF8, true},
        {"\xE2\x86", SPELL_WRITTEN_CALC, false}, {"\xAB\xBB", SPELL_WRITTEN_CALC, false},
        {"\xED\xA0\x80", SPELL_WRITTEN_CALC, false},
        // Characters close together, and a continuation byte that is a PC guillemet's value.
        {"\xC2\xAB\xC3\xA9\xE2\x86\x92\xC2\xAE", SPELL_WRITTEN_UTF8, true},
        {"\xC3\xA9w\xFF", SPELL_WRITTEN_CALC, false},
        {"\xC2\xAEw\xFF", SPELL_WRITTEN_CP437, false},
        // Three-byte characters: the first and last there are, a guillemet's value among their
        // continuation bytes, and broken ones.
        {"\xE0\xA0\x80\xEF\xBF\xBF", SPELL_WRITTEN_UTF8, true},
        {"\xE2\x80\xAEw\xFF", SPELL_WRITTEN_CP437, false},
        {"\xE2\xAF\x80w\xFF", SPELL_WRITTEN_CP437, false},
        {"\xE0\x80\xAF", SPELL_WRITTEN_CP437, false},
        {"\xED\x9F\xBF\xE2\x86", SPELL_WRITTEN_CALC, false},
    };
    for (const char* line_end : {"\n", "\r\n", "\r"}) {
        for (const Tail& tail : tails) {
            for (std::size_t offset = 0; offset < 140; ++offset) {
                std::string bytes = "A";
                bytes += line_end;
                bytes.append(offset, 'w');
                bytes += tail.bytes;
                bytes.append(offset % 3 == 0 ? 0 : 50, 'z');
                ByteSource source;
                source.open_memory(bytes);
                WrittenForm form;
                ASSERT_TRUE(detect_source_form(source, form));
                const std::string what = std::string(tail.bytes) + " at " + std::to_string(offset);
                EXPECT_EQ(form.spelling, tail.spelling) << what;
                EXPECT_EQ(form.utf8, tail.utf8) << what;
                EXPECT_EQ(form.line_end, std::string(line_end) == "\n"     ? LINE_END_LF
                                         : std::string(line_end) == "\r\n" ? LINE_END_CRLF
                                                                           : LINE_END_CR)
                    << what;
            }
        }
    }
}

// The program's own line end decides: a line end ahead of it goes with the text it ends; inside
// the program one inside a string does not count, nor does a quote in a comment open a string.
TEST(SourceForms, ProgramLineEndLiesOutsideStrings) {
    struct LineEndCase {
        const char* bytes;
        std::size_t program;  // where the program begins
        LineEnd first;        // the file's first line end
        LineEnd expected;
        bool counted_strings = false;  // a "C$" may begin one (counted a byte a character)
    };
    const std::vector<LineEndCase> cases = {
        {"\xAE \"\r\"\n", 0, LINE_END_CR, LINE_END_LF},
        {"\xAE 1 \"a\r\nb\"\n\xAF\n", 0, LINE_END_CRLF, LINE_END_LF},
        {"\xAE \"a\"b\nc\" \r\n\xAF", 0, LINE_END_LF, LINE_END_CRLF},
        {"\xAE @ \" @ 1 \r\xAF\n", 0, LINE_END_CR, LINE_END_CR},
        {"\xAE @ \"\r\n\"\n\xAF", 0, LINE_END_CRLF, LINE_END_CRLF},
        {"\xAE \"a\r\nb\" \xAF", 0, LINE_END_CRLF, LINE_END_CRLF},
        {"\xAE \"a\r\nb", 0, LINE_END_CRLF, LINE_END_CRLF},
        {"T\"\r\n\xAE \"a\nb\" 1\n\xAF", 4, LINE_END_CRLF, LINE_END_CRLF},
        {"\xEF\xBB\xBF\xAE \"\r\" \xAF\n", 3, LINE_END_CR, LINE_END_LF},
        // A counted string's line ends are its text; a C$ that begins none is a word.
        {"\xAE C$ 2 a\r 5 \xAF\n", 0, LINE_END_CR, LINE_END_LF, true},
        {"\xAE C$ 3 a\r\nb \xAF\r", 0, LINE_END_CRLF, LINE_END_CR, true},
        {"\xAE C$ 9 a\r 5 \xAF\n", 0, LINE_END_CR, LINE_END_CR, true},
        {"\xAE \"C$ 1 \" \n\xAF\r", 0, LINE_END_LF, LINE_END_LF, true},
    };
    for (const LineEndCase& c : cases) {
        const std::string bytes = c.bytes;
        ByteSource source;
        source.open_memory(bytes);
        source.seek(static_cast<std::int64_t>(c.program));
        EXPECT_EQ(program_line_end(source, c.first, c.counted_strings, 0), c.expected) << bytes;
        EXPECT_EQ(source.tell(), static_cast<std::int64_t>(c.program)) << bytes;
    }
}

}  // namespace
}  // namespace rpltidy
