#include "framing/preamble.h"

#include <array>
#include <string_view>

#include "tokens/spellings.h"

namespace rpltidy {
namespace {

constexpr int CTRL_Z = 26;  // the DOS end-of-file mark, never copied but in the source's own form

// Blanks and tabs at the start of a line are not examined. Where the DOS end-of-file mark is
// never copied (`drops_ctrl_z`), it is passed over with them: the blanks behind it would
// otherwise be copied, and the next run would find them at the start of the line and drop them.
bool skip_line_indent(ByteSource& source, bool drops_ctrl_z) {
    for (;;) {
        const int c = source.get();
        if (c < 0) return false;
        if (c != ' ' && c != '\t' && !(c == CTRL_Z && drops_ctrl_z)) {
            source.seek(source.tell() - 1);
            return true;
        }
    }
}

// Every character of the text ahead of the program is looked at for these: a table, not a walk
// over the spellings.
struct LineLook {
    std::array<bool, 256> one_byte_open{};
    // Bytes that the plain reader gives as they stand, without a conversion (the Windows set
    // converts the upper half): a run of them may be passed over in the buffer.
    bool bytes_as_read = false;
};

LineLook line_look(const CodecState& codec, std::uint32_t flags, const SpellingTable& table) {
    LineLook look;
    for (std::size_t i = 0; i < table.count; ++i) {
        const Spelling& s = table.entries[i];
        if (s.keyword == KW_PROG_OPEN && s.length == 1) look.one_byte_open[s.bytes[0]] = true;
    }
    look.bytes_as_read = codec.plain_form && !codec.character_path && (flags & MF_IN_ANSI) == 0;
    return look;
}

// In the source's own form a CR that no LF follows ends a line as well. Looks only at what is
// buffered, so that the reader keeps its state.
bool lone_cr(const ByteSource& source) {
    const std::string_view ahead = source.buffered();
    return !ahead.empty() && ahead[0] != '\n';
}

// Bytes of the line that the look passes over: comment characters, what stands inside a
// leading comment and the blanks before the first text.
std::size_t passed_over(const LineLook& look, std::string_view bytes, bool& comment_open) {
    std::size_t n = 0;
    for (; n < bytes.size(); ++n) {
        const auto c = static_cast<unsigned char>(bytes[n]);
        if (c == '\n' || c == '\r' || look.one_byte_open[c]) break;
        if (c == COMMENT_CHAR)
            comment_open = !comment_open;
        else if (!comment_open && c != ' ' && c != '\t' && c != CTRL_Z)
            break;
    }
    return n;
}

bool opens_program(const unsigned char* text, std::size_t length, const SpellingTable& table) {
    const Spelling* spelling = delimiter_at(text, length, 0, table);
    return spelling != nullptr && spelling->keyword == KW_PROG_OPEN;
}

// Reads the line up to its first text outside comments; true when that text begins with a
// spelling of the program delimiter. A one-character delimiter inside such a leading comment
// counts too, but only where comments are kept: a dropped comment takes its delimiter along,
// and the result's program would begin with no delimiter, a line that the next run copies as
// text ahead of the program. What the reader's lexical state becomes meanwhile does not
// matter: the caller reads the line again from its start, or goes back to the state from
// before the look.
// The program's reading takes an end-of-file mark for a blank, but the copy leaves the marks
// out: where only that joins the text into the delimiter, the line is text ahead, and the copy
// must keep its text apart, or the next run begins the program there. `blank_at` is then where
// the first mark inside that text stands, which the copy writes as a blank; -1 otherwise.
bool program_starts_here(CodecState& codec, ByteSource& source, std::uint32_t flags, const SpellingTable& table,
                         const LineLook& look, std::int64_t& blank_at) {
    const bool comments_kept = (flags & MF_DROP_COMMENTS) == 0;
    const bool marks_dropped = (flags & MF_AS_WRITTEN) == 0;
    bool comment_open = false;
    blank_at = -1;
    for (;;) {
        if (look.bytes_as_read) {
            const std::size_t n = passed_over(look, source.buffered(), comment_open);
            if (n > 0) {
                source.skip(n);
                continue;
            }
        }
        int lex = LEX_CODE;
        const int c = read_source_char(codec, source, flags, lex);
        if (c < 0 || c == '\n') return false;
        if (c == CTRL_Z) continue;
        // A CR ends a comment for the reader, as a line end does; in the source's own form a
        // lone one ends the line, where the copy of the text ahead ends it too.
        if (c == '\r') {
            if ((flags & MF_AS_WRITTEN) != 0 && lone_cr(source)) return false;
            comment_open = false;
            continue;
        }
        if (look.one_byte_open[static_cast<unsigned char>(c)] && (comments_kept || !comment_open)) return true;
        if (c == COMMENT_CHAR) {
            comment_open = !comment_open;
        } else if (!comment_open && c != ' ' && c != '\t') {
            // The text as it stands, and as the copy leaves it without the end-of-file marks.
            std::array<unsigned char, MAX_SPELLING_BYTES> text{static_cast<unsigned char>(c)};
            std::array<unsigned char, MAX_SPELLING_BYTES> copied{static_cast<unsigned char>(c)};
            std::size_t n = 1;
            std::size_t m = 1;
            std::int64_t first_mark = -1;
            while (m < copied.size()) {
                const std::int64_t at = source.tell();
                const int next = read_source_char(codec, source, flags, lex);
                if (next < 0) break;
                if (n < text.size()) text[n++] = static_cast<unsigned char>(next);
                if (next != CTRL_Z || !marks_dropped)
                    copied[m++] = static_cast<unsigned char>(next);
                else if (first_mark < 0)
                    first_mark = at;
            }
            if (opens_program(text.data(), n, table)) return true;
            if (opens_program(copied.data(), m, table)) blank_at = first_mark;
            return false;
        }
    }
}

// Copies the run of buffered bytes that the plain reader would give one by one as they stand:
// no quote or line end, nor the DOS end-of-file mark, which the copy leaves out. Of them only
// the comment character moves the reader's lexical state, as the reader itself moves it.
// Returns how many bytes it passed.
std::size_t copied_as_they_stand(CodecState& codec, ByteSource& source, ByteSink& out, std::uint32_t flags,
                                 bool written) {
    const std::string_view bytes = source.buffered();
    PlainReaderState& state = codec.plain;
    // Found elsewhere than it left the stream, the reader would start with nothing open.
    if (source.tell() != state.last_pos) state.in_string = state.in_comment = false;
    std::size_t n = 0;
    for (; n < bytes.size(); ++n) {
        const auto c = static_cast<unsigned char>(bytes[n]);
        if (c == '"' || c == '\r' || c == '\n' || c == CTRL_Z) break;
        if (c == COMMENT_CHAR) state.in_comment = !state.in_comment && !state.in_string;
    }
    if (n == 0) return 0;
    if (written) {
        write_output_chars(codec, out, flags, reinterpret_cast<const unsigned char*>(bytes.data()), n);
        // Copied lines are none of the layout's, which counts no columns of theirs.
        codec.columns_added = 0;
    }
    source.skip(n);
    state.last_pos = source.tell();
    return n;
}

// The plain reader keeps a string open at a quote that text follows directly, and a DOS
// end-of-file mark behind the quote is no text to it. The copy leaves the marks out, though, so
// whatever stands behind them follows the copied quote directly, and the next run's reader
// finds the two glued: the look at the text ahead must find them glued as well, or a string
// open there for the next run is taken for closed here, and the blanks of its next line lost.
void glue_over_dropped_marks(CodecState& codec, ByteSource& source) {
    PlainReaderState& state = codec.plain;
    if (state.in_string || state.in_comment) return;  // the quote opened a string, or is comment text
    const std::int64_t behind_quote = source.tell();
    bool dropped = false;
    int c = source.get();
    for (; c == CTRL_Z; c = source.get()) dropped = true;
    source.seek(behind_quote);
    if (dropped && c > ' ') state.in_string = true;
}

}  // namespace

int copy_preamble(PreambleMode mode, CodecState& codec, ByteSource& source, ByteSink& out,
                  std::uint32_t flags, std::int32_t left_margin, SpellingSet spelling) {
    if (mode == PREAMBLE_HEADER_FILE)
        flags &= ~(MF_PRINTER_MASK | MF_IN_TMODE_MASK | MF_OUT_TMODE_MASK);
    const SpellingTable& table = spelling_table(spelling);
    const LineLook look = line_look(codec, flags, table);
    const bool as_written = (flags & MF_AS_WRITTEN) != 0;
    // A line that begins inside a string is string text: it is copied as it stands, its leading
    // blanks and all, unless it begins the program, which no quote of the text ahead can hide.
    bool in_string = false;
    for (;;) {
        std::int64_t line_start = source.tell();
        bool margin_written = as_written || in_string;
        // The look at the line must not end the string for the copy.
        const CodecState before_look = codec;
        if (!skip_line_indent(source, !as_written)) {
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
        std::int64_t blank_at = -1;
        if (program_starts_here(codec, source, flags, table, look, blank_at)) {
            source.seek(line_start);
            return PROGRAM_OPEN_PC;
        }
        if (in_string) codec = before_look;
        source.seek(copy_start);
        for (;;) {
            // The runs copied as they stand end at every end-of-file mark: each one comes below.
            if (look.bytes_as_read && (margin_written || left_margin <= 0 || mode == PREAMBLE_SKIP)) {
                const std::size_t n = copied_as_they_stand(codec, source, out, flags, mode != PREAMBLE_SKIP);
                if (n > 0) continue;
            }
            int lex = LEX_CODE;
            const std::int64_t at = source.tell();
            int c = read_source_char(codec, source, flags, lex);
            if (c < 0) return PREAMBLE_NO_PROGRAM;
            // The mark that alone would join the first text into the delimiter goes out as the
            // blank that the program's reading takes it for.
            if (c == CTRL_Z && at == blank_at) c = ' ';
            if (c == CTRL_Z && !as_written) continue;
            if (c == '"' && !as_written && codec.plain_form) glue_over_dropped_marks(codec, source);
            if (c == '\r') margin_written = true;
            if (mode != PREAMBLE_SKIP) {
                if (left_margin > 0 && !margin_written) {
                    for (int i = 0; i < left_margin; ++i) write_output_char(codec, out, flags, ' ');
                    margin_written = true;
                }
                // A line feed copied behind a CR that ends a counted string is the source's own:
                // the reading took the two for one character of the string, and the copy keeps
                // them so. Only a line end of the layout gets a blank in between.
                if (c == '\n') codec.encoder.count_ended_in_cr = false;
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
