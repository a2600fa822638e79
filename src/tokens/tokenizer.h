// Cuts the character stream into the tokens of an RPL program: words, whole strings, whole
// algebraics (blanks removed), "#" integers (one blank after the "#") and comments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/settings.h"
#include "codec/char_io.h"
#include "tokens/token.h"

namespace rpltidy {

enum BlankMode : std::int16_t {
    BLANKS_SKIP = -1,   // blanks are passed over: start of a token, after a dropped comment
    BLANKS_NORMAL = 0,
    BLANK_INSERT = 1,   // blanks are passed over and one blank goes before the next character
};

struct TokenizerState {
    int pending_char = '\n';       // the character obtained last; the initial LF starts a line
    bool char_kept_back = false;   // pending_char is a comment character that begins the next token
    bool split_pending = false;    // the last token was cut; pending_char begins its next piece
    bool blank_before_pending = false;  // a blank the cut left out goes before pending_char
    // pending_char also ends the piece it begins: a kept comment's closing character, which ends
    // the token where it would have fitted.
    bool pending_ends_piece = false;
    bool last_token_cut = false;        // the token delivered last was cut: the next is its piece
    std::int64_t comment_text_at = -1;  // where a cut comment goes on with more than blanks
    std::uint8_t comment_mark = 0; // result of the last comment look-ahead, CF_ encoding
    int last_state = LEX_CODE;     // LexState of the last character examined
    bool in_algebraic = false;
    bool in_counted_string = false;  // the string last_state lies in is counted, not quoted
    bool algebraic_continues = false;  // the last token ended with a comment inside an algebraic
    bool algebraic_line_end_passed = false;  // inside an algebraic, a line end since its last text
    // comment_mark when the token's first character came through the character steps; NO_MARK
    // where it came another way (a plain word taken from the buffer), which never asks.
    static constexpr std::uint16_t NO_MARK = 0x100;
    std::uint16_t mark_at_token_start = NO_MARK;
    // The length of the token's text when a look went over a line that the token runs into
    // (a "#" and its blank to come), 0 where none did.
    std::uint16_t looked_inside_at = 0;
    // A "#" ended at a kept comment before its blank and digits came: the next token that is no
    // comment is its digits, as the reading without comments joins them, whatever word it spells
    // (a « or » excepted, which is cut off from a "#" there too). hash_digits: the token just
    // handed out is such digits.
    bool hash_awaits_digits = false;
    bool hash_digits = false;
    BlankMode blank_mode = BLANKS_SKIP;
    bool input_ended_in_string = false;  // a string was still open when the input ended
    // Which spellings stand for « and »: chosen once per run, before the first token.
    SpellingSet spelling = SPELL_PC;
    // The source's lines end with CR alone: the comment look-ahead examines each of them.
    bool lone_cr_ends_lines = false;
    // The left margin that every output line begins with: a comment behind no more than that
    // many blanks stands at the start of its line, as it stood before the margin was written.
    std::int32_t margin_blanks = 0;
    // Where a character other than a blank was last found ahead, and from where only blanks
    // were found up to the end of the input (-1: not yet).
    std::int64_t text_ahead_at = -1;
    std::int64_t blanks_to_end_from = -1;
    // Where the comment look-ahead last began: a token that begins there again needs no second look.
    std::int64_t looked_ahead_at = -1;
    // The last token handed out is a word that ends in a "C$" beginning no count. The writers
    // keep it apart from a word of digits behind it with an empty comment, which is no comment
    // of the program: with comments kept, an empty comment right behind such a word is passed
    // over, the line's comment look included, so that a second run lays the line out as the
    // first did, and the writer puts the empty comment in again where it is needed.
    bool behind_bare_count = false;
    // How many such empty comments the look over the current line passed over: they are the
    // line's first comments, and its tokens pass over as many.
    std::uint8_t marks_on_line = 0;
    // Per byte of the token being read: 1 where it is program text outside strings, algebraics
    // and comments, the only place where a delimiter glued to other text stands apart.
    std::array<std::uint8_t, MAX_TOKEN_CHARS + 1> code{};
    // What follows a delimiter glued to other text, or the text in front of one: the next calls
    // hand it out before they read on.
    std::array<unsigned char, MAX_TOKEN_CHARS + 1> rest_text{};
    std::array<std::uint8_t, MAX_TOKEN_CHARS + 1> rest_code{};
    std::uint16_t rest_length = 0;
    bool rest_ends_in_comment = false;
    // The text of the simple tokens of a transfer file that hold escapes, decoded (see
    // take_simple_tokens); valid as long as the tokens are.
    std::array<unsigned char, 4096> decoded{};
    std::size_t decoded_used = 0;
};

// Fills text, length, comment_flags and end_of_input of the token and returns its split flag:
// true when the token was cut at MAX_TOKEN_CHARS and continues in the next call. Only
// end_of_input marks the end of the input; an empty text alone does not.
[[nodiscard]] bool read_token(TokenizerState& state, CodecState& codec, ByteSource& source,
                              Token& token, std::uint32_t flags);

// A token that reads as it stands in the source's buffer: a plain word (a word between blanks
// of program text), or a string or algebraic whose text no rule changes. From its start, its
// length rounded up to whole 16-byte chunks (at least one) can be read, so that it may be
// copied in chunks. Valid until the next read_token.
struct SimpleToken {
    const unsigned char* text;
    std::uint16_t length;
};
[[nodiscard]] constexpr std::size_t chunked_length(std::size_t length) {
    return length <= 16 ? 16 : (length + 15) / 16 * 16;
}

// The run of simple tokens that begins here, at most `capacity` of them, each exactly the token
// that read_token would give for it, which a caller copies straight from the buffer instead.
// Every one's comment flags are 0 and none is split or continues an algebraic; the source
// stands behind the last one. Returns how many were taken: 0 where the next token needs
// read_token.
[[nodiscard]] std::size_t take_simple_tokens(TokenizerState& state, CodecState& codec, ByteSource& source,
                                             std::uint32_t flags, SimpleToken* tokens, std::size_t capacity);

}  // namespace rpltidy
