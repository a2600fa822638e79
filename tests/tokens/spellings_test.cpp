// The program delimiters and the arrow in each spelling set: which texts are keywords, and a «
// or » glued to other program text cut off as a token of its own, on every path of the tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tokens/keywords.h"
#include "tokens/tokenizer.h"

namespace rpltidy {
namespace {

// With the drop bit cleared, comments come out as tokens instead of vanishing, which the
// comment_kept case needs.
constexpr std::uint32_t KEEP = MF_DEFAULT & ~MF_DROP_COMMENTS;

// Reads one token at a time through read_token and serves as the reference for the run-wise path
// below. Each text is copied into a string, since the Token it views lives for one pass of the
// loop only.
std::vector<std::string> tokens_of(const std::string& input, SpellingSet spelling, std::uint32_t flags) {
    ByteSource source;
    source.open_memory(input);
    TokenizerState state;
    state.spelling = spelling;
    CodecState codec;
    std::vector<std::string> tokens;
    // The bound ends the loop even if the tokenizer stops advancing, so such an error shows up as
    // a wrong token list and not as a hanging test.
    for (int guard = 0; guard < 100000; ++guard) {
        Token token;
        (void)read_token(state, codec, source, token, flags);
        if (token.end_of_input) break;
        tokens.emplace_back(token.view());
    }
    return tokens;
}

// As the reading thread takes them: runs of simple tokens straight from the buffer, the rest
// token by token.
std::vector<std::string> tokens_taken_in_runs(const std::string& input, SpellingSet spelling) {
    ByteSource source;
    source.open_memory(input);
    TokenizerState state;
    state.spelling = spelling;
    CodecState codec;
    std::vector<std::string> tokens;
    // Room for 64 tokens per call. The array is reused by the next call, so the texts are copied
    // out at once.
    std::vector<SimpleToken> simple(64);
    for (int guard = 0; guard < 1000000; ++guard) {
        std::size_t count = 0;
        // Runs are taken until a call yields none; read_token then handles whatever stopped them,
        // and the loop tries runs again. Both share state, codec and source, so each goes on where
        // the other left off. A count of zero does not mean the end of the input: only
        // end_of_input does.
        while ((count = take_simple_tokens(state, codec, source, MF_DEFAULT, simple.data(), simple.size())) != 0)
            for (std::size_t i = 0; i < count; ++i)
                tokens.emplace_back(reinterpret_cast<const char*>(simple[i].text), simple[i].length);
        Token token;
        (void)read_token(state, codec, source, token, MF_DEFAULT);
        if (token.end_of_input) break;
        tokens.emplace_back(token.view());
    }
    return tokens;
}

// One input with the spelling set and flags to read it under, and the exact token texts expected.
// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct GlueCase {
    const char* name;
    SpellingSet spelling;
    std::string input;
    std::uint32_t flags;
    std::vector<std::string> expected;
};

class GluedDelimiters : public ::testing::TestWithParam<GlueCase> {};

TEST_P(GluedDelimiters, StandApart) {
    const GlueCase& c = GetParam();
    EXPECT_EQ(tokens_of(c.input, c.spelling, c.flags), c.expected);
}

// The same bytes may split in one set and not in another: "\<<200" stays one word under SPELL_PC
// but gives "\<<" and "200" under SPELL_WRITTEN_UTF8. Delimiters are cut from the left, so "<<<"
// gives "<<" and "<". Strings, algebraics and comments keep theirs inside. Literals such as "\xAE"
// "1" are written in two parts because a hex escape takes in every hex digit that follows.
const std::vector<GlueCase> GLUE_CASES = {
    {"pc_guillemets", SPELL_PC, "\xAE" "1 2 +\xAF", MF_DEFAULT, {"\xAE", "1", "2", "+", "\xAF"}},
    {"pc_ascii", SPELL_PC, "<<1 2 +>>", MF_DEFAULT, {"<<", "1", "2", "+", ">>"}},
    {"close_before_brace", SPELL_PC, "{ A }>>}", MF_DEFAULT, {"{", "A", "}", ">>", "}"}},
    {"word_between", SPELL_PC, "X<<Y", MF_DEFAULT, {"X", "<<", "Y"}},
    {"three_angles", SPELL_PC, "<<<", MF_DEFAULT, {"<<", "<"}},
    {"arrow_stays_in_words", SPELL_PC, "->STR R->B ->", MF_DEFAULT, {"->STR", "R->B", "->"}},
    {"backslash_code_unknown_to_pc", SPELL_PC, "\\<<200 \\>>}", MF_DEFAULT, {"\\<<200", "\\>>}"}},
    {"backslash_codes", SPELL_WRITTEN_UTF8, "\\<<200 \\>>} \\->x", MF_DEFAULT, {"\\<<", "200", "\\>>", "}", "\\->x"}},
    {"utf8_guillemets", SPELL_WRITTEN_UTF8, "\xC2\xAB" "1\xC2\xBB", MF_DEFAULT, {"\xC2\xAB", "1", "\xC2\xBB"}},
    {"utf8_much_less_than", SPELL_WRITTEN_UTF8, "\xE2\x89\xAAX\xE2\x89\xAB", MF_DEFAULT,
     {"\xE2\x89\xAA", "X", "\xE2\x89\xAB"}},
    {"calc_set", SPELL_CALC, "\xAB\x8D x \xAB x\xBB\xBB", MF_DEFAULT, {"\xAB", "\x8D", "x", "\xAB", "x", "\xBB", "\xBB"}},
    {"written_calc", SPELL_WRITTEN_CALC, "\xAB" "1\xBB \\<<2\\>>", MF_DEFAULT, {"\xAB", "1", "\xBB", "\\<<", "2", "\\>>"}},
    {"written_cp437", SPELL_WRITTEN_CP437, "\xAE" "1\xAF \xAB" "2", MF_DEFAULT, {"\xAE", "1", "\xAF", "\xAB" "2"}},
    {"inside_string", SPELL_PC, "\"<<x>>\" \"a\xAE\"", MF_DEFAULT, {"\"<<x>>\"", "\"a\xAE\""}},
    {"after_algebraic", SPELL_PC, "'RE(r)'>> 'A<<B'", MF_DEFAULT, {"'RE(r)'", ">>", "'A<<B'"}},
    {"comment_kept", SPELL_PC, "@ <<x>> @DUP>>", KEEP, {"@ <<x>> @", "DUP", ">>"}},
    {"comment_dropped", SPELL_PC, "@ <<x>> @DUP>>", MF_DEFAULT, {"DUP", ">>"}},
    {"integer", SPELL_PC, "#FFh>>", MF_DEFAULT, {"# FFh", ">>"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, GluedDelimiters, ::testing::ValuesIn(GLUE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ways of reading must give the same tokens on a long input that mixes glued delimiters,
// plain words, strings and algebraics.
TEST(GluedDelimiters, SameTokensWhenTakenInRuns) {
    std::string input;
    for (int i = 0; i < 300; ++i) {
        input += "\\<<" + std::to_string(i) + " A B\\>>} X<<Y ";
        // Every seventh piece, from i = 0 on, carries a string with a blank inside and an
        // algebraic; the others have a plain word there.
        input += i % 7 == 0 ? "\"a b\" 'X+1' " : "DUP ";
        // Zero to twelve extra blanks shift the pieces against each other: i = 12 adds twelve, i =
        // 13 none. As 7 and 13 share no factor, a pairing of middle part and blanks recurs only
        // after 91 pieces.
        input += std::string(static_cast<std::size_t>(i % 13), ' ');
        input += "\xC2\xAB" "1\xC2\xBB\n";
    }
    // The input holds both backslash codes and UTF-8 guillemets, so the sets cut it differently;
    // the two paths have to agree within each set.
    for (const SpellingSet spelling : {SPELL_PC, SPELL_WRITTEN_UTF8, SPELL_WRITTEN_CALC}) {
        SCOPED_TRACE(static_cast<int>(spelling));
        EXPECT_EQ(tokens_taken_in_runs(input, spelling), tokens_of(input, spelling, MF_DEFAULT));
    }
}

TEST(Keywords, DelimitersOfEachSpellingSet) {
    struct Row {
        const char* text;
        // One expected keyword per spelling set. The rows below fill these fields by position, so
        // the order here must stay in step with them.
        KeywordIndex pc, calc, utf8, cp437, written_calc;
    };
    // The ASCII forms are keywords in all five sets, the backslash codes only in the written ones.
    // A single byte depends on the set: \xAE opens a program in pc and cp437, \xAB in calc and
    // written_calc. "\->STR" is KW_NONE throughout because the whole text must match, not just its
    // start. CASE checks that an ordinary keyword does not depend on the spelling.
    const std::vector<Row> rows = {
        {"<<", KW_PROG_OPEN, KW_PROG_OPEN, KW_PROG_OPEN, KW_PROG_OPEN, KW_PROG_OPEN},
        {">>", KW_PROG_CLOSE, KW_PROG_CLOSE, KW_PROG_CLOSE, KW_PROG_CLOSE, KW_PROG_CLOSE},
        {"->", KW_ARROW, KW_ARROW, KW_ARROW, KW_ARROW, KW_ARROW},
        {"\\<<", KW_NONE, KW_NONE, KW_PROG_OPEN, KW_PROG_OPEN, KW_PROG_OPEN},
        {"\\>>", KW_NONE, KW_NONE, KW_PROG_CLOSE, KW_PROG_CLOSE, KW_PROG_CLOSE},
        {"\\->", KW_NONE, KW_NONE, KW_ARROW, KW_ARROW, KW_ARROW},
        {"\xAE", KW_PROG_OPEN, KW_NONE, KW_NONE, KW_PROG_OPEN, KW_NONE},
        {"\xAF", KW_PROG_CLOSE, KW_NONE, KW_NONE, KW_PROG_CLOSE, KW_NONE},
        {"\xAB", KW_NONE, KW_PROG_OPEN, KW_NONE, KW_NONE, KW_PROG_OPEN},
        {"\xBB", KW_NONE, KW_PROG_CLOSE, KW_NONE, KW_NONE, KW_PROG_CLOSE},
        {"\x8D", KW_NONE, KW_ARROW, KW_NONE, KW_NONE, KW_ARROW},
        {"\xC2\xAB", KW_NONE, KW_NONE, KW_PROG_OPEN, KW_NONE, KW_NONE},
        {"\xC2\xBB", KW_NONE, KW_NONE, KW_PROG_CLOSE, KW_NONE, KW_NONE},
        {"\xE2\x86\x92", KW_NONE, KW_NONE, KW_ARROW, KW_NONE, KW_NONE},
        {"\xE2\x89\xAA", KW_NONE, KW_NONE, KW_PROG_OPEN, KW_NONE, KW_NONE},
        {"\xE2\x89\xAB", KW_NONE, KW_NONE, KW_PROG_CLOSE, KW_NONE, KW_NONE},
        {"\\->STR", KW_NONE, KW_NONE, KW_NONE, KW_NONE, KW_NONE},
        {"CASE", KW_CASE, KW_CASE, KW_CASE, KW_CASE, KW_CASE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(classify_keyword(row.text, SPELL_PC, DIALECT_HP48_PC), row.pc);
        // The calc column goes with the calculator dialect, the others with DIALECT_HP48_PC. An
        // HP48 dialect is needed for the CASE row, as CASE is no keyword in DIALECT_HP28.
        EXPECT_EQ(classify_keyword(row.text, SPELL_CALC, DIALECT_HP48_CALC), row.calc);
        EXPECT_EQ(classify_keyword(row.text, SPELL_WRITTEN_UTF8, DIALECT_HP48_PC), row.utf8);
        EXPECT_EQ(classify_keyword(row.text, SPELL_WRITTEN_CP437, DIALECT_HP48_PC), row.cp437);
        EXPECT_EQ(classify_keyword(row.text, SPELL_WRITTEN_CALC, DIALECT_HP48_PC), row.written_calc);
        // The inline probe that the reading thread uses agrees.
        std::string padded(row.text);
        // The length is taken before the padding, so the zero bytes do not count as text. The
        // overload called below gets a pointer into a 16-byte buffer together with the true
        // length, for example 2 for "<<".
        const auto length = static_cast<std::uint16_t>(padded.size());
        padded.resize(16, '\0');
        EXPECT_EQ(classify_keyword(reinterpret_cast<const unsigned char*>(padded.data()), length,
                                   SPELL_WRITTEN_UTF8, DIALECT_HP48_PC),
                  row.utf8);
    }
}

}  // namespace
}  // namespace rpltidy
