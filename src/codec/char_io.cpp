#include "codec/char_io.h"

#include "codec/char_tables.h"
#include "driver/settings.h"

namespace rpltidy {

int read_source_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    if (out_tmode_of(flags) != 0) return read_translate_char(codec.translate, codec.app_reader, source, flags, lex);
    if (printer_of(flags) != 0 || in_tmode_of(flags) != 0) return read_calc_as_pc_char(codec, source, flags, lex);
    return read_plain_char(codec.plain, source, flags, lex);
}

int read_plain_char(PlainReaderState& state, ByteSource& source, std::uint32_t flags, int& lex) {
    if (source.tell() != state.last_pos) state.in_string = state.in_comment = false;
    int ch = source.get();
    if ((flags & MF_IN_ANSI) && ch > 127) ch = ANSI_TO_PC[static_cast<unsigned>(ch - 128)];
    switch (ch) {
    case COMMENT_CHAR:
        state.in_comment = !state.in_comment && !state.in_string;
        break;
    case '\r':
    case '\n':  // A comment also ends at LF, so LF-only files keep the code after it.
        if (!state.in_string) state.in_comment = false;
        break;
    case '"':
        if (!state.in_string && !state.in_comment) {
            state.in_string = true;
        } else {
            state.in_string = false;
            if (!state.in_comment) {
                // A quote directly followed by a non-blank does not close the string.
                int next = source.get();
                if (next >= 0) {
                    if (next > ' ') state.in_string = true;
                    source.seek(source.tell() - 1);
                }
            }
        }
        break;
    default:
        break;
    }
    state.last_pos = source.tell();
    lex = (state.in_comment ? LEX_COMMENT : LEX_CODE) | (state.in_string ? LEX_STRING : LEX_CODE);
    return ch;
}

void write_output_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if (out_tmode_of(flags) != 0)
        write_translate_char(codec.encoder, codec.app_writer, out, flags, ch);
    else
        write_plain_char(out, flags, ch);
}

void write_plain_char(ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if ((flags & MF_OUT_ANSI) && ch > 127) ch = PC_TO_ANSI[ch - 128u];
    out.put(ch);
}

}  // namespace rpltidy
