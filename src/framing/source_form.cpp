#include "framing/source_form.h"

#include <cstdint>
#include <string_view>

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

}  // namespace

bool detect_source_form(ByteSource& source, SourceForm& form) {
    source.rewind();
    Utf8Check utf8;
    bool pc_guillemets = false;
    enum { NONE_YET, CR_SEEN, DECIDED } line_end_state = NONE_YET;
    LineEnd line_end = LINE_END_LF;
    auto take = [&](unsigned char b) {
        utf8.take(b);
        pc_guillemets = pc_guillemets || b == 174 || b == 175;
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
        for (const char c : bytes) take(static_cast<unsigned char>(c));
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

}  // namespace rpltidy
