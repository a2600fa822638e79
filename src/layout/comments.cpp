// Lines that hold a comment stay together; an open comment after code moves to the comment
// column, kept within the right edge.
#include <algorithm>
#include <array>
#include <cstring>

#include "codec/byte_stream.h"
#include "codec/translate_decoder.h"
#include "layout/layout_context.h"
#include "layout/output.h"
#include "layout/layout_state.h"

namespace rpltidy {
namespace {

// Indentation change in steps before and after a token on a comment line, by LayoutClass.
constexpr std::array<std::int8_t, LC_COUNT> COMMENT_INDENT_BEFORE = {
    0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2, 0,
};
constexpr std::array<std::int8_t, LC_COUNT> COMMENT_INDENT_AFTER = {
    0, 0, 1, 1, 0, 1, 0, 1, -1, 0, 0, 0, 1, 2, 0, 0,
};

void change_indent(LayoutContext& ctx, std::int8_t steps) {
    if (steps == 0) return;  // the most, for a comment among words
    LayoutState& layout = ctx.layout;
    const std::uint32_t amount = static_cast<std::uint32_t>(steps < 0 ? -steps : steps) *
                                 ctx.job.settings.indent_step;
    if (steps > 0)
        add_indent(layout, amount);
    else if (steps < 0)
        reduce_indent(layout, amount);
}

// The placement rules call a comment open when it does not end with the comment character.
bool is_open_comment(const Token& token) {
    return token.length > 0 && token.text[0] == COMMENT_CHAR &&
           token.text[token.length - 1] != COMMENT_CHAR;
}

// The count of a counted string behind the "$" at text[at]: the blanks, the digits and the blank
// that follow it. Only a counted string's text holds blanks in a token outside strings and
// comments.
struct CountRead {
    std::uint16_t end = 0;  // behind the count's last blank; 0 where none is whole in the token
    std::uint8_t cut = 0;   // where the end of the token cuts the count (COUNT_CUT_*), else 0
    std::int32_t count = 0; // the count, or its digits so far where it is cut
};

CountRead read_count(const Token& token, std::uint16_t at) {
    CountRead read;
    std::uint16_t i = static_cast<std::uint16_t>(at + 1);
    if (i >= token.length) {
        read.cut = COUNT_CUT_AFTER_DOLLAR;
        return read;
    }
    if (token.text[i] > ' ') return read;
    while (i < token.length && token.text[i] <= ' ') ++i;
    if (i >= token.length) {
        read.cut = COUNT_CUT_IN_BLANKS;
        return read;
    }
    if (token.text[i] < '0' || token.text[i] > '9') return read;
    for (; i < token.length && token.text[i] >= '0' && token.text[i] <= '9'; ++i)
        read.count = std::min<std::int32_t>(read.count * 10 + (token.text[i] - '0'), 32767);
    if (i >= token.length)
        read.cut = COUNT_CUT_IN_DIGITS;
    else if (token.text[i] <= ' ')
        read.end = static_cast<std::uint16_t>(i + 1);
    return read;
}

// What is still to come of a counted string whose "$" is token.text[dollar] and that runs past
// the end of the token into its next piece: its count less the characters the token holds (a
// CR LF one, as the calculator forms' tokens hold them: one byte a character, escapes decoded),
// or, where the end of the token cuts the count itself, where it does and its digits so far.
CountedLeft characters_run_on(const Token& token, std::uint16_t dollar) {
    const CountRead read = read_count(token, dollar);
    CountedLeft left;
    left.count_cut = read.cut;
    if (read.cut != 0) {
        left.left = read.count;
        return left;
    }
    if (read.end == 0) return left;
    std::int32_t count = read.count;
    for (std::uint16_t i = read.end; i < token.length && count > 0; ++i)
        if (!(token.text[i] == '\n' && i > read.end && token.text[i - 1] == '\r')) --count;
    left.left = count;
    return left;
}

// Goes on with a count that the token limit cut (see CountedLeft::count_cut) by one character:
// true when c belongs to the count, which then stands in `left` once a blank ends its digits.
// False when c shows that no count went on after all: c is then text as it stands.
bool take_cut_count(CountedLeft& counted, unsigned char c) {
    const bool blank = c <= ' ';
    const bool digit = c >= '0' && c <= '9';
    switch (counted.count_cut) {
    case COUNT_CUT_AFTER_DOLLAR:
        counted.count_cut = blank ? COUNT_CUT_IN_BLANKS : 0;
        return blank;
    case COUNT_CUT_IN_BLANKS:
        if (blank) return true;
        counted.count_cut = digit ? COUNT_CUT_IN_DIGITS : 0;
        counted.left = digit ? c - '0' : 0;
        return digit;
    default:
        if (digit) {
            counted.left = std::min<std::int32_t>(counted.left * 10 + (c - '0'), 32767);
            return true;
        }
        counted.count_cut = 0;
        if (!blank) counted.left = 0;
        return blank;
    }
}

// Whether the text leaves a comment open at its end, as the reader would see it; a lone "@"
// counts, though the placement rules call it closed. in_string carries an open string from one
// piece of a cut token to the next, and `counted` what is still to come of a counted string,
// among which neither a quote nor a comment character opens anything. A counted string is
// measured as the reading and the writer measure it (counted_string_bytes in the spelling the
// run reads: a header's escape such as "\GS" is one character). One that runs on into the
// next piece goes on there by the bytes the reading found in the pieces behind (text read as
// written), else by its characters. Only the PC text reader glues a quote to the text behind
// it (`quotes_glue`); the calculator forms' reading closes a string at its next quote.
// `next_char` is what the reading found behind the token's last character: the first one of the
// next piece where the token limit cut it, so that a quote that ends a piece is glued to it.
bool ends_in_comment(const Token& token, bool in_comment, bool& in_string, CountedLeft& counted, int spelling,
                     bool written_counts, bool quotes_glue, unsigned char next_char) {
    for (std::uint16_t i = 0; i < token.length; ++i) {
        const unsigned char c = token.text[i];
        if (counted.count_cut != 0 && take_cut_count(counted, c)) continue;
        if (counted.left > 0) {
            const bool same_character = !counted.in_bytes && c == '\n' && i > 0 && token.text[i - 1] == '\r';
            if (!same_character) --counted.left;
            continue;
        }
        if (c == COMMENT_CHAR && !in_string) {
            in_comment = !in_comment;
        } else if (c == '"' && !in_comment) {
            // As the reader has it: there a quote with more than a blank behind it closes no string.
            const unsigned char behind = i + 1 < token.length ? token.text[i + 1] : next_char;
            in_string = !in_string || (quotes_glue && behind > ' ');
        } else if (c == '$' && !in_string && !in_comment && (i > 0 ? token.text[i - 1] == 'C' : counted.ended_in_c)) {
            ByteSource rest;
            rest.open_memory({reinterpret_cast<const char*>(token.text.data()) + i + 1,
                              static_cast<std::size_t>(token.length - i - 1)});
            bool ran_out = false;
            const std::int64_t bytes = counted_string_bytes(rest, spelling, ran_out);
            if (bytes > 0) {
                i = static_cast<std::uint16_t>(i + bytes);
            } else if (ran_out && token.split) {
                // Where the cut lies inside the count, the next piece reads on in it.
                counted = written_counts ? CountedLeft{token.count_runs_on, true} : characters_run_on(token, i);
                if (counted.left > 0 || counted.count_cut != 0) return in_comment;
            }
        }
    }
    // The token limit may cut a "C$" between its two characters.
    counted.ended_in_c = token.length > 0 && token.text[token.length - 1] == 'C';
    return in_comment;
}

// The tokenizer knows where a token ended in a comment; the scan also sees a comment left open
// by a piece of a cut token. The pieces of a cut token are one text: the scan of each goes on
// from where the piece before left it.
bool leaves_comment_open(LayoutState& layout, const Token& token, bool continues, int count_spelling,
                         bool written_counts, bool quotes_glue, unsigned char next_char) {
    if (!continues) {
        layout.open_comment_on_line = false;
        layout.string_open_on_line = false;
        layout.counted_left_on_line = {};
        // A comment alone, the most common, closed at its end or open to it, opens and closes
        // nothing else: inside it neither a quote nor a count does.
        const std::uint16_t n = token.length;
        if (n > 0 && token.text[0] == COMMENT_CHAR) {
            const unsigned char* text = token.text.data();
            // Most comments are short: a call would cost more than the look.
            std::uint16_t closing = 1;
            if (n <= 16) {
                while (closing < n && text[closing] != COMMENT_CHAR) ++closing;
            } else if (const void* found = std::memchr(text + 1, COMMENT_CHAR, n - 1u)) {
                closing = static_cast<std::uint16_t>(static_cast<const unsigned char*>(found) - text);
            } else {
                closing = n;
            }
            if (closing == n) return true;
            if (closing == n - 1) return token.ends_in_comment;
        }
    }
    const bool open = ends_in_comment(token, layout.open_comment_on_line, layout.string_open_on_line,
                                      layout.counted_left_on_line, count_spelling, written_counts, quotes_glue,
                                      next_char);
    return token.ends_in_comment || open;
}

void write_comment_token(LayoutContext& ctx, bool new_line, std::uint8_t mark) {
    LayoutState& layout = ctx.layout;
    const Settings& settings = ctx.job.settings;
    const Token& token = ctx.job.previous();
    const bool open = is_open_comment(token);
    // A token with text in front of its comment (an algebraic) begins the line with that text,
    // and the next run finds the comment within the line.
    const bool comment_first = token.length > 0 && token.text[0] == COMMENT_CHAR;
    const bool line_empty = layout.line_state == LS_START;
    if (new_line) {
        layout.break_pending = true;
        end_line(ctx);
        layout.prog_open_on_line = false;
        layout.open_comment_on_line = false;
        write_spaces(ctx, static_cast<std::uint32_t>(settings.left_margin));
        if ((mark == CF_COMMENT_IN_LINE || !comment_first) && !open) {
            write_spaces(ctx, layout.indent);
            layout.column = layout.indent;
        } else {
            layout.column = 0;
        }
        layout.comment_begins_line = layout.column == 0 && comment_first;
    } else {
        layout.break_pending = false;
        if (!line_empty)
            write_separator(ctx);
        else
            layout.comment_begins_line = layout.column == 0 && comment_first;
    }
    // Behind a comment that begins the output line an open comment stays where it is, as it
    // does on a line that began with a comment: the next run sees the line so. Behind other
    // text it goes to the comment column, though its source line began with a comment.
    const bool behind_text = !new_line && !line_empty && !layout.comment_begins_line;
    if (open && ((mark == CF_COMMENT_IN_LINE && !(layout.comment_begins_line && !new_line)) ||
                 (mark == CF_COMMENT_AT_LINE_START && behind_text))) {
        auto fits = [&] {
            return settings.comment_right_edge == 0 ||
                   std::uint32_t{columns_of(ctx, token)} + layout.column < settings.comment_right_edge;
        };
        do {
            write_separator(ctx);
        } while (std::uint32_t{layout.column} + 1 < settings.comment_column && fits());
    }
    advance_column(layout, write_chars(ctx, token.text.data(), token.length));
    if (layout.column > settings.width && !open) ctx.job.run_result = RESULT_MARGIN_OVERFLOW;
}

}  // namespace

// Text read as written measures its counted strings in the spelling that the reading found for
// it, and the writer follows them in it (MF_WRITTEN_COUNTS); the calculator forms' tokens hold
// one byte a character.
bool leaves_comment_open(LayoutContext& ctx, const Token& token, bool continues) {
    const bool written = (ctx.job.settings.mode_flags & MF_WRITTEN_COUNTS) != 0;
    // Behind a whole token the reading found a blank or the end of the input.
    const Token& next = ctx.job.current();
    const unsigned char next_char = token.split && next.length > 0 ? next.text[0] : ' ';
    return leaves_comment_open(ctx.layout, token, continues, written ? ctx.codec.written_count_spelling : 0, written,
                               ctx.codec.layout_plain_form, next_char);
}

void lay_out_comment_line(LayoutContext& ctx) {
    LayoutState& layout = ctx.layout;
    Token& token = ctx.job.previous();
    const bool string_here = token.keyword == KW_STRING && ctx.job.settings.dialect != DIALECT_HP48_CALC;
    if (layout.comment_continues) {
        if (string_here) {
            layout.in_piece = true;
            lay_out_string(ctx);
            layout.in_piece = false;
            // The string handler leaves the line open for what follows; on a comment line the
            // next token begins a new line, after the last piece as after a whole token.
            layout.line_state = LS_TEXT;
            layout.break_pending = true;
        } else {
            count_written(ctx, write_chars(ctx, token.text.data(), token.length));
            // After the last piece, as after a whole token, the next token begins a new line:
            // a piece that came here from a cut algebraic may end in a comment.
            if (!token.split) {
                layout.line_state = LS_TEXT;
                layout.break_pending = true;
            }
        }
        layout.open_comment_on_line = leaves_comment_open(ctx, token, true);
        layout.comment_continues = token.split;
        // The last piece of a cut comment in front of STEP closes the loop body.
        if (ctx.job.current().keyword == KW_STEP) change_indent(ctx, COMMENT_INDENT_BEFORE[LC_CLOSE]);
        return;
    }
    const LayoutClass cls = token.layout_class < LC_COUNT ? token.layout_class : LC_WORD;
    change_indent(ctx, COMMENT_INDENT_BEFORE[cls]);

    bool new_line = false;
    if (token.comment_flags & CF_FIRST_ON_LINE) {
        token.comment_flags &= static_cast<std::uint8_t>(~CF_FIRST_ON_LINE);
        if (layout.line_state != LS_START) {
            new_line = true;
            layout.line_state = LS_TEXT;
        }
    } else if (layout.open_comment_on_line) {
        // A comment that a lone CR ended runs on to the end of the output line: what followed
        // it on its source line goes to a line of its own.
        new_line = true;
        layout.line_state = LS_TEXT;
    } else {
        layout.line_state = LS_NO_BREAK;
    }
    if (string_here) {
        layout.break_pending = new_line;
        lay_out_string(ctx);
        // A word taken for a string ("C$'@" in PC text) may hold a comment that stays open.
        layout.open_comment_on_line = leaves_comment_open(ctx, token, false);
    } else {
        write_comment_token(ctx, new_line, token.comment_flags);
        layout.open_comment_on_line = leaves_comment_open(ctx, token, false);
    }
    change_indent(ctx, COMMENT_INDENT_AFTER[cls]);
    layout.line_state = LS_TEXT;
    layout.break_pending = true;
    layout.comment_continues = token.split;
}

}  // namespace rpltidy
