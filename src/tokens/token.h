// The token record that flows from the tokenizer through the structure check to the layout.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace rpltidy {

constexpr std::uint16_t MAX_TOKEN_CHARS = 383;

// Comment mark of a token's source line; 0 while comments are dropped.
constexpr std::uint8_t CF_COMMENT_IN_LINE = 1;
constexpr std::uint8_t CF_COMMENT_AT_LINE_START = 2;
constexpr std::uint8_t CF_FIRST_ON_LINE = 128;

enum KeywordIndex : std::int16_t {
    KW_NONE = -1,
    KW_IF = 0,
    KW_IFERR,
    KW_THEN,
    KW_ELSE,
    KW_END,
    KW_START,
    KW_FOR,
    KW_NEXT,
    KW_STEP,
    KW_DO,
    KW_UNTIL,
    KW_WHILE,
    KW_REPEAT,
    KW_PROG_OPEN,
    KW_PROG_CLOSE,
    KW_IFT,
    KW_IFTE,
    KW_ARROW,
    KW_CASE,
    KW_ALGEBRAIC,
    KW_STRING,
    KW_GROB,
    KW_DIR,
    KW_COUNT,           // number of keywords with a text
    KW_CASE_THEN = 127  // a THEN that opens a CASE clause; set by the structure check
};

enum LayoutClass : std::uint16_t {
    LC_WORD = 0,
    LC_OPEN_LINE,
    LC_THEN,
    LC_MIDDLE,
    LC_CLOSE,
    LC_OPEN,
    LC_STEP,
    LC_PROG_OPEN,
    LC_PROG_CLOSE,
    LC_IFT,
    LC_ALGEBRAIC,
    LC_STRING,
    LC_PROG_OPEN_ALT,
    LC_CASE,
    LC_CASE_END,
    LC_GROB,
    LC_COUNT
};

struct Token {
    std::array<unsigned char, MAX_TOKEN_CHARS + 1> text{};  // terminated by 0
    std::uint16_t length = 0;
    bool split = false;               // cut at MAX_TOKEN_CHARS; the next token continues it
    // The input is used up: the text is empty and nothing follows. A piece of a comment can be
    // empty too (its rest was blanks before the line end) without being the end.
    bool end_of_input = false;
    std::uint8_t comment_flags = 0;   // CF_ bits
    // The token goes on with an algebraic that a kept comment interrupted: a quote in front
    // closes it rather than opening one.
    bool continues_algebraic = false;
    // The token ends in a kept comment that its line end closed: in the output that comment
    // runs on to the end of the line, whatever ended it in the source.
    bool ends_in_comment = false;
    // The kept comment inside an algebraic that this token (or piece) ends with began a line of
    // the source: only line ends and blanks stood between it and the algebraic's text before it.
    bool comment_begins_line = false;
    // The comment mark came from a line that the token ran into, not from the line it began on.
    bool comment_mark_from_later_line = false;
    // Cut at MAX_TOKEN_CHARS, and every piece of it is hexadecimal digits: only such a token
    // can be a picture's data. Set on the first piece, the one the layout decides on.
    bool cut_hex_only = false;
    // Cut inside a counted string of text read as written: the bytes of its text that the next
    // pieces hold, as the reading measured them (at most 0xFFFF: more than a piece holds).
    std::uint16_t count_runs_on = 0;
    KeywordIndex keyword = KW_NONE;
    LayoutClass layout_class = LC_WORD;

    [[nodiscard]] std::string_view view() const {
        return {reinterpret_cast<const char*>(text.data()), length};
    }
    // Takes `n` bytes of text from where it is kept in whole 16-byte chunks (n rounded up to
    // them, at least one chunk, readable at `from`): fixed-size copies, for the tokens that
    // pass by the million.
    void take_chunked_text(const unsigned char* from, std::uint16_t n) {
        std::memcpy(text.data(), from, 16);
        for (std::size_t i = 16; i < n; i += 16) std::memcpy(text.data() + i, from + i, 16);
        text[n] = 0;
        length = n;
    }
};

}  // namespace rpltidy
