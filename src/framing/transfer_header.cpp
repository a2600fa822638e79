/*
 * Handles the "%%HP:" header one byte at a time: one path parses its items into a HeaderInfo and
 * stops at the first fault, one only looks ahead, and two copy the header through to its ";"
 * without checking its items. Parsing and copying both consume the source, so it must be
 * repositioned before the same header is read again.
 */
#include "framing/transfer_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rpltidy {
namespace {

// The end of input is negative and so no blank, which is what ends the skipping loops below.
bool is_header_blank(int c) { return c >= 0 && c <= ' '; }

// Up to n bytes, stopping after a line end, as a line read with a length limit does.
std::size_t read_line_part(ByteSource& source, char* into, std::size_t n) {
    std::size_t count = 0;
    while (count < n) {
        const int c = source.get();
        if (c < 0) break;
        into[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return count;
}

// Stores a valid value of an item; false for an unknown letter or a value it does not take.
bool store_item(HeaderInfo& info, int letter, char value) {
    switch (letter) {
    case 'T':
        if (value < '0' || value > '3') return false;
        info.translate_digit = value;
        return true;
    case 'A':
        if (value != 'R' && value != 'D' && value != 'G') return false;
        info.angle_letter = value;
        return true;
    case 'F':
        if (value != '.' && value != ',') return false;
        info.fraction_mark = value;
        return true;
    default:
        return false;
    }
}

}  // namespace

int read_transfer_header(ByteSource& source, HeaderInfo& info) {
    // Items the header omits keep their defaults; a repeated item overwrites the earlier value.
    info = HeaderInfo{};
    int c = source.get();
    while (is_header_blank(c)) c = source.get();
    std::array<char, 4> rest{};
    // The first "%" is already consumed, so four characters remain to compare.
    if (c != '%' || read_line_part(source, rest.data(), rest.size()) != rest.size() ||
        std::string_view(rest.data(), rest.size()) != "%HP:")
        return -1;
    for (;;) {
        do {
            c = source.get();
        } while (is_header_blank(c));
        if (c < 0) return -1;
        if (c == ';') return 0;
        std::array<char, 3> item{};
        // Blanks may stand between items but not inside one: for "T(3)", c is 'T' and item holds
        // "(3)", so item[1] is the value.
        if (read_line_part(source, item.data(), item.size()) != item.size() || item[0] != '(' ||
            item[2] != ')')
            return -1;
        if (!store_item(info, c, item[1])) return -1;
    }
}

int rewrite_transfer_header(ByteSource& source, ByteSink& out, int in_mode, int out_mode) {
    std::uint32_t window = 0;  // the last three characters copied, newest in the low byte
    const std::uint32_t wanted = (std::uint32_t{'T'} << 16) | (std::uint32_t{'('} << 8) |
                                 static_cast<std::uint32_t>('0' + in_mode);
    int c;
    for (;;) {
        do {
            c = source.get();
        } while (is_header_blank(c));
        if (c < 0) break;
        // The window takes the source's digit before it is replaced: with in_mode 1 and out_mode
        // 3, "T(1)" matches at '1' and '3' is written. Skipped blanks never enter it, so "T( 1)"
        // matches too.
        window = ((window << 8) | static_cast<std::uint32_t>(c)) & 0xFFFFFFu;
        if (window == wanted) c = '0' + out_mode;
        out.put(static_cast<unsigned char>(c));
        if (c == ':') out.put(' ');
        if (c == ';') break;
    }
    out.write("\r\n");
    return c;
}

bool transfer_header_follows(ByteSource& source) {
    const std::int64_t start = source.tell();
    int c = source.get();
    while (is_header_blank(c)) c = source.get();
    bool found = c == '%';
    for (const char expected : std::string_view("%HP:")) {
        if (!found) break;
        found = source.get() == expected;
    }
    // Restores the position on a mismatch or early end as well.
    source.seek(start);
    return found;
}

int copy_transfer_header(ByteSource& source, ByteSink& out) {
    int c = source.get();
    while (is_header_blank(c)) c = source.get();
    // Starts with the character that ended the skipping, so the first "%" is copied too.
    for (; c >= 0; c = source.get()) {
        out.put(static_cast<unsigned char>(c));
        if (c == ';') break;
    }
    out.write("\r\n");
    return c;
}

}  // namespace rpltidy
