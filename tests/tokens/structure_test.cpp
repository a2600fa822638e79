// Keyword classes of both tables, the CaseStack, and the structure check with its local-name
// markers, run over short token sequences the way the main loop runs them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tokens/keywords.h"
#include "tokens/structure_check.h"

namespace rpltidy {
namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        if (w == "<<") w = "\xAE";
        if (w == ">>") w = "\xAF";
        out.push_back(w);
    }
    return out;
}

Token make_token(const std::string& text, Dialect dialect, CaseStack& cases, std::uint32_t flags) {
    Token t;
    for (std::size_t i = 0; i < text.size(); ++i) t.text[i] = static_cast<unsigned char>(text[i]);
    t.length = static_cast<std::uint16_t>(text.size());
    t.keyword = classify_keyword(t.view(), dialect);
    t.layout_class = layout_class_of(cases, t.keyword, flags);
    return t;
}

struct Checked {
    std::vector<int> results;      // per token
    std::vector<int> keywords;     // after the check
    std::vector<int> classes;      // after the check
    std::vector<bool> local_name;  // is_local_name of the token's keyword after its check
    std::uint16_t depth = 0;
};

// Checks every token with the one after it as its neighbour, as the main loop does.
Checked check(const std::string& text, Dialect dialect = DIALECT_HP48_PC, std::uint32_t flags = MF_DEFAULT) {
    CaseStack cases;
    StructureStack stack;
    std::vector<Token> tokens;
    for (const auto& w : words(text)) tokens.push_back(make_token(w, dialect, cases, flags));
    tokens.push_back(Token{});
    Checked c;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        c.results.push_back(check_structure(stack, tokens[i], tokens[i + 1], dialect));
        c.keywords.push_back(tokens[i].keyword);
        c.classes.push_back(tokens[i].layout_class);
        c.local_name.push_back(is_local_name(stack, tokens[i].keyword));
        std::uint16_t marked = 0;
        for (std::uint16_t e = 0; e < stack.depth; ++e) marked += (stack.entries[e] & LOCAL_NAME_MARK) != 0;
        EXPECT_EQ(stack.markers, marked) << "after token " << i << " of " << text;
        // The layout turns the token after FOR into a plain loop variable.
        if (tokens[i].keyword == KW_FOR) tokens[i + 1].keyword = KW_NONE;
    }
    c.depth = structure_depth(stack);
    return c;
}

TEST(Keywords, ClassifiesByDialect) {
    EXPECT_EQ(classify_keyword("IF", DIALECT_HP28), KW_IF);
    EXPECT_EQ(classify_keyword("if", DIALECT_HP28), KW_NONE);
    EXPECT_EQ(classify_keyword("->STR", DIALECT_HP28), KW_NONE);
    EXPECT_EQ(classify_keyword("REPEAT", DIALECT_HP28), KW_REPEAT);
    EXPECT_EQ(classify_keyword("IFTE", DIALECT_HP28), KW_IFTE);
    EXPECT_EQ(classify_keyword("CASE", DIALECT_HP28), KW_NONE);
    EXPECT_EQ(classify_keyword("GROB", DIALECT_HP28), KW_NONE);
    EXPECT_EQ(classify_keyword("CASE", DIALECT_HP48_PC), KW_CASE);
    EXPECT_EQ(classify_keyword("GROB", DIALECT_HP48_CALC), KW_GROB);
    EXPECT_EQ(classify_keyword("DIR", DIALECT_HP28), KW_DIR);
    EXPECT_EQ(classify_keyword("\xAE", DIALECT_HP28), KW_PROG_OPEN);
    EXPECT_EQ(classify_keyword("\xAF", DIALECT_HP48_PC), KW_PROG_CLOSE);
    EXPECT_EQ(classify_keyword("\xAE", DIALECT_HP48_CALC), KW_NONE);
    EXPECT_EQ(classify_keyword("\xAB", DIALECT_HP48_CALC), KW_PROG_OPEN);
    EXPECT_EQ(classify_keyword("\xBB", DIALECT_HP48_CALC), KW_PROG_CLOSE);
    EXPECT_EQ(classify_keyword("\xAB", DIALECT_HP28), KW_NONE);
    EXPECT_EQ(classify_keyword("->", DIALECT_HP48_PC), KW_ARROW);
    // As people write them, in every set.
    EXPECT_EQ(classify_keyword("->", DIALECT_HP48_CALC), KW_ARROW);
    for (const Dialect dialect : {DIALECT_HP28, DIALECT_HP48_PC, DIALECT_HP48_CALC}) {
        EXPECT_EQ(classify_keyword("<<", dialect), KW_PROG_OPEN);
        EXPECT_EQ(classify_keyword(">>", dialect), KW_PROG_CLOSE);
        EXPECT_EQ(classify_keyword("->", dialect), KW_ARROW);
        EXPECT_EQ(classify_keyword("\\<<", dialect), KW_NONE);
        EXPECT_EQ(classify_keyword("<<<", dialect), KW_NONE);
    }
    EXPECT_EQ(classify_keyword("\x8D", DIALECT_HP48_CALC), KW_ARROW);
    EXPECT_EQ(classify_keyword("\x8D", DIALECT_HP28), KW_NONE);
}

TEST(Keywords, StringsAndAlgebraics) {
    for (const char* text : {"'X+1'", "'SIN(X)'", "'-X'", "'A^2'", "'A*B'", "'A/B'", "''"})
        EXPECT_EQ(classify_keyword(text, DIALECT_HP28), KW_ALGEBRAIC) << text;
    for (const char* text : {"'X'", "'X=5'", "'A,B'", "X+1"})
        EXPECT_EQ(classify_keyword(text, DIALECT_HP28), KW_NONE) << text;
    for (const char* text : {"\"\"", "\"abc\"", "\"IF", "C$ 3 abc", "C$"})
        EXPECT_EQ(classify_keyword(text, DIALECT_HP28), KW_STRING) << text;
    CaseStack cases;
    EXPECT_EQ(layout_class_of(cases, KW_STRING, MF_DEFAULT), LC_STRING);
    EXPECT_EQ(layout_class_of(cases, KW_STRING, MF_DEFAULT | (2u << MF_OUT_TMODE_SHIFT)), LC_WORD);
    EXPECT_EQ(layout_class_of(cases, KW_STRING, MF_ALT_STYLE | (2u << MF_OUT_TMODE_SHIFT)), LC_WORD);
}

TEST(Keywords, BothClassTables) {
    const std::vector<int> normal = {1, 1, 2, 3, 4, 5, 1, 4, 6, 5, 3, 5, 3, 7, 8, 9, 9, 1, 5, 10, 11, 15, 5};
    const std::vector<int> alt = {5, 5, 3, 3, 4, 5, 1, 4, 6, 5, 3, 5, 3, 12, 4, 9, 9, 1, 13, 10, 11, 15, 5};
    for (int k = 0; k < KW_COUNT; ++k) {
        CaseStack cases;
        EXPECT_EQ(layout_class_of(cases, static_cast<KeywordIndex>(k), MF_DEFAULT), normal[k]) << k;
        CaseStack alt_cases;
        EXPECT_EQ(layout_class_of(alt_cases, static_cast<KeywordIndex>(k), MF_ALT_STYLE), alt[k]) << k;
    }
    CaseStack cases;
    EXPECT_EQ(layout_class_of(cases, KW_NONE, MF_ALT_STYLE), LC_WORD);
    EXPECT_EQ(layout_class_of(cases, KW_CASE_THEN, MF_DEFAULT), LC_WORD);
}

// Classes of the ENDs under /S, which the CaseStack tells apart.
std::vector<int> end_classes(const std::string& text, std::uint32_t flags = MF_ALT_STYLE) {
    CaseStack cases;
    std::vector<int> out;
    for (const auto& w : words(text)) {
        const Token t = make_token(w, DIALECT_HP48_PC, cases, flags);
        if (t.keyword == KW_END) out.push_back(t.layout_class);
    }
    return out;
}

TEST(CaseStackTest, EndsOfCaseClausesAndOfTheCase) {
    EXPECT_EQ(end_classes("CASE a THEN b END c THEN d END e END"),
              (std::vector<int>{LC_MIDDLE, LC_MIDDLE, LC_CASE_END}));
    EXPECT_EQ(end_classes("IF x THEN CASE a THEN b END END END"),
              (std::vector<int>{LC_MIDDLE, LC_CASE_END, LC_CLOSE}));
    EXPECT_EQ(end_classes("DO a UNTIL b END WHILE c REPEAT d END DIR x END"),
              (std::vector<int>{LC_CLOSE, LC_CLOSE, LC_CLOSE}));
    EXPECT_EQ(end_classes("END"), (std::vector<int>{LC_CLOSE}));
    EXPECT_EQ(end_classes("CASE a THEN b END c THEN d END e END", MF_DEFAULT),
              (std::vector<int>{LC_CLOSE, LC_CLOSE, LC_CLOSE}));
}

TEST(CaseStackTest, FullStackRecordsNothingMore) {
    CaseStack cases;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(case_end_role(cases, KW_IF), 0);
    EXPECT_EQ(case_end_role(cases, KW_CASE), -1);
    EXPECT_EQ(layout_class_of(cases, KW_CASE, MF_ALT_STYLE), LC_CASE);
    EXPECT_EQ(cases.depth, 256);
    EXPECT_EQ(case_end_role(cases, KW_END), 0);  // pairs with the last IF
    EXPECT_EQ(cases.depth, 255);
}

struct CheckCase {
    std::string name;
    std::string text;
    Dialect dialect;
    std::vector<int> results;
    std::uint16_t depth;
};

class StructureCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(StructureCheck, ResultsPerToken) {
    const CheckCase& c = GetParam();
    const Checked got = check(c.text, c.dialect);
    EXPECT_EQ(got.results, c.results);
    EXPECT_EQ(got.depth, c.depth);
}

const Dialect H28 = DIALECT_HP28;
const Dialect H48 = DIALECT_HP48_PC;
INSTANTIATE_TEST_SUITE_P(
    Rules, StructureCheck,
    ::testing::Values(
        CheckCase{"if_else", "<< IF a THEN b ELSE c END >>", H28, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"arrow_program", "<< -> a b << a b + >> >>", H28, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"arrow_algebraic", "<< -> a b 'a+b' >>", H28, {0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"case", "CASE a THEN b END c THEN d END e END", H48, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"end_after_program_open", "<< END >>", H28, {0, 3, 1}, 0},
        CheckCase{"end_first", "END", H28, {1}, 0},
        CheckCase{"arrow_without_names", "<< -> << >> >>", H28, {0, 3, 0, 0, 0}, 0},
        CheckCase{"arrow_without_names_algebraic", "<< -> 'A+B' >>", H48, {0, 3, 0, 0}, 0},
        CheckCase{"then_open", "<< IF a THEN >>", H28, {0, 0, 0, 0, 3}, 1},
        CheckCase{"if_as_name_hp28", "<< -> IF << IF >> >>", H28, {0, 0, 3, 0, 0, 3, 0}, 1},
        CheckCase{"if_as_name_hp48", "<< -> IF << IF >> >>", H48, {0, 0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"ift_as_name", "<< -> IFT << a IFT >> >>", H28, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"ift_loop_variable", "<< 1 2 FOR IFT IFT NEXT >>", H28, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"grob_dir_names", "<< -> a GROB DIR << >> >>", H48, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        CheckCase{"program_as_loop_variable", "<< 1 10 FOR << a >> NEXT >>", H28, {0, 0, 0, 3, 0, 0, 0, 1, 1}, 0},
        CheckCase{"else_in_case_clause", "CASE a THEN b ELSE c END END", H48, {0, 0, 0, 0, 3, 0, 0, 1}, 0},
        CheckCase{"open_at_end", "<< a b", H28, {0, 0, 0}, 1}),
    [](const auto& info) { return info.param.name; });

TEST(StructureCheckTest, CaseThenAndArrowNamesChangeTheToken) {
    const Checked c = check("CASE a THEN b END c THEN d END e END");
    EXPECT_EQ(c.keywords[2], KW_CASE_THEN);
    EXPECT_EQ(c.keywords[6], KW_CASE_THEN);
    const Checked names = check("<< -> a GROB DIR << >> >>");
    EXPECT_EQ(names.classes[3], LC_WORD);
    EXPECT_EQ(names.classes[4], LC_WORD);
}

TEST(StructureCheckTest, LocalNameMarkersLiveForTheirScope) {
    const Checked c = check("<< -> IF << IF >> IF >>");
    // After the arrow's «, the marker for IF lies below the top: IF is a name until the ».
    EXPECT_EQ(c.local_name[4], true);
    EXPECT_EQ(c.results[6], 0);  // IF after the » is a structure word again, and pushed
    EXPECT_EQ(c.keywords[6], KW_IF);
    EXPECT_EQ(c.local_name[6], false);
    EXPECT_EQ(c.results[7], 3);  // the » meets that IF
    EXPECT_EQ(c.depth, 1);
}

TEST(StructureCheckTest, StackFullAt257) {
    std::string text;
    for (int i = 0; i < 257; ++i) text += "<< ";
    const Checked c = check(text, H28);
    EXPECT_EQ(c.results[255], 0);
    EXPECT_EQ(c.results[256], 2);
    EXPECT_EQ(c.depth, 256);
}

// A THEN that removes something other than a CASE must not open a CASE clause because of a
// stale CASE left in the slot above the top by an earlier structure.
TEST(StructureCheckTest, StaleCaseAboveTheTopOpensNoClause) {
    const Checked c = check("<< CASE x END IF a THEN b END >>", H48);
    EXPECT_EQ(c.results, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.keywords[6], KW_THEN);
    EXPECT_EQ(c.depth, 0);
    // A local name THEN removes the arrow's name slot: not a CASE clause either.
    const Checked named = check("<< -> THEN << CASE x THEN y END END THEN >> >>", H48);
    EXPECT_EQ(named.keywords[10], KW_THEN);
    EXPECT_EQ(named.depth, 0);
}

// KW_NONE + 128 equals KW_CASE_THEN: an ordinary word inside a CASE clause is never a name.
TEST(StructureCheckTest, OrdinaryWordIsNeverALocalName) {
    const Checked c = check("CASE a THEN 1 5 FOR i i NEXT END END", H48);
    EXPECT_EQ(c.results, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    StructureStack stack;
    stack.entries[0] = KW_CASE;
    stack.entries[1] = KW_CASE_THEN;
    stack.entries[2] = KW_PROG_OPEN;
    stack.depth = 3;
    stack.marker_lookup = true;
    EXPECT_FALSE(is_local_name(stack, KW_NONE));
    stack.entries[0] = KW_IF + LOCAL_NAME_MARK;
    stack.markers = 1;
    EXPECT_TRUE(is_local_name(stack, KW_IF));
    stack.marker_lookup = false;
    EXPECT_FALSE(is_local_name(stack, KW_IF));
}

// A THEN whose CASE entry had a stray marker below it: the marker goes with the CASE, and the
// entry put back must be the CASE itself, never the marker.
TEST(StructureCheckTest, CaseClauseOnlyWhenTheCaseIsBackOnTop) {
    // FOR IF pushes a marker for IF below the FOR; THEN then removes the FOR (mismatch) and
    // leaves the marker on top; CASE goes above it, and the next THEN removes both.
    const Checked c = check("1 2 FOR IF THEN CASE a THEN b END", H48);
    EXPECT_EQ(c.results[4], 3);
    EXPECT_EQ(c.results[7], 0);
    EXPECT_EQ(c.keywords[7], KW_THEN);
    EXPECT_EQ(c.results[9], 0);
    EXPECT_EQ(c.depth, 0);
}

// The count of markers that spares most keywords the look through the stack stays true
// whatever the order of the words, mismatches and full stacks included.
TEST(StructureCheckTest, MarkerCountFollowsEveryChange) {
    const std::vector<std::string> vocabulary = {"IF",  "THEN", "ELSE", "END",  "FOR", "NEXT", "STEP", "->",
                                                 "<<",  ">>",   "'x'",  "CASE", "DO",  "UNTIL", "IFT", "x",
                                                 "START", "WHILE", "REPEAT", "IFERR", "\"s\""};
    std::uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int length = 5 + round % 400;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += vocabulary[(seed >> 16) % vocabulary.size()] + " ";
        }
        (void)check(text, round % 2 == 0 ? H48 : DIALECT_HP28);  // check() compares the count after each token
    }
}

}  // namespace
}  // namespace rpltidy
