/*
 * Checks that structure words nest properly, one token behind the reader: a call judges the
 * previous token and sees the current one as a look ahead. A stack holds the open structures and,
 * among them, marked entries for keywords that serve as local names. A token first takes off the
 * entry it closes, then names are handled, and last it is pushed itself if it opens something. A
 * failed check is returned and keeps the token from being pushed.
 */
#include "tokens/structure_check.h"

namespace rpltidy {
namespace {

// With a count above 0 the top entry is taken off and must be among the first count of accepted;
// push then puts the keyword itself on. END takes any of seven and leaves nothing.
struct StructureRule {
    bool push;
    std::uint8_t count;
    std::array<std::uint8_t, 7> accepted;
};

// Rows in KeywordIndex order.
constexpr std::array<StructureRule, KW_COUNT> STRUCTURE_RULES = {{
    {true, 0, {}},                                                     // IF
    {true, 0, {}},                                                     // IFERR
    {true, 3, {KW_IF, KW_IFERR, KW_CASE}},                             // THEN
    {true, 1, {KW_THEN}},                                              // ELSE
    {false, 7,
     {KW_THEN, KW_ELSE, KW_UNTIL, KW_REPEAT, KW_CASE, KW_DIR, KW_CASE_THEN}},  // END
    {true, 0, {}},                                                     // START
    {true, 0, {}},                                                     // FOR
    {false, 2, {KW_START, KW_FOR}},                                    // NEXT
    {false, 2, {KW_START, KW_FOR}},                                    // STEP
    {true, 0, {}},                                                     // DO
    {true, 1, {KW_DO}},                                                // UNTIL
    {true, 0, {}},                                                     // WHILE
    {true, 1, {KW_WHILE}},                                             // REPEAT
    {true, 0, {}},                                                     // PROG_OPEN
    {false, 1, {KW_PROG_OPEN}},                                        // PROG_CLOSE
    {false, 0, {}},                                                    // IFT
    {false, 0, {}},                                                    // IFTE
    {true, 0, {}},                                                     // ARROW
    {true, 0, {}},                                                     // CASE
    {false, 0, {}},                                                    // ALGEBRAIC
    {false, 0, {}},                                                    // STRING
    {false, 0, {}},                                                    // GROB
    {true, 0, {}},                                                     // DIR
}};

bool top_is(const StructureStack& stack, int entry) {
    return stack.depth > 0 && stack.entries[stack.depth - 1] == entry;
}

// Stops at count because unused places hold 0, which is KW_IF: read to the end, NEXT would accept
// an IF.
bool accepts(const StructureRule& rule, std::uint8_t entry) {
    for (std::uint8_t i = 0; i < rule.count; ++i)
        if (rule.accepted[i] == entry) return true;
    return false;
}

bool is_control_word(int keyword) {
    return (keyword >= KW_IF && keyword <= KW_REPEAT) || keyword == KW_ARROW || keyword == KW_CASE;
}

// The arrow moves up one slot and the marker takes its place.
CheckResult insert_under_arrow(StructureStack& stack, int keyword) {
    // Needs an arrow on top. It stays on top, so the next word is taken for a name too, and the
    // markers gather below it.
    if (stack.depth >= MAX_STRUCTURE_DEPTH) return CHECK_STACK_FULL;
    stack.entries[stack.depth] = stack.entries[stack.depth - 1];
    stack.entries[stack.depth - 1] = static_cast<std::uint8_t>(keyword + LOCAL_NAME_MARK);
    ++stack.depth;
    ++stack.markers;
    return CHECK_OK;
}

CheckResult push_entry(StructureStack& stack, int entry) {
    if (stack.depth >= MAX_STRUCTURE_DEPTH) return CHECK_STACK_FULL;
    stack.entries[stack.depth++] = static_cast<std::uint8_t>(entry);
    if ((entry & LOCAL_NAME_MARK) != 0) ++stack.markers;
    return CHECK_OK;
}

// The stack must not be empty. The byte stays in its slot above the new top, where
// check_structure_keyword looks for a CASE it has just taken off.
std::uint8_t pop_entry(StructureStack& stack) {
    const std::uint8_t entry = stack.entries[--stack.depth];
    if ((entry & LOCAL_NAME_MARK) != 0) --stack.markers;
    return entry;
}

// Names lie directly under the program or loop they belong to, so once that is popped its names
// are on top and go with it.
void pop_markers(StructureStack& stack) {
    while (stack.depth > 0 && (stack.entries[stack.depth - 1] & LOCAL_NAME_MARK) != 0)
        (void)pop_entry(stack);
}

CheckResult check_arrow_names(StructureStack& stack, Token& previous, int p, bool hp48,
                              bool& push) {
    if (is_control_word(p)) {
        if (!hp48) return CHECK_MISMATCH;
        return insert_under_arrow(stack, p);
    }
    switch (p) {
    case KW_IFT:
    case KW_IFTE:
        return insert_under_arrow(stack, p);
    // The body starts: the arrow goes, while the markers stay below the program that the caller
    // pushes next and last until its close.
    case KW_PROG_OPEN:
        (void)pop_entry(stack);
        return CHECK_OK;
    case KW_ALGEBRAIC:
        (void)pop_entry(stack);
        pop_markers(stack);
        return CHECK_OK;
    case KW_PROG_CLOSE:
    case KW_STRING:
        return CHECK_MISMATCH;
    case KW_GROB:
        previous.layout_class = LC_WORD;
        return CHECK_OK;
    case KW_DIR:
        previous.layout_class = LC_WORD;
        push = false;
        return CHECK_OK;
    default:
        return CHECK_OK;
    }
}

// n is the word behind FOR, looked at before FOR itself is pushed, so the marker lands under the
// loop and goes when NEXT or STEP closes it.
CheckResult check_loop_variable(StructureStack& stack, int n, bool hp48) {
    if (n < 0 || n == KW_GROB || n == KW_DIR) return CHECK_OK;
    if (is_control_word(n)) return hp48 ? push_entry(stack, n + LOCAL_NAME_MARK) : CHECK_MISMATCH;
    switch (n) {
    case KW_IFT:
    case KW_IFTE:
        return push_entry(stack, n + LOCAL_NAME_MARK);
    case KW_PROG_OPEN:
    case KW_PROG_CLOSE:
    case KW_ALGEBRAIC:
    case KW_STRING:
        return CHECK_MISMATCH;
    default:
        return CHECK_OK;
    }
}

}  // namespace

bool is_local_name(const StructureStack& stack, int keyword) {
    // KW_NONE + 128 would equal KW_CASE_THEN: only real keywords can be names.
    if (keyword < 0 || keyword >= KW_COUNT) return false;
    // marker_lookup is cleared after a push in check_structure_keyword, and while it is off no
    // word counts as a name.
    if (!stack.marker_lookup || stack.markers == 0) return false;
    const auto marker = static_cast<std::uint8_t>(keyword + LOCAL_NAME_MARK);
    // Leaves out the top entry: in FOR FOR the variable's marker has just been pushed there, and
    // the loop word must not be taken for it.
    for (std::uint16_t i = 0; i + 1 < stack.depth; ++i)
        if (stack.entries[i] == marker) return true;
    return false;
}

// previous.keyword must be a real keyword, as it picks the rule. It may be rewritten, and so may
// the layout class.
CheckResult check_structure_keyword(StructureStack& stack, Token& previous, const Token& current,
                                    Dialect dialect) {
    CheckResult result = CHECK_OK;
    const int p = previous.keyword;
    const bool hp48 = dialect != DIALECT_HP28;
    const StructureRule& rule = STRUCTURE_RULES[static_cast<std::size_t>(p)];
    // Strings, algebraics and the like neither open nor close anything: only as the names
    // behind an arrow do they matter here.
    if (!rule.push && rule.count == 0 && !top_is(stack, KW_ARROW)) return CHECK_OK;
    bool push = rule.push;
    std::uint8_t count = rule.count;
    // Count 0 keeps a name from closing anything: an END behind an arrow must not take the arrow
    // off.
    if (hp48 && (is_local_name(stack, p) || top_is(stack, KW_ARROW))) count = 0;

    bool removed_case = false;
    if (count != 0) {
        if (stack.depth == 0) {
            result = CHECK_NOTHING_OPEN;
        } else {
            const std::uint8_t top = pop_entry(stack);
            StructureRule effective = rule;
            effective.count = count;
            if (accepts(effective, top)) {
                removed_case = top == KW_CASE;
                pop_markers(stack);
            } else {
                result = CHECK_MISMATCH;
            }
        }
    }

    // An arrow needs at least one name before its body, unless this arrow is itself a name behind
    // another.
    if (p == KW_ARROW && (current.keyword == KW_PROG_OPEN || current.keyword == KW_ALGEBRAIC) &&
        !(hp48 && top_is(stack, KW_ARROW)))
        result = CHECK_MISMATCH;

    if (top_is(stack, KW_ARROW) && result == CHECK_OK)
        result = check_arrow_names(stack, previous, p, hp48, push);

    // Comes after the arrow check, so that a FOR used as a name is already marked.
    if (p == KW_FOR && !is_local_name(stack, KW_FOR) && result == CHECK_OK)
        result = check_loop_variable(stack, current.keyword, hp48);

    // The CASE entry that this THEN removed goes back, and the THEN opens a clause. Only a
    // removed CASE counts: the slot above the top may hold a stale CASE from long ago.
    int examined = p;
    // Markers that went with the CASE would otherwise be put back in its place.
    if (removed_case && p == KW_THEN && result == CHECK_OK && stack.depth < MAX_STRUCTURE_DEPTH &&
        stack.entries[stack.depth] == KW_CASE) {
        // The stack then holds CASE with KW_CASE_THEN above it. END takes off the clause alone and
        // the CASE waits for the next one; ELSE accepts only KW_THEN, so directly in a clause it
        // is a mismatch.
        ++stack.depth;
        previous.keyword = KW_CASE_THEN;
        examined = KW_CASE_THEN;
    }

    if (hp48 && is_local_name(stack, examined)) push = false;

    if (push && result == CHECK_OK) {
        result = push_entry(stack, examined);
        if (result == CHECK_OK) stack.marker_lookup = false;
    }
    return result;
}

}  // namespace rpltidy
