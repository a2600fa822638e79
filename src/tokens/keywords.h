// Which structure word a token is, and which layout handler writes it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/settings.h"
#include "tokens/spellings.h"
#include "tokens/token.h"

namespace rpltidy {

constexpr std::uint16_t MAX_CASE_DEPTH = 256;

// Open structures that an END will close, and a KW_THEN entry for an open CASE clause.
// Kept only under /S, where a CASE's ENDs are laid out differently from other ENDs.
struct CaseStack {
    std::array<std::int8_t, MAX_CASE_DEPTH> entries{};
    std::uint16_t depth = 0;
};

// A keyword is found by one probe of a small table instead of a search: its text (at most
// MAX_KEYWORD_LENGTH bytes) and its length are packed into one word, and a multiplier that
// sends the words of each spelling set to distinct slots hashes it. A token's word is built the same
// way, with its true length, so a longer token never equals a keyword's word.
constexpr std::size_t MAX_KEYWORD_LENGTH = 6;  // "REPEAT"
constexpr int KEYWORD_SLOT_BITS = 7;

struct KeywordSlot {
    std::uint64_t key = 0;  // 0 never equals a token's key: every token has a length
    std::int8_t keyword = KW_NONE;
};

struct KeywordTable {
    std::uint64_t multiplier = 0;
    std::array<KeywordSlot, std::size_t{1} << KEYWORD_SLOT_BITS> slots{};
};

// One per spelling set, in SpellingSet order, built when the program is compiled.
extern const std::array<KeywordTable, SPELL_COUNT> KEYWORD_TABLES;

[[nodiscard]] inline const KeywordTable& keyword_table(SpellingSet spelling) {
    return KEYWORD_TABLES[spelling < SPELL_COUNT ? spelling : SPELL_PC];
}

[[nodiscard]] constexpr std::size_t keyword_slot_of(std::uint64_t key, std::uint64_t multiplier) {
    return static_cast<std::size_t>((key * multiplier) >> (64 - KEYWORD_SLOT_BITS));
}

[[nodiscard]] constexpr std::uint64_t keyword_key(const unsigned char* bytes, std::size_t length) {
    std::uint64_t key = 0;
    const std::size_t kept = length < MAX_KEYWORD_LENGTH ? length : MAX_KEYWORD_LENGTH;
    for (std::size_t i = 0; i < kept; ++i) key |= std::uint64_t{bytes[i]} << (8 * i);
    const std::uint64_t capped = length < 0xFFFF ? length : 0xFFFF;
    return key | capped << 48;
}

// keyword_key of text of which eight bytes can be read, whatever its length.
[[nodiscard]] inline std::uint64_t keyword_key_of(const unsigned char* text, std::uint16_t length) {
    if constexpr (std::endian::native == std::endian::little) {
        // One load gives the text, masked to its length.
        std::uint64_t key = 0;
        std::memcpy(&key, text, sizeof key);
        const std::size_t kept = length < MAX_KEYWORD_LENGTH ? length : MAX_KEYWORD_LENGTH;
        return (key & ((std::uint64_t{1} << (8 * kept)) - 1)) | std::uint64_t{length} << 48;
    } else {
        return keyword_key(text, length);
    }
}

// KW_NONE for an ordinary token. The delimiters and the arrow are spelled as the spelling set
// says; the dialect tells whether CASE and GROB are known.
[[nodiscard]] KeywordIndex classify_keyword(std::string_view text, SpellingSet spelling, Dialect dialect);
// The same in the spelling set of the dialect's character set.
[[nodiscard]] KeywordIndex classify_keyword(std::string_view text, Dialect dialect);
// The same for a token read by the tokenizer, without copying its text.
[[nodiscard]] KeywordIndex classify_keyword(const Token& token, SpellingSet spelling, Dialect dialect);
// The same for text of which at least eight bytes can be read, whatever its length.
[[nodiscard]] KeywordIndex classify_keyword_text(const unsigned char* text, std::uint16_t length, SpellingSet spelling,
                                                 Dialect dialect);

// classify_keyword_text inline for the common token, which is classified by the probe alone: a
// quote, an apostrophe or "C" in front (a string, an algebraic, a counted string) needs more.
[[nodiscard]] inline KeywordIndex classify_keyword(const unsigned char* text, std::uint16_t length,
                                                   SpellingSet spelling, Dialect dialect) {
    const unsigned char first = text[0];
    // Behind a one-letter "C" stands its terminator or separator, never "$".
    const bool counted = first == 'C' && text[1] == '$';
    if (length == 0 || first == '"' || first == '\'' || counted)
        return classify_keyword_text(text, length, spelling, dialect);
    const std::uint64_t key = keyword_key_of(text, length);
    const KeywordTable& table = keyword_table(spelling);
    const KeywordSlot& slot = table.slots[keyword_slot_of(key, table.multiplier)];
    // Without a branch: whether a token is a keyword is as hard to predict as the text.
    const auto hit = static_cast<std::int8_t>(-static_cast<int>(slot.key == key));
    const auto result = static_cast<KeywordIndex>((slot.keyword & hit) | (KW_NONE & ~hit));
    // CASE and GROB came with the HP-48.
    const bool hp48_only = result == KW_CASE || result == KW_GROB;
    return dialect == DIALECT_HP28 && hp48_only ? KW_NONE : result;
}

// layout_class_of for one of the keywords.
[[nodiscard]] LayoutClass keyword_layout_class(CaseStack& cases, KeywordIndex keyword, std::uint32_t flags);

// Without /S and a transfer-file target a keyword's class is its row here: row 0 for KW_NONE.
extern const std::array<LayoutClass, KW_COUNT + 1> NORMAL_LAYOUT_CLASSES;

// Must be called once per token in source order: under /S it follows the CASE nesting. Inline
// and without a branch on the keyword in the common case: whether a token is one is as hard
// to predict as the text.
[[nodiscard]] inline LayoutClass layout_class_of(CaseStack& cases, KeywordIndex keyword, std::uint32_t flags) {
    if (keyword >= KW_COUNT) return LC_WORD;
    if ((flags & (MF_ALT_STYLE | MF_OUT_TMODE_MASK)) == 0)
        return NORMAL_LAYOUT_CLASSES[static_cast<std::size_t>(keyword + 1)];
    if (keyword < 0) return LC_WORD;
    return keyword_layout_class(cases, keyword, flags);
}

// 0 nothing to report, 1 the END closes a CASE clause, 2 it closes the CASE itself,
// -1 the stack is full and the keyword was not recorded.
[[nodiscard]] int case_end_role(CaseStack& cases, KeywordIndex keyword);

}  // namespace rpltidy
