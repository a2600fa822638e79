// Structure words: each begins a line or follows after one space, moves the indentation in or
// out, and tells the next token whether it begins a new line.
#include "layout/layout_context.h"
#include "layout/output.h"
#include "layout/layout_state.h"

namespace rpltidy {
namespace {

std::uint16_t step_of(const LayoutContext& ctx) { return ctx.job.settings.indent_step; }

// One step back from the indentation, but never before the margin.
std::uint16_t one_step_back(const LayoutContext& ctx) {
    const std::uint32_t nesting = ctx.layout.nesting;
    const std::uint32_t back = nesting < step_of(ctx) ? 0 : nesting - step_of(ctx);
    return static_cast<std::uint16_t>(back < MAX_INDENT ? back : MAX_INDENT);
}

// The whole text, not up to a 0: the name after FOR takes this path too, and it may be a
// string that holds one.
void write_keyword(LayoutContext& ctx) {
    const Token& token = ctx.job.previous();
    count_written(ctx, write_token_text(ctx, token));
}

void finish(LayoutState& layout, bool break_pending) {
    layout.line_state = LS_TEXT;
    layout.break_pending = break_pending;
}

}  // namespace

void lay_out_open_line(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    if (layout.line_state == LS_TEXT)
        begin_line(ctx, layout.indent);
    else
        write_separator(ctx);
    write_keyword(ctx);
    finish(layout, false);
}

void lay_out_then(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    if (std::uint32_t{layout.column} + columns_of(ctx, ctx.job.previous()) >= ctx.job.settings.width)
        layout.break_pending = true;
    if (layout.break_pending)
        begin_line(ctx, layout.indent);
    else
        write_separator(ctx);
    write_keyword(ctx);
    add_indent(layout, step_of(ctx));
    finish(layout, true);
}

void lay_out_middle(LayoutContext& ctx) {
    begin_line(ctx, one_step_back(ctx));
    write_keyword(ctx);
    finish(ctx.layout, true);
}

void lay_out_close(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    reduce_indent(layout, step_of(ctx));
    // The program's first token closes only where STEP follows it: an empty line in front of it
    // would be preamble to the next run, which would write one more.
    if (layout.line_state != LS_START) begin_line(ctx, layout.indent);
    write_keyword(ctx);
    finish(layout, true);
}

void close_loop_body(LayoutContext& ctx) { reduce_indent(ctx.layout, step_of(ctx)); }

void lay_out_open(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    if (layout.line_state == LS_TEXT)
        begin_line(ctx, layout.indent);
    else if (layout.line_state == LS_NO_BREAK)
        write_separator(ctx);
    write_keyword(ctx);
    add_indent(layout, step_of(ctx));
    finish(layout, true);
}

void lay_out_step(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    // After an open comment a space would put STEP inside the comment.
    if (layout.open_comment_on_line)
        begin_line(ctx, layout.indent);
    else
        write_separator(ctx);
    write_keyword(ctx);
    finish(layout, true);
}

void lay_out_prog_open(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    if (layout.line_state != LS_START) begin_line(ctx, layout.indent);
    write_keyword(ctx);
    add_indent(layout, step_of(ctx));
    layout.prog_open_on_line = true;
    layout.line_state = LS_NO_BREAK;
    layout.break_pending = false;
}

void lay_out_prog_close(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    // A short program closes on the line it opened, unless a comment left open runs to the end
    // of that line: there the » would become comment text.
    if (std::uint32_t{layout.column} + columns_of(ctx, ctx.job.previous()) < ctx.job.settings.width &&
        layout.prog_open_on_line && !layout.open_comment_on_line)
        write_separator(ctx);
    else
        begin_line(ctx, one_step_back(ctx));
    write_keyword(ctx);
    reduce_indent(layout, step_of(ctx));
    layout.prog_open_on_line = false;
    finish(layout, true);
}

void lay_out_ift(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    if (layout.line_state == LS_TEXT)
        begin_line(ctx, layout.indent);
    else
        write_separator(ctx);
    write_keyword(ctx);
    finish(layout, true);
}

void lay_out_prog_open_alt(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    if (layout.line_state == LS_TEXT) begin_line(ctx, layout.indent);
    write_keyword(ctx);
    add_indent(layout, step_of(ctx));
    layout.prog_open_on_line = false;
    finish(layout, true);
}

void lay_out_case(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    if (layout.line_state == LS_TEXT) begin_line(ctx, layout.indent);
    write_keyword(ctx);
    add_indent(layout, 2u * step_of(ctx));
    layout.prog_open_on_line = false;
    finish(layout, true);
}

void lay_out_case_end(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    reduce_indent(layout, 2u * step_of(ctx));
    begin_line(ctx, layout.indent);
    write_keyword(ctx);
    finish(layout, true);
}

}  // namespace rpltidy
