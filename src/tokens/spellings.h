// The byte sequences that stand for the program delimiters and the local-variable arrow, one
// small table per spelling set. A run picks its set once; the tokenizer consults it to stand a
// delimiter glued to other text apart, and the keyword classification to know the delimiters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/settings.h"
#include "tokens/token.h"

namespace rpltidy {

constexpr std::size_t MAX_SPELLING_BYTES = 3;
constexpr std::size_t MAX_SPELLINGS = 12;

struct Spelling {
    std::array<unsigned char, MAX_SPELLING_BYTES> bytes{};
    std::uint8_t length = 0;
    KeywordIndex keyword = KW_NONE;  // KW_PROG_OPEN, KW_PROG_CLOSE or KW_ARROW
};

struct SpellingTable {
    std::array<Spelling, MAX_SPELLINGS> entries{};
    std::uint8_t count = 0;
    // The first bytes of the spellings of « and »: only a token that holds one of them can hold
    // a delimiter glued to other text.
    std::array<bool, 256> delimiter_start{};
    // The spellings of « and » alone, the ones a glued delimiter is looked for among.
    std::array<Spelling, MAX_SPELLINGS> delimiters{};
    std::uint8_t delimiter_count = 0;
};

namespace spelling_detail {

constexpr Spelling spelling(std::string_view text, KeywordIndex keyword) {
    Spelling s;
    for (std::size_t i = 0; i < text.size() && i < MAX_SPELLING_BYTES; ++i)
        s.bytes[i] = static_cast<unsigned char>(text[i]);
    s.length = static_cast<std::uint8_t>(text.size());
    s.keyword = keyword;
    return s;
}

constexpr SpellingTable make_table(std::initializer_list<Spelling> extra) {
    SpellingTable table;
    // ASCII, in every set.
    for (const Spelling& s : {spelling("<<", KW_PROG_OPEN), spelling(">>", KW_PROG_CLOSE), spelling("->", KW_ARROW)})
        table.entries[table.count++] = s;
    for (const Spelling& s : extra) {
        if (table.count >= MAX_SPELLINGS) throw "too many spellings";
        table.entries[table.count++] = s;
    }
    for (std::size_t i = 0; i < table.count; ++i) {
        const Spelling& s = table.entries[i];
        if (s.keyword == KW_ARROW) continue;
        table.delimiter_start[s.bytes[0]] = true;
        table.delimiters[table.delimiter_count++] = s;
    }
    return table;
}

}  // namespace spelling_detail

// Rows in SpellingSet order.
constexpr std::array<SpellingTable, SPELL_COUNT> SPELLING_TABLES = [] {
    using spelling_detail::make_table;
    using spelling_detail::spelling;
    const Spelling code_open = spelling("\\<<", KW_PROG_OPEN);
    const Spelling code_close = spelling("\\>>", KW_PROG_CLOSE);
    const Spelling code_arrow = spelling("\\->", KW_ARROW);
    const SpellingTable pc = make_table({spelling("\xAE", KW_PROG_OPEN), spelling("\xAF", KW_PROG_CLOSE)});
    return std::array<SpellingTable, SPELL_COUNT>{
        pc,
        pc,
        make_table({spelling("\xAB", KW_PROG_OPEN), spelling("\xBB", KW_PROG_CLOSE), spelling("\x8D", KW_ARROW)}),
        make_table({code_open, code_close, code_arrow, spelling("\xC2\xAB", KW_PROG_OPEN),
                    spelling("\xC2\xBB", KW_PROG_CLOSE), spelling("\xE2\x86\x92", KW_ARROW),
                    spelling("\xE2\x89\xAA", KW_PROG_OPEN), spelling("\xE2\x89\xAB", KW_PROG_CLOSE)}),
        make_table({code_open, code_close, code_arrow, spelling("\xAE", KW_PROG_OPEN),
                    spelling("\xAF", KW_PROG_CLOSE)}),
        make_table({code_open, code_close, code_arrow, spelling("\xAB", KW_PROG_OPEN),
                    spelling("\xBB", KW_PROG_CLOSE), spelling("\x8D", KW_ARROW)}),
    };
}();

[[nodiscard]] constexpr const SpellingTable& spelling_table(SpellingSet set) {
    return SPELLING_TABLES[set < SPELL_COUNT ? set : SPELL_PC];
}

// The spelling of « or » that begins at text[at], or null. A backslash in front makes "<<" and
// ">>" part of a backslash code, which only the sets that know the codes take for a delimiter.
[[nodiscard]] constexpr const Spelling* delimiter_at(const unsigned char* text, std::size_t length, std::size_t at,
                                                   const SpellingTable& table) {
    if (!table.delimiter_start[text[at]]) return nullptr;
    if (at > 0 && text[at - 1] == '\\' && text[at] != '\\') return nullptr;
    for (std::size_t e = 0; e < table.delimiter_count; ++e) {
        const Spelling& s = table.delimiters[e];
        if (s.bytes[0] != text[at] || s.length > length - at) continue;
        bool equal = true;
        for (std::size_t k = 1; k < s.length && equal; ++k) equal = text[at + k] == s.bytes[k];
        if (equal) return &s;
    }
    return nullptr;
}

// Where a token must be cut so that a « or » glued to other program text stands as a token of
// its own: the length of its first part, or `length` when it needs no cut. code[i] tells
// whether byte i is program text outside strings, algebraics and comments; with code null all
// of it is.
[[nodiscard]] constexpr std::size_t delimiter_cut(const unsigned char* text, std::size_t length,
                                                  const std::uint8_t* code, const SpellingTable& table) {
    for (std::size_t i = 0; i < length; ++i) {
        if (code != nullptr && code[i] == 0) continue;
        const Spelling* s = delimiter_at(text, length, i, table);
        if (s == nullptr) continue;
        bool in_code = true;
        for (std::size_t k = 0; code != nullptr && k < s->length; ++k) in_code = in_code && code[i + k] != 0;
        if (!in_code) continue;
        if (i > 0) return i;
        return s->length;
    }
    return length;
}

// True when a token of program text can need delimiter_cut: it holds a byte that begins a
// delimiter's spelling.
[[nodiscard]] inline bool may_hold_delimiter(const unsigned char* text, std::size_t length, const SpellingTable& table) {
    for (std::size_t i = 0; i < length; ++i)
        if (table.delimiter_start[text[i]]) return true;
    return false;
}

}  // namespace rpltidy
