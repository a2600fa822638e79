#include "framing/preamble.h"

namespace rpltidy {
namespace {

constexpr int CTRL_Z = 26;  // the DOS end-of-file mark, never copied

// Blanks and tabs at the start of a line are neither written nor examined.
bool skip_line_indent(ByteSource& source) {
    for (;;) {
        const int c = source.get();
        if (c < 0) return false;
        if (c != ' ' && c != '\t') {
            source.seek(source.tell() - 1);
            return true;
        }
    }
}

// Reads the line up to its first text outside comments; true when that is the program
// delimiter (one inside such a leading comment counts too).
bool program_starts_here(CodecState& codec, ByteSource& source, std::uint32_t flags) {
    bool comment_open = false;
    for (;;) {
        int lex = LEX_CODE;
        const int c = read_source_char(codec, source, flags, lex);
        if (c < 0 || c == '\n') return false;
        if (c == CTRL_Z) continue;
        if (c == PROGRAM_OPEN_PC) return true;
        if (c == COMMENT_CHAR)
            comment_open = !comment_open;
        else if (!comment_open && c != ' ' && c != '\t')
            return false;
    }
}

}  // namespace

int copy_preamble(PreambleMode mode, CodecState& codec, ByteSource& source, ByteSink& out,
                  std::uint32_t flags, std::int16_t left_margin) {
    if (mode == PREAMBLE_HEADER_FILE)
        flags &= ~(MF_PRINTER_MASK | MF_IN_TMODE_MASK | MF_OUT_TMODE_MASK);
    for (;;) {
        std::int64_t line_start = source.tell();
        if (!skip_line_indent(source)) return PREAMBLE_NO_PROGRAM;
        const std::int64_t text_start = source.tell();
        if (left_margin >= 0) line_start = text_start;
        // The program's line is looked over before anything of it is written: comments ahead
        // of the delimiter, copied here, would stand in front of the program when the token
        // loop reads them again, and an open one would hide it.
        if (program_starts_here(codec, source, flags)) {
            source.seek(line_start);
            return PROGRAM_OPEN_PC;
        }
        source.seek(text_start);
        bool margin_written = false;
        for (;;) {
            int lex = LEX_CODE;
            const int c = read_source_char(codec, source, flags, lex);
            if (c < 0) return PREAMBLE_NO_PROGRAM;
            if (c == CTRL_Z) continue;
            if (c == '\r') margin_written = true;
            if (mode != PREAMBLE_SKIP) {
                if (left_margin > 0 && !margin_written) {
                    for (int i = 0; i < left_margin; ++i) write_output_char(codec, out, flags, ' ');
                    margin_written = true;
                }
                write_output_char(codec, out, flags, static_cast<unsigned char>(c));
            }
            if (c == '\n') break;
        }
    }
}

}  // namespace rpltidy
