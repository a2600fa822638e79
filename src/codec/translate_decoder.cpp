#include "codec/translate_decoder.h"

#include <array>
#include <string_view>

#include "codec/char_io.h"
#include "codec/char_tables.h"
#include "codec/utf8.h"
#include "base/settings.h"

namespace rpltidy {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The character of each two-character code, by its two characters (printable ASCII); 0 for none.
constexpr int CODE_FIRST = ' ';
constexpr int CODE_END = 127;
using CodeTable = std::array<std::array<std::uint8_t, CODE_END - CODE_FIRST>, CODE_END - CODE_FIRST>;
constexpr CodeTable CODE_CHARACTERS = [] {
    CodeTable table{};
    for (const TranslateCode& entry : TRANSLATE_CODES)
        table[static_cast<std::size_t>(entry.code[0] - CODE_FIRST)][static_cast<std::size_t>(entry.code[1] - CODE_FIRST)] =
            entry.character;
    return table;
}();
// Every code has a character of its own, none 0, and those below 160 come first, as T(2) needs.
constexpr bool codes_fit_the_table() {
    for (std::size_t i = 0; i < TRANSLATE_CODE_COUNT; ++i) {
        const TranslateCode& entry = TRANSLATE_CODES[i];
        if (entry.character == 0 || (entry.character < 160) != (i < TRANSLATE_CODES_BELOW_160)) return false;
        for (const char c : entry.code)
            if (c < CODE_FIRST || c >= CODE_END) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (TRANSLATE_CODES[j].code[0] == entry.code[0] && TRANSLATE_CODES[j].code[1] == entry.code[1]) return false;
    }
    return true;
}
static_assert(codes_fit_the_table());

// The character that the bytes c1 c2 c3 after a backslash stand for, -1 where they form no
// escape of this mode (a byte past the end of the input is -1); `used` tells how many of them
// the escape takes.
int escape_of(int c1, int c2, int c3, int mode, std::size_t& used) {
    if (c1 < 0) return -1;
    if (c1 == '\\') {
        used = 1;
        return '\\';
    }
    if (is_digit(c1)) {
        if (!is_digit(c2) || !is_digit(c3)) return -1;
        const int value = (c1 - '0') * 100 + (c2 - '0') * 10 + (c3 - '0');
        used = 3;
        return value <= (mode == 2 ? 159 : 255) ? value : -1;
    }
    if (c1 < CODE_FIRST || c1 >= CODE_END || c2 < CODE_FIRST || c2 >= CODE_END) return -1;
    const int ch = CODE_CHARACTERS[static_cast<std::size_t>(c1 - CODE_FIRST)][static_cast<std::size_t>(c2 - CODE_FIRST)];
    // T(2) has codes for the characters below 160 only.
    if (ch == 0 || (mode == 2 && ch >= 160)) return -1;
    used = 2;
    return ch;
}

// The character a backslash escape stands for, or -1 when the bytes after the backslash form
// no escape of this mode. Reads up to three bytes; the caller seeks back on -1.
int read_escape(ByteSource& source, int mode) {
    const int c1 = source.get();
    if (c1 < 0) return -1;
    if (c1 == '\\') return '\\';
    const int c2 = source.get();
    const int c3 = is_digit(c1) && is_digit(c2) ? source.get() : -1;
    std::size_t used = 0;
    return escape_of(c1, c2, c3, mode, used);
}

// The next character of the text in its spelling, a backslash escape decoded (escaped set).
int read_calc_char(ByteSource& source, int spelling, bool& escaped) {
    if (spelling == UTF8_SPELLING) return read_utf8_as_calc_char(source);
    int ch = source.get();
    if ((spelling == 2 || spelling == 3) && ch == '\\') {
        const std::int64_t after_backslash = source.tell();
        const int decoded = read_escape(source, spelling);
        if (decoded >= 0) {
            ch = decoded;
            escaped = true;
        } else {
            source.seek(after_backslash);
        }
    }
    return ch;
}

bool is_count_blank(int ch) { return ch >= 0 && ch <= ' '; }

}  // namespace

std::int64_t counted_string_bytes(ByteSource& source, int spelling, bool& ran_out) {
    const std::int64_t mark = source.tell();
    bool escaped = false;
    int ch = read_calc_char(source, spelling, escaped);
    bool valid = is_count_blank(ch);
    while (is_count_blank(ch)) ch = read_calc_char(source, spelling, escaped);
    valid = valid && is_digit(ch);
    std::int16_t count = COUNT_AWAIT_DIGITS;
    for (; valid && is_digit(ch); ch = read_calc_char(source, spelling, escaped)) count = next_count(count, ch);
    ran_out = ch < 0;
    valid = valid && is_count_blank(ch);
    for (int left = count; valid && left > 0; --left) {
        ch = read_calc_char(source, spelling, escaped);
        if (ch < 0) {
            valid = false;
            ran_out = true;
        } else if (ch == '\r') {
            const int next = source.get();
            if (next != '\n' && next >= 0) source.seek(source.tell() - 1);
        }
    }
    const std::int64_t bytes = valid ? source.tell() - mark : 0;
    source.seek(mark);
    return bytes;
}

namespace {

// Whether the text behind a "C$" is the rest of a counted string (see counted_string_bytes).
// Anything else is no counted string but the words it is, so that no text is taken for string
// text that the calculator would read otherwise.
bool counted_string_follows(ByteSource& source, int spelling) { return counted_string_bytes(source, spelling) > 0; }

bool inside_string(const TranslateDecoderState& state) {
    return state.in_string || state.counted_left != 0;
}

// The lexical update of a character outside a count; may merge CR LF inside a string into LF.
int track_lexical(TranslateDecoderState& state, ByteSource& source, int ch, int spelling) {
    switch (ch) {
    case COMMENT_CHAR:
        state.in_comment = !state.in_comment && !inside_string(state);
        break;
    case '\r':
        if (inside_string(state)) {
            const int next = source.get();
            if (next == '\n') {
                ch = '\n';
            } else if (next >= 0) {
                source.seek(source.tell() - 1);
            }
        } else {
            state.in_comment = false;
        }
        break;
    case '\n':  // T(0) files keep the calculator's LF line ends: a comment ends there too.
        if (!inside_string(state)) state.in_comment = false;
        break;
    case '"':
        state.in_string = !state.in_string && state.counted_left == 0 && !state.in_comment;
        break;
    case '$':
        if (state.prev_char == 'C' && !inside_string(state) && !state.in_comment &&
            counted_string_follows(source, spelling))
            state.count_state = COUNT_AWAIT_DIGITS;
        break;
    default:
        break;
    }
    return ch;
}

// A character while the count of a counted string is read: blanks and control characters
// end the count and arrive as blanks.
int track_count(TranslateDecoderState& state, int ch) {
    if (ch > ' ') {
        state.count_state = next_count(state.count_state, ch);
        return ch;
    }
    if (state.count_state != COUNT_AWAIT_DIGITS) {
        state.counted_left = state.count_state;
        state.count_state = COUNT_IDLE;
    } else if (ch < 0) {
        state.count_state = COUNT_IDLE;
        return -1;
    }
    return ' ';
}

// Position guard: a stream found elsewhere than the last call left it starts with nothing open.
void guard_position(TranslateDecoderState& state, const ByteSource& source) {
    if (source.tell() != state.last_pos) {
        state.counted_left = 0;
        state.in_string = state.in_comment = false;
        state.count_state = COUNT_IDLE;
        state.prev_char = -1;
    }
    state.escaped = false;
}

// The lexical steps after a character was decoded, the same for every spelling of calculator text.
int finish_decoded(TranslateDecoderState& state, ByteSource& source, int ch, int& lex, int spelling) {
    if (state.count_state == COUNT_IDLE) {
        ch = track_lexical(state, source, ch, spelling);
        lex = (state.in_comment ? LEX_COMMENT : LEX_CODE) | (inside_string(state) ? LEX_STRING : LEX_CODE);
        if (state.counted_left > 0) --state.counted_left;
    } else {
        ch = track_count(state, ch);
        lex = LEX_STRING;
    }
    state.last_pos = source.tell();
    state.prev_char = static_cast<std::int16_t>(ch);
    return ch;
}

}  // namespace

int escape_in_buffer(const unsigned char* after, int mode, std::size_t& used) {
    used = 0;
    if (mode != 2 && mode != 3) return -1;
    return escape_of(after[0], after[1], after[2], mode, used);
}

int decode_translate_char(TranslateDecoderState& state, ByteSource& source, int mode, int& lex) {
    guard_position(state, source);
    const int ch = read_calc_char(source, mode, state.escaped);
    return finish_decoded(state, source, ch, lex, mode);
}

int decode_utf8_char(TranslateDecoderState& state, ByteSource& source, int& lex) {
    guard_position(state, source);
    return finish_decoded(state, source, read_utf8_as_calc_char(source), lex, UTF8_SPELLING);
}

namespace {

// Counts the line ends of a look over decoded text: LF, CR LF or a lone CR end a line.
void count_line(int ch, TranslateDecoderState& state, ByteSource& source, std::int64_t& line) {
    if (ch == '\n') {
        ++line;
    } else if (ch == '\r') {
        const int next = source.get();
        if (next != '\n') ++line;
        if (next >= 0) source.seek(source.tell() - 1);
        state.last_pos = source.tell();
    }
}

}  // namespace

std::int64_t find_written_nul(ByteSource& source, int mode, bool in_comments) {
    const std::int64_t start = source.tell();
    // A NUL is the byte itself in mode 0 and the escape \000 in modes 2 and 3 (no code of two
    // letters stands for it); most sources hold neither, and are not decoded at all.
    const bool may_hold = bytes_hold(source, mode == 0 ? std::string_view("\0", 1) : std::string_view("\\000"));
    source.seek(start);
    if (!may_hold) return 0;
    TranslateDecoderState state;
    state.last_pos = start;
    std::int64_t line = 1;
    std::int64_t found = 0;
    int lex = LEX_CODE;
    for (int ch; found == 0 && (ch = decode_translate_char(state, source, mode, lex)) >= 0;) {
        if (ch == 0 && ((lex & LEX_STRING) != 0 || (in_comments && (lex & LEX_COMMENT) != 0))) found = line;
        else count_line(ch, state, source, line);
    }
    source.seek(start);
    return found;
}

std::int64_t find_lone_delimiter_byte(ByteSource& source, unsigned char& byte) {
    const std::int64_t start = source.tell();
    TranslateDecoderState state;
    state.last_pos = start;
    std::int64_t line = 1;
    std::int64_t found = 0;
    int lex = LEX_CODE;
    for (;;) {
        const std::int64_t at = source.tell();
        const int ch = decode_utf8_char(state, source, lex);
        if (ch < 0) break;
        // « and » in UTF-8 take two bytes; the one byte alone is none.
        if ((ch == 171 || ch == 187) && lex == LEX_CODE && source.tell() == at + 1) {
            found = line;
            byte = static_cast<unsigned char>(ch);
            break;
        }
        count_line(ch, state, source, line);
    }
    source.seek(start);
    return found;
}

int read_translate_char(TranslateDecoderState& state, AppReaderState& app, ByteSource& source,
                        std::uint32_t flags, int& lex) {
    if (source.tell() != app.last_pos) app.prev_char = '\n';
    const int mode = static_cast<int>(in_tmode_of(flags)) - 1;
    int ch = decode_translate_char(state, source, mode, lex);
    if (flags & MF_APP_IN) {
        for (;;) {
            if (ch == '/' && app.prev_char == '\n' && !last_char_escaped(state)) {
                ch = -1;
                break;
            }
            if (ch != '\\' || last_char_escaped(state)) break;
            // A backslash right before the line end continues the line: the line end vanishes.
            const std::int64_t mark = source.tell();
            const int c1 = source.get();
            const int c2 = source.get();
            source.seek(mark);
            if (c1 != '\r' || c2 != '\n') break;
            int skipped;
            do {
                skipped = decode_translate_char(state, source, mode, lex);
            } while (skipped != '\n' && skipped >= 0);
            ch = decode_translate_char(state, source, mode, lex);
        }
        app.prev_char = static_cast<std::int16_t>(ch);
    }
    app.last_pos = source.tell();
    return ch;
}

}  // namespace rpltidy
