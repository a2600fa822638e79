// Tokens cut from short sources: blanks, algebraics, "#" integers, comments dropped and kept,
// the 383-character pieces, with CR LF, LF and CR line ends.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tokens/tokenizer.h"

namespace rpltidy {
namespace {

struct Tok {
    std::string text;
    int flags = 0;
    bool split = false;
    bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
    return os << "{\"" << t.text << "\", " << t.flags << (t.split ? ", split" : "") << "}";
}

// Every token up to the end of the input, without the final empty one. In runs: as the reading
// thread takes them, runs of simple tokens straight from the buffer, the rest token by token.
std::vector<Tok> tokenize(const std::string& input, std::uint32_t flags = MF_DEFAULT, bool in_runs = false) {
    ByteSource source;
    source.open_memory(input);
    TokenizerState state;
    CodecState codec;
    choose_codec_forms(codec, flags);
    std::vector<Tok> tokens;
    std::array<SimpleToken, 64> simple;
    for (int guard = 0; guard < 100000; ++guard) {
        std::size_t count = 0;
        while (in_runs && (count = take_simple_tokens(state, codec, source, flags, simple.data(), simple.size())) != 0)
            for (std::size_t i = 0; i < count; ++i)
                tokens.push_back({std::string(reinterpret_cast<const char*>(simple[i].text), simple[i].length)});
        Token token;
        const bool split = read_token(state, codec, source, token, flags);
        if (token.end_of_input) break;
        tokens.push_back({std::string(token.view()), token.comment_flags, split});
    }
    return tokens;
}

constexpr std::uint32_t KEEP = MF_DEFAULT & ~MF_DROP_COMMENTS;
constexpr std::uint32_t T3_OUT = 4u << MF_OUT_TMODE_SHIFT;

struct TokenCase {
    std::string name;
    std::string input;
    std::uint32_t flags;
    std::vector<Tok> expected;
};

class Tokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokens, AsCut) { EXPECT_EQ(tokenize(GetParam().input, GetParam().flags), GetParam().expected); }

// The line end under test in each case: CR LF, LF alone, CR alone.
std::vector<TokenCase> cases_for(const std::string& nl, const std::string& tag) {
    auto n = [&](const char* name) { return (std::string(name) + "_" + tag); };
    std::vector<TokenCase> v;
    auto add = [&](const char* name, std::string input, std::uint32_t flags, std::vector<Tok> expected) {
        v.push_back({n(name), std::move(input), flags, std::move(expected)});
    };
    add("words", "  DUP\t SWAP" + nl + nl + " DROP" + nl, MF_DEFAULT, {{"DUP"}, {"SWAP"}, {"DROP"}});
    add("hash", "#FFh #   FFh #" + nl + "FFh 1#2", MF_DEFAULT, {{"# FFh"}, {"# FFh"}, {"# FFh"}, {"1# 2"}});
    add("hash_alone", "# " + nl + "  ", MF_DEFAULT, {{"#"}});
    add("algebraic", "'A + B' 'X+" + nl + "  Y' 'C'", MF_DEFAULT, {{"'A+B'"}, {"'X+Y'"}, {"'C'"}});
    add("string", "\"hello  world\" \"a" + nl + "b\" x", MF_DEFAULT,
        {{"\"hello  world\""}, {"\"a" + nl + "b\""}, {"x"}});
    add("dropped_between", "DUP @ note @ SWAP", MF_DEFAULT, {{"DUP"}, {"SWAP"}});
    add("dropped_to_line_end", "DUP @ rest of line" + nl + "SWAP", MF_DEFAULT, {{"DUP"}, {"SWAP"}});
    add("dropped_glued", "DUP@c@ SWAP", MF_DEFAULT, {{"DUP"}, {"SWAP"}});
    add("dropped_in_algebraic", "'A+@c@B'", MF_DEFAULT, {{"'A+B'"}});
    // The line end after a dropped comment is program text: the quote opens an algebraic.
    add("algebraic_after_comment_line", "X @ note" + nl + "'A + B' C D", MF_DEFAULT,
        {{"X"}, {"'A+B'"}, {"C"}, {"D"}});
    add("hash_after_comment_line", "@ note" + nl + "# 1Fh", MF_DEFAULT, {{"# 1Fh"}});
    add("kept_in_line", "DUP @ note @ SWAP" + nl + "ROT" + nl, KEEP,
        {{"DUP", 129}, {"@ note @", 1}, {"SWAP", 1}, {"ROT", 0}});
    add("kept_at_line_start", "@ head @ DUP" + nl + "@ heading  " + nl + "  @ c @ X" + nl, KEEP,
        {{"@ head @", 130}, {"DUP", 2}, {"@ heading", 130}, {"@ c @", 129}, {"X", 1}});
    add("kept_glued", "DUP@c@ SWAP @c@DUP", KEEP, {{"DUP", 129}, {"@c@", 1}, {"SWAP", 1}, {"@c@", 1}, {"DUP", 1}});
    add("comment_char_in_string", "\"a@b\" c", KEEP, {{"\"a@b\""}, {"c"}});
    // Into a calculator form the writer keeps a bare "C$" apart from digits behind it with an
    // empty comment, which a kept comment's reading passes over, the line's look included; in
    // PC text it is the source's own comment.
    const std::string marked = "C$ @@ 5 X @c@" + nl + "XC$" + nl + "@@ 6" + nl + "C$@@ 7 @@ 8" + nl;
    add("bare_count_marks_passed_over", marked, KEEP | T3_OUT,
        {{"C$", 129}, {"5", 1}, {"X", 1}, {"@c@", 1}, {"XC$"}, {"6"}, {"C$", 129}, {"7", 1}, {"@@", 1}, {"8", 1}});
    add("bare_count_marks_kept_in_pc_text", marked, KEEP,
        {{"C$", 129}, {"@@", 1}, {"5", 1}, {"X", 1}, {"@c@", 1}, {"XC$"}, {"@@", 130}, {"6", 2}, {"C$", 129},
         {"@@", 1}, {"7", 1}, {"@@", 1}, {"8", 1}});
    add("quote_followed_by_text", "\"abc\"def\" x", MF_DEFAULT, {{"\"abc\"def\""}, {"x"}});
    return v;
}

std::vector<TokenCase> all_cases() {
    std::vector<TokenCase> v;
    for (const auto& [nl, tag] : {std::pair{std::string("\r\n"), "crlf"}, {std::string("\n"), "lf"}}) {
        auto part = cases_for(nl, tag);
        v.insert(v.end(), part.begin(), part.end());
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, Tokens, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Tokenizer, CrAloneEndsCommentsAndTheirLine) {
    // A CR alone that ends a kept comment ends its line, as the line end written behind the
    // comment does for the next run: the rest is looked over as a line of its own. Elsewhere
    // only a line feed starts the look-ahead.
    EXPECT_EQ(tokenize("DUP @ c\rSWAP\rROT", KEEP), (std::vector<Tok>{{"DUP", 129}, {"@ c", 1}, {"SWAP"}, {"ROT"}}));
    EXPECT_EQ(tokenize("DUP @ c\rSWAP @ d\nROT", KEEP),
              (std::vector<Tok>{{"DUP", 129}, {"@ c", 1}, {"SWAP", 129}, {"@ d", 1}, {"ROT"}}));
    EXPECT_EQ(tokenize("DUP\rSWAP @ c\r\nROT\rX", KEEP),
              (std::vector<Tok>{{"DUP", 129}, {"SWAP", 1}, {"@ c", 1}, {"ROT"}, {"X"}}));
    EXPECT_EQ(tokenize("DUP @ c\r'A + B' X"), (std::vector<Tok>{{"DUP"}, {"'A+B'"}, {"X"}}));
    EXPECT_EQ(tokenize("\"a\rb\" c"), (std::vector<Tok>{{"\"a\rb\""}, {"c"}}));
}

TEST(Tokenizer, LongTokensComeInPiecesOf383) {
    const std::string word(390, 'A');
    EXPECT_EQ(tokenize(word + " B"),
              (std::vector<Tok>{{word.substr(0, 383), 0, true}, {word.substr(383)}, {"B"}}));
    // A string of 387 characters, quotes included: the second piece is still string text.
    std::string string387(387, 'x');
    string387.front() = string387.back() = '"';
    string387[382] = string387[384] = ' ';

    EXPECT_EQ(tokenize(string387 + " C"),
              (std::vector<Tok>{{string387.substr(0, 383), 0, true}, {string387.substr(383)}, {"C"}}));
    // Exactly 383 characters: one token, not split.
    EXPECT_EQ(tokenize(std::string(383, 'Z') + " Y"), (std::vector<Tok>{{std::string(383, 'Z')}, {"Y"}}));
    // An algebraic with blanks: the limit counts the stored characters.
    std::string algebraic = "'";
    for (int i = 0; i < 200; ++i) algebraic += "A + ";
    algebraic += "B'";
    const auto pieces = tokenize(algebraic);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text.size(), 383u);
    EXPECT_TRUE(pieces[0].split);
    EXPECT_FALSE(pieces[1].split);
    EXPECT_EQ(pieces[0].text + pieces[1].text, [] {
        std::string s = "'";
        for (int i = 0; i < 200; ++i) s += "A+";
        return s + "B'";
    }());
}

TEST(Tokenizer, CommentKeptLongerThanTheLimit) {
    const std::string comment = "@" + std::string(400, 'c') + "@";
    const auto tokens = tokenize(comment + " X", KEEP);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0], (Tok{comment.substr(0, 383), 130, true}));
    EXPECT_EQ(tokens[1], (Tok{comment.substr(383), 2}));
    EXPECT_EQ(tokens[2], (Tok{"X", 2}));
}

TEST(Tokenizer, UnclosedStringAndCommentEndAtTheInputEnd) {
    EXPECT_EQ(tokenize("A \"never closed"), (std::vector<Tok>{{"A"}, {"\"never closed"}}));
    EXPECT_EQ(tokenize("A @ never closed"), (std::vector<Tok>{{"A"}}));
    EXPECT_EQ(tokenize("A @ never closed", KEEP), (std::vector<Tok>{{"A", 129}, {"@ never closed", 1}}));
    EXPECT_EQ(tokenize("'A + B"), (std::vector<Tok>{{"'A+B"}}));
}

TEST(Tokenizer, EndOfInputIsAnEmptyTokenWithTheLastMark) {
    ByteSource source;
    const std::string input = "X @c@";
    source.open_memory(input);
    TokenizerState state;
    CodecState codec;
    Token token;
    for (int i = 0; i < 2; ++i) (void)read_token(state, codec, source, token, KEEP);
    EXPECT_FALSE(read_token(state, codec, source, token, KEEP));
    EXPECT_EQ(token.length, 0);
    EXPECT_TRUE(token.end_of_input);
    EXPECT_EQ(token.comment_flags, 1);
}

// A comment cut at the limit whose rest is only blanks ends at the cut, as a shorter one ends
// before its blanks, so that a second run finds it the same; where those blanks are written
// as escapes, it gives an empty piece instead. Taking that for the end of the input dropped
// the rest of the program.
TEST(Tokenizer, EmptyCommentPieceIsNotTheEnd) {
    const std::string first = "@" + std::string(382, 'c');
    for (const std::string nl : {"\r\n", "\n"}) {
        SCOPED_TRACE(nl.size());
        EXPECT_EQ(tokenize("X " + first + "   " + nl + "3", KEEP), (std::vector<Tok>{{"X", 129}, {first, 1}, {"3"}}));
        EXPECT_EQ(tokenize("X " + first + "  \t" + nl + "3", KEEP), (std::vector<Tok>{{"X", 129}, {first, 1}, {"3"}}));
        const std::uint32_t t3 = with_out_tmode(with_in_tmode(KEEP, 4), 4);
        EXPECT_EQ(tokenize("X " + first + " \\032" + nl + "3", t3),
                  (std::vector<Tok>{{"X", 129}, {first, 1, true}, {"", 1}, {"3"}}));
    }
    // Blanks at the cut that more text follows stay in the comment.
    const std::string blanks = "@" + std::string(380, 'c') + "  ";
    EXPECT_EQ(tokenize("X " + blanks + "   d\r\n3", KEEP),
              (std::vector<Tok>{{"X", 129}, {blanks, 1, true}, {"   d", 1}, {"3"}}));
}

// The look over a line for a comment reads through a string that the end of the input leaves
// open. The words taken from the buffer behind it must not find the string open where the
// look left it: that made the rest of the line one string.
TEST(Tokenizer, RunsBehindALookThatEndedInAnOpenStringAreTheTokens) {
    const std::vector<std::string> inputs = {std::string("<< A B IF \"END 2 >>"),
                                             std::string("<< A\x04" "B\x1B\x7F C \"E\x04"),
                                             "X\n" + std::string(200, 'w') + " Y Z \"open " + std::string(100, 'v')};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_EQ(tokenize(input, KEEP, true), tokenize(input, KEEP));
    }
}

TEST(Tokenizer, NulAndControlBytesAreBlanks) {
    EXPECT_EQ(tokenize(std::string("A\0B\x01" "C\x1A", 6)), (std::vector<Tok>{{"A"}, {"B"}, {"C"}}));
}

TEST(Tokenizer, CountedStringBecomesQuoted) {
    const std::uint32_t flags = MF_DEFAULT | MF_CSTRING | (4u << MF_IN_TMODE_SHIFT);
    // The count and its blank go; a comment character among the counted text opens nothing.
    EXPECT_EQ(tokenize("C$ 5 a @ b X", flags), (std::vector<Tok>{{"\"a @ b\""}, {"X"}}));
    // Only a "C$" with blanks and a count behind it is one: other words stay as they are, and
    // so does the next piece of a cut string that happens to begin with "C$".
    EXPECT_EQ(tokenize("C$'A' C$ x C$", flags), (std::vector<Tok>{{"C$'A'"}, {"C$"}, {"x"}, {"C$"}}));
    // Inside an algebraic a counted string keeps its blanks, which a quoted one does not (but
    // for the one that closes it).
    const std::uint32_t in_t3 = MF_DEFAULT | (4u << MF_IN_TMODE_SHIFT);
    EXPECT_EQ(tokenize("'A + C$ 3 a b' 'B + \"x y\"' X", in_t3),
              (std::vector<Tok>{{"'A+C$ 3 a b'"}, {"'B+\"xy\" '"}, {"X"}}));
    const std::string head = "\"" + std::string(382, 'a');
    EXPECT_EQ(tokenize(head + "C$ 1 xy\" Z", flags),
              (std::vector<Tok>{{head, 0, true}, {"C$ 1 xy\""}, {"Z"}}));
}

}  // namespace
}  // namespace rpltidy

namespace rpltidy {
namespace {

// Whether the first piece of a cut token says that all its pieces are hexadecimal digits, for
// a token that ends in the given text after 390 digits.
bool first_piece_cut_hex_only(const std::string& rest) {
    std::string input(390, 'A');
    input += rest;
    ByteSource source;
    source.open_memory(input);
    TokenizerState state;
    CodecState codec;
    Token token;
    const bool split = read_token(state, codec, source, token, MF_DEFAULT);
    EXPECT_TRUE(split);
    const bool hex_only = token.cut_hex_only;
    // The look-ahead leaves the stream where it was: the next piece goes on from there.
    EXPECT_FALSE(read_token(state, codec, source, token, MF_DEFAULT));
    EXPECT_EQ(std::string(token.view()), input.substr(MAX_TOKEN_CHARS, 390 - MAX_TOKEN_CHARS) + rest.substr(0, rest.find(' ')));
    return hex_only;
}

TEST(CutTokens, FirstPieceTellsWhetherEveryPieceIsHexadecimal) {
    EXPECT_TRUE(first_piece_cut_hex_only("0f9 X"));
    EXPECT_TRUE(first_piece_cut_hex_only(""));
    EXPECT_FALSE(first_piece_cut_hex_only("12G X"));
    EXPECT_FALSE(first_piece_cut_hex_only("\xFF"));
}

// In a transfer file the rest is read as the reader hands it out: an escape that stands for a
// blank ends the digits, one that stands for a digit goes on with them. The next reading of
// the result finds the blank or the digit written out, and must take the token alike. Read
// from the buffer and character by character, the answer is the same.
TEST(CutTokens, EscapesBehindTheCutAreReadAsTheCharactersTheyStandFor) {
    struct Case {
        std::string rest;
        bool hex_only;
        std::string next_piece;  // behind the 383 digits of the first
    };
    const std::vector<Case> cases = {
        {"\\000DUP", true, "AAAAAAA"},
        {"\\065\\066 X", true, "AAAAAAAAB"},
        {"\\071 X", false, "AAAAAAAG"},
        {"\\<< X", false, "AAAAAAA\xAB"},
        {"\\064c@ X", true, "AAAAAAA"},
    };
    const std::uint32_t t3 = with_out_tmode(with_in_tmode(MF_DEFAULT, 4), 4);
    for (const Case& c : cases) {
        for (const bool by_characters : {false, true}) {
            SCOPED_TRACE(c.rest + (by_characters ? " by characters" : ""));
            const std::string input = std::string(390, 'A') + c.rest;
            ByteSource source;
            source.open_memory(input);
            TokenizerState state;
            CodecState codec;
            choose_codec_forms(codec, t3);
            if (by_characters) use_character_path(codec);
            Token token;
            ASSERT_TRUE(read_token(state, codec, source, token, t3));
            EXPECT_EQ(token.cut_hex_only, c.hex_only);
            EXPECT_FALSE(read_token(state, codec, source, token, t3));
            EXPECT_EQ(std::string(token.view()), c.next_piece);
        }
    }
}

// A string closed inside an algebraic keeps the blank behind its quote when the token limit
// falls right there: the next piece begins with it.
TEST(CutTokens, BlankBehindAClosingQuoteGoesToTheNextPiece) {
    std::string input = "'";
    input.append(379, 'X');
    input += "\"a\" @c\nB'";
    ByteSource source;
    source.open_memory(input);
    TokenizerState state;
    CodecState codec;
    Token token;
    ASSERT_TRUE(read_token(state, codec, source, token, KEEP));
    EXPECT_EQ(token.length, MAX_TOKEN_CHARS);
    EXPECT_EQ(token.text[MAX_TOKEN_CHARS - 1], '"');
    (void)read_token(state, codec, source, token, KEEP);
    EXPECT_EQ(std::string(token.view()), " @c");
}

}  // namespace
}  // namespace rpltidy
