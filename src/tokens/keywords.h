// Which structure word a token is, and which layout handler writes it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "driver/settings.h"
#include "tokens/token.h"

namespace rpltidy {

constexpr std::uint16_t MAX_CASE_DEPTH = 256;

// Open structures that an END will close, and a KW_THEN entry for an open CASE clause.
// Kept only under /S, where a CASE's ENDs are laid out differently from other ENDs.
struct CaseStack {
    std::array<std::int8_t, MAX_CASE_DEPTH> entries{};
    std::uint16_t depth = 0;
};

// KW_NONE for an ordinary token. Keyword texts depend on the character set of the dialect.
[[nodiscard]] KeywordIndex classify_keyword(std::string_view text, Dialect dialect);
// The same for a token read by the tokenizer, without copying its text.
[[nodiscard]] KeywordIndex classify_keyword(const Token& token, Dialect dialect);
// The same for text of which at least eight bytes can be read, whatever its length.
[[nodiscard]] KeywordIndex classify_keyword(const unsigned char* text, std::uint16_t length, Dialect dialect);

// Must be called once per token in source order: under /S it follows the CASE nesting.
[[nodiscard]] LayoutClass layout_class_of(CaseStack& cases, KeywordIndex keyword,
                                          std::uint32_t flags);

// 0 nothing to report, 1 the END closes a CASE clause, 2 it closes the CASE itself,
// -1 the stack is full and the keyword was not recorded.
[[nodiscard]] int case_end_role(CaseStack& cases, KeywordIndex keyword);

}  // namespace rpltidy
