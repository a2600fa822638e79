#include "framing/source_form.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "codec/byte_scan.h"
#include "codec/translate_decoder.h"
#include "codec/utf8.h"
#include "framing/preamble.h"
#include "framing/transfer_header.h"

namespace rpltidy {
namespace {

// Follows the UTF-8 rules byte by byte: no overlong forms, no surrogates, nothing above U+10FFFF.
struct Utf8Check {
    bool valid = true;
    int needed = 0;  // continuation bytes still to come
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the range of the next continuation byte

    void take(unsigned char b) {
        if (needed > 0) {
            if (b < low || b > high) {
                valid = false;
                needed = 0;
                return;
            }
            --needed;
            low = 0x80;
            high = 0xBF;
            return;
        }
        if (b < 0x80) return;
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            valid = false;
        }
    }
};

// The bytes from the source's position up to and including the end of its line (LF, or a CR
// that no LF follows), copied as they stand unless `copy` is false. False when the input ends
// before a line end.
bool pass_line(ByteSource& source, ByteSink& out, bool copy) {
    for (int c = source.get(); c >= 0; c = source.get()) {
        if (copy) out.put(static_cast<unsigned char>(c));
        if (c == '\n') return true;
        if (c == '\r') {
            const std::int64_t mark = source.tell();
            const int next = source.get();
            source.seek(mark);
            if (next != '\n') return true;
        }
    }
    return false;
}

}  // namespace

int frame_as_written(PreambleMode mode, CodecState& codec, ByteSource& source, ByteSink& out, std::uint32_t flags,
                     std::int32_t left_margin, SpellingSet spelling) {
    const bool copy = mode == PREAMBLE_COPY;
    source.rewind();
    // Read, not looked at in the buffer: a file's buffer is empty until its first read.
    bool byte_order_mark = true;
    for (const unsigned char mark : BYTE_ORDER_MARK) byte_order_mark = byte_order_mark && source.get() == mark;
    const std::int64_t start = byte_order_mark ? 3 : 0;
    if (byte_order_mark) out.write(std::string_view(reinterpret_cast<const char*>(BYTE_ORDER_MARK), 3));
    source.seek(start);
    int c = source.get();
    while (c >= 0 && c <= ' ') c = source.get();
    const std::int64_t header_start = source.tell() - 1;
    std::array<char, 4> rest{};
    for (char& r : rest) r = static_cast<char>(c == '%' ? source.get() : -1);
    const bool header = c == '%' && std::string_view(rest.data(), rest.size()) == "%HP:";
    source.seek(start);
    if (!header) return copy_preamble(mode, codec, source, out, flags | MF_AS_WRITTEN, left_margin, spelling);
    // The empty lines in front of it go with the header line.
    while (source.tell() < header_start) {
        const int blank = source.get();
        if (copy) out.put(static_cast<unsigned char>(blank));
    }
    // A header line that the input ends in, its line end with it or not, leaves no program
    // text: laid out, the empty program would end a line, and the next run would find an empty
    // program behind a whole header line and end a line of its own. (Behind a lone CR the
    // program's LF would even join the CR into one line end.)
    if (!pass_line(source, out, copy)) return PREAMBLE_NO_PROGRAM;
    const std::int64_t program = source.tell();
    const bool empty = source.get() < 0;
    source.seek(program);
    return empty ? PREAMBLE_NO_PROGRAM : 0;
}

LineEnd program_line_end(ByteSource& source, LineEnd first, bool counted_strings, int count_spelling) {
    const std::int64_t program = source.tell();
    source.rewind();
    bool line_ahead = false;
    while (!line_ahead && source.tell() < program) {
        const int c = source.get();
        line_ahead = c == '\r' || c == '\n';
    }
    source.seek(program);
    if (line_ahead) return first;
    // Strings and comments told apart as the plain reader does: a quote closes a string only
    // with a blank or the end of the input behind it; a comment ends at its comment character
    // or at a line end.
    auto next_byte = [&source] {
        const int next = source.get();
        if (next >= 0) source.seek(source.tell() - 1);
        return next;
    };
    LineEnd line_end = first;
    bool in_string = false;
    bool in_comment = false;
    int previous = -1;
    for (int c = source.get(); c >= 0; previous = c, c = source.get()) {
        if (c == '$' && counted_strings && previous == 'C' && !in_string && !in_comment) {
            // The counted string's last character stands before what follows it, as the reading
            // has it: a "C" there and a "$" behind begin the next counted string.
            if (const std::int64_t bytes = counted_string_bytes(source, count_spelling); bytes > 0) {
                source.seek(source.tell() + bytes - 1);
                c = source.get();
            }
        } else if (c == '"') {
            if (in_string)
                in_string = next_byte() > ' ';
            else
                in_string = !in_comment;
        } else if (c == COMMENT_CHAR) {
            in_comment = !in_comment && !in_string;
        } else if ((c == '\r' || c == '\n') && !in_string) {
            line_end = c == '\n' ? LINE_END_LF : next_byte() == '\n' ? LINE_END_CRLF : LINE_END_CR;
            break;
        }
    }
    source.seek(program);
    return line_end;
}

namespace {
// How many of the 16 bytes at data come before the first with its high bit set (16 for none;
// on a machine that is not little-endian, 0 for any).
std::size_t seven_bit_prefix_16(const unsigned char* data) {
    const std::uint64_t first = byte_scan::load8(data) & byte_scan::HIGHS;
    const std::uint64_t second = byte_scan::load8(data + 8) & byte_scan::HIGHS;
    if ((first | second) == 0) return 16;
    if constexpr (!byte_scan::ENABLED) return 0;
    return first != 0 ? byte_scan::first_byte(first) : 8 + byte_scan::first_byte(second);
}

// True when none of the 64 bytes at data has its high bit set.
bool seven_bit_64(const unsigned char* data) {
#if defined(__SSE2__)
    const __m128i x = _mm_or_si128(_mm_or_si128(byte_scan::load16(data), byte_scan::load16(data + 16)),
                                   _mm_or_si128(byte_scan::load16(data + 32), byte_scan::load16(data + 48)));
    return byte_scan::mask16(x) == 0;
#else
    std::uint64_t any = 0;
    for (int k = 0; k < 8; ++k) any |= byte_scan::load8(data + 8 * k);
    return (any & byte_scan::HIGHS) == 0;
#endif
}

bool is_guillemet_byte(unsigned char b) { return b == 174 || b == 175; }

// The length of the whole two- or three-byte UTF-8 character at data[0..n), the most common in
// UTF-8 text (letters with marks, « and », arrows and other symbols); 0 for anything else.
std::size_t short_sequence(const unsigned char* data, std::size_t n) {
    char32_t code = 0;
    const std::size_t length = decode_utf8_sequence(data, n, code);
    return length == 2 || length == 3 ? length : 0;
}
}  // namespace

bool detect_source_form(ByteSource& source, WrittenForm& form) {
    source.rewind();
    Utf8Check utf8;
    bool pc_guillemets = false;
    enum { NONE_YET, CR_SEEN, DECIDED } line_end_state = NONE_YET;
    LineEnd line_end = LINE_END_LF;
    auto take = [&](unsigned char b) {
        utf8.take(b);
        pc_guillemets = pc_guillemets || is_guillemet_byte(b);
        if (line_end_state == CR_SEEN) {
            line_end = b == '\n' ? LINE_END_CRLF : LINE_END_CR;
            line_end_state = DECIDED;
        } else if (line_end_state == NONE_YET && b == '\n') {
            line_end = LINE_END_LF;
            line_end_state = DECIDED;
        } else if (line_end_state == NONE_YET && b == '\r') {
            line_end_state = CR_SEEN;
        }
    };
    for (;;) {
        const std::string_view bytes = source.buffered();
        if (bytes.empty()) {
            const int c = source.get();
            if (c < 0) break;
            take(static_cast<unsigned char>(c));
            continue;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t i = 0;
        while (i < bytes.size()) {
            const bool between_characters = utf8.needed == 0 && line_end_state == DECIDED;
            // Nothing can change the answer any more; the rest is read only to know it can be.
            if (between_characters && !utf8.valid && pc_guillemets) break;
            // Seven-bit text between whole characters changes nothing once the line end is known,
            // up to the first upper-half byte.
            if (between_characters && i + 16 <= bytes.size()) {
                while (i + 64 <= bytes.size() && seven_bit_64(data + i)) i += 64;
                std::size_t seven_bit = 16;
                while (i + 16 <= bytes.size() && (seven_bit = seven_bit_prefix_16(data + i)) == 16) i += 16;
                if (seven_bit == 16) continue;
                i += seven_bit;
            }
            // A whole short character as take would pass it: a lead byte is never 174 or 175.
            if (between_characters) {
                if (const std::size_t length = short_sequence(data + i, bytes.size() - i); length > 0) {
                    pc_guillemets = pc_guillemets || is_guillemet_byte(data[i + 1]) ||
                                    (length == 3 && is_guillemet_byte(data[i + 2]));
                    i += length;
                    continue;
                }
            }
            take(data[i++]);
        }
        source.skip(bytes.size());
    }
    if (line_end_state == CR_SEEN) line_end = LINE_END_CR;
    const bool valid = utf8.valid && utf8.needed == 0;
    form.utf8 = valid;
    form.line_end = line_end;
    form.spelling = valid ? SPELL_WRITTEN_UTF8 : pc_guillemets ? SPELL_WRITTEN_CP437 : SPELL_WRITTEN_CALC;
    const bool read = !source.failed();
    source.rewind();
    return read;
}

int written_count_spelling(ByteSource& source, bool utf8_text, const WrittenForm& form) {
    if (utf8_text) return UTF8_SPELLING;
    const std::int64_t position = source.tell();
    source.rewind();
    (void)skip_utf8_bom(source);
    int spelling = form.utf8 ? UTF8_SPELLING : 0;
    HeaderInfo header;
    if (transfer_header_follows(source) && read_transfer_header(source, header) == 0 && header.translate_digit >= '0' &&
        header.translate_digit <= '3')
        spelling = header.translate_digit - '0';
    source.seek(position);
    return spelling;
}

bool holds_count_mark(ByteSource& source) {
    const std::int64_t position = source.tell();
    source.rewind();
    const bool found = bytes_hold(source, "C$");
    source.seek(position);
    return found;
}

}  // namespace rpltidy
