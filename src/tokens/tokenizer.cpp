#include "tokens/tokenizer.h"

#include <cstring>

#include "driver/settings.h"

namespace rpltidy {
namespace {

// Any control character counts as a blank in program text; the end of the input does not.
bool is_blank(int c) { return c >= 0 && c <= ' '; }

// Looks over the line that begins here for a comment outside strings and records where it
// stands; the stream is put back, so the reader starts the line again in LEX_CODE.
void look_ahead_for_comment(TokenizerState& state, CodecState& codec, ByteSource& source,
                            std::uint32_t flags) {
    const std::int64_t start = source.tell();
    state.comment_mark = 0;
    int before = '\n';
    for (;;) {
        int lex = LEX_CODE;
        const int c = read_source_char(codec, source, flags, lex);
        if (c == COMMENT_CHAR && lex == LEX_COMMENT) {
            state.comment_mark = CF_FIRST_ON_LINE |
                                 (before == '\n' ? CF_COMMENT_AT_LINE_START : CF_COMMENT_IN_LINE);
            break;
        }
        if ((c == '\n' && lex != LEX_STRING) || c < 0) break;
        before = c;
    }
    source.seek(start);
}

// C$ n text: the count and the blanks around it give way to two quotes, so the text never grows.
void convert_counted_string(Token& token, std::uint16_t& length) {
    unsigned char* text = token.text.data();
    std::uint16_t i = 2;
    while (i < length && is_blank(text[i])) ++i;
    while (i < length && !is_blank(text[i])) ++i;
    if (i < length) ++i;
    const std::uint16_t rest = static_cast<std::uint16_t>(length - i);
    std::memmove(text + 1, text + i, rest);
    text[0] = '"';
    text[rest + 1] = '"';
    length = static_cast<std::uint16_t>(rest + 2);
    text[length] = 0;
}

}  // namespace

bool read_token(TokenizerState& state, CodecState& codec, ByteSource& source, Token& token,
                std::uint32_t flags) {
    const bool drop_comments = (flags & MF_DROP_COMMENTS) != 0;
    unsigned char* text = token.text.data();
    std::uint16_t length = 0;

    if (!state.split_pending) {
        state.last_state = LEX_CODE;
        // A kept comment ends the token inside an algebraic; the algebraic itself goes on, as
        // it does when the comment is dropped.
        state.in_algebraic = state.algebraic_continues;
        state.algebraic_continues = false;
        state.blank_mode = BLANKS_SKIP;
    } else {
        state.split_pending = false;
        text[length++] = static_cast<unsigned char>(state.pending_char);
    }

    for (;;) {
        int c = 0;
        int lex = LEX_CODE;
        if (state.char_kept_back) {
            state.char_kept_back = false;
            c = state.pending_char;
            lex = LEX_COMMENT;
        } else {
            for (;;) {
                if (!drop_comments && state.pending_char == '\n' && state.last_state == LEX_CODE)
                    look_ahead_for_comment(state, codec, source, flags);
                c = read_source_char(codec, source, flags, lex);
                state.pending_char = c;
                // The line end that closes a comment is seen, even where blanks are passed over.
                const bool ends_comment = state.last_state == LEX_COMMENT && (c == '\r' || c == '\n');
                if ((state.in_algebraic || state.blank_mode != BLANKS_NORMAL) && is_blank(c) && !ends_comment)
                    continue;
                break;
            }
        }

        // A blank still to be put in (after "#", or behind a string closed inside an algebraic)
        // waits for the next stored character: a dropped comment before it is passed over, or
        // the output, where that character follows after the blank, would read differently.
        const bool blank_waits = drop_comments && state.blank_mode == BLANK_INSERT;
        // A comment directly behind token text ends the token and begins the next one.
        if (c == COMMENT_CHAR && state.last_state == LEX_CODE && !state.in_algebraic &&
            length > 0 && !blank_waits) {
            state.char_kept_back = true;
            break;
        }
        // A comment that runs to the end of its line ends there; the line end is not kept.
        if (state.last_state == LEX_COMMENT && (c == '\r' || c == '\n' || c < 0)) {
            state.blank_mode = blank_waits ? BLANK_INSERT : BLANKS_SKIP;
            if (drop_comments) {
                if (c < 0) break;
                // The line end closed the comment: a quote or "#" after it stands in code.
                state.last_state = LEX_CODE;
                continue;
            }
            while (length > 0 && is_blank(text[length - 1])) --length;
            state.algebraic_continues = state.in_algebraic;
            break;
        }
        if (c < 0 && (state.last_state & LEX_STRING)) state.input_ended_in_string = true;
        if (c < 0 || (lex == LEX_CODE && is_blank(c))) break;
        if (blank_waits && ((lex & LEX_COMMENT) || (c == COMMENT_CHAR && state.last_state == LEX_COMMENT))) {
            state.last_state = lex;
            continue;
        }

        if (state.blank_mode == BLANK_INSERT && length < MAX_TOKEN_CHARS) text[length++] = ' ';
        state.blank_mode = BLANKS_NORMAL;

        bool ends_token = false;
        if (c == COMMENT_CHAR && state.last_state == LEX_COMMENT) {
            if (drop_comments) {
                state.blank_mode = BLANKS_SKIP;
            } else {
                ends_token = true;
                state.algebraic_continues = state.in_algebraic;
            }
        } else if (c == '#') {
            state.blank_mode = state.last_state == LEX_CODE ? BLANK_INSERT : BLANKS_NORMAL;
        } else if (c == '\'') {
            // A quote in a dropped comment is not in the output, where it could end nothing.
            if (!(drop_comments && (lex & LEX_COMMENT)))
                state.in_algebraic = !state.in_algebraic && state.last_state == LEX_CODE;
        } else if (c == '"' && state.in_algebraic && (state.last_state & LEX_STRING) && !(lex & LEX_STRING)) {
            // Only a blank behind it closes a string: one stays, as after "#".
            state.blank_mode = BLANK_INSERT;
        }
        state.last_state = lex;

        if (drop_comments && (lex == LEX_COMMENT || state.blank_mode == BLANKS_SKIP)) {
            // dropped: part of a comment
        } else if (length >= MAX_TOKEN_CHARS) {
            state.split_pending = true;
            break;
        } else {
            text[length++] = static_cast<unsigned char>(c);
        }
        if (ends_token) break;
    }

    text[length] = 0;
    if ((flags & MF_CSTRING) && in_tmode_of(flags) != 0 && out_tmode_of(flags) == 0 &&
        length >= 2 && text[0] == 'C' && text[1] == '$')
        convert_counted_string(token, length);
    token.length = length;
    token.comment_flags = state.comment_mark;
    state.comment_mark &= static_cast<std::uint8_t>(~CF_FIRST_ON_LINE);
    return state.split_pending;
}

}  // namespace rpltidy
