// A GROB keeps its keyword and size together and has its hexadecimal data cut into lines of
// whole bytes; data that the source broke up are written as one run.
#include <algorithm>
#include <cstdint>

#include "layout/layout_context.h"
#include "layout/output.h"
#include "layout/layout_state.h"

namespace rpltidy {
namespace {

// The number at the start of the text, read as atoi does, kept to 16 bits.
std::uint16_t leading_number(const Token& token) {
    std::uint16_t i = 0;
    bool negative = false;
    if (i < token.length && (token.text[i] == '+' || token.text[i] == '-')) negative = token.text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < token.length && token.text[i] >= '0' && token.text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(token.text[i] - '0');
    return static_cast<std::uint16_t>(negative ? 0u - value : value);
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Only a run of hexadecimal digits can continue a picture; anything else is program again. A
// cut token counts whole: its later pieces are not in view yet, and lines cut into a token that
// ends in other characters would read back as other tokens.
bool is_picture_data(const Token& token) {
    if (token.length == 0 || token.comment_flags != 0) return false;
    if (token.split && !token.cut_hex_only) return false;
    for (std::uint16_t i = 0; i < token.length; ++i)
        if (!is_hex_digit(token.text[i])) return false;
    return true;
}

bool all_decimal(const unsigned char* text, std::uint16_t n) {
    for (std::uint16_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

void bind_to_picture(Token& next) {
    next.keyword = KW_NONE;
    next.layout_class = LC_GROB;
}

// How many of the next `rest` digits go on the line: up to the first one after which the line
// is full, ending on a whole byte with digits of the picture still to come (it then sets
// break_pending), or all of them. Digits beyond the picture's size stay on the line: cut off
// there, they would read back as a token of their own.
std::uint16_t digits_before_break(LayoutState& layout, const Settings& settings, int rest) {
    const std::int64_t on_line = layout.grob_digits_on_line;
    const std::int64_t room = std::int64_t{settings.width} - layout.indent - 2;
    // The line is full past `room` digits; the count on the line stays within its 16 bits.
    std::int64_t full = std::max<std::int64_t>(1, room - on_line + 1);
    if (((on_line + full) & 1) != 0) ++full;
    if (full <= rest && full < layout.grob_digits_left && on_line + full <= 0xFFFF) {
        layout.break_pending = true;
        return static_cast<std::uint16_t>(full);
    }
    return static_cast<std::uint16_t>(rest);
}

void end_picture(LayoutState& layout) {
    layout.grob_phase = 0;
    layout.grob_guarded_word = false;
    layout.grob_apart = false;
    layout.line_state = LS_TEXT;
    layout.break_pending = true;
}

void lay_out_grob_size(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    const Token& token = ctx.job.previous();
    Token& next = ctx.job.current();
    if (layout.grob_phase == 0) layout.break_pending = true;
    if (layout.grob_phase > 0 && token.split) {
        // A size that the token limit cut is no size: the picture ends, the pieces are words.
        lay_out_word(ctx);
        layout.grob_phase = 0;
        return;
    }
    if (layout.grob_phase == 1) {
        const std::uint32_t width = leading_number(token);
        layout.grob_row_digits = static_cast<std::uint16_t>(2u * ((width + 7u) / 8u));
    }
    lay_out_word(ctx);
    if (++layout.grob_phase < 3) {
        // A keyword is never a size: the next GROB begins a picture of its own, as it does when
        // a comment line stands between the two.
        if (next.keyword == KW_GROB) {
            end_picture(layout);
            return;
        }
        bind_to_picture(next);
        return;
    }
    layout.grob_digits_left = std::int64_t{layout.grob_row_digits} * leading_number(token);
    if (layout.grob_digits_left <= 0 || !is_picture_data(next)) {
        end_picture(layout);
        return;
    }
    bind_to_picture(next);
    layout.grob_guarded_word = false;
    layout.grob_apart = false;
    if (std::int64_t{layout.column} + 1 + layout.grob_digits_left > ctx.job.settings.width) {
        layout.break_pending = true;
    } else {
        layout.break_pending = false;
        write_separator(ctx);
        layout.grob_digits_on_line = 0;
    }
}

}  // namespace

void lay_out_grob(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    Token& token = ctx.job.previous();
    // A keyword never arrives as data: a picture left unfinished on a comment line ends here.
    if (token.keyword == KW_GROB) layout.grob_phase = 0;
    if (layout.grob_phase < 3) {
        lay_out_grob_size(ctx);
        return;
    }
    const Settings& settings = ctx.job.settings;
    const bool transfer_output = out_tmode_of(settings.mode_flags) != 0;
    // The digits of a line go out in one write: a call and a test per digit cost more than the
    // rest of the layout of a picture. The column only grows, so it is counted once per run too.
    std::uint16_t i = 0;
    if (layout.grob_apart && !layout.break_pending && token.length > 0) write_separator(ctx);
    layout.grob_apart = false;
    while (i < token.length) {
        if (layout.break_pending) {
            begin_line(ctx, layout.indent);
            layout.grob_digits_on_line = 0;
            layout.break_pending = false;
            layout.grob_guarded_word = false;
        }
        const std::uint16_t run = transfer_output ? static_cast<std::uint16_t>(token.length - i)
                                                  : digits_before_break(layout, settings, token.length - i);
        const std::uint16_t columns = write_chars(ctx, &token.text[i], run);
        if (columns > run) layout.grob_guarded_word = true;
        if (!all_decimal(&token.text[i], run)) layout.grob_guarded_word = false;
        count_written(ctx, columns);
        layout.grob_digits_on_line = static_cast<std::uint16_t>(layout.grob_digits_on_line + run);
        layout.grob_digits_left -= run;
        i = static_cast<std::uint16_t>(i + run);
    }
    if (!token.split && layout.grob_digits_left > 0 && is_picture_data(ctx.job.current())) {
        // The data go on in the next source token; the run sequence then skips its check.
        token.split = true;
        Token& next = ctx.job.current();
        next.layout_class = LC_GROB;
        layout.grob_apart = layout.grob_guarded_word && !all_decimal(next.text.data(), next.length);
    }
    if (!token.split) end_picture(layout);
}

}  // namespace rpltidy
