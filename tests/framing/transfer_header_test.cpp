// The "%%HP:" header: what is accepted, and how it is written back.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "framing/transfer_header.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

// Checks the transfer header from two sides. The first four tests call the functions that read,
// rewrite, look for and copy it on strings in memory, and compare results, written bytes and, in
// places, where the source is left standing. The others run the whole program on files in a
// temporary directory and check exit code and target, since a refused run has to leave existing
// contents alone.
struct ReadRow {
    const char* input;
    int result;
    const char* items;  // translate digit, angle letter, fraction mark after a valid header
};

TEST(TransferHeader, Reading) {
    // Items left out read as T 1, angle D and a point, and a repeated item takes its last value:
    // T(1)T(0) gives 0. Line ends may stand between items, but a blank between letter and
    // parenthesis, a small letter or the digit 4 is refused.
    const std::vector<ReadRow> rows = {
        {"\r\n\r\n%%HP: T(3)A(R)F(.);\r\n<<", 0, "3R."},
        {"%%HP:;", 0, "1D."},
        {"%%HP: T(2)\r\nA(D)F(,);", 0, "2D,"},
        {"%%HP: T(1)T(0);", 0, "0D."},
        {"%%HP: T(3)\r\n\\<< 1 \\>>", -1, ""},
        {"%%HP: T (3);", -1, ""},
        {"%%HP: t(3);", -1, ""},
        {"%%HP: T(4);", -1, ""},
        {"%%HP: X(1);", -1, ""},
        {"%%HP: A(r);", -1, ""},
        {"%HP: T(3);", -1, ""},
        {"\\<< 1 \\>>", -1, ""},
        {"", -1, ""},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.input);
        ByteSource source;
        const std::string bytes = row.input;
        source.open_memory(bytes);
        HeaderInfo info;
        // ASSERT, as the checks below read info, which counts only after the expected result.
        ASSERT_EQ(read_transfer_header(source, info), row.result);
        if (row.result != 0) continue;
        EXPECT_EQ(std::string({info.translate_digit, info.angle_letter, info.fraction_mark}), row.items);
        // Reading stops right behind the semicolon: after %%HP:; the position is 6 and byte 5 is
        // the semicolon.
        EXPECT_EQ(bytes[static_cast<std::size_t>(source.tell()) - 1], ';');
    }
}

// result is the semicolon that ended the header, or -1 where the input ran out before one. The
// copying test shares this struct and leaves both modes at 0, unused.
struct RewriteRow {
    const char* input;
    int in_mode;
    int out_mode;
    const char* expected;
    int result;
};

TEST(TransferHeader, Rewriting) {
    // In these rows the digit of T becomes out_mode where it equals in_mode; T(1) under in_mode 3
    // stays T(1). Blanks and line ends between items go, and a header that lacks its semicolon is
    // not given one.
    const std::vector<RewriteRow> rows = {
        {"%%HP: T(3)A(R)F(.);\r\nX", 3, 2, "%%HP: T(2)A(R)F(.);\r\n", ';'},
        {"%%HP:T(3) A(D)\r\nF(,) ;X", 3, 3, "%%HP: T(3)A(D)F(,);\r\n", ';'},
        {"%%HP: T(1);", 3, 0, "%%HP: T(1);\r\n", ';'},
        {"\r\n%%HP: T(0)", 0, 3, "%%HP: T(3)\r\n", -1},
    };
    for (const RewriteRow& row : rows) {
        SCOPED_TRACE(row.input);
        ByteSource source;
        const std::string bytes = row.input;
        source.open_memory(bytes);
        std::string out;
        {
            ByteSink sink;
            sink.attach_memory(&out);
            EXPECT_EQ(rewrite_transfer_header(source, sink, row.in_mode, row.out_mode), row.result);
            (void)sink.close();
        }
        EXPECT_EQ(out, row.expected);
    }
}

TEST(TransferHeader, FoundAheadOfTheText) {
    // Blanks, tabs and line ends may stand ahead, but no other text; the colon belongs to the
    // mark, so %%HP alone is not found.
    for (const auto& [input, found] : std::vector<std::pair<std::string, bool>>{
             {"%%HP: T(3);", true}, {"\r\n \t%%HP:", true}, {"%%HP", false}, {"%HP:", false},
             {"\\<< 1 \\>>", false}, {"", false}, {" x%%HP:", false}}) {
        ByteSource source;
        source.open_memory(input);
        EXPECT_EQ(transfer_header_follows(source), found) << input;
        EXPECT_EQ(source.tell(), 0) << input;
    }
}

TEST(TransferHeader, CopiedAsItStands) {
    const std::vector<RewriteRow> rows = {
        {"\r\n%%HP:T(3) A(D)\nF(,) ;X", 0, 0, "%%HP:T(3) A(D)\nF(,) ;\r\n", ';'},
        {"%%HP: T(0)", 0, 0, "%%HP: T(0)\r\n", -1},
    };
    for (const RewriteRow& row : rows) {
        SCOPED_TRACE(row.input);
        ByteSource source;
        const std::string bytes = row.input;
        source.open_memory(bytes);
        std::string out;
        {
            ByteSink sink;
            sink.attach_memory(&out);
            EXPECT_EQ(copy_transfer_header(source, sink), row.result);
            (void)sink.close();
        }
        EXPECT_EQ(out, row.expected);
        if (row.result == ';') {
            // The CRLF written behind the header takes nothing from the input: X is still the next
            // byte.
            EXPECT_EQ(source.get(), 'X');
        }
    }
}

}  // namespace
}  // namespace rpltidy::test

namespace rpltidy::test {
namespace {

// The header is read before the target is opened: a bad one leaves the target as it was.
TEST(TransferHeader, BadHeaderLeavesTheTargetUntouched) {
    for (const char* option : {"/48:A", "/48:L3"}) {
        SCOPED_TRACE(option);
        ScopedTempDir dir;
        write_file(dir.file("in.txt"), "\\<< 1 \\>>\r\n");
        write_file(dir.file("out.txt"), "old contents");
        const RunOutcome outcome = run_in_process({dir.file("in.txt"), dir.file("out.txt"), option});
        EXPECT_EQ(outcome.exit_code, 6);
        EXPECT_EQ(read_file(dir.file("out.txt")), "old contents");
    }
}

// Text that the target's form cannot hold is found before the target is opened, named by its
// line, and nothing is replaced: neither a second file nor the source in place.
TEST(TransferHeader, CharacterWithoutEquivalentLeavesTheTargetUntouched) {
    const std::string source = "\xC2\xAB 1\n\"5 \xE2\x82\xAC\" \xC2\xBB\n";
    for (const char* option : {"/48:UL3", "/48:UL0", "/48:UCLU"}) {
        SCOPED_TRACE(option);
        ScopedTempDir dir;
        write_file(dir.file("in.txt"), source);
        write_file(dir.file("out.txt"), "old contents");
        const RunOutcome outcome = run_in_process({dir.file("in.txt"), dir.file("out.txt"), option});
        EXPECT_EQ(outcome.exit_code, 14);
        EXPECT_NE(outcome.console.find("\nFehler: Zeichen in Zeile 2 (U+20AC) hat keine Entsprechung im Zielformat !\n"),
                  std::string::npos)
            << outcome.console;
        EXPECT_EQ(read_file(dir.file("out.txt")), "old contents");
        // With a single path the source is its own target, so it must come back byte for byte.
        const RunOutcome in_place = run_in_process({dir.file("in.txt"), option});
        EXPECT_EQ(in_place.exit_code, 14);
        EXPECT_EQ(read_file(dir.file("in.txt")), source);
    }
}

// UTF-8 into UTF-8 holds every character: one the calculator set does not have is written as it
// came, and so is a byte that is not UTF-8.
TEST(TransferHeader, Utf8IntoUtf8KeepsWhatTheCalculatorSetLacks) {
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), "\xC2\xAB 1\n\"5 \xE2\x82\xAC \xFF\" \xC2\xBB\n");
    const RunOutcome outcome = run_in_process({dir.file("in.txt"), dir.file("out.txt"), "/48:U"});
    EXPECT_EQ(outcome.exit_code, 0);
    // The line end outside the string becomes a blank, while the euro sign and the lone FF inside
    // it stay.
    EXPECT_EQ(read_file(dir.file("out.txt")), "\xC2\xAB 1 \"5 \xE2\x82\xAC \xFF\" \xC2\xBB\n");
}

}  // namespace
}  // namespace rpltidy::test
