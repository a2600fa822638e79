#include "codec/calc_conversion.h"

#include "codec/char_io.h"
#include "codec/char_tables.h"
#include "base/settings.h"

namespace rpltidy {
namespace {

constexpr int PRINTER_LINE_END = 4;
constexpr int ESC = 27;
constexpr std::uint16_t PRINTER_STRING_COLUMNS = 24;

// One character of a transfer file; a CR outside strings is dropped when the LF of its line
// end follows, and otherwise ends the line itself, so that the words on both sides stay apart.
int take_transfer_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    const int ch = read_translate_char(codec.translate, codec.app_reader, source, flags, lex);
    if (ch != '\r' || lex == LEX_STRING) return ch;
    const std::int64_t mark = source.tell();
    const int next = source.get();
    source.seek(mark);
    return next == '\n' ? take_transfer_char(codec, source, flags, lex) : '\n';
}

// The byte after an ESC belongs to the printer's control sequence, not to the program: it
// must neither open nor close a string or a comment.
void skip_control_byte(PlainReaderState& plain, ByteSource& source, std::uint32_t flags) {
    const PlainReaderState before = plain;
    int ignored_lex = LEX_CODE;
    (void)read_plain_char(plain, source, flags, ignored_lex);
    plain.in_string = before.in_string;
    plain.in_comment = before.in_comment;
    plain.last_pos = source.tell();
}

// One character of a printer capture, with the printer's own bytes taken out.
int take_printer_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    CalcToPcState& state = codec.calc_to_pc;
    for (;;) {
        int ch = read_plain_char(codec.plain, source, flags, lex);
        if (ch == PRINTER_LINE_END && lex == LEX_STRING && printer_of(flags) == 2 &&
            state.string_column == PRINTER_STRING_COLUMNS) {
            state.string_column = 0;  // the printer broke a long string here
            continue;
        }
        if (ch == PRINTER_LINE_END) ch = '\n';
        if (ch == ESC && lex == LEX_CODE) {
            skip_control_byte(codec.plain, source, flags);
            continue;
        }
        if (state.last_lex != LEX_STRING && lex == LEX_STRING) state.string_column = 0;
        return ch;
    }
}

}  // namespace

int read_calc_as_pc_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    CalcToPcState& state = codec.calc_to_pc;
    if (source.tell() != state.last_pos) {
        state.expansion_pos = 0;
        state.last_lex = LEX_CODE;
    }
    if (state.expansion_pos == 0) {
        // The blanks between words, read one at a time, need none of the steps below.
        if (codec.calc_as_pc_form && !codec.character_path) {
            if (const int ch = read_quick_code_byte(codec.translate, codec.app_reader, source, lex); ch != NOT_QUICK) {
                state.last_lex = lex;
                state.last_pos = source.tell();
                return ch;
            }
        }
        int ch = printer_of(flags) == 0 ? take_transfer_char(codec, source, flags, lex)
                                        : take_printer_char(codec, source, flags, lex);
        state.last_lex = lex;
        if (lex == LEX_STRING) ++state.string_column;
        bool expands = false;
        if (ch == '\n') {
            state.expansion_index = EXPANSION_LINE_END;
            state.string_column = 0;
            expands = true;
        } else if (ch >= 127) {
            ch = (printer_of(flags) == 1 ? HP28_TO_PC : HP48_TO_PC)[static_cast<std::size_t>(ch - 127)];
            if (ch < ' ') {
                state.expansion_index = static_cast<std::uint8_t>(ch);
                expands = true;
            }
        }
        if (!expands) {
            state.last_pos = source.tell();
            return ch;
        }
    }
    // An expansion hands out one character per call and reads nothing more.
    const char* text = PC_EXPANSIONS[state.expansion_index];
    const auto ch = static_cast<unsigned char>(text[state.expansion_pos++]);
    if (text[state.expansion_pos] == '\0') state.expansion_pos = 0;
    lex = state.last_lex;
    state.last_pos = source.tell();
    return ch;
}

}  // namespace rpltidy
