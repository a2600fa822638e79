#include "codec/char_io.h"

#include <array>

#include "codec/char_tables.h"
#include "base/settings.h"

namespace rpltidy {

int read_source_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    if (out_tmode_of(flags) != 0) return read_translate_char(codec.translate, codec.app_reader, source, flags, lex);
    if (printer_of(flags) != 0 || in_tmode_of(flags) != 0) return read_calc_as_pc_char(codec, source, flags, lex);
    return read_plain_char(codec.plain, source, flags, lex);
}

int read_plain_char(PlainReaderState& state, ByteSource& source, std::uint32_t flags, int& lex) {
    if (source.tell() != state.last_pos) state.in_string = state.in_comment = false;
    int ch = source.get();
    if ((flags & MF_IN_ANSI) && ch > 127) {
        const auto index = static_cast<unsigned>(ch - 128);
        // A character without PC equivalent is kept: NUL would end a string or a name.
        if (flags & MF_OUT_ANSI)
            ch = WINDOWS_ROUND_TRIP.in[index];
        else if (ANSI_TO_PC[index] != 0)
            ch = ANSI_TO_PC[index];
    }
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

namespace {

// The lexical state of the plain reader at the stream's position (after its position guard), or
// -1 when another reader is in use.
int plain_state_at(CodecState& codec, ByteSource& source, std::uint32_t flags) {
    if (plain_reader_in_code(codec, source, flags)) return LEX_CODE;
    if ((flags & (MF_OUT_TMODE_MASK | MF_PRINTER_MASK | MF_IN_TMODE_MASK)) != 0) return -1;
    return codec.plain.in_comment ? LEX_COMMENT : LEX_STRING;
}

}  // namespace

std::size_t read_plain_run(CodecState& codec, ByteSource& source, std::uint32_t flags, int lex,
                           unsigned char* out, std::size_t room) {
    if (plain_state_at(codec, source, flags) != lex) return 0;
    const std::string_view bytes = source.buffered();
    const std::size_t limit = bytes.size() < room ? bytes.size() : room;
    // Converted upper-half characters may become delimiters: the reader decides.
    const unsigned stop_above = (flags & MF_IN_ANSI) != 0 ? 127u : 255u;
    std::size_t n = 0;
    if (lex == LEX_CODE) {
        for (; n < limit; ++n) {
            const auto c = static_cast<unsigned char>(bytes[n]);
            if (!PLAIN_WORD_BYTES[c] || c > stop_above) break;
            out[n] = c;
        }
    } else if (lex == LEX_STRING) {  // inside a string only the double quote changes anything
        for (; n < limit; ++n) {
            const auto c = static_cast<unsigned char>(bytes[n]);
            if (c == '"' || c > stop_above) break;
            out[n] = c;
        }
    } else {  // a comment ends at its comment character or the line end
        for (; n < limit; ++n) {
            const auto c = static_cast<unsigned char>(bytes[n]);
            if (c == COMMENT_CHAR || c == '\r' || c == '\n' || c > stop_above) break;
            if (out != nullptr) out[n] = c;
        }
    }
    source.skip(n);
    codec.plain.last_pos = source.tell();
    return n;
}

void write_converted_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if (out_tmode_of(flags) != 0)
        write_translate_char(codec.encoder, codec.app_writer, out, flags, ch);
    else
        write_plain_char(out, flags, ch);
}

void write_plain_char(ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if ((flags & MF_OUT_ANSI) && ch > 127)
        ch = (flags & MF_IN_ANSI) ? WINDOWS_ROUND_TRIP.out[ch - 128u] : PC_TO_ANSI[ch - 128u];
    out.put(ch);
}

}  // namespace rpltidy
