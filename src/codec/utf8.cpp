#include "codec/utf8.h"

#include <cstdint>
#include <string_view>

#include "codec/byte_scan.h"
#include "codec/char_tables.h"

namespace rpltidy {
namespace {

constexpr int CALC_X_BAR = 129;
constexpr int CALC_PROG_OPEN = 171;
constexpr int CALC_PROG_CLOSE = 187;

bool is_continuation(unsigned char c) { return (c & 0xC0u) == 0x80u; }

// The bytes of a sequence that begins with `lead`, or 0 for a byte that begins none.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Up to n bytes of the source into `bytes`; how many there were.
std::size_t read_bytes(ByteSource& source, unsigned char* bytes, std::size_t n) {
    std::size_t count = 0;
    for (; count < n; ++count) {
        const int c = source.get();
        if (c < 0) break;
        bytes[count] = static_cast<unsigned char>(c);
    }
    return count;
}

// The next code point at the source's position, the source standing behind it; or, when the
// bytes there are no valid sequence, the first byte alone with `valid` false.
struct Decoded {
    int first;  // the first byte, -1 at the end of the input
    char32_t code;
    bool valid;
};

Decoded next_code_point(ByteSource& source) {
    // The longest sequence at hand in the buffer is decoded where it stands, with no byte taken
    // and sought back: text of foreign or broken characters comes this way byte by byte.
    if (const std::string_view ahead = source.buffered(); ahead.size() >= 4) {
        const auto* data = reinterpret_cast<const unsigned char*>(ahead.data());
        const unsigned char first = data[0];
        const std::size_t length = sequence_length(first);
        char32_t code = 0;
        if (length > 0 && decode_utf8_sequence(data, length, code) == length) {
            source.skip(length);
            return {first, code, true};
        }
        source.skip(1);
        return {first, 0, false};
    }
    const int first = source.get();
    if (first < 0x80) return {first, static_cast<char32_t>(first < 0 ? 0 : first), first >= 0};
    const std::int64_t after_first = source.tell();
    std::array<unsigned char, 4> bytes{static_cast<unsigned char>(first)};
    const std::size_t length = sequence_length(bytes[0]);
    char32_t code = 0;
    if (length > 1 && read_bytes(source, bytes.data() + 1, length - 1) == length - 1 &&
        decode_utf8_sequence(bytes.data(), length, code) == length)
        return {first, code, true};
    source.seek(after_first);
    return {first, 0, false};
}

// How many bytes at the start of `bytes` are seven-bit text that needs no look but for its
// line ends, which it adds to `line`: up to the first upper-half byte, or a CR that ends the
// buffer (whether an LF follows it is not known here).
std::size_t seven_bit_run(std::string_view bytes, std::int64_t& line) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i x = byte_scan::load16(data + i);
        if ((byte_scan::mask16(x) | byte_scan::mask16(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')))) != 0) break;
        for (std::uint32_t feeds = byte_scan::mask16(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))); feeds != 0;
             feeds &= feeds - 1)
            ++line;
    }
#endif
    for (; i < size; ++i) {
        const unsigned char c = data[i];
        if (c >= 0x80) break;
        if (c == '\n') {
            ++line;
        } else if (c == '\r') {
            if (i + 1 == size) break;
            if (data[i + 1] != '\n') ++line;
        }
    }
    return i;
}

// A code point the calculator set lacks: the macron only behind an "x" is part of one.
bool foreign(char32_t code, int previous) {
    return calc_char_of(code) < 0 && !(code == COMBINING_MACRON && previous == 'x');
}

// How many upper-half bytes at the start of `bytes` find_foreign_character passes, each
// sequence decoded where it stands while four bytes are left; stops behind the first that it
// looks for, found then set with a line of 1 for the caller to correct.
std::size_t upper_half_run(std::string_view bytes, bool invalid_bytes, int& previous, ForeignCharacter& found) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i + 4 <= bytes.size() && data[i] >= 0x80) {
        const unsigned char first = data[i];
        const std::size_t length = sequence_length(first);
        char32_t code = 0;
        if (length == 0 || decode_utf8_sequence(data + i, length, code) != length) {
            ++i;
            previous = -1;
            if (invalid_bytes) {
                found = {1, true, first, false};
                break;
            }
            found.delimiter_byte = found.delimiter_byte || first == CALC_PROG_OPEN || first == CALC_PROG_CLOSE;
            continue;
        }
        i += length;
        if (foreign(code, previous)) {
            found = {1, false, code, false};
            break;
        }
        previous = static_cast<int>(code);
    }
    return i;
}

}  // namespace

int calc_char_of(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<int>(code);
    if (code == MUCH_LESS_THAN) return 171;
    if (code == MUCH_GREATER_THAN) return 187;
    for (std::size_t i = 0; i < CALC_SYMBOLS_UNICODE.size(); ++i)
        if (CALC_SYMBOLS_UNICODE[i] == code && code != COMBINING_MACRON) return static_cast<int>(128 + i);
    return -1;
}

std::size_t decode_utf8_sequence(const unsigned char* data, std::size_t size, char32_t& code) {
    if (size == 0) return 0;
    const unsigned char lead = data[0];
    const std::size_t length = sequence_length(lead);
    if (length == 0 || length > size) return 0;
    if (length == 1) {
        code = lead;
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i)
        if (!is_continuation(data[i])) return 0;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    const unsigned char second = data[1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (data[i] & 0x3Fu);
    code = value;
    return length;
}

std::size_t utf8_of_calc_char(unsigned char ch, unsigned char* bytes) {
    if (ch < 0x80) {
        bytes[0] = ch;
        return 1;
    }
    if (ch >= 0xA0) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (ch >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        return 2;
    }
    if (ch == CALC_X_BAR) {
        bytes[0] = 'x';
        bytes[1] = 0xCC;  // U+0304
        bytes[2] = 0x84;
        return 3;
    }
    const char32_t code = CALC_SYMBOLS_UNICODE[ch - 128u];
    if (code < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
}

std::size_t calc_char_in_buffer(const unsigned char* data, std::size_t size, int& ch) {
    if (size < 4) return 0;
    const unsigned char first = data[0];
    ch = first;
    if (first == 'x') {
        // An "x" with the combining macron is one character.
        if (data[1] == 0xCC && data[2] == 0x84) {
            ch = CALC_X_BAR;
            return 3;
        }
        return 1;
    }
    if (first < 0x80) return 1;
    const std::size_t length = sequence_length(first);
    char32_t code = 0;
    if (length == 0 || decode_utf8_sequence(data, length, code) != length) return 1;
    // A character the set does not have is handed out byte by byte, as bytes that are no UTF-8.
    const int calc = calc_char_of(code);
    if (calc < 0) return 1;
    ch = calc;
    return length;
}

// Decodes apart from calc_char_in_buffer, which the runs taken from the buffer use: the tests
// compare the two readings.
int read_utf8_as_calc_char(ByteSource& source) {
    const std::int64_t start = source.tell();
    const Decoded decoded = next_code_point(source);
    if (decoded.first == 'x') {
        // An "x" with the combining macron is one character.
        const std::int64_t after_x = source.tell();
        if (source.get() == 0xCC && source.get() == 0x84) return CALC_X_BAR;
        source.seek(after_x);
        return 'x';
    }
    if (!decoded.valid) return decoded.first;
    const int ch = calc_char_of(decoded.code);
    if (ch >= 0) return ch;
    source.seek(start + 1);
    return decoded.first;
}

bool skip_utf8_bom(ByteSource& source) {
    const std::int64_t start = source.tell();
    for (const unsigned char b : UTF8_BOM) {
        if (source.get() != b) {
            source.seek(start);
            return false;
        }
    }
    return true;
}

ForeignCharacter find_foreign_character(ByteSource& source, bool invalid_bytes, std::int64_t first_line) {
    const std::int64_t start = source.tell();
    ForeignCharacter found;
    std::int64_t line = first_line;
    int previous = -1;
    for (;;) {
        // Seven-bit text, the most of a program, is taken from the buffer: only its line ends
        // count. A CR at the buffer's end and every upper-half byte go the way below.
        const std::size_t seven_bit = seven_bit_run(source.buffered(), line);
        if (seven_bit > 0) {
            previous = static_cast<unsigned char>(source.buffered()[seven_bit - 1]);
            source.skip(seven_bit);
        }
        // Upper-half bytes are decoded where they stand while a whole sequence is sure to be
        // there; none of them ends a line.
        if (const std::size_t passed = upper_half_run(source.buffered(), invalid_bytes, previous, found); passed > 0) {
            source.skip(passed);
            if (found.line != 0) {
                found.line = line;
                break;
            }
            continue;
        }
        const Decoded decoded = next_code_point(source);
        if (decoded.first < 0) break;
        if (decoded.first == '\n') {
            ++line;
        } else if (decoded.first == '\r') {
            const int next = source.get();
            if (next != '\n') ++line;
            if (next >= 0) source.seek(source.tell() - 1);
        }
        if (!decoded.valid) {
            if (invalid_bytes) {
                found = {line, true, static_cast<char32_t>(decoded.first), false};
                break;
            }
            found.delimiter_byte = found.delimiter_byte || decoded.first == CALC_PROG_OPEN || decoded.first == CALC_PROG_CLOSE;
        } else if (foreign(decoded.code, previous)) {
            found = {line, false, decoded.code, false};
            break;
        }
        previous = decoded.valid ? static_cast<int>(decoded.code) : -1;
    }
    source.seek(start);
    return found;
}

}  // namespace rpltidy
