// The option values that every subsystem reads: the mode flags, the dialect and the layout
// settings. Plain types that include nothing of the project, so that any part may use them.
#pragma once

#include <cstdint>

namespace rpltidy {

// ModeFlags: one 32-bit word of flags and small fields.
constexpr std::uint32_t MF_JOIN_STRING_LINES = 1u << 0;   // /V: line breaks in strings become join_char
constexpr std::uint32_t MF_SPLIT_STRING_LINES = 1u << 1;  // /VB: split_char becomes a line break
constexpr std::uint32_t MF_OUT_ANSI = 1u << 2;            // output converted to the Windows set
constexpr std::uint32_t MF_IN_ANSI = 1u << 3;             // input converted from the Windows set
constexpr std::uint32_t MF_PRINTER_SHIFT = 4;             // 2 bits: 0 none, 1 HP-28, 2 HP-48 capture
constexpr std::uint32_t MF_PRINTER_MASK = 3u << MF_PRINTER_SHIFT;
constexpr std::uint32_t MF_IN_TMODE_SHIFT = 6;            // 3 bits: translate mode + 1, 5 UTF-8, 7 = from header
constexpr std::uint32_t MF_IN_TMODE_MASK = 7u << MF_IN_TMODE_SHIFT;
constexpr std::uint32_t MF_OUT_TMODE_SHIFT = 9;           // 3 bits: translate mode + 1, 5 UTF-8
constexpr std::uint32_t MF_OUT_TMODE_MASK = 7u << MF_OUT_TMODE_SHIFT;
constexpr std::uint32_t MF_APP_IN = 1u << 12;
constexpr std::uint32_t MF_APP_OUT = 1u << 13;
constexpr std::uint32_t MF_CSTRING = 1u << 14;            // counted C$ strings become quoted strings
constexpr std::uint32_t MF_DROP_COMMENTS = 1u << 15;      // set by default, cleared by /REM:
constexpr std::uint32_t MF_ALT_STYLE = 1u << 16;          // /S
constexpr std::uint32_t MF_UNWRAP_PRINTER = 1u << 17;     // /BF, /28:PRN
// The source's own form: every byte is read and written as it stands, the text ahead of the
// program is copied as it is, and line breaks inside strings are kept where they stand.
constexpr std::uint32_t MF_AS_WRITTEN = 1u << 18;
constexpr std::uint32_t MF_UTF8_COLUMNS = 1u << 19;       // widths count UTF-8 characters, not bytes
// Under MF_AS_WRITTEN, a source that holds "C$": the PC text writer follows counted strings in
// what it writes, as the calculator writers do.
constexpr std::uint32_t MF_WRITTEN_COUNTS = 1u << 20;
constexpr std::uint32_t MF_DEFAULT = MF_DROP_COMMENTS;

constexpr std::uint32_t MF_IN_TMODE_FROM_HEADER = 7;
// In either mode field: the text is UTF-8, a spelling of the calculator character set.
constexpr std::uint32_t MF_TMODE_UTF8 = 5;

[[nodiscard]] constexpr std::uint32_t printer_of(std::uint32_t flags) {
    return (flags & MF_PRINTER_MASK) >> MF_PRINTER_SHIFT;
}
[[nodiscard]] constexpr std::uint32_t in_tmode_of(std::uint32_t flags) {
    return (flags & MF_IN_TMODE_MASK) >> MF_IN_TMODE_SHIFT;
}
[[nodiscard]] constexpr std::uint32_t out_tmode_of(std::uint32_t flags) {
    return (flags & MF_OUT_TMODE_MASK) >> MF_OUT_TMODE_SHIFT;
}
[[nodiscard]] constexpr std::uint32_t with_printer(std::uint32_t flags, std::uint32_t v) {
    return (flags & ~MF_PRINTER_MASK) | ((v << MF_PRINTER_SHIFT) & MF_PRINTER_MASK);
}
[[nodiscard]] constexpr std::uint32_t with_in_tmode(std::uint32_t flags, std::uint32_t v) {
    return (flags & ~MF_IN_TMODE_MASK) | ((v << MF_IN_TMODE_SHIFT) & MF_IN_TMODE_MASK);
}
[[nodiscard]] constexpr std::uint32_t with_out_tmode(std::uint32_t flags, std::uint32_t v) {
    return (flags & ~MF_OUT_TMODE_MASK) | ((v << MF_OUT_TMODE_SHIFT) & MF_OUT_TMODE_MASK);
}

enum Dialect : std::uint16_t {
    DIALECT_HP28 = 0,       // PC text, no CASE or GROB
    DIALECT_HP48_CALC = 1,  // calculator character set, written back in a translate mode
    DIALECT_HP48_PC = 2,    // PC text
};

// Which byte sequences stand for the program delimiters and the local-variable arrow. ASCII
// "<<", ">>" and "->" belong to every set; the sets of the source's own form (MF_AS_WRITTEN)
// also know the backslash codes "\<<", "\>>", "\->" and one spelling of the 8-bit characters.
enum SpellingSet : std::uint8_t {
    SPELL_BY_DIALECT = 0,  // not chosen yet: the dialect's set (resolve_spelling)
    SPELL_PC = 1,          // code page 437: « 174, » 175
    SPELL_CALC = 2,        // calculator set: « 171, » 187, the arrow 141
    SPELL_WRITTEN_UTF8 = 3,   // UTF-8 « » →, and ≪ ≫ (U+226A/B) for « »
    SPELL_WRITTEN_CP437 = 4,  // 174 175 as in code page 437
    SPELL_WRITTEN_CALC = 5,   // 171 187 141 as in the calculator set
    SPELL_COUNT = 6,
};

// How the run ends its output lines.
enum LineEnd : std::uint8_t {
    LINE_END_CRLF = 0,
    LINE_END_LF = 1,
    LINE_END_CR = 2,
};

// The widest left margin written. /M: takes 0..65535, but a margin is written on every output
// line: past this it would only make the output a large multiple of the program (65535 blanks
// on each of a million lines), where no editor or calculator shows anything of it.
constexpr std::int32_t MAX_LEFT_MARGIN = 255;

struct Settings {
    std::uint16_t width = 55;               // /T:, counted after the left margin
    std::uint16_t indent_step = 2;          // /I:
    std::uint16_t comment_column = 0;       // /REM:
    std::uint16_t comment_right_edge = 78;  // /RT:, 0 = none
    std::int32_t left_margin = -1;          // /M: 0..65535, -1 = not given; made 0 before the first token
    Dialect dialect = DIALECT_HP28;
    std::uint32_t mode_flags = MF_DEFAULT;
    std::uint8_t join_char = 249;   // /V:
    std::uint8_t split_char = 249;  // /VB:
    SpellingSet spelling = SPELL_BY_DIALECT;
    LineEnd line_end = LINE_END_CRLF;
};

// The spelling set a run uses: the one chosen for it, else the one of its dialect's character set.
[[nodiscard]] constexpr SpellingSet resolve_spelling(SpellingSet chosen, Dialect dialect) {
    if (chosen != SPELL_BY_DIALECT) return chosen;
    return dialect == DIALECT_HP48_CALC ? SPELL_CALC : SPELL_PC;
}

enum PreambleMode : std::uint16_t {
    PREAMBLE_SKIP = 0,
    PREAMBLE_COPY = 1,
    PREAMBLE_HEADER_FILE = 2,
};

}  // namespace rpltidy
