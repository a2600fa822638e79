// Follows the nesting of structure words, and marks structure words that are used as names of
// local variables so that inside their scope they are laid out as ordinary words.
#pragma once

#include <array>
#include <cstdint>

#include "base/settings.h"
#include "tokens/token.h"

namespace rpltidy {

constexpr std::uint16_t MAX_STRUCTURE_DEPTH = 256;
constexpr std::uint8_t LOCAL_NAME_MARK = 128;  // entry = keyword + LOCAL_NAME_MARK

enum CheckResult : std::uint16_t {
    CHECK_OK = 0,
    CHECK_NOTHING_OPEN = 1,  // the token closes or continues a structure and none is open
    CHECK_STACK_FULL = 2,    // a push or marker was needed and the stack is full
    CHECK_MISMATCH = 3,      // the wrong structure is open, or the token stands where it may not
};

struct StructureStack {
    std::array<std::uint8_t, MAX_STRUCTURE_DEPTH> entries{};  // bottom at index 0
    std::uint16_t depth = 0;
    // How many of the entries are markers: most programs have none, and then no keyword token
    // needs the look through the stack for one.
    std::uint16_t markers = 0;
    bool marker_lookup = false;  // cleared when a check pushes the examined keyword
};

// check_structure for a previous token that is one of the keywords.
[[nodiscard]] CheckResult check_structure_keyword(StructureStack& stack, Token& previous,
                                                  const Token& current, Dialect dialect);

// Examines `previous` with `current` (the token after it) as its neighbour. May set previous's
// keyword to KW_CASE_THEN and its class to LC_WORD. Inline because most tokens are no keyword.
[[nodiscard]] inline CheckResult check_structure(StructureStack& stack, Token& previous,
                                                 const Token& current, Dialect dialect) {
    stack.marker_lookup = true;
    if (previous.keyword < 0 || previous.keyword >= KW_COUNT) return CHECK_OK;
    return check_structure_keyword(stack, previous, current, dialect);
}

// True when keyword (0..22) is marked as a local name below the top of the stack.
[[nodiscard]] bool is_local_name(const StructureStack& stack, int keyword);

[[nodiscard]] inline std::uint16_t structure_depth(const StructureStack& stack) {
    return stack.depth;
}

}  // namespace rpltidy
