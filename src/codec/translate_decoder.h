// Reads HP-48 transfer files in the translate modes T(0)..T(3): backslash escapes, counted
// "C$" strings, and for APP files the end of the selected variable and line continuation; and
// calculator text in UTF-8 by the same lexical rules. Characters come out in the calculator
// character set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/byte_stream.h"

namespace rpltidy {

enum CountState : std::int16_t {
    COUNT_IDLE = -1,
    COUNT_AWAIT_DIGITS = -2,  // after "C$" and a blank, before the first digit of the count
    COUNT_AWAIT_BLANK = -3,   // right after "C$" in written text: a count needs a blank first
};

// The count of a counted string, one more character taken as a digit. Characters other than
// digits are not refused, but the count stays within 0..32767, clear of the CountState values,
// so that a malformed count can neither pass for a state nor leave a string open for good.
[[nodiscard]] inline std::int16_t next_count(std::int16_t count_state, int ch) {
    const int before = count_state == COUNT_AWAIT_DIGITS ? 0 : count_state;
    const long value = static_cast<long>(before) * 10 + (ch - '0');
    return static_cast<std::int16_t>(value < 0 ? 0 : value > 32767 ? 32767 : value);
}

struct TranslateDecoderState {
    std::int16_t count_state = COUNT_IDLE;  // CountState, or the count read so far
    std::int16_t counted_left = 0;          // characters of the counted string still to come
    bool in_string = false;
    bool in_comment = false;
    std::int16_t prev_char = -1;  // the character handed out last
    std::int64_t last_pos = 0;
    bool escaped = false;  // the character handed out last came from an escape sequence
};

struct AppReaderState {
    std::int16_t prev_char = '\n';  // a line start: a "/" here ends the variable
    std::int64_t last_pos = 0;
};

// The character that the bytes after a backslash stand for in translate mode 0..3, as the
// decoder reads them, and in `used` how many bytes the escape takes; -1 when they form none
// (the backslash then stands for itself). At least three bytes must be readable at `after`.
[[nodiscard]] int escape_in_buffer(const unsigned char* after, int mode, std::size_t& used);
// One character of a file in translate mode 0..3, or -1 at the end of the input. lex receives
// its LexState; a counted string reports LEX_STRING from its count on. A "C$" is a counted
// string only where blanks, the digits of a count, a blank and that many characters follow;
// otherwise its text is read as the words it is. Inside strings CR LF arrives as one LF. A
// malformed escape is handed out as a plain backslash.
[[nodiscard]] int decode_translate_char(TranslateDecoderState& state, ByteSource& source, int mode,
                                        int& lex);
// One character of UTF-8 text in the calculator set (see codec/utf8.h), with the lexical
// rules of decode_translate_char: counted strings, and CR LF inside strings as one LF.
[[nodiscard]] int decode_utf8_char(TranslateDecoderState& state, ByteSource& source, int& lex);
// As decode_translate_char in the mode MF_IN_TMODE names; with MF_APP_IN a "/" at a line start
// ends the input (consumed), and a backslash right before CR LF joins the two lines.
[[nodiscard]] int read_translate_char(TranslateDecoderState& state, AppReaderState& app,
                                      ByteSource& source, std::uint32_t flags, int& lex);
// The number of the first line (1 for the line at the stream's position; a line ends at LF, and
// at a CR that no LF follows) where text in translate mode 0..3 holds a NUL inside a string, or
// inside a comment when `in_comments`: where a run would write it as it stands. Between the
// words a NUL is a blank like any other and is never written. 0 when there is none. Reads to
// the end of the input and puts the stream back.
[[nodiscard]] std::int64_t find_written_nul(ByteSource& source, int mode, bool in_comments);
// The number of the first line (as find_written_nul counts them) where UTF-8 text holds, in
// program text outside strings and comments, a byte that is no UTF-8 and that the calculator set
// reads as « or »: passed on as it stands, it would open or close a program there that no
// reading of the UTF-8 text sees. `byte` receives it. 0 where there is none. Reads to the end
// of the input and puts the stream back.
[[nodiscard]] std::int64_t find_lone_delimiter_byte(ByteSource& source, unsigned char& byte);
// The spelling of calculator text in UTF-8 for counted_string_bytes; 0..3 are translate modes.
constexpr int UTF8_SPELLING = -1;
// Right behind a "C$" outside strings and comments: how many bytes the count and the text of
// the counted string that it begins take from the stream's position (blanks, the digits, one
// blank, and as many characters as the count says, each read in `spelling` and CR LF counting
// as one, as the calculator reads them), or 0 where it begins none. The stream is left where it
// was. ran_out: it begins none because the input ended first, where more text behind might
// have made one.
[[nodiscard]] std::int64_t counted_string_bytes(ByteSource& source, int spelling, bool& ran_out);
[[nodiscard]] inline std::int64_t counted_string_bytes(ByteSource& source, int spelling) {
    bool ran_out = false;
    return counted_string_bytes(source, spelling, ran_out);
}
[[nodiscard]] inline bool last_char_escaped(const TranslateDecoderState& state) { return state.escaped; }

// Bytes that the decoder hands out as they stand in program text without changing anything but
// the character before, in every translate mode: no backslash, quote, comment character, line
// end or "$", nothing from DEL up.
constexpr std::array<bool, 256> QUICK_CODE_BYTES = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 127; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const int c : {int{'\\'}, int{'@'}, int{'"'}, int{'\r'}, int{'\n'}, int{'$'}})
        table[static_cast<std::size_t>(c)] = false;
    return table;
}();
constexpr int NOT_QUICK = -2;

// The next byte when no string, comment or count is open and it is one of QUICK_CODE_BYTES,
// taken as read_translate_char takes it outside APP files, in a few steps instead of all of
// them: the blanks between the words that the tokenizer reads one at a time. NOT_QUICK, with
// nothing read, for any other.
[[nodiscard]] inline int read_quick_code_byte(TranslateDecoderState& state, AppReaderState& app, ByteSource& source,
                                              int& lex) {
    const std::string_view bytes = source.buffered();
    if (bytes.empty() || !QUICK_CODE_BYTES[static_cast<unsigned char>(bytes[0])]) return NOT_QUICK;
    if (source.tell() == state.last_pos &&
        (state.in_string || state.in_comment || state.count_state != COUNT_IDLE || state.counted_left != 0))
        return NOT_QUICK;
    // Found elsewhere, the decoder starts with nothing open (see guard_position).
    state.count_state = COUNT_IDLE;
    state.counted_left = 0;
    state.in_string = state.in_comment = false;
    state.escaped = false;
    const auto ch = static_cast<unsigned char>(bytes[0]);
    source.skip(1);
    state.prev_char = ch;
    state.last_pos = source.tell();
    app.last_pos = source.tell();
    lex = 0;  // LEX_CODE
    return ch;
}

}  // namespace rpltidy
