#include "codec/translate_encoder.h"

#include <array>
#include <cstdio>

#include "codec/char_io.h"
#include "codec/char_tables.h"
#include "codec/translate_decoder.h"
#include "codec/utf8.h"
#include "base/settings.h"

namespace rpltidy {
namespace {

// The lexical rules of the decoder, on the fields of either writer layer.
template <typename Tracking>
void track_written(Tracking& state, unsigned char ch) {
    const bool inside_string = state.in_string || state.counted_left != 0;
    switch (ch) {
    case COMMENT_CHAR:
        state.in_comment = !state.in_comment && !inside_string;
        break;
    case '\r':
    case '\n':  // T(0) output keeps LF line ends: a comment ends there too.
        if (!state.in_string) state.in_comment = false;
        break;
    case '"':
        state.in_string = !state.in_string && state.counted_left == 0 && !state.in_comment;
        break;
    case '$':
        if (state.prev_char == 'C' && !inside_string && !state.in_comment) state.count_state = COUNT_AWAIT_BLANK;
        break;
    default:
        break;
    }
}

// One character written while a count may be under way: "C$", at least one blank, digits and
// a blank begin a counted string, as they do where the text is read again; any other character
// shows that no count follows, and is program text. Nothing is changed on the way: where the
// text read was a counted string its blanks are blanks already, and where it was not, the
// words and the line breaks between them must stay as they are.
template <typename Tracking>
void track_count_written(Tracking& state, unsigned char ch) {
    const bool blank = ch <= ' ';
    if (state.count_state == COUNT_AWAIT_BLANK) {
        state.count_state = blank ? COUNT_AWAIT_DIGITS : COUNT_IDLE;
    } else if (blank) {
        if (state.count_state != COUNT_AWAIT_DIGITS) {
            // The + 1 is taken off again once this blank is written.
            state.counted_left = std::int32_t{state.count_state} + 1;
            state.count_state = COUNT_IDLE;
        }
    } else if (ch >= '0' && ch <= '9') {
        state.count_state = next_count(state.count_state, ch);
    } else {
        state.count_state = COUNT_IDLE;
    }
}

// A backslash and the character's code, or its three decimal digits when it has no code (or
// is forced and is not one of the eight coded characters above 159).
void write_escape(ByteSink& out, unsigned char ch, bool forced) {
    std::array<char, 8> escape{'\\'};
    const TranslateCode* code = nullptr;
    if (!forced && ch >= 128 && ch <= 159) {
        code = &TRANSLATE_CODES[ch - 128u];
    } else {
        for (std::size_t i = TRANSLATE_CODES_BELOW_160; i < TRANSLATE_CODE_COUNT; ++i)
            if (TRANSLATE_CODES[i].character == ch) code = &TRANSLATE_CODES[i];
    }
    if (code != nullptr) {
        escape[1] = code->code[0];
        escape[2] = code->code[1];
        out.write({escape.data(), 3});
        return;
    }
    std::snprintf(escape.data() + 1, escape.size() - 1, "%03u", static_cast<unsigned>(ch));
    out.write({escape.data(), 4});
}

// The steps before a character is written, the same for every spelling of calculator text: the
// count of a counted string, then the lexical state. Returns the character to write.
unsigned char track_encoded(TranslateEncoderState& state, unsigned char ch) {
    if (state.count_state != COUNT_IDLE) track_count_written(state, ch);
    track_written(state, ch);
    return ch;
}

void finish_encoded(TranslateEncoderState& state, unsigned char ch) {
    if (state.counted_left > 0) --state.counted_left;
    state.prev_char = ch;
    state.force_numeric = false;
}

}  // namespace

void encode_translate_char(TranslateEncoderState& state, ByteSink& out, unsigned char ch, int mode) {
    ch = track_encoded(state, ch);
    const bool inside_string = state.in_string || state.counted_left != 0;
    if (mode < 2 || (ch < 128 && !state.force_numeric)) {
        // T(0) keeps a string's LF as it stands, but a CR right before it would read back as
        // one line break with it: CR, CR LF reads as the CR and the LF.
        if (ch == '\n' && inside_string && (mode != 0 || state.prev_char == '\r'))
            out.write("\r\n");
        else if (ch == '\\' && mode >= 2)
            out.write("\\\\");
        // A NUL would have the next run refuse the file as no text; its escape reads back as NUL.
        else if (ch == 0 && mode >= 2)
            out.write("\\000");
        else
            out.put(ch);
    } else if (ch >= 128 && ch <= 159 && !state.force_numeric) {
        write_escape(out, ch, false);
    } else if (mode == 2) {
        out.put(ch);
    } else {
        write_escape(out, ch, true);
    }
    finish_encoded(state, ch);
}

void encode_utf8_char(TranslateEncoderState& state, ByteSink& out, unsigned char ch) {
    ch = track_encoded(state, ch);
    // A line break inside a string ends its line as every other line of the output does.
    if (ch == '\n' && (state.in_string || state.counted_left != 0)) {
        out.write("\r\n");
    } else if (ch < 0x80) {
        out.put(ch);
    } else {
        // Room for the sink's small copies, which may read up to eight bytes.
        std::array<unsigned char, 8> bytes{};
        out.write(bytes.data(), utf8_of_calc_char(ch, bytes.data()));
    }
    finish_encoded(state, ch);
}

void track_written_as_it_stands(TranslateEncoderState& state, unsigned char ch, bool utf8) {
    state.count_ended_in_cr = false;
    if (state.counted_bytes > 0) {
        --state.counted_bytes;
        state.count_ended_in_cr = state.counted_bytes == 0 && ch == '\r';
        state.quote_may_close = false;
        finish_encoded(state, ch);
        return;
    }
    if (state.quote_may_close && ch > ' ') state.in_string = true;
    const bool closes = ch == '"' && state.in_string && state.counted_left == 0 && !state.in_comment;
    const bool counted = state.counted_left > 0;
    const bool same_character = (utf8 && (ch & 0xC0u) == 0x80u) || (ch == '\n' && state.prev_char == '\r');
    (void)track_encoded(state, ch);
    if (counted && same_character) ++state.counted_left;
    finish_encoded(state, ch);
    state.quote_may_close = closes;
    state.count_ended_in_cr = counted && ch == '\r' && state.counted_left == 0;
}

void write_translate_char(TranslateEncoderState& state, AppWriterState& app, ByteSink& out,
                          std::uint32_t flags, unsigned char ch) {
    if (flags & MF_APP_OUT) {
        if (app.count_state != COUNT_IDLE) track_count_written(app, ch);
        track_written(app, ch);
        // A "/" at a line start would read back as the next record; control characters inside
        // a string would break the line structure of the file.
        if ((ch == '/' && app.prev_char == '\n') || ((app.in_string || app.counted_left != 0) && ch < ' '))
            force_numeric_escape(state, true);
        if (app.counted_left > 0) --app.counted_left;
        app.prev_char = ch;
    }
    encode_translate_char(state, out, ch, static_cast<int>(out_tmode_of(flags)) - 1);
}

}  // namespace rpltidy
