#include "tokens/keywords.h"

namespace rpltidy {
namespace {

// Rows in KeywordIndex order; the sets differ in the delimiters and the arrow only.
constexpr std::array<std::string_view, KW_COUNT> PC_KEYWORDS = {
    "IF", "IFERR", "THEN", "ELSE", "END", "START", "FOR", "NEXT", "STEP", "DO", "UNTIL",
    "WHILE", "REPEAT", "\xAE", "\xAF", "IFT", "IFTE", "->", "CASE", "''", "\"\"", "GROB", "DIR",
};
constexpr std::array<std::string_view, KW_COUNT> CALC_KEYWORDS = {
    "IF", "IFERR", "THEN", "ELSE", "END", "START", "FOR", "NEXT", "STEP", "DO", "UNTIL",
    "WHILE", "REPEAT", "\xAB", "\xBB", "IFT", "IFTE", "\x8D", "CASE", "''", "\"\"", "GROB", "DIR",
};

constexpr std::array<LayoutClass, KW_COUNT> NORMAL_CLASSES = {
    LC_OPEN_LINE, LC_OPEN_LINE, LC_THEN,   LC_MIDDLE, LC_CLOSE,     LC_OPEN,
    LC_OPEN_LINE, LC_CLOSE,     LC_STEP,   LC_OPEN,   LC_MIDDLE,    LC_OPEN,
    LC_MIDDLE,    LC_PROG_OPEN, LC_PROG_CLOSE, LC_IFT, LC_IFT,      LC_OPEN_LINE,
    LC_OPEN,      LC_ALGEBRAIC, LC_STRING, LC_GROB,   LC_OPEN,
};
constexpr std::array<LayoutClass, KW_COUNT> ALT_CLASSES = {
    LC_OPEN,      LC_OPEN,          LC_MIDDLE, LC_MIDDLE, LC_CLOSE,  LC_OPEN,
    LC_OPEN_LINE, LC_CLOSE,         LC_STEP,   LC_OPEN,   LC_MIDDLE, LC_OPEN,
    LC_MIDDLE,    LC_PROG_OPEN_ALT, LC_CLOSE,  LC_IFT,    LC_IFT,    LC_OPEN_LINE,
    LC_OPEN,      LC_ALGEBRAIC,     LC_STRING, LC_GROB,   LC_OPEN,
};

bool is_operator(unsigned char c) {
    return c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '/' || c == '^';
}

bool push_case(CaseStack& cases, KeywordIndex keyword) {
    if (cases.depth >= MAX_CASE_DEPTH) return false;
    cases.entries[cases.depth++] = static_cast<std::int8_t>(keyword);
    return true;
}

// No two keywords of a set share both their first character and their length, so these two
// pick the only keyword a token could be, and one comparison settles it.
constexpr std::size_t MAX_KEYWORD_LENGTH = 6;  // "REPEAT"
using KeywordsByFirstAndLength = std::array<std::array<std::int8_t, MAX_KEYWORD_LENGTH + 1>, 256>;

constexpr KeywordsByFirstAndLength by_first_and_length(const std::array<std::string_view, KW_COUNT>& texts) {
    KeywordsByFirstAndLength table{};
    for (auto& row : table) row.fill(KW_NONE);
    for (int i = 0; i < KW_COUNT; ++i) {
        const std::string_view text = texts[static_cast<std::size_t>(i)];
        // A text too long or a shared slot makes this no constant expression: the build fails.
        if (text.size() > MAX_KEYWORD_LENGTH) throw "keyword longer than MAX_KEYWORD_LENGTH";
        std::int8_t& slot = table[static_cast<unsigned char>(text[0])][text.size()];
        if (slot != KW_NONE) throw "two keywords with the same first character and length";
        slot = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr KeywordsByFirstAndLength PC_BY_FIRST = by_first_and_length(PC_KEYWORDS);
constexpr KeywordsByFirstAndLength CALC_BY_FIRST = by_first_and_length(CALC_KEYWORDS);

}  // namespace

KeywordIndex classify_keyword(std::string_view text, Dialect dialect) {
    const bool calc = dialect == DIALECT_HP48_CALC;
    const auto& table = calc ? CALC_KEYWORDS : PC_KEYWORDS;
    KeywordIndex result = KW_NONE;
    if (!text.empty() && text.size() <= MAX_KEYWORD_LENGTH) {
        const std::int8_t i = (calc ? CALC_BY_FIRST : PC_BY_FIRST)[static_cast<unsigned char>(text[0])][text.size()];
        if (i != KW_NONE && text == table[static_cast<std::size_t>(i)]) result = static_cast<KeywordIndex>(i);
    }
    if (dialect == DIALECT_HP28 && (result == KW_CASE || result == KW_GROB)) result = KW_NONE;
    if (!text.empty() && (text[0] == '"' || (text.size() >= 2 && text[0] == 'C' && text[1] == '$')))
        return KW_STRING;
    if (!text.empty() && text[0] == '\'' && result != KW_ALGEBRAIC) {
        for (char c : text) {
            if (is_operator(static_cast<unsigned char>(c))) return KW_ALGEBRAIC;
        }
    }
    return result;
}

LayoutClass layout_class_of(CaseStack& cases, KeywordIndex keyword, std::uint32_t flags) {
    if (keyword < 0 || keyword >= KW_COUNT) return LC_WORD;
    const bool alt = (flags & MF_ALT_STYLE) != 0;
    LayoutClass cls = (alt ? ALT_CLASSES : NORMAL_CLASSES)[static_cast<std::size_t>(keyword)];
    if (alt) {
        if (keyword == KW_CASE) cls = LC_CASE;
        const int role = case_end_role(cases, keyword);
        if (role == 1) cls = LC_MIDDLE;
        if (role == 2) cls = LC_CASE_END;
    }
    if (out_tmode_of(flags) != 0 && keyword == KW_STRING) cls = LC_WORD;
    return cls;
}

int case_end_role(CaseStack& cases, KeywordIndex keyword) {
    switch (keyword) {
    case KW_IF:
    case KW_IFERR:
    case KW_UNTIL:
    case KW_REPEAT:
    case KW_CASE:
    case KW_DIR:
        return push_case(cases, keyword) ? 0 : -1;
    case KW_THEN:
        if (cases.depth == 0 || cases.entries[cases.depth - 1] != KW_CASE) return 0;
        return push_case(cases, keyword) ? 0 : -1;
    case KW_END: {
        if (cases.depth == 0) return 0;
        const auto top = cases.entries[--cases.depth];
        if (top == KW_THEN) return 1;
        if (top == KW_CASE) return 2;
        return 0;
    }
    default:
        return 0;
    }
}

}  // namespace rpltidy
