#include "framing/preamble.h"

#include "tokens/spellings.h"

namespace rpltidy {
namespace {

constexpr int CTRL_Z = 26;  // the DOS end-of-file mark, never copied but in the source's own form

// Blanks and tabs at the start of a line are not examined.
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

bool is_one_byte_open(const SpellingTable& table, int c) {
    for (std::size_t i = 0; i < table.count; ++i) {
        const Spelling& s = table.entries[i];
        if (s.keyword == KW_PROG_OPEN && s.length == 1 && s.bytes[0] == c) return true;
    }
    return false;
}

// Reads the line up to its first text outside comments; true when that text begins with a
// spelling of the program delimiter. A one-character delimiter inside such a leading comment
// counts too.
bool program_starts_here(CodecState& codec, ByteSource& source, std::uint32_t flags, const SpellingTable& table) {
    bool comment_open = false;
    for (;;) {
        int lex = LEX_CODE;
        const int c = read_source_char(codec, source, flags, lex);
        if (c < 0 || c == '\n') return false;
        if (c == CTRL_Z) continue;
        if (is_one_byte_open(table, c)) return true;
        if (c == COMMENT_CHAR) {
            comment_open = !comment_open;
        } else if (!comment_open && c != ' ' && c != '\t') {
            std::array<unsigned char, MAX_SPELLING_BYTES> text{static_cast<unsigned char>(c)};
            std::size_t n = 1;
            for (int next = 0; n < text.size() && (next = read_source_char(codec, source, flags, lex)) >= 0;)
                text[n++] = static_cast<unsigned char>(next);
            const Spelling* spelling = delimiter_at(text.data(), n, 0, table);
            return spelling != nullptr && spelling->keyword == KW_PROG_OPEN;
        }
    }
}

// In the source's own form a CR that no LF follows ends a line as well. Looks only at what is
// buffered, so that the reader keeps its state.
bool lone_cr(const ByteSource& source) {
    const std::string_view ahead = source.buffered();
    return !ahead.empty() && ahead[0] != '\n';
}

}  // namespace

int copy_preamble(PreambleMode mode, CodecState& codec, ByteSource& source, ByteSink& out,
                  std::uint32_t flags, std::int32_t left_margin, SpellingSet spelling) {
    if (mode == PREAMBLE_HEADER_FILE)
        flags &= ~(MF_PRINTER_MASK | MF_IN_TMODE_MASK | MF_OUT_TMODE_MASK);
    const SpellingTable& table = spelling_table(spelling);
    const bool as_written = (flags & MF_AS_WRITTEN) != 0;
    // A line that begins inside a string is string text: it is copied as it stands, its leading
    // blanks and all, unless it begins the program, which no quote of the text ahead can hide.
    bool in_string = false;
    for (;;) {
        std::int64_t line_start = source.tell();
        bool margin_written = as_written || in_string;
        // The look at the line must not end the string for the copy.
        const CodecState before_look = codec;
        if (!skip_line_indent(source)) {
            // The blanks of a last line without line end are the text's own.
            if ((as_written || in_string) && mode != PREAMBLE_SKIP) {
                source.seek(line_start);
                for (int c = source.get(); c >= 0; c = source.get()) out.put(static_cast<unsigned char>(c));
            }
            return PREAMBLE_NO_PROGRAM;
        }
        const std::int64_t text_start = source.tell();
        const std::int64_t copy_start = as_written || in_string ? line_start : text_start;
        if (left_margin >= 0) line_start = text_start;
        // The program's line is looked over before anything of it is written: comments ahead
        // of the delimiter, copied here, would stand in front of the program when the token
        // loop reads them again, and an open one would hide it.
        if (program_starts_here(codec, source, flags, table)) {
            source.seek(line_start);
            return PROGRAM_OPEN_PC;
        }
        if (in_string) codec = before_look;
        source.seek(copy_start);
        for (;;) {
            int lex = LEX_CODE;
            const int c = read_source_char(codec, source, flags, lex);
            if (c < 0) return PREAMBLE_NO_PROGRAM;
            if (c == CTRL_Z && !as_written) continue;
            if (c == '\r') margin_written = true;
            if (mode != PREAMBLE_SKIP) {
                if (left_margin > 0 && !margin_written) {
                    for (int i = 0; i < left_margin; ++i) write_output_char(codec, out, flags, ' ');
                    margin_written = true;
                }
                write_output_char(codec, out, flags, static_cast<unsigned char>(c));
            }
            if (c == '\n' || (c == '\r' && as_written && lone_cr(source))) {
                in_string = (lex & LEX_STRING) != 0;
                break;
            }
        }
    }
}

}  // namespace rpltidy
