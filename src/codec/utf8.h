// UTF-8 as a spelling of the calculator character set: ASCII as it is, the calculator's own
// symbols 128..159 as the Unicode characters of CALC_SYMBOLS_UNICODE, 160..255 as Latin-1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/byte_stream.h"

namespace rpltidy {

constexpr std::array<unsigned char, 3> UTF8_BOM = {0xEF, 0xBB, 0xBF};

// The calculator character a code point stands for, or -1 when the set has none. The combining
// macron alone has none: only behind an "x" does it make character 129.
[[nodiscard]] int calc_char_of(char32_t code);

// The length of the UTF-8 sequence at data[0..size) and its code point in `code`; 0 when the
// bytes there are no valid sequence in its shortest form (surrogates and values above U+10FFFF
// are none either). An ASCII byte is a sequence of one.
[[nodiscard]] std::size_t decode_utf8_sequence(const unsigned char* data, std::size_t size, char32_t& code);

// The calculator character in UTF-8: at most three bytes, written to `bytes`; returns how many.
[[nodiscard]] std::size_t utf8_of_calc_char(unsigned char ch, unsigned char* bytes);

// The calculator character that the UTF-8 text at data[0..size) begins with, as
// read_utf8_as_calc_char hands it out, in `ch`; returns the bytes it takes. 0 when fewer than
// four bytes are there: the end of the buffer may cut a sequence.
[[nodiscard]] std::size_t calc_char_in_buffer(const unsigned char* data, std::size_t size, int& ch);

// One character of UTF-8 text in the calculator set. A byte that begins no valid sequence, and
// each byte of a character that the set does not have, is handed out as it stands; the stream
// then stands right behind that one byte. -1 at the end of the input.
[[nodiscard]] int read_utf8_as_calc_char(ByteSource& source);

// True when the source has a byte order mark at its position; the source then stands behind
// it, and otherwise where it was.
[[nodiscard]] bool skip_utf8_bom(ByteSource& source);

// Where the text from the stream's position on holds something that the calculator set cannot
// carry: a character it does not have or, with invalid_bytes, a byte that is not UTF-8.
struct ForeignCharacter {
    std::int64_t line = 0;      // 1 for the first line of the file; 0 when nothing was found
    bool invalid_byte = false;  // `value` is a byte, not a code point
    char32_t value = 0;
    // Without invalid_bytes, where nothing was found: the text holds a byte that is no UTF-8 and
    // that the calculator set, where it passes as it stands, reads as « or » (0xAB, 0xBB).
    bool delimiter_byte = false;
};
// Reads to the end of the input and puts the stream back. first_line is the number of the line
// at the stream's position; a line ends at LF, and at a CR that no LF follows.
[[nodiscard]] ForeignCharacter find_foreign_character(ByteSource& source, bool invalid_bytes,
                                                      std::int64_t first_line = 1);

}  // namespace rpltidy
