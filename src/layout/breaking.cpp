// Algebraics are cut before operators to fit the width; strings break where their text
// breaks, with the printer's 24-column breaks taken out and /V and /VB applied.
#include <algorithm>
#include <array>

#include "layout/layout_context.h"
#include "layout/output.h"
#include "layout/layout_state.h"

namespace rpltidy {
namespace {

bool is_cut_operator(unsigned char c) { return c == '+' || c == '-' || c == '*' || c == '/'; }

// Characters at the start of the next piece of a cut token that still belong to the stretch
// the piece before ended with.
std::uint16_t stretch_carried_over(const Token& next) {
    std::uint16_t n = 0;
    while (n < next.length && !is_cut_operator(next.text[n])) ++n;
    return n;
}

// The token limit can fall inside the "C$" and blank that begin a counted string: the reading
// takes the pieces as one text, so the string's characters begin in the next piece all the same.
bool counted_string_begins_across(const Token& piece, const Token& next) {
    const unsigned char* text = piece.text.data();
    const std::uint16_t n = piece.length;
    if (n >= 2 && text[n - 2] == 'C' && text[n - 1] == '$') return next.length > 0 && next.text[0] <= ' ';
    return n >= 1 && text[n - 1] == 'C' && next.length > 1 && next.text[0] == '$' && next.text[1] <= ' ';
}

// One line of a string (or the part of it in this piece) and how it ends. Only the first
// `length` bytes are ever read: the buffer is left uninitialized.
struct StringSegment {
    std::array<unsigned char, 2 * MAX_TOKEN_CHARS + 2> data;
    std::uint16_t length = 0;
};

// Characters at the start of the next piece of a cut string that still belong to the line
// the piece before ended with; `cr_held` tells that the piece before ended with a CR.
std::uint16_t line_carried_over(const Token& next, const Settings& settings, bool cr_held) {
    const bool join = (settings.mode_flags & MF_JOIN_STRING_LINES) != 0;
    const bool split = (settings.mode_flags & MF_SPLIT_STRING_LINES) != 0;
    std::uint16_t n = cr_held ? 1 : 0;
    for (std::uint16_t i = 0; i < next.length; ++i) {
        const unsigned char c = next.text[i];
        const bool crlf = c == '\n' && (i > 0 ? next.text[i - 1] == '\r' : cr_held);
        if (crlf && !join) return i > 0 ? static_cast<std::uint16_t>(n - 1) : 0;
        if (split && c == settings.split_char) return n;
        if (!crlf) ++n;  // a joined line break becomes one character
    }
    return n;
}

// In the source's own form the line breaks of a string stay as they stand, unless /V joins them.
bool keeps_line_breaks(const Settings& settings) {
    return (settings.mode_flags & (MF_AS_WRITTEN | MF_JOIN_STRING_LINES)) == MF_AS_WRITTEN;
}

void write_string_text(LayoutContext& ctx, const unsigned char* text, std::uint16_t length, bool ends_line,
                       std::uint16_t carried) {
    LayoutState& layout = ctx.layout;
    if (!layout.string_segment_open && !layout.string_first_pending && layout.break_pending) {
        // The string's next line follows its line break exactly as it stands: a margin or an
        // indentation written here would be part of the string, and grow on every run.
        end_line(ctx);
        layout.prog_open_on_line = false;
        layout.open_comment_on_line = false;
        layout.column = 0;
    } else if (!layout.string_segment_open) {
        const bool first = layout.string_first_pending;
        if (layout.line_state == LS_TEXT &&
            (layout.break_pending ||
             std::uint32_t{layout.column} + columns_of(ctx, text, length) + carried + (first ? 1 : 0) >
                 ctx.job.settings.width))
            begin_line(ctx, layout.indent);
        else if (first)
            write_separator(ctx);
    }
    layout.string_segment_open = false;
    layout.string_first_pending = false;
    layout.line_state = LS_TEXT;
    layout.break_pending = ends_line;
    if (!keeps_line_breaks(ctx.job.settings)) {
        count_written(ctx, write_chars(ctx, text, length));
        return;
    }
    // Line breaks kept in the text begin lines of their own: the column counts from the last.
    (void)write_chars(ctx, text, length);
    std::uint16_t line_start = 0;
    for (std::uint16_t i = 0; i < length; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        count_written(ctx, columns_of(ctx, text + line_start, static_cast<std::uint16_t>(i - line_start)));
        layout.column = 0;
        line_start = static_cast<std::uint16_t>(i + 1);
    }
    count_written(ctx, columns_of(ctx, text + line_start, static_cast<std::uint16_t>(length - line_start)));
}

void write_string_segment(LayoutContext& ctx, StringSegment& segment, bool ends_line,
                          std::uint16_t carried = 0) {
    write_string_text(ctx, segment.data.data(), segment.length, ends_line, carried);
    segment.length = 0;
}

// A whole string that is one line of text as it stands: the common string.
bool is_one_line(const Token& token, const Settings& settings) {
    const auto* end = token.text.data() + token.length;
    if (keeps_line_breaks(settings)) return true;
    if (std::find(token.text.data(), end, '\r') != end) return false;
    return (settings.mode_flags & MF_SPLIT_STRING_LINES) == 0 ||
           std::find(token.text.data(), end, settings.split_char) == end;
}

}  // namespace

void lay_out_algebraic(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    const Token& token = ctx.job.previous();
    const unsigned char* text = token.text.data();
    const bool continuation = layout.in_piece;
    if (!continuation) {
        if (layout.line_state == LS_NO_BREAK) write_separator(ctx);
        if (token.length == 0) {
            layout.break_pending = true;
            return;
        }
    }
    // Behind the closing quote a line break would end the token, and inside a string it would
    // stay in the text or close the string: no cut after either quote, nor after the "C$" and
    // blank of a counted string, whose characters a line break would change.
    bool cuts_over = continuation && layout.algebraic_cuts_over;
    // A comment inside an algebraic runs to the end of the token that holds it: a cut in it would
    // make the rest of its text program text. Stretches that begin in it stay on its line.
    const std::uint16_t comment_from =
        continuation && layout.algebraic_in_comment
            ? 0
            : static_cast<std::uint16_t>(std::find(text, text + token.length, COMMENT_CHAR) - text);
    // A comment that began its source line begins its own line here too, where it stood.
    const bool comment_own_line = token.comment_begins_line && comment_from < token.length;
    for (std::uint16_t start = 0; start < token.length;) {
        std::uint16_t end = static_cast<std::uint16_t>(start + 1);
        while (end < token.length && !is_cut_operator(text[end]) && !(comment_own_line && end == comment_from)) ++end;
        const bool cut_allowed = !cuts_over && start < comment_from;
        // Behind a quote no line break goes in, this one neither: it would stay in a string.
        if (comment_own_line && start == comment_from && !cuts_over) {
            if (layout.line_state == LS_TEXT) begin_line(ctx, 0);
            layout.line_state = LS_TEXT;
            count_written(ctx, write_chars(ctx, text + start, static_cast<std::uint16_t>(token.length - start)));
            break;
        }
        // Only a first quote that opens the algebraic is passed over.
        const bool opening_quote = !continuation && !token.continues_algebraic;
        for (std::uint16_t i = opening_quote ? std::max<std::uint16_t>(start, 1) : start; i < end; ++i)
            if (text[i] == '\'' || text[i] == '"' ||
                (text[i] == '$' && i > 0 && text[i - 1] == 'C' && i + 1 < token.length && text[i + 1] <= ' '))
                cuts_over = true;
        // A comment that cannot begin its own line (no break goes in behind a quote) stays with the
        // stretch in front of it and is measured with it, as the next run, which finds it within
        // the line, measures it.
        if (comment_own_line && end == comment_from && cuts_over)
            while (end < token.length && !is_cut_operator(text[end])) ++end;
        if (end == token.length && token.split && counted_string_begins_across(token, ctx.job.current()))
            cuts_over = true;
        const auto length = static_cast<std::uint16_t>(end - start);
        // The width test sees a stretch that the cut divided as a whole.
        const std::uint32_t fit_length =
            columns_of(ctx, text + start, length) +
            (end == token.length && token.split ? stretch_carried_over(ctx.job.current()) : 0u);
        if (start == 0 && !continuation) {
            // An algebraic always begins a new line when the line holds text.
            if (layout.line_state == LS_TEXT) begin_line(ctx, layout.indent);
        } else if (start == 0 && !is_cut_operator(text[0])) {
            // The first stretch of a continuation piece belongs to the stretch before it.
        } else if (cut_allowed && std::uint32_t{layout.column} + fit_length > ctx.job.settings.width &&
                   layout.line_state == LS_TEXT) {
            begin_line(ctx, layout.indent);
        }
        layout.line_state = LS_TEXT;
        // No line break goes in behind a counted string's "C$" and blank, so the stretches
        // behind are written right behind this one: the writer measures the string across them.
        ctx.codec.text_beyond = static_cast<std::size_t>(token.length - end);
        count_written(ctx, write_chars(ctx, text + start, length));
        ctx.codec.text_beyond = 0;
        start = end;
    }
    layout.algebraic_cuts_over = cuts_over;
    layout.algebraic_in_comment = comment_from < token.length;
    // What follows a comment that the line end closes must not come onto its line.
    if (layout.algebraic_in_comment)
        layout.open_comment_on_line = leaves_comment_open(ctx, token, continuation);
    layout.break_pending = true;
}

void lay_out_string(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    const Settings& settings = ctx.job.settings;
    const Token& token = ctx.job.previous();
    if (!layout.in_piece) {
        layout.string_cr_held = false;
        layout.string_line_run = 0;
        layout.string_first_pending = true;
        layout.string_segment_open = false;
        if (token.length == 0) {
            layout.line_state = LS_TEXT;
            layout.break_pending = false;
            return;
        }
    }
    if (!layout.in_piece && !token.split && is_one_line(token, settings)) {
        write_string_text(ctx, token.text.data(), token.length, false, 0);
        layout.line_state = LS_TEXT;
        layout.break_pending = false;
        return;
    }
    const bool unwrap = (settings.mode_flags & MF_UNWRAP_PRINTER) && settings.dialect == DIALECT_HP28;
    const bool join = (settings.mode_flags & MF_JOIN_STRING_LINES) != 0;
    const bool split = (settings.mode_flags & MF_SPLIT_STRING_LINES) != 0;

    StringSegment segment;
    auto emit = [&](unsigned char c) {
        if (split && c == settings.split_char)
            write_string_segment(ctx, segment, true);
        else
            segment.data[segment.length++] = c;
    };
    // A CR is held until the next character tells whether it ends a line; the next character
    // may be the first one of the next piece.
    const bool keep_breaks = keeps_line_breaks(settings);
    for (std::uint16_t i = 0; i < token.length; ++i) {
        const unsigned char c = token.text[i];
        if (keep_breaks) {
            segment.data[segment.length++] = c;
            continue;
        }
        if (layout.string_cr_held) {
            layout.string_cr_held = false;
            if (c == '\n') {
                const bool printer_break = unwrap && layout.string_cr_index == 24;
                layout.string_line_run = 0;
                if (printer_break) continue;
                if (join)
                    emit(settings.join_char);
                else
                    write_string_segment(ctx, segment, true);
                continue;
            }
            emit('\r');
        }
        if (c == '\r') {
            layout.string_cr_index = layout.string_line_run;
            ++layout.string_line_run;
            layout.string_cr_held = true;
            continue;
        }
        layout.string_line_run = c == '\n' ? 0 : static_cast<std::uint16_t>(layout.string_line_run + 1);
        emit(c);
    }
    if (!token.split && layout.string_cr_held) {
        layout.string_cr_held = false;
        emit('\r');
    }
    // The width test sees a line that the cut divided as a whole.
    write_string_segment(ctx, segment, false,
                         token.split ? line_carried_over(ctx.job.current(), settings, layout.string_cr_held) : 0);
    if (token.split) {
        layout.string_segment_open = true;
        return;
    }
    layout.line_state = LS_TEXT;
    layout.break_pending = false;
}

}  // namespace rpltidy
