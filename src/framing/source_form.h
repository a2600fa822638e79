// The form a source is kept in, decided once from all of its bytes: which spellings stand for
// the program delimiters and the arrow, how its lines end, whether it is UTF-8.
#pragma once

#include "base/settings.h"
#include "codec/byte_stream.h"

namespace rpltidy {

struct SourceForm {
    SpellingSet spelling = SPELL_WRITTEN_UTF8;
    LineEnd line_end = LINE_END_LF;  // as the first line ends; LF when no line ends
    bool utf8 = true;                // valid UTF-8, 7-bit text included
};

// Reads the source from its start to its end and rewinds it. UTF-8 « » → when the whole source
// is valid UTF-8; else 174 and 175 (code page 437) when either occurs; else the calculator's
// 171, 187 and 141. False when the source could not be read to its end.
[[nodiscard]] bool detect_source_form(ByteSource& source, SourceForm& form);

// The UTF-8 byte order mark, kept in front of everything else.
constexpr unsigned char BYTE_ORDER_MARK[3] = {0xEF, 0xBB, 0xBF};

}  // namespace rpltidy
