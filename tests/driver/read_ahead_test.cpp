// Reading the program text on a thread of its own must change nothing: every input gives the
// same bytes, exit code and console text as reading it token by token on the run's thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace rpltidy::test {
namespace {

struct Input {
    std::string name;
    std::string bytes;
};

// Inputs chosen for the reading side: words of every length across many 64 KiB buffer edges,
// words at the token limit, every kind of token between plain words, and bad bytes.
std::vector<Input> crafted_inputs() {
    std::vector<Input> inputs;
    std::mt19937 random(7);
    std::string words = "\xAE\r\n";
    for (int i = 0; i < 60000; ++i) {
        const std::size_t length = 1 + random() % (i % 97 == 0 ? 400 : 20);
        words += std::string(length, static_cast<char>('A' + i % 26));
        words += (i % 11 == 0) ? "\r\n  " : " ";
        if (i % 13 == 0) words += "\"a string\" ";
        if (i % 17 == 0) words += "'A+B' ";
        if (i % 19 == 0) words += "# 12h ";
        if (i % 23 == 0) words += "@ a comment @ ";
        if (i % 29 == 0) words += "IF X THEN Y ELSE Z END ";
        if (i % 31 == 0) words += "1 10 FOR I I NEXT ";
        if (i % 37 == 0) words += "C$ 3 abc ";
        if (i % 41 == 0) words += "\xE9t\xE9 ";
    }
    inputs.push_back({"words_of_every_length", words + "\xAF\r\n"});
    // Strings and algebraics that read as they stand and ones that do not, at every offset of
    // a block: quotes inside, quotes without a blank behind, comment and "#" characters inside,
    // line ends inside, upper-half bytes, blanks inside an algebraic, one left open.
    const std::vector<std::string> pieces = {
        "\"plain\"", "\"\"", "\"a\"\"b\"", "\"x\"y z\"", "\" lead\"", "\"@#'\"", "\"two\r\nlines\"",
        "\"\xE9\"", "'A+B'", "''", "'A'B'", "' A'", "'X*(Y-1)'", "'A+\"s\"'", "'A #1'", "'A@B@'", "'\xE9'",
        "\"abc\"def", "'open",
    };
    std::string quoted = "\xAE ";
    for (int i = 0; i < 20000; ++i) {
        quoted += std::string(1 + i % 7, 'W') + " " + pieces[static_cast<std::size_t>(i) % pieces.size()];
        quoted += (i % 5 == 0) ? "\r\n" : " ";
    }
    inputs.push_back({"strings_and_algebraics", quoted + " \xAF"});
    std::string noise(300000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    inputs.push_back({"random_bytes", noise});
    inputs.push_back({"one_long_line", "\xAE " + std::string(2 * 1000 * 1000, 'W') + " \xAF"});
    // Delimiters glued to other text in every spelling, at every offset of a block.
    const std::vector<std::string> glued = {"\xAE" "1", "X\xAF", "}\xAF}", "<<A", "B>>", "{<<C>>}", "\\<<2\\>>",
                                            "\xC2\xAB" "D\xC2\xBB", "->STR", "R->B", "<<<", "'A'>>"};
    std::string glued_text = "<< ";
    for (int i = 0; i < 20000; ++i) {
        glued_text += std::string(1 + i % 5, 'W') + " " + glued[static_cast<std::size_t>(i) % glued.size()];
        glued_text += (i % 7 == 0) ? "\n" : " ";
    }
    inputs.push_back({"glued_delimiters", glued_text + " >>"});
    // Backslash escapes, counted strings and quotes as a transfer file's decoder reads them, at
    // every offset of a block: escapes that stand for quotes and comment characters, broken
    // ones, "$" after "C" and elsewhere, CR LF inside strings, quotes glued to text.
    const std::vector<std::string> transfer = {
        "\\<<", "\\>>", "\\->", "\\\\", "\\064", "\\034x", "\\13", "\\", "\\xy", "\\Gb", "A\\<<B",
        "C$ 5 ab@cd", "C$ 12 two\r\nlines", "C$", "C$ ", "$", "X$Y", "\"q\\\"s\"", "\"a\"b\"", "\"r\r\nn\"",
        "\"@\"", "'A\\->B'", "@ c \\064 d @", "\"x\"", "'X$'", "\xAB\xBB",
    };
    std::string transfer_text = "\\<< ";
    for (int i = 0; i < 30000; ++i) {
        transfer_text += std::string(1 + i % 9, 'W') + " " + transfer[static_cast<std::size_t>(i) % transfer.size()];
        transfer_text += (i % 6 == 0) ? "\r\n" : (i % 7 == 0) ? "\n" : " ";
    }
    inputs.push_back({"transfer_escapes", transfer_text + " \\>>"});
    // UTF-8 around plain words at every offset: x with a combining macron, cut and invalid
    // sequences, delimiters, calculator symbols. Lone continuation bytes, overlong forms,
    // surrogates, values past U+10FFFF, runs of them in words, strings and comments.
    const std::vector<std::string> utf8 = {
        "x\xCC\x84", "ax\xCC\x84" "b", "x", "\xC2\xAB", "\xC2\xBB", "\xE2\x86\x92", "\xE2\x89\xAA", "\xC2", "\xE2\x86",
        "\xFF", "\"\xC3\xA9t\xC3\xA9\"", "'\xCF\x80*x'", "@ \xE2\x88\x9A @", "C$ 3 \xC3\xA9" "ab", "x\xCC",
        "A\x80\xBF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF0\x80\x80\xAF", "\xF4\x90\x80\x80",
        "\xF5\xFF\xFE", "\"\xC3\"", "@\xE2@", "'\xE2\x88\xA0" "2+x'", "\xE2\x88\xA0" "2", "xx\xCC\x84x", "\xCE\xB1\xE2\x86\x92",
        "\"x\xCC\x84\xC2\xB0\"", "\xC2\xA0", "\xC3\xBF\xC3\x80",
    };
    // Characters the calculator set lacks: a run that converts the text ends with a message.
    const std::vector<std::string> foreign = {"\xF0\x9F\x98\x80", "\xC2\x85", "\xE2\x82\xAC"};
    for (const bool with_foreign : {false, true}) {
        std::string utf8_text = "\xC2\xAB ";
        for (int i = 0; i < 30000; ++i) {
            utf8_text += std::string(1 + i % 11, 'w') + " " + utf8[static_cast<std::size_t>(i) % utf8.size()];
            if (with_foreign && i % 7 == 0) utf8_text += " " + foreign[static_cast<std::size_t>(i / 7) % foreign.size()];
            utf8_text += (i % 6 == 0) ? "\r\n" : (i % 5 == 0) ? "\n" : " ";
        }
        inputs.push_back({with_foreign ? "utf8_text_with_foreign_characters" : "utf8_text", utf8_text + " \xC2\xBB"});
    }
    // A comment of n characters between its comment characters.
    auto framed = [](std::size_t n) {
        std::string text(n + 2, 'c');
        text.front() = text.back() = '@';
        return text;
    };
    // Kept comments closed on their line and ones that are not, at every offset of a block and
    // across buffer edges: empty ones in a row, glued to words and delimiters, holding quotes,
    // delimiters and upper-half bytes, at line starts, and at and past the token limit.
    const std::vector<std::string> comments = {
        "@@", "@ c @", "@\"q\"@", "@\xAE\xAF@", "A@b@", "@b@C", "@<<@", "@\xE9\x80@", "@ open", "@\r\n",
        "@ \"@ A\"", "'A@B@'", framed(381), framed(382), framed(500), "\xAE@x@\xAF",
        // Inside an algebraic: on a line of its own, and behind a lone CR, which ends no line here.
        "'A+\r\n  @ c\r\n+B'", "'A+\r@ c\r\n+B'", "'A\n@x@ +B'",
    };
    std::string commented = "\xAE ";
    for (int i = 0; i < 40000; ++i) {
        commented += std::string(i % 4, 'W') + (i % 3 == 0 ? " " : "") + comments[static_cast<std::size_t>(i) % comments.size()];
        commented += (i % 6 == 0) ? "\r\n" : (i % 9 == 0) ? "\n  " : " ";
    }
    inputs.push_back({"closed_comments", commented + " \xAF"});
    // Text ahead of the program, copied line by line: leading comments that hide a delimiter or
    // do not, quotes that run on into the next lines, the DOS end-of-file mark, lone CRs, tabs,
    // upper-half bytes, long lines across buffer edges.
    const std::vector<std::string> lines = {
        "Text vor dem Programm", "  @ Kommentar @ weiter", "@ offen", "\t\"Zeichenkette", "die weitergeht\" hier",
        "\x1A Ende?", "a\rb", "\xE9t\xE9 \x84", "@@@@", "@ \xAE @",
        "  \"", "\"@\"", "<< nicht",
    };
    std::string preamble;
    for (int i = 0; i < 3000; ++i) {
        preamble += lines[static_cast<std::size_t>(i) % lines.size()] + ((i % 4 == 0) ? "\n" : "\r\n");
        if (i == 1000) preamble += std::string(70000, 'x') + "\r\n" + std::string(5001, '@') + "\r\n";
    }
    inputs.push_back({"text_ahead_of_the_program", preamble + "\xAE A B \xAF\r\n"});
    inputs.push_back({"text_without_program", preamble});
    // Tokens of a transfer file that are taken from the buffer decoded, and the ones that must
    // not be: escapes of every kind at every offset of a block and across the 64 KiB buffer
    // edges, in words, strings, algebraics and comments; escapes that stand for quotes, blanks,
    // "$", "#", "@" or line ends; codes that T(2) lacks; the characters that PC text shows as
    // two or more ("->", "d/dx") or as an apostrophe (180); "x"; line ends inside strings.
    const std::vector<std::string> decoded = {
        "\\<<", "\\>>", "R\\->B", "\\->NUM", "OBJ\\->", "\\<<A", "A\\>>", "{\\<<1\\>>}", "\\\\", "A\\\\B",
        "\\034", "\\064", "\\036", "\\035", "\\032", "\\010", "\\013", "\\039", "\\067$", "\\1", "\\12",
        "\\xy", "A\\", "\\200", "\\233", "\\180", "\\.d", "\\<)", "\\|>", "\\->\\<-", "\\255\\256",
        "x", "xlst", "'x*2*\\pi'", "'\\v/(X)\\>=2'", "'A\\034B'", "\"Caf\\233\"", "\"31\\^oC\"",
        "\"a\\034b\"", "\"two\r\nlines\\252\"", "\"lone\rcr\"", "\"lf\nonly\"", "\"x\r\n\"",
        "@ Caf\\233 \\^o @", "@ \\064 @", "@ a\\010b @", "C$ 3 \\<<b", "\"end\\\"", "GROB 8 2 A3\\233",
        // Strings and escapes ahead of a comment on its line, which the look over the line passes.
        "\"s\\064\" @c@", "\\064 @x@", "\"a\"b\" @ d", "\"\\034 @ e", "\\<< \"x\" \\-> @f@", "\"\\0",
    };
    for (const char* header : {"", "%%HP: T(3)A(R)F(.);\r\n", "%%HP: T(2)A(R)F(.);\r\n", "%%HP: T(0)A(R)F(.);\n"}) {
        std::string text = std::string(header) + "\\<< ";
        for (int i = 0; i < 40000; ++i) {
            text += std::string(1 + i % 13, 'W') + " " + decoded[static_cast<std::size_t>(i) % decoded.size()];
            text += (i % 9 == 0) ? "\r\n" : (i % 10 == 0) ? "\n" : (i % 4 == 0) ? "  " : " ";
        }
        inputs.push_back({std::string("transfer_decoded ") + (header[0] != 0 ? std::string(header, 9) : "no header"),
                          text + " \\>>\r\n"});
    }
    inputs.push_back({"nothing", ""});
    inputs.push_back({"open_string_at_end", "\xAE A B \"open"});
    return inputs;
}

const std::vector<std::vector<std::string>> OPTION_SETS = {
    {}, {"/S"}, {"/48"}, {"/48", "/S", "/I:4"}, {"/REM:30", "/T:30"}, {"/T:20"}, {"/A"}, {"/48:A"}, {"/C:WD"}, {"/C:WW", "/S"},
    {"/AUTO"}, {"/AUTO", "/T:20", "/S"}, {"/48:3L3"}, {"/48:3L3", "/REM:30"}, {"/48:2L2", "/S"}, {"/48:0L0"},
    {"/48:3CL3"}, {"/48:3LU"}, {"/48:3"}, {"/48:0"}, {"/48:2", "/S"}, {"/48:3C"}, {"/48:3", "/REM:30"}, {"/48:U"},
    {"/48:U", "/REM:30"}, {"/48:U", "/S"}, {"/48:UL3"}, {"/48:A", "/S"}, {"/48:L3"}, {"/48:L2"}, {"/48:LU"},
    {"/48:2"}, {"/48:1L1"}, {"/48:2L3"}, {"/REM:30"}, {"/C:WD", "/REM:30"}, {"/AUTO", "/T:30"}, {"/M:3"},
    {"/M:3", "/AUTO"},
};

// The same bytes and exit code every way: ahead, inline, and with every character through
// the reader and the writer one at a time (the reference for the runs taken from the buffers).
// With standard_input too, each way also reads the bytes from standard input, which a run
// holds in memory: the reader's looks then never leave the buffer.
void expect_same_run(const Input& input, const std::vector<std::string>& options, bool standard_input = false) {
    std::string what = input.name;
    for (const auto& o : options) what += " " + o;
    int reference_exit = -1;
    const std::string reference = format_bytes(input.bytes, options, &reference_exit, Reading::CHARACTERS);
    for (const bool from_standard_input : {false, true}) {
        if (from_standard_input && !standard_input) continue;
        for (const Reading reading : {Reading::AHEAD, Reading::INLINE}) {
            std::string way = reading == Reading::AHEAD ? " (ahead" : " (inline";
            way += from_standard_input ? ", standard input)" : ")";
            int exit_code = -1;
            const std::string output = from_standard_input
                                           ? format_standard_input(input.bytes, options, &exit_code, reading)
                                           : format_bytes(input.bytes, options, &exit_code, reading);
            EXPECT_EQ(exit_code, reference_exit) << what << way;
            if (output == reference) continue;
            std::size_t i = 0;
            while (i < output.size() && i < reference.size() && output[i] == reference[i]) ++i;
            ADD_FAILURE() << what << way << ": the output differs from the character path's from byte " << i << " ("
                          << output.size() << " and " << reference.size() << " bytes)";
        }
    }
}

// Found by the fuzzer: a transfer file whose algebraic fills a token, then a line end, then a
// comment behind a lone CR, which ends no line there. The reading that takes the algebraic
// from the buffer passed over the CR without noting a line end, the one by characters noted one
// and wrote the comment on a line of its own.
TEST(ReadAhead, CommentBehindALoneCrInAnAlgebraicIsReadTheSameEveryWay) {
    const Input input = {"comment_behind_lone_cr",
        "%%HP: T(3)A(D)F(.);\x0D" "\x0A" "'>\xBF" "\xDF" "\xA3" "\xB8" "\x8D" "\xDF" "\xA3" "\xB8"
        "Gt\\\xFF" "\xAE" "IFATHEN>\xFF" "\"<<<);\xFF" "\xFF" "\xFF" "\xFF" "\xFF" "\xFF" "\xFF" "\xFF"
        "<<<<<\xFF" "\"<<<);Drst\x8D" "E<<<<0A(D)F(.);<<-<<<<<\xFF" "\"<<<);Drs\\EF(F(.);%<<-<<<<<\xFF"
        "\"<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<A(D)F(.);%<<-<<<<<\xFF" "\"<<<);Dr\x8D"
        "E<<<<\xCB" "<<\xAE" "1@<E<0A(D)F(.);%E<<E@<<<<<<\xFF" "\"<<<;Drst\x8D" "E<<<<<\xFF" "\"<<\xFF"
        "\xFF" "\xFF" "\xFF" "\xFF" "\xFF" "\xFF" "\xFF" "\x8D" "E/EA<0A(DF(.);%<</48:AC<\xFF"
        "\"<<<);Drst\x8D" "E<<<<<<<<<0A()F(.);%<<-<<<<<\xFF" "\"<<<);Drst\x8D"
        "E\\<1@<E<<<<<<<<<<<<<<<<0A(D)F(.);%<<-<<<<<\xFF" "\"<<<);Drst\x0D" "\x0A" "1\x0D" "@"};
    expect_same_run(input, {"/48:AC", "/48:LU", "/REM:70", "/RT:60"});
}

TEST(ReadAhead, CraftedInputsGiveTheSameBytes) {
    for (const auto& input : crafted_inputs())
        for (const auto& options : OPTION_SETS) expect_same_run(input, options);
}

// Sources read as they are written (/AUTO, /48:U) with control characters, DEL and upper-half
// bytes among their words, in UTF-8 and in the 8-bit sets: each piece at every offset of a
// block and across the 64 KiB buffer edges, with lines that hold comments and strings left
// open, short sources below the size of a block and ones that end inside a string.
std::vector<Input> as_written_inputs() {
    const std::vector<std::string> pieces = {
        "A\x04" "B", "\x1B", "\x04\x1B", "\x7F", "A\x7F" "B", "\x01\x02\x03", "\t", "\v\f", "X\rY", "\x1F",
        "\"ab\x04" "cd\"", "\"\x1B\"", "'A\x04+B'", "@ c\x1B @", "# 1\x04" "2h", "\xFC", "\xFCIF", "\xC3\xBC",
        "\xC2\xAB", "\xC2\xBB", "\xE2\x86\x92", "\xE2\x89\xAA" "1\xE2\x89\xAB", "\xAB", "\xBB", "\x8D", "\xAE",
        "\xAF", "\xC2", "\xFF", "x\xCC\x84", "\\<<", "\\->X", "IF", "THEN", "END", "\"two\nlines\"",
        "\"\xC3\xA9\x04\"", "C$ 2 \x04\x7F",
    };
    const std::vector<std::string> separators = {" ", "\x04", "\x1B", "\t", "\n", "\x7F", " \x04 ", "\n\x1B"};
    // The program delimiters as each spelling set writes them: ASCII, backslash codes, UTF-8,
    // the calculator set, code page 437.
    const std::vector<std::pair<std::string, std::string>> delimiters = {
        {"<<", ">>"}, {"\\<<", "\\>>"}, {"\xC2\xAB", "\xC2\xBB"}, {"\xAB", "\xBB"}, {"\xAE", "\xAF"}};
    std::vector<Input> inputs;
    // Short, one piece each, in each spelling in turn: ending inside a string, and on a line of
    // its own inside a comment.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& [open, close] = delimiters[i % delimiters.size()];
        const std::string body = open + " A B" + separators[i % separators.size()] + pieces[i] + " C " + close;
        inputs.push_back({"as_written_open_string_" + std::to_string(i), body + " \"E" + pieces[i]});
        inputs.push_back({"as_written_open_comment_" + std::to_string(i), body + "\nD @ E" + pieces[i]});
    }
    std::size_t set = 0;
    for (const auto& [open, close] : delimiters) {
        const std::string name = "as_written_" + std::to_string(set++);
        // Long: every piece after words of every length, so that each stands at every offset
        // of a block and some across each buffer edge; lines with comments now and then.
        std::string text = open + "\n";
        for (int i = 0; text.size() < 200 * 1024; ++i) {
            text += std::string(1 + static_cast<std::size_t>(i) % 13, static_cast<char>('a' + i % 26));
            text += separators[static_cast<std::size_t>(i) % separators.size()];
            text += pieces[static_cast<std::size_t>(i) % pieces.size()];
            text += separators[static_cast<std::size_t>(i / 3) % separators.size()];
            if (i % 53 == 0) text += "@ note\x04 @ ";
        }
        inputs.push_back({name + "_long", text + " " + close + "\n"});
        inputs.push_back({name + "_long_open_string", text + " \"E" + close});
        // A string that opens just ahead of a buffer edge and stays open to the end.
        std::string edge = open + " ";
        while (edge.size() < 64 * 1024 - 3) edge += "ab\x04";
        inputs.push_back({name + "_edge_open_string", edge + "\"x\x1B y"});
    }
    return inputs;
}

TEST(ReadAhead, AsWrittenInputsWithControlCharactersGiveTheSameBytes) {
    for (const auto& input : as_written_inputs())
        for (const auto& options : std::vector<std::vector<std::string>>{
                 {"/AUTO"}, {"/48:U"}, {"/48:U", "/REM:30"}, {"/REM:30"}})
            expect_same_run(input, options, true);
}

TEST(ReadAhead, GeneratedProgramsGiveTheSameBytes) {
    const std::string generator = shared_dir().empty() ? "" : shared_dir() + "/tools/rplgen.py";
    if (generator.empty() || !file_exists(generator)) GTEST_SKIP() << "no ../shared/tools/rplgen.py";
    ScopedTempDir dir;
    for (const std::string format : {"pc", "pc-lf", "t3"}) {
        const std::string command = "python3 '" + generator + "' --bytes 600K --seed 5 --format " + format +
                                    " -o '" + dir.file("generated.txt") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Input input{"generated " + format, read_file(dir.file("generated.txt"))};
        if (format != "t3") {
            for (const auto& options : OPTION_SETS) expect_same_run(input, options);
            continue;
        }
        for (const auto& options : std::vector<std::vector<std::string>>{
                 {"/48:L3"}, {"/48:A"}, {"/48:L3", "/REM:30"}, {"/48:LU"}, {"/AUTO"}, {"/AUTO", "/S"}})
            expect_same_run(input, options);
    }
}

// The benchmark's programs, the same in every form: PC text, a T(3) transfer file, UTF-8.
TEST(ReadAhead, BenchmarkProgramsInEveryFormGiveTheSameBytes) {
    ScopedTempDir dir;
    const std::string command = "python3 '" + std::string(RPLTIDY_SOURCE_DIR) +
                                "/bench/make_rpl.py' --bytes 400K --seed 3 --out '" + dir.file("program") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> forms = {
        {"pc", {{}, {"/REM:40"}, {"/AUTO"}}},
        {"t3", {{"/48:L3"}, {"/48:A"}, {"/AUTO"}, {"/48:L3", "/REM:40"}}},
        {"utf8", {{"/48:U"}, {"/AUTO"}, {"/48:U", "/REM:40"}}},
    };
    for (const auto& [form, option_sets] : forms) {
        const Input input{"benchmark " + form, read_file(dir.file("program." + form))};
        for (const auto& options : option_sets) expect_same_run(input, options);
    }
}

TEST(ReadAhead, CorpusFilesGiveTheSameBytes) {
    const std::string folder = shared_dir().empty() ? "" : shared_dir() + "/corpus/files";
    if (folder.empty() || !file_exists(folder)) GTEST_SKIP() << "no corpus beside the checkout";
    for (const auto& name : list_dir(folder)) {
        const Input input{name, read_file(folder + "/" + name)};
        for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"/48:A", "/S"}})
            expect_same_run(input, options);
    }
}

}  // namespace
}  // namespace rpltidy::test
