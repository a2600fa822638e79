// The output position and indentation shared by all layout handlers, the primitives through
// which every output character goes, and the dispatcher that picks a handler per token.
#pragma once

#include <array>
#include <cstdint>

namespace rpltidy {

struct LayoutContext;
struct Token;

enum LineState : std::uint16_t {
    LS_NO_BREAK = 0,  // the line was opened by a program-open token, or continues a comment line
    LS_TEXT = 1,      // the line holds text: the next token needs a space or a new line
    LS_START = 2,     // nothing laid out yet in this run
};

// New lines begin at most this many columns after the left margin, however deep the structures
// nest. Each open structure would otherwise add its step to every line below it, so that the
// output grew with the square of the input (a megabyte of "«" gave terabytes); with the cap a
// line holds at most this indentation, the margin and its own text. Past the default width,
// deeper indentation lays out nothing anyway: every word is already on a line of its own.
constexpr std::uint32_t MAX_INDENT = 64;

// What is still to come of a counted string that a piece of a cut token leaves open: bytes of
// its text (in_bytes), or its characters, a CR LF one.
struct CountedLeft {
    std::int32_t left = 0;
    bool in_bytes = false;
    // Where the token limit cut a counted string inside its count (COUNT_CUT_*): the next piece
    // goes on reading the count, `left` holding its digits so far.
    std::uint8_t count_cut = 0;
    bool ended_in_c = false;  // the piece before ended in a "C", which a "$" may follow
};
constexpr std::uint8_t COUNT_CUT_AFTER_DOLLAR = 1;
constexpr std::uint8_t COUNT_CUT_IN_BLANKS = 2;
constexpr std::uint8_t COUNT_CUT_IN_DIGITS = 3;

struct LayoutState {
    std::uint16_t column = 0;  // characters on the current line after the left margin
    std::uint16_t indent = 0;  // where new lines begin, after the left margin: nesting, capped
    std::uint32_t nesting = 0;  // the indentation the open structures ask for, without the cap
    bool break_pending = false;
    LineState line_state = LS_START;
    bool prog_open_on_line = false;  // a program-open token began this line
    std::uint8_t grob_phase = 0;     // 0 keyword, 1 width, 2 height, 3 and more data
    std::uint16_t grob_digits_on_line = 0;
    std::uint16_t grob_row_digits = 0;  // hexadecimal digits of one pixel row
    std::int64_t grob_digits_left = 0;  // may pass below 0 when the data are longer than the size
    // The data written last on the line are a word of decimal digits that the writer keeps apart
    // from a bare "C$" in front of it (grob_guarded_word): glued to hexadecimal letters, the word
    // would need no such mark, and the next run would write none. The next data token then goes
    // on behind a blank (grob_apart), as the source had it.
    bool grob_guarded_word = false;
    bool grob_apart = false;
    bool comment_continues = false;     // the last comment-line token was split

    // Pieces of a token cut at the token limit are written where the piece before stopped.
    bool piece_continues = false;  // the last token laid out was split
    bool in_piece = false;         // the token being laid out continues a split token
    bool algebraic_cuts_over = false;  // a piece before this one held a quote: no cuts after it
    bool algebraic_in_comment = false;  // a piece before this one began a comment: none in this one
    // A comment left open runs to the end of the output line: nothing may follow it there.
    bool open_comment_on_line = false;
    // The output line begins with a comment character: read again, the line is one that begins
    // with a comment, whatever its source line began with.
    bool comment_begins_line = false;
    bool string_open_on_line = false;  // as the reader of the output sees it, after the last token
    CountedLeft counted_left_on_line;  // what is still to come of a counted string, likewise
    // Line-break rewriting of a string that arrives in pieces.
    bool string_cr_held = false;       // the last piece ended with CR; an LF may follow
    std::uint16_t string_cr_index = 0;  // characters since the printer-line start, before the CR
    std::uint16_t string_line_run = 0;  // characters since the printer-line start
    bool string_first_pending = false;  // no part of the string written yet
    bool string_segment_open = false;   // the last piece ended inside a line of the string
};

// The indentation moves by whole steps on the uncapped nesting, so that closing a structure
// deeper than the cap comes back to the right column; a step back that would pass the margin
// is not taken.
inline void set_nesting(LayoutState& layout, std::uint32_t nesting) {
    layout.nesting = nesting;
    layout.indent = static_cast<std::uint16_t>(nesting < MAX_INDENT ? nesting : MAX_INDENT);
}
inline void add_indent(LayoutState& layout, std::uint32_t amount) {
    set_nesting(layout, layout.nesting > UINT32_MAX - amount ? UINT32_MAX : layout.nesting + amount);
}
inline void reduce_indent(LayoutState& layout, std::uint32_t amount) {
    if (layout.nesting >= amount) set_nesting(layout, layout.nesting - amount);
}

using LayoutHandler = void (*)(LayoutContext&);

// Lays out the previous token of the job; may set run_result to 1 (a line passed the width),
// the previous token's split flag and the current token's keyword and class.
void lay_out_token(LayoutContext& ctx);

// Output primitives: every character goes through the character sink. The ones that every
// token uses are inline, in layout/output.h.
void end_line(LayoutContext& ctx);
void write_spaces(LayoutContext& ctx, std::uint32_t n);
// Ends the line and begins the next one at position x after the left margin.
void begin_line(LayoutContext& ctx, std::uint16_t x);

// Ordinary words flow along the line and begin a new one when they would pass the width.
void lay_out_word(LayoutContext& ctx);
// What lay_out_token does for a whole ordinary word (no keyword, the word class, no comment,
// not cut) that no STEP follows, given its text (readable in whole 16-byte chunks) wherever it
// is: runs of such words are laid out without passing through a Token. Only between tokens
// that no cut or comment line joins (plain_words_may_pass of the layout's state).
void lay_out_plain_word(LayoutContext& ctx, const unsigned char* text, std::uint16_t length);
[[nodiscard]] inline bool plain_words_may_pass(const LayoutState& layout) {
    return !layout.piece_continues && !layout.comment_continues;
}

void lay_out_open_line(LayoutContext& ctx);
void lay_out_then(LayoutContext& ctx);
void lay_out_middle(LayoutContext& ctx);
void lay_out_close(LayoutContext& ctx);
void lay_out_open(LayoutContext& ctx);
void lay_out_step(LayoutContext& ctx);
void lay_out_prog_open(LayoutContext& ctx);
void lay_out_prog_close(LayoutContext& ctx);
void lay_out_ift(LayoutContext& ctx);
void lay_out_algebraic(LayoutContext& ctx);
void lay_out_string(LayoutContext& ctx);
void lay_out_prog_open_alt(LayoutContext& ctx);
void lay_out_case(LayoutContext& ctx);
void lay_out_case_end(LayoutContext& ctx);
void lay_out_grob(LayoutContext& ctx);
void lay_out_comment_line(LayoutContext& ctx);
// Whether the token leaves a comment open at its end as the reader of the output sees it; with
// `continues`, the token goes on from where the piece before it left the scan. Counted strings
// are measured as the run's reading and its writer measure them.
bool leaves_comment_open(LayoutContext& ctx, const Token& token, bool continues);
// The indentation step that LC_CLOSE takes back before its token, for an increment in front of
// STEP whose first piece was placed before STEP came into view.
void close_loop_body(LayoutContext& ctx);

// Rows in LayoutClass order.
constexpr std::array<LayoutHandler, 16> layout_handlers = {
    lay_out_word,       lay_out_open_line, lay_out_then,       lay_out_middle,
    lay_out_close,      lay_out_open,      lay_out_step,       lay_out_prog_open,
    lay_out_prog_close, lay_out_ift,       lay_out_algebraic,  lay_out_string,
    lay_out_prog_open_alt, lay_out_case,   lay_out_case_end,   lay_out_grob,
};

}  // namespace rpltidy
