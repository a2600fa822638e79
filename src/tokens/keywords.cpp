/*
 * Turns a token's text into a keyword number, and that number into the class that says how the
 * token is laid out. One probe of a table built at compile time finds the plain words and the
 * delimiter spellings; the first character then singles out strings and algebraics. The layout
 * class is a table row, corrected under MF_ALT_STYLE by a CaseStack that the caller owns, so
 * tokens must arrive there in source order, once each.
 */
#include "tokens/keywords.h"

#include <bit>
#include <cstring>

#include "codec/char_io.h"

namespace rpltidy {
namespace {

// Rows in KeywordIndex order. The delimiters and the arrow (empty here) come from the spelling
// set, with as many spellings as it has.
constexpr std::array<std::string_view, KW_COUNT> KEYWORD_TEXTS = {
    "IF", "IFERR", "THEN", "ELSE", "END", "START", "FOR", "NEXT", "STEP", "DO", "UNTIL",
    "WHILE", "REPEAT", "", "", "IFT", "IFTE", "", "CASE", "''", "\"\"", "GROB", "DIR",
};

// There is no row for KW_NONE, so only a keyword of 0 or more may index it. keyword_layout_class
// replaces the classes of CASE and of an END that closes a CASE or one of its clauses.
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

// The zeroed buffer takes at most six characters, but the true length goes into the key: "IF"
// gives 0x0002000000004649, and a seven-letter word starting with REPEAT still differs from
// REPEAT.
constexpr std::uint64_t text_key(std::string_view text) {
    std::array<unsigned char, MAX_KEYWORD_LENGTH> bytes{};
    for (std::size_t i = 0; i < text.size() && i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(text[i]);
    return keyword_key(bytes.data(), text.size());
}

// The length must not exceed the three bytes stored, or the read past them stops the build.
constexpr std::uint64_t spelling_key(const Spelling& spelling) {
    return keyword_key(spelling.bytes.data(), spelling.length);
}

// Tries one multiplier after another until no two keys of the set share one of the 128 slots. The
// same text listed twice would collide under every multiplier, so texts and spellings must all
// differ within a set.
constexpr KeywordTable make_keyword_table(const SpellingTable& spellings) {
    for (std::uint64_t multiplier = 0x9E3779B97F4A7C15u;; multiplier += 0x2545F4914F6CDD1Du) {
        KeywordTable table;
        table.multiplier = multiplier | 1u;
        bool distinct = true;
        auto place = [&](std::uint64_t key, int keyword) {
            KeywordSlot& slot = table.slots[keyword_slot_of(key, table.multiplier)];
            // A filled slot means a collision. Overwriting it does no harm, as this table is then
            // thrown away.
            distinct = distinct && slot.keyword == KW_NONE;
            slot = {key, static_cast<std::int8_t>(keyword)};
        };
        for (int i = 0; i < KW_COUNT && distinct; ++i) {
            const std::string_view text = KEYWORD_TEXTS[static_cast<std::size_t>(i)];
            if (text.empty()) continue;
            // A longer keyword would make this no constant expression: the build fails.
            if (text.size() > MAX_KEYWORD_LENGTH) throw "keyword longer than MAX_KEYWORD_LENGTH";
            place(text_key(text), i);
        }
        for (std::size_t i = 0; i < spellings.count && distinct; ++i)
            place(spelling_key(spellings.entries[i]), spellings.entries[i].keyword);
        if (distinct) return table;
    }
}

// What a token's first character tells: most tokens begin with none of these.
enum FirstKind : std::uint8_t { FIRST_PLAIN, FIRST_QUOTE, FIRST_C, FIRST_APOSTROPHE };
constexpr std::array<FirstKind, 256> FIRST_KINDS = [] {
    std::array<FirstKind, 256> kinds{};
    kinds['"'] = FIRST_QUOTE;
    kinds['C'] = FIRST_C;
    kinds['\''] = FIRST_APOSTROPHE;
    return kinds;
}();

// key: text_key of text.
KeywordIndex classify(std::uint64_t key, std::string_view text, SpellingSet spelling, Dialect dialect) {
    if (text.empty()) return KW_NONE;
    const KeywordTable& table = keyword_table(spelling);
    const KeywordSlot& slot = table.slots[keyword_slot_of(key, table.multiplier)];
    // Without a branch: whether a token is a keyword is as hard to predict as the text.
    const auto hit = static_cast<std::int8_t>(-static_cast<int>(slot.key == key));
    // hit is -1, all bits set, when the keys agree and 0 when not: with END in the slot a match
    // gives 4 & -1 = 4, and another key that lands there gives KW_NONE.
    auto result = static_cast<KeywordIndex>((slot.keyword & hit) | (KW_NONE & ~hit));
    if (dialect == DIALECT_HP28 && (result == KW_CASE || result == KW_GROB)) result = KW_NONE;
    switch (FIRST_KINDS[static_cast<unsigned char>(text[0])]) {
    case FIRST_PLAIN:
        return result;
    case FIRST_QUOTE:
        return KW_STRING;
    case FIRST_C:
        return text.size() >= 2 && text[1] == '$' ? KW_STRING : result;
    case FIRST_APOSTROPHE:
        // The table knows only the empty pair ''. Otherwise an operator decides: 'A+B' is an
        // algebraic, while 'A' stays an ordinary token.
        if (result != KW_ALGEBRAIC) {
            for (const char c : text)
                if (is_operator(static_cast<unsigned char>(c))) return KW_ALGEBRAIC;
        }
        return result;
    }
    return result;
}

}  // namespace

// Row 0 for KW_NONE, then the keywords in KeywordIndex order.
constexpr std::array<LayoutClass, KW_COUNT + 1> NORMAL_LAYOUT_CLASSES = {
    LC_WORD,
    LC_OPEN_LINE, LC_OPEN_LINE, LC_THEN,   LC_MIDDLE, LC_CLOSE,     LC_OPEN,
    LC_OPEN_LINE, LC_CLOSE,     LC_STEP,   LC_OPEN,   LC_MIDDLE,    LC_OPEN,
    LC_MIDDLE,    LC_PROG_OPEN, LC_PROG_CLOSE, LC_IFT, LC_IFT,      LC_OPEN_LINE,
    LC_OPEN,      LC_ALGEBRAIC, LC_STRING, LC_GROB,   LC_OPEN,
};

constexpr std::array<KeywordTable, SPELL_COUNT> KEYWORD_TABLES = [] {
    std::array<KeywordTable, SPELL_COUNT> tables{};
    for (std::size_t i = 0; i < SPELL_COUNT; ++i) tables[i] = make_keyword_table(SPELLING_TABLES[i]);
    return tables;
}();

// Goes through text_key, which copies, because a string_view need not have eight readable bytes.
KeywordIndex classify_keyword(std::string_view text, SpellingSet spelling, Dialect dialect) {
    return classify(text_key(text), text, spelling, dialect);
}

KeywordIndex classify_keyword(std::string_view text, Dialect dialect) {
    return classify_keyword(text, resolve_spelling(SPELL_BY_DIALECT, dialect), dialect);
}

KeywordIndex classify_keyword_text(const unsigned char* text, std::uint16_t length, SpellingSet spelling,
                                   Dialect dialect) {
    return classify(keyword_key_of(text, length), {reinterpret_cast<const char*>(text), length}, spelling, dialect);
}

// A kept comment, a token of its own, is told by its first character: no keyword or spelling
// begins with the comment character.
constexpr bool keyword_begins_with_comment_char() {
    for (const std::string_view text : KEYWORD_TEXTS)
        if (!text.empty() && text[0] == COMMENT_CHAR) return true;
    for (const SpellingTable& table : SPELLING_TABLES)
        for (std::size_t i = 0; i < table.count; ++i)
            if (table.entries[i].bytes[0] == COMMENT_CHAR) return true;
    return false;
}
static_assert(!keyword_begins_with_comment_char());

KeywordIndex classify_keyword(const Token& token, SpellingSet spelling, Dialect dialect) {
    static_assert(sizeof token.text >= sizeof(std::uint64_t));
    if (token.length > 0 && token.text[0] == COMMENT_CHAR) return KW_NONE;
    return classify_keyword(token.text.data(), token.length, spelling, dialect);
}

LayoutClass keyword_layout_class(CaseStack& cases, KeywordIndex keyword, std::uint32_t flags) {
    const bool alt = (flags & MF_ALT_STYLE) != 0;
    LayoutClass cls = alt ? ALT_CLASSES[static_cast<std::size_t>(keyword)]
                          : NORMAL_LAYOUT_CLASSES[static_cast<std::size_t>(keyword) + 1];
    if (alt) {
        if (keyword == KW_CASE) cls = LC_CASE;
        // Asked for each keyword, not just END, because the openings have to be recorded for a
        // later END to find. Roles 0 and -1 keep the class chosen so far.
        const int role = case_end_role(cases, keyword);
        if (role == 1) cls = LC_MIDDLE;
        if (role == 2) cls = LC_CASE_END;
    }
    // Comes last so that it holds in both styles.
    if (out_tmode_of(flags) != 0 && keyword == KW_STRING) cls = LC_WORD;
    return cls;
}

// Keeps one entry for each structure that an END will close: a loop is entered at its UNTIL or
// REPEAT, an IF at the IF itself. CASE, THEN, END, END runs as push, push, pop of KW_THEN giving
// 1, pop of KW_CASE giving 2.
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
        // A THEN that belongs to an IF or IFERR finds that word on top and adds nothing, since its
        // END is already accounted for.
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
