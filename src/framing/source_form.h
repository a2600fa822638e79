// The form a source is kept in, decided once from all of its bytes: which spellings stand for
// the program delimiters and the arrow, how its lines end, whether it is UTF-8.
#pragma once

#include "base/settings.h"
#include <cstdint>

#include "codec/byte_stream.h"
#include "codec/char_io.h"

namespace rpltidy {

struct WrittenForm {
    SpellingSet spelling = SPELL_WRITTEN_UTF8;
    LineEnd line_end = LINE_END_LF;  // as the first line ends; LF when no line ends
    bool utf8 = true;                // valid UTF-8, 7-bit text included
};

// Reads the source from its start to its end and rewinds it. UTF-8 « » → when the whole source
// is valid UTF-8; else 174 and 175 (code page 437) when either occurs; else the calculator's
// 171, 187 and 141. False when the source could not be read to its end.
[[nodiscard]] bool detect_source_form(ByteSource& source, WrittenForm& form);

// The line end of the output, once the source stands at the start of its program. A line end
// ahead of the program is copied with the text it ends, so the file's first (`first`) stays the
// first of the result. Else it is the program's first line end outside strings: one inside a
// string stays where it stands while the layout may join the lines in front of it, and the next
// run would then take it for the file's. `first` where the program has none outside strings.
// With counted_strings, a "C$" may begin a counted string, counted in count_spelling (see
// counted_string_bytes), whose line ends are string text too. The source is left where it
// stood.
[[nodiscard]] LineEnd program_line_end(ByteSource& source, LineEnd first, bool counted_strings = false,
                                       int count_spelling = 0);

// How the calculator counts the characters of a counted string in a source read as written
// (see counted_string_bytes): as UTF-8 characters where the text goes into the calculator as
// UTF-8 (utf8_text, or a UTF-8 file without a header), by the translate mode that a header
// names, else one a byte. The source is left where it stood.
[[nodiscard]] int written_count_spelling(ByteSource& source, bool utf8_text, const WrittenForm& form);
// Whether the bytes of the source hold "C$": only then can text read as written hold a counted
// string, whose characters the reader must see one by one. The source is left where it stood.
[[nodiscard]] bool holds_count_mark(ByteSource& source);

// The UTF-8 byte order mark, kept in front of everything else.
constexpr unsigned char BYTE_ORDER_MARK[3] = {0xEF, 0xBB, 0xBF};

// Leaves the source, in its own form, at the start of the program text: a byte order mark is
// written first; a "%%HP:" header line (and the empty lines in front of it) is copied as it
// stands and the program begins behind it; else the text ahead of the program is copied as it
// stands (copy_preamble under MF_AS_WRITTEN). PREAMBLE_SKIP leaves out the header line and the
// text ahead alike. Returns PREAMBLE_NO_PROGRAM when the source holds no program line.
[[nodiscard]] int frame_as_written(PreambleMode mode, CodecState& codec, ByteSource& source, ByteSink& out,
                                   std::uint32_t flags, std::int32_t left_margin, SpellingSet spelling);

}  // namespace rpltidy
