#include "layout/layout_state.h"

#include <array>
#include <limits>

#include "layout/layout_context.h"
#include "layout/output.h"

namespace rpltidy {

static_assert(layout_handlers.size() == LC_COUNT, "one layout handler per LayoutClass");

namespace {

// Indentation is written in runs of up to this many spaces.
constexpr std::array<unsigned char, 64> SPACES = [] {
    std::array<unsigned char, 64> spaces{};
    spaces.fill(' ');
    return spaces;
}();

// A piece of a token that the tokenizer cut continues where the piece before stopped: a word
// or number cut in two must not get a space or a line break in the middle.
void continue_piece(LayoutContext& ctx) {
    Token& token = ctx.job.previous();
    switch (token.layout_class) {
    case LC_ALGEBRAIC:
        lay_out_algebraic(ctx);
        break;
    case LC_STRING:
        lay_out_string(ctx);
        break;
    default:
        count_written(ctx, write_token_text(ctx, token));
        break;
    }
}

// Inline in both of its callers: a call of its own would cost as much as it does.
inline void lay_out_word_text(LayoutContext& ctx, const unsigned char* text, std::uint16_t length) {
    LayoutState& layout = ctx.layout;
    if (length == 0) return;
    const std::uint16_t columns = columns_of_padded(ctx, text, length);
    if (std::uint32_t{layout.column} + columns + (layout.break_pending ? 0 : 1) > ctx.job.settings.width)
        layout.break_pending = true;
    if (layout.break_pending && layout.line_state == LS_TEXT)
        begin_line(ctx, layout.indent);
    else if (layout.line_state != LS_START)
        write_separator(ctx);
    count_written(ctx, write_token_text(ctx, text, length, columns));
    layout.line_state = LS_TEXT;
    layout.break_pending = false;
}

}  // namespace

void end_line(LayoutContext& ctx) {
    ctx.layout.comment_begins_line = false;
    // Each padded to the four bytes that write_line_end_chars may read.
    static constexpr unsigned char LF[4] = {'\n'};
    static constexpr unsigned char CR[4] = {'\r'};
    static constexpr unsigned char CR_LF[4] = {'\r', '\n'};
    const std::uint32_t flags = ctx.job.settings.mode_flags;
    switch (ctx.job.settings.line_end) {
    case LINE_END_LF:
        write_line_end_chars(ctx.codec, ctx.out, flags, LF, 1);
        break;
    case LINE_END_CR:
        write_line_end_chars(ctx.codec, ctx.out, flags, CR, 1);
        break;
    default:
        write_line_end_chars(ctx.codec, ctx.out, flags, CR_LF, 2);
        break;
    }
}

void write_spaces(LayoutContext& ctx, std::uint32_t n) {
    while (n > 0) {
        const std::uint32_t chunk = n < SPACES.size() ? n : static_cast<std::uint32_t>(SPACES.size());
        write_output_blanks(ctx.codec, ctx.out, ctx.job.settings.mode_flags, SPACES.data(), chunk);
        n -= chunk;
    }
}

void begin_line(LayoutContext& ctx, std::uint16_t x) {
    LayoutState& layout = ctx.layout;
    end_line(ctx);
    layout.prog_open_on_line = false;
    layout.open_comment_on_line = false;
    write_spaces(ctx, static_cast<std::uint32_t>(ctx.job.settings.left_margin) + x);
    layout.column = x;
}

void lay_out_token(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    Token& token = ctx.job.previous();
    Token& next = ctx.job.current();
    // The writer follows a counted string that runs on into this piece as the reading measured
    // it (what the layout wrote between the pieces is no text of the string).
    if (ctx.codec.text_continues) follow_count_into_piece(ctx.codec, ctx.codec.count_runs_on);
    ctx.codec.text_continues = token.split;
    ctx.codec.count_runs_on = token.split ? token.count_runs_on : 0;
    // Most tokens are whole ordinary words that none of the rules below touches.
    if (token.keyword == KW_NONE && token.layout_class == LC_WORD && token.comment_flags == 0 && !token.split &&
        !layout.piece_continues && !layout.comment_continues && next.keyword != KW_STEP) {
        lay_out_word(ctx);
        return;
    }
    // A piece of a cut token goes on where the piece before stopped, whatever its own comment
    // mark says: the comment look-ahead of a line that the token runs into changes the mark in
    // between. One that comes to a comment line is written as it stands from there on, as the
    // pieces of a token that began on one are, so that no cut falls into its comment.
    // A cut algebraic is the exception, from its first piece on: it is cut before its operators
    // up to the comment it may end with, as it was when its lines held no comment, so that a
    // second run, which finds the comment on one of the lines the first run cut, lays it out
    // the same.
    // A first piece whose own line holds the comment keeps that line together, as it stands.
    const bool cut_algebraic =
        token.layout_class == LC_ALGEBRAIC &&
        (layout.piece_continues || (token.split && (token.comment_flags == 0 || token.comment_mark_from_later_line)));
    if (layout.piece_continues && token.comment_flags != 0 && !cut_algebraic) {
        layout.piece_continues = false;
        layout.comment_continues = true;
    }
    if (layout.comment_continues) {
        lay_out_comment_line(ctx);
        return;
    }
    // Picture data are cut by the GROB handler, piece boundaries or not; every other token,
    // a picture's size among them, is continued where its last piece stopped.
    const bool own_pieces =
        (token.comment_flags != 0 && !cut_algebraic) || (token.layout_class == LC_GROB && layout.grob_phase >= 3);

    layout.in_piece = layout.piece_continues && !own_pieces;
    layout.piece_continues = token.split && !own_pieces;
    if (layout.in_piece) {
        continue_piece(ctx);
        layout.in_piece = false;
        // A cut increment in front of STEP: its first piece already stands in the body, so the
        // last one closes the body, once and without a break inside the token.
        if (next.keyword == KW_STEP) close_loop_body(ctx);
        return;
    }

    if ((token.keyword == KW_IFT || token.keyword == KW_IFTE ||
         ctx.job.settings.dialect != DIALECT_HP28) &&
        is_local_name(ctx.structures, token.keyword))
        token.layout_class = LC_WORD;
    // The increment in front of STEP closes the loop body; STEP follows on its line.
    if (next.keyword == KW_STEP) {
        // Picture data go on in lines of whole bytes where the data before them stopped, and
        // the body is closed behind them: begun on a line of their own, the last piece of a cut
        // run would read back as a token of its own, and the last line of data cut into lines
        // would be laid out otherwise by the next run.
        if (token.layout_class == LC_GROB && token.keyword != KW_GROB && token.comment_flags == 0 &&
            layout.grob_phase >= 3) {
            lay_out_grob(ctx);
            close_loop_body(ctx);
            return;
        }
        token.layout_class = LC_CLOSE;
    }
    // The loop variable stays on the FOR line and opens the body.
    if (token.keyword == KW_FOR) {
        next.keyword = KW_NONE;
        next.layout_class = LC_THEN;
    }
    if (token.comment_flags != 0 && !cut_algebraic)
        lay_out_comment_line(ctx);
    else
        layout_handlers[token.layout_class < LC_COUNT ? token.layout_class : LC_WORD](ctx);
}

void lay_out_word(LayoutContext& ctx) {
    const Token& token = ctx.job.previous();
    lay_out_word_text(ctx, token.text.data(), token.length);
}

void lay_out_plain_word(LayoutContext& ctx, const unsigned char* text, std::uint16_t length) {
    lay_out_word_text(ctx, text, length);
}

}  // namespace rpltidy
