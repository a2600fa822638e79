#include "tokens/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/settings.h"
#include "codec/byte_scan.h"
#include "tokens/spellings.h"

namespace rpltidy {
namespace {

// Any control character counts as a blank in program text; the end of the input does not.
bool is_blank(int c) { return c >= 0 && c <= ' '; }

// Where a line of the source ends for the comment look-ahead: at LF, and in a source whose lines
// end with CR alone at CR too.
bool ends_line(const TokenizerState& state, int c) { return c == '\n' || (c == '\r' && state.lone_cr_ends_lines); }

constexpr bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

constexpr std::array<bool, 256> HEX_DIGITS = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = is_hex_digit(c);
    return table;
}();

bool all_hex(const unsigned char* text, std::uint16_t length) {
    for (std::uint16_t i = 0; i < length; ++i)
        if (!is_hex_digit(text[i])) return false;
    return true;
}

// Whether the rest of a token cut at the limit, from the stream's position to the blank, the
// comment character or the end of the input that ends it, is hexadecimal digits. The layout
// cuts a picture's data into lines, which must not happen to a token that turns out to be
// something else in a later piece; and a token that does hold only digits must be taken for
// data here as its next reading, which finds its pieces written out, takes it.
// The characters are those the reader hands out: an escape of a transfer file may stand for a
// blank that ends the token ("\000") or for a digit, and a run of raw bytes is only taken where
// the reader hands them out as they stand. The reader's state and the stream are put back
// where they were, so that the reader goes on as if nothing had been read.
// Where the run of hexadecimal digits that begins data ends.
std::size_t hex_run_end(const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i x = byte_scan::load16(data + i);
        // Signed compares: a byte from 128 up is below every digit and letter.
        const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
        const __m128i letter =
            _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
        const std::uint32_t other = ~byte_scan::mask16(_mm_or_si128(digit, letter)) & 0xFFFFu;
        if (other != 0) return i + byte_scan::first16(other);
    }
#endif
    while (i < size && HEX_DIGITS[data[i]]) ++i;
    return i;
}

// Picture data run to thousands of digits: the buffer is looked over a byte at a time with a
// table, and the stream read on only where the buffer ends.
bool rest_is_hex(CodecState& codec, ByteSource& source, std::uint32_t flags) {
    const std::int64_t position = source.tell();
    const PlainReaderState plain = codec.plain;
    const TranslateDecoderState translate = codec.translate;
    const AppReaderState app_reader = codec.app_reader;
    const CalcToPcState calc_to_pc = codec.calc_to_pc;
    bool hex = true;
    for (;;) {
        if (plain_reader_in_code(codec, source, flags)) {
            const std::string_view bytes = source.buffered();
            const std::size_t i = hex_run_end(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            source.skip(i);
        }
        int lex = LEX_CODE;
        const int c = read_source_char(codec, source, flags, lex);
        if (c < 0 || is_blank(c) || c == COMMENT_CHAR) break;
        if (!is_hex_digit(c)) {
            hex = false;
            break;
        }
    }
    codec.plain = plain;
    codec.translate = translate;
    codec.app_reader = app_reader;
    codec.calc_to_pc = calc_to_pc;
    source.seek(position);
    return hex;
}

// Where the first byte of data[0..size) stands that the comment look-ahead must look at: a line
// feed, a comment character, a double quote, a CR where it ends lines, a byte the reader
// converts. size when there is none.
std::size_t find_line_stop(const unsigned char* data, std::size_t size, bool lone_cr, bool stop_high, bool escapes) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i x = byte_scan::load16(data + i);
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')),
                                                 _mm_cmpeq_epi8(x, _mm_set1_epi8(COMMENT_CHAR))),
                                    _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
        if (lone_cr) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
        if (stop_high) stop = _mm_or_si128(stop, x);  // the high bit of each byte
        if (escapes) stop = _mm_or_si128(stop, transfer_stops16(x));
        const std::uint32_t mask = byte_scan::mask16(stop);
        if (mask != 0) return i + byte_scan::first16(mask);
    }
#endif
    for (; i < size; ++i) {
        const unsigned char c = data[i];
        if (c == '\n' || c == COMMENT_CHAR || c == '"' || (lone_cr && c == '\r') || (stop_high && c > 127) ||
            (escapes && is_transfer_stop(c)))
            break;
    }
    return i;
}

// A word whose "C$" at its end begins no count (a counted string holds the blank behind its
// count, a string or comment begins with its own character), in a run whose writer follows
// counts and so puts an empty comment behind it (the calculator forms, the APP layer, text read
// as written that holds "C$"). Elsewhere an empty comment there is the source's own.
bool writer_marks_bare_counts(std::uint32_t flags) {
    return (flags & (MF_OUT_TMODE_MASK | MF_APP_OUT | MF_WRITTEN_COUNTS)) != 0;
}

bool ends_in_bare_count(const unsigned char* text, std::size_t length, std::uint32_t flags) {
    if (!writer_marks_bare_counts(flags)) return false;
    if (length < 2 || text[length - 2] != 'C' || text[length - 1] != '$') return false;
    if (text[0] == '"' || text[0] == COMMENT_CHAR) return false;
    return std::none_of(text, text + length, [](unsigned char c) { return is_blank(c); });
}

// In the program text of a transfer file, where the buffer look goes on behind data[i], one of
// the bytes find_line_stop stops at there: the end of an escape or of a string, each decoded as
// the transfer reader decodes it (every quote closes a string, an escape stands for its
// character). 0 where the character steps must look: an escape for a character with a rule of
// its own (or for a blank, which the look counts), a string that runs on past its line, "$"
// (a count may begin), DEL, too few bytes buffered.
std::size_t transfer_text_passed(const unsigned char* data, std::size_t size, std::size_t i, int mode,
                                 bool stop_high) {
    // The end of the escape whose backslash stands at `at`, its character in `decoded`.
    auto escape_end = [&](std::size_t at, int& decoded) -> std::size_t {
        if (at + 4 > size) return 0;
        std::size_t used = 0;
        decoded = escape_in_buffer(data + at + 1, mode, used);
        if (decoded < 0) {
            decoded = '\\';  // no escape: the backslash stands for itself
            return at + 1;
        }
        return at + 1 + used;
    };
    int decoded = 0;
    switch (data[i]) {
    case 'x':  // joined to a macron only in UTF-8
        return i + 1;
    case '\\': {
        const std::size_t end = escape_end(i, decoded);
        const bool has_rule = decoded <= ' ' || decoded == COMMENT_CHAR || decoded == '"' || decoded == '$';
        return has_rule ? 0 : end;
    }
    case '"':
        for (std::size_t j = i + 1; j < size;) {
            const unsigned char b = data[j];
            if (b == '"') return j + 1;
            if (b == '\r' || b == '\n' || (stop_high && b > 127)) return 0;
            if (b != '\\') {
                ++j;
                continue;
            }
            const std::size_t end = escape_end(j, decoded);
            if (end == 0 || decoded == '\r' || decoded == '\n') return 0;
            if (decoded == '"') return end;
            j = end;
        }
        return 0;
    default:
        return 0;
    }
}

// The comment look-ahead over a line that lies in the source's buffer as program text: up to its
// line end or its first comment character outside strings, strings (which a line end does not
// end) passed over by the plain reader's rules, and a transfer file's strings and escapes by the
// transfer reader's (transfer_text_passed). False where the character steps must look: the APP
// layer, a byte the reader converts, the end of the buffer.
bool look_ahead_in_buffer(TokenizerState& state, CodecState& codec, const ByteSource& source,
                          std::uint32_t flags) {
    if (!plain_reader_in_code(codec, source, flags)) return false;
    // A transfer file's escapes and strings are looked over here too, but for the APP layer,
    // whose line starts and line ends have rules of their own.
    const std::uint32_t tmode = in_tmode_of(flags);
    const bool transfer_text = codec.transfer_form && tmode >= 1 && tmode <= 4 && (flags & MF_APP_IN) == 0;
    const std::string_view bytes = source.buffered();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    for (;;) {
        i += find_line_stop(data + i, size - i, state.lone_cr_ends_lines, codec.stop_high, codec.transfer_form);
        if (i == size) return false;
        const unsigned char c = data[i];
        if (c == COMMENT_CHAR) {
            // An empty comment may be the writer's mark behind a bare "C$": the steps tell.
            if (i + 1 >= size || data[i + 1] == COMMENT_CHAR) return false;
            const bool line_start = i <= static_cast<std::size_t>(state.margin_blanks) &&
                                    std::all_of(data, data + i, [](unsigned char b) { return b == ' '; });
            state.comment_mark = CF_FIRST_ON_LINE | (line_start ? CF_COMMENT_AT_LINE_START : CF_COMMENT_IN_LINE);
            state.marks_on_line = 0;
            return true;
        }
        if (ends_line(state, c)) {
            state.comment_mark = 0;
            state.marks_on_line = 0;
            return true;
        }
        if (transfer_text) {
            i = transfer_text_passed(data, size, i, static_cast<int>(tmode) - 1, codec.stop_high);
            if (i == 0) return false;
            continue;
        }
        if (c != '"' || !codec.plain_form) return false;
        // A string: only a quote with a blank (or the end of the input) behind it closes it.
        for (++i;; ++i) {
            if (i + 1 >= size) return false;
            if (codec.stop_high && data[i] > 127) return false;
            if (data[i] == '"' && data[i + 1] <= ' ') break;
        }
        ++i;
    }
}

// The next byte of the source is a LF; nothing is consumed.
bool lf_follows(ByteSource& source) {
    const std::string_view ahead = source.buffered();
    if (!ahead.empty()) return ahead[0] == '\n';
    const std::int64_t at = source.tell();
    const int c = source.get();
    source.seek(at);
    return c == '\n';
}

// Only blanks follow up to the end of the line or of the input; nothing is consumed. Where a
// character other than a blank was found, the next looks before it are spared.
bool only_blanks_to_line_end(TokenizerState& state, ByteSource& source) {
    const std::int64_t at = source.tell();
    if (at < state.comment_text_at) return false;
    int c = source.get();
    while (c >= 0 && c <= ' ' && c != '\r' && c != '\n') c = source.get();
    if (c > ' ') state.comment_text_at = source.tell() - 1;
    source.seek(at);
    return c < 0 || c == '\r' || c == '\n';
}

// Nothing but blanks follows up to the end of the input; nothing is consumed. What a look found
// spares the next ones: each blank is looked at once, however many lines the blanks hold.
bool only_blanks_to_end(TokenizerState& state, ByteSource& source) {
    const std::int64_t at = source.tell();
    if (at < state.text_ahead_at) return false;
    if (state.blanks_to_end_from >= 0 && at >= state.blanks_to_end_from) return true;
    int c = source.get();
    while (is_blank(c)) c = source.get();
    if (c < 0)
        state.blanks_to_end_from = at;
    else
        state.text_ahead_at = source.tell() - 1;
    source.seek(at);
    return c < 0;
}

// A kept comment ended by its line end (c, already read) or the end of the input: the blanks
// at its end go.
void end_kept_comment(TokenizerState& state, ByteSource& source, Token& token, int c, std::uint16_t& length) {
    while (length > 0 && is_blank(token.text[length - 1])) --length;
    // A lone CR ends the comment's line as the line end written behind the comment will for the
    // next run: what follows is looked over as a line of its own.
    if (c == '\r' && !state.lone_cr_ends_lines && !lf_follows(source)) state.pending_char = '\n';
    state.algebraic_continues = state.in_algebraic;
    token.ends_in_comment = true;
}

// Looks over the line that begins here for a comment outside strings and records where it
// stands; the stream is put back, so the reader starts the line again in LEX_CODE. inside_token:
// the line end lies within a token ("#" and its blank to come).
void look_ahead_for_comment(TokenizerState& state, CodecState& codec, ByteSource& source,
                            std::uint32_t flags, bool inside_token) {
    const std::int64_t start = source.tell();
    state.looked_ahead_at = start;
    state.marks_on_line = 0;
    // A token (an algebraic left open, a "#") that only blanks follow ends where the input
    // ends: the line end written behind it must not make the next run read it as a token of a
    // line of its own.
    if ((state.in_algebraic || inside_token) && only_blanks_to_end(state, source)) return;
    if (look_ahead_in_buffer(state, codec, source, flags)) return;
    state.comment_mark = 0;
    std::int32_t blanks = 0;  // in front of everything else on the line; -1 once other text came
    // Only blanks stand between here and a word ending in a bare "C$" (the token before the
    // line, where the line end lies between tokens); the last two characters of program text,
    // outside algebraics, which the writer puts no empty comment into.
    const bool marks = writer_marks_bare_counts(flags);
    bool behind_bare_count = marks && !inside_token && !state.in_algebraic && state.behind_bare_count;
    bool in_algebraic = state.in_algebraic;
    int last = -1;
    int before_last = -1;
    const auto bare_count_just_read = [&] { return marks && !in_algebraic && before_last == 'C' && last == '$'; };
    for (;;) {
        int lex = LEX_CODE;
        const int c = read_source_char(codec, source, flags, lex);
        if (c == COMMENT_CHAR && lex == LEX_COMMENT) {
            // Glued to the "C$" as well: the layout puts a blank between them.
            behind_bare_count = behind_bare_count || bare_count_just_read();
            if (behind_bare_count && state.marks_on_line < 255) {
                int mark_lex = LEX_CODE;
                if (read_source_char(codec, source, flags, mark_lex) == COMMENT_CHAR) {
                    ++state.marks_on_line;
                    // A run of them goes as one: passed over one at a time, each next run would
                    // find one more right behind the "C$" and pass it over too.
                    blanks = -1;
                    last = before_last = -1;
                    continue;
                }
            }
            const bool line_start = blanks >= 0 && blanks <= state.margin_blanks;
            state.comment_mark = CF_FIRST_ON_LINE | (line_start ? CF_COMMENT_AT_LINE_START : CF_COMMENT_IN_LINE);
            break;
        }
        if ((ends_line(state, c) && lex != LEX_STRING) || c < 0) break;
        blanks = c == ' ' && blanks >= 0 ? blanks + 1 : -1;
        if (lex == LEX_CODE && c == '\'') in_algebraic = !in_algebraic;
        if (lex == LEX_CODE && is_blank(c)) {
            behind_bare_count = behind_bare_count || bare_count_just_read();
            last = before_last = -1;
        } else {
            behind_bare_count = false;
            before_last = lex == LEX_CODE ? last : -1;
            last = lex == LEX_CODE ? c : -1;
        }
    }
    source.seek(start);
}

// C$ n text: the count and the blanks around it give way to two quotes, so the text never grows.
void convert_counted_string(Token& token, std::uint16_t& length) {
    unsigned char* text = token.text.data();
    std::uint16_t i = 2;
    while (i < length && is_blank(text[i])) ++i;
    while (i < length && !is_blank(text[i])) ++i;
    if (i < length) ++i;
    const std::uint16_t rest = static_cast<std::uint16_t>(length - i);
    std::memmove(text + 1, text + i, rest);
    text[0] = '"';
    text[rest + 1] = '"';
    length = static_cast<std::uint16_t>(rest + 2);
    text[length] = 0;
}

// Where the blanks that begin data[0..size) end; a line feed ends them too unless comments are
// dropped.
std::size_t skip_blanks(const unsigned char* data, std::size_t size, bool drop_comments) {
    // Between tokens there stands mostly a single blank: told without setting up a wide scan.
    auto ends_blanks = [&](std::size_t at) {
        return at >= size || !is_blank(data[at]) || (!drop_comments && data[at] == '\n');
    };
    if (ends_blanks(0)) return 0;
    if (ends_blanks(1)) return 1;
    std::size_t i = 2;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i x = byte_scan::load16(data + i);
        __m128i blank = byte_scan::blanks16(x);
        if (!drop_comments) blank = _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')), blank);
        const std::uint32_t stop = ~byte_scan::mask16(blank) & 0xFFFFu;
        if (stop != 0) return i + byte_scan::first16(stop);
    }
#endif
    if constexpr (byte_scan::ENABLED) {
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t x = byte_scan::load8(data + i);
            std::uint64_t stop = byte_scan::non_blank_bytes(x);
            if (!drop_comments) stop |= byte_scan::bytes_equal(x, '\n');
            if (stop != 0) return i + byte_scan::first_byte(stop);
        }
    }
    while (i < size && is_blank(data[i]) && (drop_comments || data[i] != '\n')) ++i;
    return i;
}

// Where the next token lies in the source's buffered bytes when it is a plain word, a word
// between blanks of program text: the blanks before it end at `start`, the word at `end`.
// end == start when the next token is anything else (a string, a comment, an algebraic, "#",
// a word that reaches the end of the buffer or the token limit).
struct WordPlace {
    std::size_t start;
    std::size_t end;
};

WordPlace find_plain_word(std::string_view bytes, std::uint32_t flags, const CodecState& codec) {
    const bool escapes = codec.transfer_form;
    const bool drop_comments = (flags & MF_DROP_COMMENTS) != 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char stop_above = codec.stop_high ? 127 : 255;
    // With comments kept, a line feed starts the comment look-ahead: the character steps take it.
    const std::size_t start = skip_blanks(data, bytes.size(), drop_comments);
    // A token that is no plain word is mostly told by its first byte, without a call.
    if (start < bytes.size() && !PLAIN_WORD_BYTES[data[start]]) return {start, start};
    const std::size_t limit = std::min(bytes.size(), start + MAX_TOKEN_CHARS);
    const std::size_t end = std::min(limit, scan_word(data, start, bytes.size(), stop_above, escapes));
    const bool word = end > start && end < bytes.size() && is_blank(data[end]);
    return {start, word ? end : start};
}

// Moves past the blanks that find_plain_word found before a token it left to the character
// steps.
void pass_blanks(TokenizerState& state, CodecState& codec, ByteSource& source, std::string_view bytes,
                 WordPlace place) {
    if (place.start == 0) return;
    state.pending_char = static_cast<unsigned char>(bytes[place.start - 1]);
    source.skip(place.start);
    plain_reader_passed(codec, source);
}

// Moves past a plain word and the blank behind it, which it consumes as the character steps do.
void pass_word(TokenizerState& state, CodecState& codec, ByteSource& source, std::string_view bytes,
               WordPlace place) {
    state.pending_char = static_cast<unsigned char>(bytes[place.end]);
    state.blank_mode = BLANKS_NORMAL;
    source.skip(place.end + 1);
    plain_reader_passed(codec, source);
}

// Keeps text[cut..length) for the next calls, which hand it out as tokens of their own.
// code null: all of it is program text.
void keep_rest(TokenizerState& state, const unsigned char* text, const std::uint8_t* code, std::size_t cut,
               std::size_t length) {
    const std::size_t n = length - cut;
    std::memmove(state.rest_text.data(), text + cut, n);
    if (code != nullptr)
        std::memmove(state.rest_code.data(), code + cut, n);
    else
        std::memset(state.rest_code.data(), 1, n);
    state.rest_length = static_cast<std::uint16_t>(n);
    state.rest_ends_in_comment = false;
}

// The length of the part of a whole token that stands as a token of its own, the rest kept
// for the next calls: a « or » glued to other program text is cut off.
std::uint16_t cut_glued_delimiter(TokenizerState& state, const unsigned char* text, const std::uint8_t* code,
                                  std::uint16_t length) {
    const SpellingTable& table = spelling_table(state.spelling);
    if (length < 2 || !may_hold_delimiter(text, length, table)) return length;
    const std::size_t cut = delimiter_cut(text, length, code, table);
    if (cut >= length) return length;
    keep_rest(state, text, code, cut, length);
    return static_cast<std::uint16_t>(cut);
}

// The common token, a plain word, taken straight from the source's buffer. It gives what the
// character steps give for it; anything else is left to them, with the blanks before it
// already passed over. False when no word was taken.
bool take_plain_word(TokenizerState& state, CodecState& codec, ByteSource& source,
                     std::uint32_t flags, Token& token, std::uint16_t& length) {
    if (!plain_reader_in_code(codec, source, flags)) return false;
    const std::string_view bytes = source.buffered();
    const WordPlace place = find_plain_word(bytes, flags, codec);
    if (place.end == place.start) {
        pass_blanks(state, codec, source, bytes, place);
        return false;
    }
    length = static_cast<std::uint16_t>(place.end - place.start);
    // Short words, the most, are copied sixteen bytes at a time when both buffers hold that many:
    // what lies past the word is overwritten by the terminator and never read.
    if (length <= 16 && place.start + 16 <= bytes.size())
        std::memcpy(token.text.data(), bytes.data() + place.start, 16);
    else
        std::memcpy(token.text.data(), bytes.data() + place.start, length);
    pass_word(state, codec, source, bytes, place);
    length = cut_glued_delimiter(state, token.text.data(), nullptr, length);
    return true;
}

// At the start of a token while comments are kept (in a source whose lines do not end with CR
// alone): passes the blanks before it up to and including the last line feed among them, and
// looks over the line that begins there, as the character steps do at each line feed they pass
// (each look replaces the one before). False, with nothing done, where the reader is not the
// plain one in program text or the blanks run to the end of the buffer. Without may_refill the
// look must find its answer in the buffer (false where it does not): the bytes in the buffer
// stay where they are.
bool pass_line_start(TokenizerState& state, CodecState& codec, ByteSource& source, std::uint32_t flags,
                     bool may_refill) {
    if (!plain_reader_in_code(codec, source, flags)) return false;
    const std::string_view bytes = source.buffered();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t start = skip_blanks(data, bytes.size(), true);
    if (start == bytes.size()) return false;
    // The blanks in front are mostly indentation: the last line feed among them is found from
    // the end, a vector at a time.
    // A single blank, the most common, is looked at without a call.
    const void* last_line_feed = start > 1 ? ::memrchr(data, '\n', start) : start == 1 && data[0] == '\n' ? data : nullptr;
    const std::size_t line_start =
        last_line_feed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const unsigned char*>(last_line_feed) - data) + 1;
    if (line_start > 0) {
        state.pending_char = '\n';
        source.skip(line_start);
        plain_reader_passed(codec, source);
    }
    if (state.pending_char != '\n' || source.tell() == state.looked_ahead_at) return true;
    if (may_refill) {
        look_ahead_for_comment(state, codec, source, flags, false);
        return true;
    }
    if (!look_ahead_in_buffer(state, codec, source, flags)) return false;
    state.looked_ahead_at = source.tell();
    return true;
}

// A kept comment closed by its comment character on the same line, taken straight from the
// source's buffer at the start of a token: it gives what the character steps give for it (its
// text, the closing comment character counted as program text) and leaves the reader and the
// tokenizer as they would. False, with nothing done, for any other comment: one that runs to its
// line end, reaches the end of the buffer or the token limit, or holds a byte the reader converts.
bool take_closed_comment(TokenizerState& state, CodecState& codec, ByteSource& source, std::uint32_t flags,
                         Token& token, std::uint16_t& length) {
    if (!codec.plain_form || (flags & MF_DROP_COMMENTS) != 0 || !plain_reader_in_code(codec, source, flags))
        return false;
    if (ends_line(state, state.pending_char) && source.tell() != state.looked_ahead_at) return false;
    const std::string_view bytes = source.buffered();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.empty() || data[0] != COMMENT_CHAR) return false;
    const unsigned stop_above = (flags & MF_IN_ANSI) != 0 ? 127u : 255u;
    const std::size_t limit = std::min(bytes.size(), std::size_t{MAX_TOKEN_CHARS});
    std::size_t i = 1;
    while (i < limit && data[i] != COMMENT_CHAR && data[i] != '\r' && data[i] != '\n' && data[i] <= stop_above) ++i;
    if (i >= limit || data[i] != COMMENT_CHAR) return false;
    length = static_cast<std::uint16_t>(i + 1);
    // Short comments, the most, are copied and marked sixteen bytes at a time, as short words
    // are: what lies past the comment is overwritten by the terminator and the marks behind.
    if (length <= 16 && bytes.size() >= 16) {
        std::memcpy(token.text.data(), data, 16);
        std::memset(state.code.data(), 0, 16);
    } else {
        std::memcpy(token.text.data(), data, length);
        std::memset(state.code.data(), 0, i);
    }
    state.code[i] = 1;
    source.skip(length);
    plain_reader_passed(codec, source);
    state.pending_char = COMMENT_CHAR;
    state.last_state = LEX_CODE;
    state.blank_mode = BLANKS_NORMAL;
    state.algebraic_continues = false;
    // Of a closed comment only the closing comment character is program text, and it begins no
    // delimiter: nothing is glued to cut off.
    static_assert(std::none_of(SPELLING_TABLES.begin(), SPELLING_TABLES.end(),
                               [](const SpellingTable& table) { return table.delimiter_start[COMMENT_CHAR]; }));
    return true;
}

// At the start of every token that does not continue a cut one.
void begin_token(TokenizerState& state) {
    state.last_state = LEX_CODE;
    // A kept comment ends the token inside an algebraic; the algebraic itself goes on, as
    // it does when the comment is dropped.
    state.in_algebraic = state.algebraic_continues;
    state.algebraic_continues = false;
    state.blank_mode = BLANKS_SKIP;
    state.looked_inside_at = 0;
}

// Inside an algebraic, blanks of program text are dropped and the other bytes without a rule
// stored; a run of them is taken straight from the source's buffer. Returns the new length.
std::uint16_t take_algebraic_run(TokenizerState& state, CodecState& codec, ByteSource& source,
                                 std::uint32_t flags, unsigned char* text, std::uint16_t length) {
    if (!plain_reader_in_code(codec, source, flags)) return length;
    const std::string_view bytes = source.buffered();
    const bool drop_comments = (flags & MF_DROP_COMMENTS) != 0;
    const unsigned char stop_above = codec.stop_high ? 127 : 255;
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (is_blank(c)) {
            // With comments kept, a line feed starts the comment look-ahead.
            if (!drop_comments && ends_line(state, c)) break;
            continue;
        }
        if (!PLAIN_WORD_BYTES[c] || c > stop_above || length >= MAX_TOKEN_CHARS) break;
        if (codec.transfer_form && is_transfer_stop(c)) break;
        text[length++] = c;
    }
    if (i > 0) {
        state.pending_char = static_cast<unsigned char>(bytes[i - 1]);
        source.skip(i);
        plain_reader_passed(codec, source);
    }
    return length;
}

// Terminates the text, converts a counted string, and hands out the line's comment mark.
// mark_waits: the token holds nothing of the line whose comment mark the look inside it found
// (see read_token_by_characters); it keeps the mark it began with, and the mark waits for the
// next token.
bool finish_token(TokenizerState& state, Token& token, std::uint16_t length, std::uint32_t flags,
                  bool mark_waits = false) {
    token.text[length] = 0;
    // Only a counted string holds a blank right behind its "C$" (the decoder reads one there
    // only where a count follows); a word such as C$'A' is no string, nor is the next piece of
    // a cut token that happens to begin with "C$".
    const bool continues_cut = state.last_token_cut;
    state.last_token_cut = state.split_pending;
    if ((flags & MF_CSTRING) && in_tmode_of(flags) != 0 && !continues_cut &&
        length >= 3 && token.text[0] == 'C' && token.text[1] == '$' && is_blank(token.text[2]))
        convert_counted_string(token, length);
    token.length = length;
    state.behind_bare_count = !state.split_pending && ends_in_bare_count(token.text.data(), length, flags);
    // pending_char holds the last character read, -1 once the input (or APP variable) ended.
    token.end_of_input = length == 0 && state.pending_char < 0;
    const std::uint16_t own = state.mark_at_token_start;
    if (mark_waits) {
        token.comment_flags = own == TokenizerState::NO_MARK ? 0 : static_cast<std::uint8_t>(own);
        token.comment_mark_from_later_line = false;
    } else {
        token.comment_flags = state.comment_mark;
        token.comment_mark_from_later_line = !continues_cut && token.comment_flags != 0 && own == 0;
        state.comment_mark &= static_cast<std::uint8_t>(~CF_FIRST_ON_LINE);
    }
    state.mark_at_token_start = TokenizerState::NO_MARK;
    return state.split_pending;
}

// Everything but the plain word that read_token takes itself, character by character.
bool read_token_by_characters(TokenizerState& state, CodecState& codec, ByteSource& source,
                              Token& token, std::uint32_t flags) {
    const bool drop_comments = (flags & MF_DROP_COMMENTS) != 0;
    unsigned char* text = token.text.data();
    std::uint8_t* code = state.code.data();
    std::uint16_t length = 0;
    const bool continuation = state.split_pending;

    // Only a whole token is looked at for glued delimiters; the pieces of a cut one are not.
    const bool whole = !state.split_pending;
    if (state.split_pending) {
        state.split_pending = false;
        if (state.blank_before_pending) {
            code[length] = 0;
            text[length++] = ' ';
        }
        state.blank_before_pending = false;
        // Marked as the character would have been had it fitted: what reads the pieces joined
        // again cuts glued delimiters off by these marks.
        code[length] = state.last_state == LEX_CODE && !state.in_algebraic ? 1 : 0;
        text[length++] = static_cast<unsigned char>(state.pending_char);
        // A comment that the cut put off to this piece (see below).
        token.comment_begins_line = state.algebraic_line_end_passed;
        state.algebraic_line_end_passed = false;
        if (state.pending_ends_piece) {
            state.pending_ends_piece = false;
            return finish_token(state, token, length, flags);
        }
    }

    for (;;) {
        int c = 0;
        int lex = LEX_CODE;
        if (state.char_kept_back) {
            state.char_kept_back = false;
            c = state.pending_char;
            lex = LEX_COMMENT;
        } else {
            for (;;) {
                if (!drop_comments && ends_line(state, state.pending_char) && state.last_state == LEX_CODE &&
                    source.tell() != state.looked_ahead_at) {
                    look_ahead_for_comment(state, codec, source, flags, length > 0);
                    if (length > 0) state.looked_inside_at = length;
                }
                c = read_source_char(codec, source, flags, lex);
                state.pending_char = c;
                // The line end that closes a comment is seen, even where blanks are passed over.
                const bool ends_comment = state.last_state == LEX_COMMENT && (c == '\r' || c == '\n');
                // A counted string (string text that no quote opened) keeps its blanks inside an
                // algebraic too: they are counted, and its count needs them.
                // A kept comment inside an algebraic keeps its blanks: they are its text.
                const bool comment_text = (lex & LEX_COMMENT) && state.last_state == LEX_COMMENT && !drop_comments;
                if (((state.in_algebraic && !comment_text) || state.blank_mode != BLANKS_NORMAL) && is_blank(c) &&
                    !ends_comment &&
                    !(state.in_algebraic && (lex & LEX_STRING) &&
                      (!(state.last_state & LEX_STRING) || state.in_counted_string))) {
                    state.algebraic_line_end_passed =
                        state.algebraic_line_end_passed || (state.in_algebraic && ends_line(state, c));
                    // No quote closes a counted string: a blank of program text behind it shows
                    // that it has ended, and at a line end the next line is looked over.
                    if (lex == LEX_CODE && state.last_state == LEX_STRING) state.last_state = LEX_CODE;
                    continue;
                }
                break;
            }
        }
        // The layout puts a kept comment that began its source line inside an algebraic on a
        // line of its own again: behind the algebraic's text the next run would find it on a
        // line with program text, which is laid out otherwise.
        const bool comment_begins_line = c == COMMENT_CHAR && state.in_algebraic && state.last_state == LEX_CODE &&
                                         !drop_comments && state.algebraic_line_end_passed;
        token.comment_begins_line = token.comment_begins_line || comment_begins_line;
        state.algebraic_line_end_passed = false;

        // A blank still to be put in (after "#", or behind a string closed inside an algebraic)
        // waits for the next stored character: a dropped comment before it is passed over, or
        // the output, where that character follows after the blank, would read differently.
        const bool blank_waits = drop_comments && state.blank_mode == BLANK_INSERT;
        // A comment directly behind token text ends the token and begins the next one; behind
        // the last character of a counted string too, which no quote closes.
        if (c == COMMENT_CHAR && (state.last_state == LEX_CODE || (state.last_state == LEX_STRING && lex == LEX_COMMENT)) &&
            !state.in_algebraic && length > 0 && !blank_waits) {
            state.hash_awaits_digits = state.hash_awaits_digits || state.blank_mode == BLANK_INSERT;
            state.char_kept_back = true;
            break;
        }
        // A comment that runs to the end of its line ends there; the line end is not kept.
        if (state.last_state == LEX_COMMENT && (c == '\r' || c == '\n' || c < 0)) {
            state.blank_mode = blank_waits ? BLANK_INSERT : BLANKS_SKIP;
            if (drop_comments) {
                if (c < 0) break;
                // The line end is program text: a quote or "#" that follows must not be taken
                // for one inside the comment, or an algebraic would open at its closing quote.
                state.last_state = LEX_CODE;
                continue;
            }
            end_kept_comment(state, source, token, c, length);
            break;
        }
        if (c < 0 && (state.last_state & LEX_STRING)) state.input_ended_in_string = true;
        if (c < 0 || (lex == LEX_CODE && is_blank(c))) break;
        if (blank_waits && ((lex & LEX_COMMENT) || (c == COMMENT_CHAR && state.last_state == LEX_COMMENT))) {
            state.last_state = lex;
            continue;
        }

        // A full token owes the blank to its next piece: a quote that closes a string inside an
        // algebraic would not close it without the blank behind it.
        const bool blank_owed = state.blank_mode == BLANK_INSERT && length >= MAX_TOKEN_CHARS;
        if (state.blank_mode == BLANK_INSERT && !blank_owed) {
            code[length] = 0;
            text[length++] = ' ';
        }
        state.blank_mode = BLANKS_NORMAL;

        bool ends_token = false;
        if (c == COMMENT_CHAR && state.last_state == LEX_COMMENT) {
            if (drop_comments) {
                state.blank_mode = BLANKS_SKIP;
            } else {
                ends_token = true;
                state.algebraic_continues = state.in_algebraic;
            }
        } else if (c == '#') {
            // Inside an algebraic, right behind the last character of a counted string, which no
            // quote closes, the "#" is program text as well: the blank that may have stood between
            // them is dropped, and the text read again must give the same.
            const bool behind_count = state.in_algebraic && lex == LEX_CODE && state.in_counted_string &&
                                      (state.last_state & LEX_STRING);
            state.blank_mode = state.last_state == LEX_CODE || behind_count ? BLANK_INSERT : BLANKS_NORMAL;
        } else if (c == '\'') {
            // A quote in a comment ends nothing: a dropped comment is not in the output, and a
            // kept one is passed over by whatever reads the output again.
            if (!(lex & LEX_COMMENT)) state.in_algebraic = !state.in_algebraic && state.last_state == LEX_CODE;
        } else if (c == '"' && state.in_algebraic && (state.last_state & LEX_STRING) && !(lex & LEX_STRING)) {
            // Only a blank behind it closes a string: one stays, as after "#".
            state.blank_mode = BLANK_INSERT;
        }
        if ((lex & LEX_STRING) && !(state.last_state & LEX_STRING)) state.in_counted_string = c != '"';
        state.last_state = lex;

        // A dropped comment leaves nothing in the token: neither its text nor its closing comment
        // character, the one that set BLANKS_SKIP above.
        const bool dropped = drop_comments && (lex == LEX_COMMENT || state.blank_mode == BLANKS_SKIP);
        if (blank_owed && dropped) state.blank_mode = BLANK_INSERT;  // still owed to the next character
        if (!dropped) {
            if (length >= MAX_TOKEN_CHARS) {
                // A kept comment whose rest is only blanks up to its line end ends here, as it
                // would had it fitted: its blanks at the end go, those before the cut with them.
                if (lex == LEX_COMMENT && !drop_comments && is_blank(c) && c != '\r' && c != '\n' &&
                    only_blanks_to_line_end(state, source)) {
                    do {
                        c = read_source_char(codec, source, flags, lex);
                    } while (c >= 0 && c != '\r' && c != '\n');
                    state.pending_char = c;
                    state.blank_mode = BLANKS_SKIP;
                    end_kept_comment(state, source, token, c, length);
                    break;
                }
                state.split_pending = true;
                // The comment goes into the next piece, and its mark with it.
                if (comment_begins_line) {
                    token.comment_begins_line = false;
                    state.algebraic_line_end_passed = true;
                }
                state.blank_before_pending = blank_owed;
                state.pending_ends_piece = ends_token;
                // The character read last, which begins the next piece, may be the first of the
                // bytes of a counted string's text that run on.
                const std::int64_t next_piece_at = source.tell() - 1;
                if (codec.plain.count_end > next_piece_at)
                    token.count_runs_on = static_cast<std::uint16_t>(std::min<std::int64_t>(codec.plain.count_end - next_piece_at, 0xFFFF));
                token.cut_hex_only = !continuation && is_hex_digit(c) && all_hex(text, length) && rest_is_hex(codec, source, flags);
                break;
            }
            if (length == 0 && !continuation) state.mark_at_token_start = state.comment_mark;
            code[length] = lex == LEX_CODE && !state.in_algebraic ? 1 : 0;
            text[length++] = static_cast<unsigned char>(c);
        }
        if (ends_token) break;
        // Plain program text without a rule of its own is taken in one run: the characters it
        // holds would each pass all the steps above unchanged.
        if (state.in_algebraic && state.blank_mode == BLANKS_NORMAL && state.last_state == LEX_CODE) {
            const std::uint16_t before = length;
            length = take_algebraic_run(state, codec, source, flags, text, length);
            std::memset(code + before, 0, length - before);
        } else if (state.blank_mode == BLANKS_NORMAL && !state.in_algebraic) {
            if (drop_comments && state.last_state == LEX_COMMENT) {
                (void)read_plain_run(codec, source, flags, LEX_COMMENT, nullptr, SIZE_MAX);
            } else if (length < MAX_TOKEN_CHARS) {
                const std::size_t n = read_plain_run(codec, source, flags, state.last_state, text + length,
                                                     MAX_TOKEN_CHARS - length);
                if (n > 0) {
                    std::memset(code + length, state.last_state == LEX_CODE ? 1 : 0, n);
                    length = static_cast<std::uint16_t>(length + n);
                    state.pending_char = text[length - 1];
                }
            }
        }
    }

    bool mark_waits = false;
    if (whole && !state.split_pending) {
        const std::uint16_t cut = cut_glued_delimiter(state, text, code, length);
        if (cut < length) {
            // What ended the whole token ends its last part.
            state.rest_ends_in_comment = token.ends_in_comment;
            token.ends_in_comment = false;
            // A part that holds nothing of the line that a look inside the token went over but
            // the blank put in behind a "#" is no token of that line: the line's comment mark
            // goes to the delimiter, its first token, as where the line end stands in front of
            // the delimiter.
            const std::uint16_t look = state.looked_inside_at;
            mark_waits = look > 0 && (cut <= look || (cut == look + 1 && text[look] == ' '));
            length = cut;
        }
    }
    return finish_token(state, token, length, flags, mark_waits);
}

// The next part of a token that a glued delimiter cut.
bool take_rest(TokenizerState& state, Token& token, std::uint32_t flags) {
    std::uint16_t length = state.rest_length;
    std::memcpy(token.text.data(), state.rest_text.data(), length);
    std::memcpy(state.code.data(), state.rest_code.data(), length);
    state.rest_length = 0;
    const std::uint16_t cut = cut_glued_delimiter(state, token.text.data(), state.code.data(), length);
    token.ends_in_comment = cut == length && state.rest_ends_in_comment;
    return finish_token(state, token, cut, flags);
}

}  // namespace

namespace {

bool read_next_token(TokenizerState& state, CodecState& codec, ByteSource& source, Token& token,
                     std::uint32_t flags) {
    token.continues_algebraic = false;
    token.ends_in_comment = false;
    token.comment_begins_line = false;
    token.comment_mark_from_later_line = false;
    token.cut_hex_only = false;
    token.count_runs_on = 0;
    if (state.rest_length > 0) return take_rest(state, token, flags);
    if (!state.split_pending) {
        begin_token(state);
        token.continues_algebraic = state.in_algebraic;
        std::uint16_t length = 0;
        if (!state.in_algebraic && !state.char_kept_back) {
            // With comments kept, a word at a line start follows the look over its line.
            const bool may_take = (flags & MF_DROP_COMMENTS) != 0 ||
                                  (!state.lone_cr_ends_lines &&
                                   (pass_line_start(state, codec, source, flags, true) || state.pending_char != '\n'));
            if (may_take && (take_plain_word(state, codec, source, flags, token, length) ||
                             take_closed_comment(state, codec, source, flags, token, length)))
                return finish_token(state, token, length, flags);
        }
    }
    return read_token_by_characters(state, codec, source, token, flags);
}

}  // namespace

bool read_token(TokenizerState& state, CodecState& codec, ByteSource& source, Token& token,
                std::uint32_t flags) {
    // The next piece of a cut token is no comment, whatever character it begins with: a string
    // cut behind a quote goes on with the "@" glued to it.
    bool piece = state.last_token_cut;
    const bool digits_awaited = state.hash_awaits_digits;
    bool split = read_next_token(state, codec, source, token, flags);
    // The writer's empty comments behind a bare "C$" that the line's look passed over (see
    // behind_bare_count), the line's first comments: a token behind one on its line is the
    // line's first in its place.
    while (state.marks_on_line > 0 && !piece && !split && (flags & MF_DROP_COMMENTS) == 0 && token.length == 2 &&
           token.text[0] == COMMENT_CHAR && token.text[1] == COMMENT_CHAR) {
        --state.marks_on_line;
        state.comment_mark |= static_cast<std::uint8_t>(token.comment_flags & CF_FIRST_ON_LINE);
        // What follows the mark stands behind the bare "C$" still, on the lines below too: a
        // second run, which no longer finds the mark, sees it so.
        state.behind_bare_count = true;
        piece = state.last_token_cut;
        split = read_next_token(state, codec, source, token, flags);
    }
    // Any other comment comes behind the line's marks: none is left to pass over.
    const bool comment = !piece && token.length > 0 && token.text[0] == COMMENT_CHAR;
    if (comment) state.marks_on_line = 0;
    state.hash_digits = digits_awaited && !comment && !piece;
    if (state.hash_digits || token.end_of_input) state.hash_awaits_digits = false;
    return split;
}

namespace {

#if defined(__SSE2__)
// Bit i of each mask for byte i of the 64 at data: blanks, double quotes, bytes that the
// reader converts (above 127, with stop_high only), and every byte that ends a plain word
// without being a blank (both quotes, the comment character, "#", converted bytes).
struct BlockMasks {
    std::uint64_t blanks;
    std::uint64_t quotes;
    std::uint64_t converted;
    std::uint64_t stops;
    // Bytes that may begin a delimiter's spelling ("<", ">", the backslash, the upper half): only
    // a word that holds one needs a look for a glued delimiter.
    std::uint64_t maybe_delimiters;
    std::uint64_t line_feeds;
    // The transfer reader closes a string at every quote, blank behind it or not.
    bool every_quote_closes;
};

BlockMasks block_masks(const unsigned char* data, bool stop_high, bool escapes) {
    BlockMasks masks{0, 0, 0, 0, 0, 0, escapes};
    for (int part = 0; part < 4; ++part) {
        const __m128i x = byte_scan::load16(data + 16 * part);
        const __m128i quote_bytes = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
        const __m128i stop_bytes =
            _mm_or_si128(_mm_or_si128(quote_bytes, _mm_cmpeq_epi8(x, _mm_set1_epi8('\''))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(COMMENT_CHAR)), _mm_cmpeq_epi8(x, _mm_set1_epi8('#'))));
        const int shift = 16 * part;
        std::uint64_t converted = stop_high ? std::uint64_t{byte_scan::mask16(x)} << shift : 0;
        // In a transfer file escapes, counted strings and CR LF inside a string are the decoder's.
        // Shown as PC text, a line end inside a string is converted too.
        if (escapes)
            converted |= std::uint64_t{byte_scan::mask16(_mm_or_si128(
                             _mm_or_si128(transfer_stops16(x), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))),
                             stop_high ? _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')) : _mm_setzero_si128()))}
                         << shift;
        masks.blanks |= std::uint64_t{byte_scan::mask16(byte_scan::blanks16(x))} << shift;
        masks.quotes |= std::uint64_t{byte_scan::mask16(quote_bytes)} << shift;
        masks.converted |= converted;
        masks.stops |= std::uint64_t{byte_scan::mask16(stop_bytes)} << shift | converted;
        const __m128i angles = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>')));
        const __m128i maybe = _mm_or_si128(_mm_or_si128(angles, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))), x);
        masks.maybe_delimiters |= std::uint64_t{byte_scan::mask16(maybe)} << shift;
        masks.line_feeds |= std::uint64_t{byte_scan::mask16(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))} << shift;
    }
    return masks;
}

// Bits from..to-1.
std::uint64_t bit_range(std::size_t from, std::size_t to) {
    return ((std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
}

// Where the token that begins at `start`, a non-blank, ends when the character steps would
// give exactly its bytes and consume the blank behind it: a plain word, a string whose
// closing quote is followed by a blank, or an algebraic without blanks or other rules inside.
// 0 when it is none of these or does not end inside the block. Inlined into the block loop, the
// hottest of the reading half, wherever else it is called.
[[gnu::always_inline]] inline std::size_t simple_token_end(const BlockMasks& masks, const unsigned char* data,
                                                           std::size_t start) {
    if (data[start] == '"') {
        // A quote closes the string only with a blank behind it; bit q: quote at q, blank at q + 1.
        const std::uint64_t closing = masks.quotes & (masks.blanks >> 1);
        if (start >= 62 || (closing >> (start + 1)) == 0) return 0;
        const std::size_t end = start + 2 + static_cast<std::size_t>(std::countr_zero(closing >> (start + 1)));
        if (masks.every_quote_closes && (masks.quotes & bit_range(start + 1, end - 1)) != 0) return 0;
        return (masks.converted & bit_range(start, end)) == 0 ? end : 0;
    }
    const std::uint64_t blanks_ahead = masks.blanks >> start;
    if (blanks_ahead == 0) return 0;
    const std::size_t end = start + static_cast<std::size_t>(std::countr_zero(blanks_ahead));
    const std::uint64_t stops = masks.stops & bit_range(start, end);
    if (stops == 0) return end;
    // An algebraic: its quotes at both ends and nothing with a rule of its own between them.
    const bool algebraic = data[start] == '\'' && end - start >= 2 && data[end - 1] == '\'' &&
                           stops == ((std::uint64_t{1} << start) | (std::uint64_t{1} << (end - 1)));
    return algebraic ? end : 0;
}
#endif

// The parts of a plain word with a glued « or », each a token of its own; false when they do not
// fit into room (nothing is stored then).
bool store_word_parts(const unsigned char* text, std::size_t length, const SpellingTable& table, SimpleToken* tokens,
                      std::size_t room, std::size_t& count) {
    std::size_t parts = 0;
    for (std::size_t at = 0; at < length; ++parts) at += delimiter_cut(text + at, length - at, nullptr, table);
    if (parts > room - count) return false;
    for (std::size_t at = 0; at < length;) {
        const std::size_t cut = delimiter_cut(text + at, length - at, nullptr, table);
        tokens[count++] = {text + at, static_cast<std::uint16_t>(cut)};
        at += cut;
    }
    return true;
}

// Where the tokens of a transfer file that hold backslash escapes go once decoded: the
// tokenizer's scratch, each token with room behind it for whole 16-byte chunks.
struct EscapeDecoding {
    const CodecState& codec;
    std::uint32_t flags;
    unsigned char* scratch;
    std::size_t size;
    std::size_t& used;
    // The bytes of the block last looked at that the reader decodes itself (see take_decoded_token).
    const unsigned char* block = nullptr;
    std::uint64_t decoded_here = 0;
};

#if defined(__SSE2__)
// A token that simple_token_end refused only for bytes that the transfer reader decodes itself
// here, without a rule that reaches beyond the token (backslash escapes, the "x" that only UTF-8
// joins to a macron, line ends inside a string), decoded as the reader would hand out its
// characters: stored as one token or, a plain word with a glued delimiter, as its parts.
// Returns where it ends in the block, 0 when it is not such a token or does not fit.
std::size_t take_decoded_token(const BlockMasks& masks, const unsigned char* data, std::size_t start,
                               EscapeDecoding& decoding, const SpellingTable& table, SimpleToken* tokens,
                               std::size_t room, std::size_t& count) {
    if (decoding.block != data) {
        std::uint64_t decoded_here = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i x = byte_scan::load16(data + 16 * part);
            const __m128i bytes =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8('x'))),
                             _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
            // Upper-half bytes are the reader's to convert where it converts them at all.
            decoded_here |= std::uint64_t{byte_scan::mask16(decoding.codec.stop_high ? _mm_or_si128(bytes, x) : bytes)}
                            << (16 * part);
        }
        decoding.block = data;
        decoding.decoded_here = decoded_here;
    }
    const std::uint64_t decoded_here = decoding.decoded_here;
    BlockMasks relaxed = masks;
    relaxed.converted &= ~decoded_here;
    relaxed.stops &= ~decoded_here;
    const std::size_t end = simple_token_end(relaxed, data, start);
    if (end == 0) return 0;
    const std::size_t raw = end - start;
    // A decoded token is at most twice as long, and its parts are read in whole chunks.
    if (decoding.used + chunked_length(2 * raw) + 16 > decoding.size) return 0;
    unsigned char* text = decoding.scratch + decoding.used;
    const bool string = data[start] == '"';
    const std::size_t length =
        decode_transfer_escapes(decoding.codec, decoding.flags, data + start, raw, string, text);
    if (length == SIZE_MAX || length == 0) return 0;
    if (!string && data[start] != '\'' && length >= 2 && may_hold_delimiter(text, length, table) &&
        delimiter_cut(text, length, nullptr, table) < length) {
        if (!store_word_parts(text, length, table, tokens, room, count)) return 0;
    } else {
        tokens[count++] = {text, static_cast<std::uint16_t>(length)};
    }
    decoding.used += chunked_length(length) + 16;
    return end;
}
#endif

// The simple tokens that lie wholly in the 64 bytes at data (plain words, strings and
// algebraics that read as they stand), found from the masks of the whole block at once: most
// blocks hold several. Stops before any other token or one that runs past the block, which the
// other paths then take. Returns how many were taken and in `consumed` the bytes up to and
// including the separator behind the last one. At least 128 bytes must be readable at data, so
// that each token can be copied in whole chunks.
// A plain word with a glued delimiter gives a token per part. With at_line_end, a line feed
// ends the run: no token after one is taken, and one behind a token is its last separator, so
// that the next line is looked over for comments first.
// With decoding, tokens whose backslash escapes the reader decodes are taken too (see
// take_decoded_token).
std::size_t take_block_tokens(const unsigned char* data, bool stop_high, bool escapes, bool at_line_end,
                              const SpellingTable& table, EscapeDecoding* decoding,
                              SimpleToken* tokens, std::size_t room, std::size_t& consumed) {
    std::size_t count = 0;
#if defined(__SSE2__)
    const BlockMasks masks = block_masks(data, stop_high, escapes);
    std::size_t position = 0;
    while (count < room && position < 64) {
        const std::uint64_t text_ahead = ~masks.blanks >> position;
        if (text_ahead == 0) break;
        const std::size_t start = position + static_cast<std::size_t>(std::countr_zero(text_ahead));
        if (at_line_end && (masks.line_feeds & bit_range(position, start)) != 0) break;
        std::size_t end = simple_token_end(masks, data, start);
        const bool plain_word = data[start] != '"' && data[start] != '\'';
        if (end == 0) {
            if (decoding == nullptr ||
                (end = take_decoded_token(masks, data, start, *decoding, table, tokens, room, count)) == 0)
                break;
        } else if (plain_word && end - start >= 2 && (masks.maybe_delimiters & bit_range(start, end)) != 0 &&
            delimiter_cut(data + start, end - start, nullptr, table) < end - start) {
            if (!store_word_parts(data + start, end - start, table, tokens, room, count)) break;
        } else {
            tokens[count++] = {data + start, static_cast<std::uint16_t>(end - start)};
        }
        position = end + 1;
        consumed = position;
        if (at_line_end && data[end] == '\n') break;
    }
#else
    (void)data, (void)stop_high, (void)escapes, (void)at_line_end, (void)table, (void)decoding, (void)tokens, (void)room,
        (void)consumed;
#endif
    return count;
}

// Within a line whose look found a comment, while no line feed comes before the next token:
// that line gives no simple token, so the steps that would find so are spared. Looks at what
// is buffered only; false where it cannot tell.
bool rest_of_line_holds_comment(const TokenizerState& state, CodecState& codec, const ByteSource& source,
                                std::uint32_t flags) {
    if (state.comment_mark == 0 || state.pending_char == '\n' || !plain_reader_in_code(codec, source, flags))
        return false;
    const std::string_view bytes = source.buffered();
    const std::size_t limit = std::min(bytes.size(), std::size_t{64});
    for (std::size_t i = 0; i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') return false;
        if (!is_blank(c)) return true;
    }
    return false;
}

// take_simple_tokens past its first checks: a function of its own, so that the call for a token
// on a line with a comment, which ends at them, costs no more than they do.
[[gnu::noinline]] std::size_t take_simple_tokens_here(TokenizerState& state, CodecState& codec, ByteSource& source,
                                                      std::uint32_t flags, SimpleToken* tokens, std::size_t capacity) {
    const bool keep_comments = (flags & MF_DROP_COMMENTS) == 0;
    const bool stop_high = codec.stop_high;
    const SpellingTable& table = spelling_table(state.spelling);
    // The tokens of the last call have been taken: their decoded text may be overwritten.
    state.decoded_used = 0;
    const bool decode_escapes = codec.transfer_form;
    EscapeDecoding decoding{codec, flags, state.decoded.data(), state.decoded.size(), state.decoded_used, nullptr, 0};
    std::size_t count = 0;
    while (count < capacity && !state.split_pending && !state.algebraic_continues && !state.char_kept_back &&
           state.rest_length == 0) {
        begin_token(state);
        // The LF a conversion still owes is a blank that the token would begin by passing over.
        if (line_end_half_read(codec, source)) {
            int lex = LEX_CODE;
            state.pending_char = read_source_char(codec, source, flags, lex);
        }
        // The tokens taken so far point into the buffer: no look may refill it.
        if (keep_comments && (!pass_line_start(state, codec, source, flags, count == 0) || state.comment_mark != 0))
            break;
        // Asked after the look over the line, which reads on through the reader and may leave it
        // inside a string that the end of the input leaves open. Asked here, at the stream's
        // position, the reader starts afresh with nothing open, as read_token finds it; the
        // bytes passed below would otherwise keep that string open, and the rest of the line
        // would be read as its text.
        if (!plain_reader_in_code(codec, source, flags)) break;
        const std::string_view bytes = source.buffered();
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // A token that begins with a byte the reader converts is none of those below where no
        // escapes are decoded here: told by that byte, before the scans.
        if (stop_high && !decode_escapes) {
            const std::size_t start = skip_blanks(data, bytes.size(), !keep_comments);
            if (start < bytes.size() && data[start] > 127) {
                pass_blanks(state, codec, source, bytes, {start, start});
                break;
            }
        }
        if (byte_scan::WIDE && bytes.size() >= 128) {
            std::size_t consumed = 0;
            const std::size_t taken = take_block_tokens(data, stop_high, codec.transfer_form, keep_comments, table,
                                                        decode_escapes ? &decoding : nullptr, tokens + count,
                                                        capacity - count, consumed);
            if (taken > 0) {
                // What the token-by-token path leaves behind its last token.
                count += taken;
                state.pending_char = data[consumed - 1];
                state.blank_mode = BLANKS_NORMAL;
                source.skip(consumed);
                plain_reader_passed(codec, source);
                continue;
            }
        }
        const WordPlace place = find_plain_word(bytes, flags, codec);
        if (place.end == place.start || place.start + chunked_length(place.end - place.start) > bytes.size()) {
            pass_blanks(state, codec, source, bytes, place);
            break;
        }
        const unsigned char* word = data + place.start;
        const std::size_t length = place.end - place.start;
        if (length >= 2 && may_hold_delimiter(word, length, table) &&
            delimiter_cut(word, length, nullptr, table) < length) {
            // Each part is copied in whole chunks from where it begins.
            bool readable = true;
            for (std::size_t at = 0; at < length && readable;) {
                const std::size_t cut = delimiter_cut(word + at, length - at, nullptr, table);
                readable = place.start + at + chunked_length(cut) <= bytes.size();
                at += cut;
            }
            if (!readable || !store_word_parts(word, length, table, tokens, capacity, count)) {
                pass_blanks(state, codec, source, bytes, place);
                break;
            }
        } else {
            tokens[count++] = {word, static_cast<std::uint16_t>(length)};
        }
        pass_word(state, codec, source, bytes, place);
    }
    if (count > 0) state.behind_bare_count = ends_in_bare_count(tokens[count - 1].text, tokens[count - 1].length, flags);
    return count;
}

}  // namespace

std::size_t take_simple_tokens(TokenizerState& state, CodecState& codec, ByteSource& source,
                              std::uint32_t flags, SimpleToken* tokens, std::size_t capacity) {
    // With comments kept, every line is looked over first, and only a line without a comment
    // gives simple tokens: their comment flags are 0.
    const bool keep_comments = (flags & MF_DROP_COMMENTS) == 0;
    if (keep_comments && (state.lone_cr_ends_lines || state.hash_awaits_digits)) return 0;
    if (keep_comments && rest_of_line_holds_comment(state, codec, source, flags)) return 0;
    return take_simple_tokens_here(state, codec, source, flags, tokens, capacity);
}

}  // namespace rpltidy
