#include "codec/char_io.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/settings.h"
#include "codec/byte_scan.h"
#include "codec/char_tables.h"
#include "codec/utf8.h"

namespace rpltidy {

namespace {

// PC text, from the Windows set when FROM_WINDOWS: the two plain readers.
template <bool FROM_WINDOWS>
int read_plain(PlainReaderState& state, ByteSource& source, std::uint32_t flags, int& lex) {
    if (source.tell() != state.last_pos) {
        state.in_string = state.in_comment = false;
        state.counted_bytes = 0;
        state.count_end = 0;
        state.prev_char = -1;
    }
    int ch = source.get();
    if (state.counted_bytes > 0) {
        --state.counted_bytes;
        state.last_pos = source.tell();
        state.prev_char = ch;
        lex = LEX_STRING;
        return ch;
    }
    if (FROM_WINDOWS && ch > 127) {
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
    case '$':
        if ((flags & MF_AS_WRITTEN) != 0 && state.prev_char == 'C' && !state.in_string && !state.in_comment) {
            state.counted_bytes = counted_string_bytes(source, state.count_spelling);
            // Where none begins, nothing runs on: not even the "$", where the token limit cut
            // the token in front of it and so made it the first character of the next piece.
            state.count_end = state.counted_bytes > 0 ? source.tell() + state.counted_bytes : 0;
        }
        break;
    default:
        break;
    }
    state.last_pos = source.tell();
    state.prev_char = ch;
    lex = (state.in_comment ? LEX_COMMENT : LEX_CODE) | (state.in_string ? LEX_STRING : LEX_CODE);
    return ch;
}

int read_windows_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    return read_plain<true>(codec.plain, source, flags, lex);
}

int read_transfer_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    if (!codec.character_path && (flags & MF_APP_IN) == 0) {
        if (const int ch = read_quick_code_byte(codec.translate, codec.app_reader, source, lex); ch != NOT_QUICK)
            return ch;
    }
    return read_translate_char(codec.translate, codec.app_reader, source, flags, lex);
}

int read_utf8_char(CodecState& codec, ByteSource& source, std::uint32_t, int& lex) {
    return decode_utf8_char(codec.translate, source, lex);
}

void write_windows_char(CodecState&, ByteSink& out, std::uint32_t flags, unsigned char ch) {
    write_plain_char(out, flags, ch);
}

void write_transfer_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch) {
    write_translate_char(codec.encoder, codec.app_writer, out, flags, ch);
}

void write_utf8_char(CodecState& codec, ByteSink& out, std::uint32_t, unsigned char ch) {
    encode_utf8_char(codec.encoder, out, ch);
}

#if defined(__SSE2__)
// Bit k for data[k] of the sixteen there that the writer may not write as they stand (or that
// are controls, see encoded_run_end).
inline unsigned encoded_specials16(const unsigned char* data) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i specials =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('$'))),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8(COMMENT_CHAR))));
    return static_cast<unsigned>(_mm_movemask_epi8(specials));
}
#endif

// Where the run of characters ENCODED_AS_THEY_STAND that begins at data[i] ends, or earlier, at
// a control character: the callers write the character at the end through the writer's table,
// which writes one of these as it stands too. Sixteen at a time, one signed compare finds
// the controls, the line ends, NUL and the upper half together.
std::size_t encoded_run_end(const unsigned char* data, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const unsigned mask = encoded_specials16(data + i);
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (i < n && ENCODED_AS_THEY_STAND[data[i]]) ++i;
    return i;
}

// Rows in SourceForm and TargetForm order.
constexpr std::array<CharReader, SOURCE_FORM_COUNT> SOURCE_READERS = {
    read_pc_text_char, read_windows_char, read_calc_as_pc_char, read_transfer_char, read_utf8_char,
};
constexpr std::array<CharWriter, TARGET_FORM_COUNT> TARGET_WRITERS = {
    write_pc_text_char, write_windows_char, write_transfer_char, write_utf8_char,
};

// The lexical state of the plain reader at the stream's position (after its position guard), or
// -1 when another reader is in use.
int plain_state_at(CodecState& codec, ByteSource& source, std::uint32_t flags) {
    if (!codec.plain_form) return -1;
    if (plain_reader_in_code(codec, source, flags)) return LEX_CODE;
    if (!codec.plain_form) return -1;
    return codec.plain.in_comment ? LEX_COMMENT : LEX_STRING;
}

// Empties the writer's table (CodecState::learnt) but for the characters that it writes as they
// stand in every state, which the runs copy without a look; the others are learnt on first use.
// The tables a run starts with, for a writer that takes runs and for one that does not: built
// once, copied at the start of every run (a run of /EACH over many small files starts often).
struct LearntTables {
    std::array<std::array<LearntChar, 256>, 4> learnt{};
    std::array<std::array<bool, 256>, 4> asked{};
};

constexpr LearntTables initial_learnt(bool writer_takes_runs) {
    LearntTables tables;
    for (std::size_t state = 0; state < tables.learnt.size(); ++state) {
        for (int c = 0; c < 256; ++c) {
            const auto ch = static_cast<unsigned char>(c);
            const bool as_they_stand = writer_takes_runs && ENCODED_AS_THEY_STAND[ch];
            tables.learnt[state][ch] = {{ch}, static_cast<std::uint8_t>(as_they_stand), static_cast<std::uint8_t>(state)};
            tables.asked[state][ch] = as_they_stand || !writer_takes_runs;
        }
    }
    return tables;
}

constexpr LearntTables LEARNT_FOR_RUNS = initial_learnt(true);
constexpr LearntTables LEARNT_ALONE = initial_learnt(false);

void reset_learnt(CodecState& codec) {
    const LearntTables& tables = codec.writer_takes_runs ? LEARNT_FOR_RUNS : LEARNT_ALONE;
    codec.learnt = tables.learnt;
    codec.asked = tables.asked;
}

}  // namespace

SourceForm source_form_of(std::uint32_t flags) {
    const std::uint32_t in = in_tmode_of(flags);
    if (in == MF_TMODE_UTF8) return SOURCE_UTF8;
    if (out_tmode_of(flags) != 0) return SOURCE_TRANSFER;
    if (printer_of(flags) != 0 || in != 0) return SOURCE_CALC_AS_PC;
    return (flags & MF_IN_ANSI) != 0 ? SOURCE_WINDOWS : SOURCE_PC_TEXT;
}

TargetForm target_form_of(std::uint32_t flags) {
    const std::uint32_t out = out_tmode_of(flags);
    if (out == MF_TMODE_UTF8) return TARGET_UTF8;
    if (out != 0) return TARGET_TRANSFER;
    return (flags & MF_OUT_ANSI) != 0 ? TARGET_WINDOWS : TARGET_PC_TEXT;
}

void choose_codec_forms(CodecState& codec, std::uint32_t flags) {
    const SourceForm source = source_form_of(flags);
    codec.read = SOURCE_READERS[source];
    codec.plain_form = source == SOURCE_PC_TEXT || source == SOURCE_WINDOWS;
    codec.layout_plain_form = codec.plain_form;
    const bool translated = printer_of(flags) == 0 && (flags & MF_APP_IN) == 0;
    codec.calc_as_pc_form = source == SOURCE_CALC_AS_PC && translated && (flags & MF_DROP_COMMENTS) != 0;
    codec.transfer_form = (source == SOURCE_TRANSFER && translated) || codec.calc_as_pc_form || source == SOURCE_UTF8;
    codec.stop_high = source == SOURCE_WINDOWS || codec.calc_as_pc_form || source == SOURCE_UTF8;
    const TargetForm target = target_form_of(flags);
    codec.write = TARGET_WRITERS[target];
    codec.writer_takes_runs =
        target == TARGET_WINDOWS || ((target == TARGET_TRANSFER || target == TARGET_UTF8) && (flags & MF_APP_OUT) == 0);
    reset_learnt(codec);
}

// Asks the writer itself: in the given state of strings and comments, a character goes into the
// table when it comes out the same whatever the character before, leaving no count under way.
// Whatever the writer does, the table cannot disagree with it. The writer's state is its encoder
// and its APP state; both are put back.
const LearntChar* learn_char(CodecState& codec, std::uint32_t flags, std::size_t state, unsigned char ch) {
    codec.asked[state][ch] = true;
    const TranslateEncoderState kept_encoder = codec.encoder;
    const AppWriterState kept_app_writer = codec.app_writer;
    std::string written;
    ByteSink sink;
    sink.attach_memory(&written);
    std::string first;
    TranslateEncoderState first_after;
    bool learnt = true;
    for (const int before_char : {-1, int{'C'}, 0xAB, int{'\r'}}) {
        TranslateEncoderState before;
        before.in_string = (state & 1u) != 0;
        before.in_comment = (state & 2u) != 0;
        before.prev_char = static_cast<std::int16_t>(before_char);
        codec.encoder = before;
        codec.app_writer = {};
        written.clear();
        codec.write(codec, sink, flags, ch);
        (void)sink.flush();
        const TranslateEncoderState& after = codec.encoder;
        learnt = learnt && after.count_state == COUNT_IDLE && after.counted_left == 0 && !after.force_numeric &&
                 !written.empty() && written.size() <= LearntChar{}.bytes.size();
        if (before_char < 0) {
            first = written;
            first_after = after;
        } else {
            learnt = learnt && written == first && after.in_string == first_after.in_string &&
                     after.in_comment == first_after.in_comment;
        }
    }
    codec.encoder = kept_encoder;
    codec.app_writer = kept_app_writer;
    if (!learnt) return nullptr;
    LearntChar& entry = codec.learnt[state][ch];
    std::memcpy(entry.bytes.data(), first.data(), first.size());
    entry.length = static_cast<std::uint8_t>(first.size());
    entry.next_state = static_cast<std::uint8_t>(learnt_state_of(first_after));
    return &entry;
}

namespace {

// A few characters one at a time through the writer's table, the writer asked only where the
// table has no entry: for text too short for a run to pay.
void write_learnt_chars(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* data,
                        std::size_t n) {
    TranslateEncoderState& state = codec.encoder;
    std::size_t i = 0;
    while (i < n) {
        if (writer_writes_as_they_stand(codec)) {
            const auto& table = codec.learnt;
            std::size_t at = learnt_state_of(state);
            const std::size_t first = i;
            for (; i < n; ++i) {
                const LearntChar* learnt = &table[at][data[i]];
                if (learnt->length == 0) {
                    if (codec.asked[at][data[i]]) break;
                    set_learnt_state(state, at);
                    learnt = learn_char(codec, flags, at, data[i]);
                    if (learnt == nullptr) break;
                }
                out.write_up_to_4(learnt->bytes.data(), learnt->length);
                at = learnt->next_state;
            }
            set_learnt_state(state, at);
            if (i > first) state.prev_char = data[i - 1];
            if (i == n) break;
        }
        codec.write(codec, out, flags, data[i++]);
    }
}

// Before the text of a token behind a "C$" that begins no count: a word of digits alone would
// make the next reading take the "C$", the blanks and the digits for the count of a counted
// string, and the text behind them for its characters. An empty comment between them keeps
// the words words, as a comment there kept them in the source, and a second run, which drops
// it or keeps it, writes the same.
void keep_words_behind_bare_count(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* data,
                                  std::size_t n) {
    bool blanks = true;
    bool digits = n > 0;
    for (std::size_t i = 0; i < n; ++i) {
        blanks = blanks && data[i] <= ' ';
        digits = digits && data[i] >= '0' && data[i] <= '9';
    }
    if (blanks) {
        if (n > 0) codec.bare_count_mark = BARE_COUNT_MARK_BLANK;
        return;
    }
    const bool behind_blank = codec.bare_count_mark == BARE_COUNT_MARK_BLANK;
    codec.bare_count_mark = BARE_COUNT_NONE;
    if (!digits || !behind_blank) return;
    for (const int ch : {COMMENT_CHAR, COMMENT_CHAR, int{' '}}) codec.write(codec, out, flags, static_cast<unsigned char>(ch));
    codec.columns_added = 3;
}

}  // namespace

bool write_padded_as_they_stand(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* data,
                                std::size_t n) {
    if (codec.bare_count_mark != BARE_COUNT_NONE) keep_words_behind_bare_count(codec, out, flags, data, n);
    if (n > ByteSink::PADDED_READ || !writer_writes_as_they_stand(codec)) return false;
#if defined(__SSE2__)
    static_assert(ByteSink::PADDED_READ == 16);
    // One look at the sixteen bytes, in line: most tokens are written here.
    if ((encoded_specials16(data) & ((1u << n) - 1)) != 0) {
        write_learnt_chars(codec, out, flags, data, n);
        token_text_written(codec);
        return true;
    }
#else
    if (encoded_run_end(data, 0, n) < n) {
        write_learnt_chars(codec, out, flags, data, n);
        token_text_written(codec);
        return true;
    }
#endif
    if (n == 0) return true;
    out.write_padded(data, n);
    codec.encoder.prev_char = data[n - 1];
    return true;
}

void write_line_end_chars(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* data,
                          std::size_t n) {
    if (output_unconverted(flags)) {
        out.write_up_to_4(data, n);
        return;
    }
    if (codec.bare_count_mark != BARE_COUNT_NONE) codec.bare_count_mark = BARE_COUNT_MARK_BLANK;
    write_learnt_chars(codec, out, flags, data, n);
}

void write_converted_chars(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* data,
                           std::size_t n) {
    if (codec.bare_count_mark != BARE_COUNT_NONE) keep_words_behind_bare_count(codec, out, flags, data, n);
    std::size_t i = 0;
    while (i < n) {
        if (writer_writes_as_they_stand(codec)) {
            const std::size_t end = encoded_run_end(data, i, n);
            if (end > i) {
                out.write(data + i, end - i);
                codec.encoder.prev_char = data[end - 1];
                i = end;
                if (i == n) break;
            }
            // The run ends at a character that the writer codes or that changes its state: most
            // are in its table.
            const unsigned char ch = data[i];
            if (const LearntChar* learnt = learnt_char(codec, flags, ch)) {
                out.write_up_to_4(learnt->bytes.data(), learnt->length);
                set_learnt_state(codec.encoder, learnt->next_state);
                codec.encoder.prev_char = ch;
                ++i;
                continue;
            }
        }
        codec.text_rest = data + i + 1;
        codec.text_rest_length = n - i - 1 + codec.text_beyond;
        codec.write(codec, out, flags, data[i++]);
    }
    codec.text_rest = nullptr;
    codec.text_rest_length = 0;
    // What the layout writes at once is the text of a token or of its piece.
    token_text_written(codec);
}

namespace {

// How decode_transfer_escapes takes each byte of a token: as it is (an "x" too, which only
// UTF-8 joins to what follows), as it is unless the reader converts the upper half, the start of
// an escape, a line end (inside a string only), or not at all.
enum DecodedByteKind : std::uint8_t { BYTE_AS_IS, BYTE_UPPER_HALF, BYTE_BACKSLASH, BYTE_LINE_END, BYTE_REFUSED };
constexpr std::array<std::uint8_t, 256> DECODED_BYTE_KINDS = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        kinds[b] = b >= 128                             ? BYTE_UPPER_HALF
                   : b == '\\'                          ? BYTE_BACKSLASH
                   : b == '\r' || b == '\n'              ? BYTE_LINE_END
                   : is_transfer_stop(b) && b != 'x'    ? BYTE_REFUSED
                                                        : BYTE_AS_IS;
    }
    return kinds;
}();

// A character that the reader hands out and the tokenizer stores, neither doing anything else
// with it, whether in program text, a string or a comment.
bool without_rule(unsigned c) { return c >= 128 || c == '\\' || (c < 127 && PLAIN_WORD_BYTES[c] && c != '$'); }

// The character ch that the decoder hands out, when the reader hands it out without a rule of
// its own: to shown (up to four, as PC text where the reader shows that), returning how many;
// 0 where the reader must take it.
inline std::size_t show_decoded(const CodecState& codec, int ch, unsigned char* shown) {
    if (codec.calc_as_pc_form && ch >= 127) {
        ch = HP48_TO_PC[static_cast<std::size_t>(ch - 127)];
        if (ch < ' ') {
            if (ch == EXPANSION_LINE_END) return 0;
            std::size_t n = 0;
            for (const char* text = PC_EXPANSIONS[static_cast<std::size_t>(ch)]; *text != '\0'; ++text) {
                if (!without_rule(static_cast<unsigned char>(*text))) return 0;
                shown[n++] = static_cast<unsigned char>(*text);
            }
            return n;
        }
    }
    if (!without_rule(static_cast<unsigned>(ch))) return 0;
    shown[0] = static_cast<unsigned char>(ch);
    return 1;
}

// The characters the backslash at data[0] stands for, as show_decoded shows them; in `used`
// the bytes taken with the backslash, in `decoded` the character that the decoder hands out. 0
// for an escape that needs the reader, or that fewer than four readable bytes leave undecided.
std::size_t decode_buffered_escape(const CodecState& codec, int mode, const unsigned char* data, std::size_t size,
                                   unsigned char* shown, std::size_t& used, int& decoded) {
    if (size < 4) return 0;
    int ch = escape_in_buffer(data + 1, mode, used);
    if (ch < 0) {
        used = 0;  // no escape: the backslash stands for itself
        ch = '\\';
    }
    ++used;
    decoded = ch;
    return show_decoded(codec, ch, shown);
}

// The character that an upper-half byte the reader converts, or UTF-8's "x" that a macron may
// follow, at data[0] stands for, as show_decoded shows it; in `used` the bytes it takes (0 where
// fewer than four readable bytes leave it undecided), in `decoded` the decoder's character.
std::size_t decode_buffered_char(const CodecState& codec, bool utf8, const unsigned char* data, std::size_t size,
                                 unsigned char* shown, std::size_t& used, int& decoded) {
    decoded = data[0];
    used = utf8 ? calc_char_in_buffer(data, size, decoded) : 1;
    return used == 0 ? 0 : show_decoded(codec, decoded, shown);
}

}  // namespace

std::size_t decode_transfer_escapes(const CodecState& codec, std::uint32_t flags, const unsigned char* data,
                                    std::size_t n, bool string, unsigned char* out) {
    if (!codec.transfer_form || codec.character_path) return SIZE_MAX;
    const bool utf8 = in_tmode_of(flags) == MF_TMODE_UTF8;
    const int mode = utf8 ? -1 : static_cast<int>(in_tmode_of(flags)) - 1;
    std::size_t length = 0;
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = data[i];
        const std::uint8_t kind = DECODED_BYTE_KINDS[c];
        if ((kind == BYTE_AS_IS && !(utf8 && c == 'x')) || (kind == BYTE_UPPER_HALF && !codec.stop_high)) {
            out[length++] = c;
            ++i;
            continue;
        }
        if (kind == BYTE_LINE_END) {
            // Inside a string CR LF arrives as LF, which PC text shows as CR LF again.
            if (!string) return SIZE_MAX;
            ++i;
            const bool line_end = c == '\n' || (i < n && data[i] == '\n');
            if (c == '\r' && line_end) ++i;
            if (!line_end) {
                out[length++] = c;
            } else if (codec.calc_as_pc_form) {
                out[length++] = '\r';
                out[length++] = '\n';
            } else {
                out[length++] = '\n';
            }
            continue;
        }
        std::size_t used = 0;
        if (kind == BYTE_BACKSLASH) {
            // An escape takes two bytes at least and shows at most four.
            int decoded = -1;
            const std::size_t count = decode_buffered_escape(codec, mode, data + i, n - i + 3, out + length, used, decoded);
            i += used;
            if (count == 0 || i > n) return SIZE_MAX;
            length += count;
            continue;
        }
        if (kind != BYTE_UPPER_HALF && c != 'x') return SIZE_MAX;
        // Shown as up to four, which may not fit into the room of 2 * n.
        int decoded = -1;
        std::array<unsigned char, 4> shown{};
        const std::size_t count = decode_buffered_char(codec, utf8, data + i, n - i + 3, shown.data(), used, decoded);
        i += used;
        if (count == 0 || i > n || length + count > 2 * n) return SIZE_MAX;
        std::memcpy(out + length, shown.data(), count);
        length += count;
    }
    return length;
}

bool line_end_owed(const CodecState& codec, const ByteSource& source) {
    const CalcToPcState& shown = codec.calc_to_pc;
    return codec.calc_as_pc_form && !codec.character_path && shown.expansion_pos != 0 &&
           source.tell() == shown.last_pos && shown.expansion_index == EXPANSION_LINE_END &&
           shown.last_lex == LEX_CODE && PC_EXPANSIONS[EXPANSION_LINE_END][shown.expansion_pos + 1] == '\0';
}

int read_pc_text_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    return read_plain<false>(codec.plain, source, flags & MF_AS_WRITTEN, lex);
}

int read_plain_char(PlainReaderState& state, ByteSource& source, std::uint32_t flags, int& lex) {
    return (flags & MF_IN_ANSI) != 0 ? read_plain<true>(state, source, flags, lex)
                                     : read_plain<false>(state, source, flags, lex);
}

namespace {

// The plain bytes of a transfer reader's run from data[0], up to `limit` of them, copied to out
// unless it is null: what leaves the lexical state LEX as it is and has no rule in the tokenizer.
template <int LEX>
std::size_t scan_transfer_bytes(const unsigned char* data, std::size_t limit, bool stop_high, unsigned char* out) {
    std::size_t n = 0;
#if defined(__SSE2__)
    // Long runs of program text (a picture's digits) sixteen bytes at a time.
    if constexpr (LEX == LEX_CODE) {
        for (; n + 16 <= limit; n += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n));
            const __m128i blanks = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x);
            __m128i stops = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(blanks, _mm_cmpeq_epi8(x, _mm_set1_epi8('"'))),
                             _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(COMMENT_CHAR)), _mm_cmpeq_epi8(x, _mm_set1_epi8('#')))),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                             _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('$')),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)),
                                                       _mm_cmpeq_epi8(x, _mm_set1_epi8('x'))))));
            if (stop_high) stops = _mm_or_si128(stops, x);  // the high bit of each byte
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
            const std::size_t plain = mask != 0 ? static_cast<std::size_t>(std::countr_zero(mask)) : 16;
            std::memcpy(out + n, data + n, plain);
            if (mask != 0) return n + plain;
        }
    }
#endif
    for (; n < limit; ++n) {
        const unsigned char c = data[n];
        bool stop = false;
        if constexpr (LEX == LEX_CODE)
            stop = !PLAIN_WORD_BYTES[c] || is_transfer_stop(c) || (stop_high && c > 127);
        else if constexpr (LEX == LEX_STRING)
            stop = c == '"' || is_transfer_stop(c) || c == '\r' || (stop_high && (c > 127 || c == '\n'));
        else
            stop = c == COMMENT_CHAR || c == '\r' || c == '\n' || is_transfer_stop(c) || (stop_high && c > 127);
        if (stop) break;
        if (LEX != LEX_COMMENT || out != nullptr) out[n] = c;
    }
    return n;
}

}  // namespace

// The transfer reader's runs (see read_plain_run): escapes that stand for characters without a
// rule are decoded here; counted strings, CR LF inside strings, line ends of comments and the
// other escapes are left to the decoder.
std::size_t read_transfer_run(CodecState& codec, ByteSource& source, std::uint32_t flags, int lex,
                              unsigned char* out, std::size_t room) {
    TranslateDecoderState& state = codec.translate;
    // The rest of an expansion comes first.
    if (codec.calc_as_pc_form && codec.calc_to_pc.expansion_pos != 0 && source.tell() == codec.calc_to_pc.last_pos)
        return 0;
    int at = LEX_CODE;
    if (source.tell() == state.last_pos) {
        if (state.count_state != COUNT_IDLE || state.counted_left != 0) return 0;
        at = state.in_comment ? LEX_COMMENT : state.in_string ? LEX_STRING : LEX_CODE;
    }
    if (at != lex) return 0;
    if (lex == LEX_CODE) {
        if (!plain_reader_in_code(codec, source, flags)) return 0;  // sets nothing; the state is checked above
    }
    const std::string_view bytes = source.buffered();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // UTF-8 text has no escapes: its backslash stands for itself.
    const int mode = in_tmode_of(flags) == MF_TMODE_UTF8 ? -1 : static_cast<int>(in_tmode_of(flags)) - 1;
    std::size_t n = 0;  // bytes taken
    std::size_t m = 0;  // characters handed out
    std::size_t source_chars = 0;
    int last = -1;
    bool last_escaped = false;
    for (;;) {
        const std::size_t limit = std::min(bytes.size() - n, room - m);
        unsigned char* to = out == nullptr ? nullptr : out + m;
        const std::size_t plain = lex == LEX_CODE     ? scan_transfer_bytes<LEX_CODE>(data + n, limit, codec.stop_high, to)
                                  : lex == LEX_STRING ? scan_transfer_bytes<LEX_STRING>(data + n, limit, codec.stop_high, to)
                                                      : scan_transfer_bytes<LEX_COMMENT>(data + n, limit, codec.stop_high, to);
        if (plain > 0) {
            last = data[n + plain - 1];
            last_escaped = false;
        }
        n += plain;
        m += plain;
        source_chars += plain;
        if (plain == limit) break;
        std::array<unsigned char, 4> shown{};
        std::size_t used = 0;
        int decoded = -1;
        std::size_t count = 0;
        const unsigned char stop = data[n];
        if (stop == '\\') {
            count = decode_buffered_escape(codec, mode, data + n, bytes.size() - n, shown.data(), used, decoded);
        } else if (stop == 'x' || stop >= 0x80) {
            count = decode_buffered_char(codec, mode < 0, data + n, bytes.size() - n, shown.data(), used, decoded);
        }
        if (count == 0 || count > room - m) break;
        if (out != nullptr) std::memcpy(out + m, shown.data(), count);
        last_escaped = stop == '\\' && used > 1;
        last = decoded;  // the decoder's character, not yet shown as PC text
        n += used;
        m += count;
        ++source_chars;
    }
    if (n == 0) return 0;
    source.skip(n);
    if (lex == LEX_CODE) {
        plain_reader_passed(codec, source);
    } else {
        state.last_pos = source.tell();
        codec.app_reader.last_pos = source.tell();
        CalcToPcState& shown = codec.calc_to_pc;
        shown.last_lex = lex;
        if (lex == LEX_STRING) shown.string_column = static_cast<std::uint16_t>(shown.string_column + source_chars);
        shown.last_pos = source.tell();
    }
    state.escaped = last_escaped;
    state.prev_char = static_cast<std::int16_t>(last);
    return m;
}

namespace {

// The bytes where the runs of read_plain_run in strings and comments stop, but for the upper
// half.
struct StringStops {
    static constexpr bool STRING = true;
    bool operator()(unsigned char c) const { return c == '"'; }
};
struct CommentStops {
    static constexpr bool STRING = false;
    bool operator()(unsigned char c) const { return c == COMMENT_CHAR || c == '\r' || c == '\n'; }
};

#if defined(__SSE2__)
// The bytes of x that `stops` names.
template <typename Stops>
std::uint32_t stop_mask16(__m128i x, Stops) {
    if constexpr (Stops::STRING) return byte_scan::mask16(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
    return byte_scan::mask16(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(COMMENT_CHAR)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))));
}
#endif

// Where the run of data[0, n) ends at the first byte that `stops` names or that lies above
// stop_above; sixteen bytes at a time where they are there.
template <typename Stops>
std::size_t plain_run_end(const unsigned char* data, std::size_t n, unsigned stop_above, Stops stops) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = byte_scan::load16(data + i);
        std::uint32_t stop = stop_mask16(x, stops);
        if (stop_above < 255) stop |= byte_scan::mask16(x);  // the high bit of each byte
        if (stop != 0) return i + byte_scan::first16(stop);
    }
#endif
    while (i < n && !stops(data[i]) && data[i] <= stop_above) ++i;
    return i;
}

}  // namespace

// The wide paths stop at exactly the bytes that PLAIN_WORD_BYTES leaves out.
std::size_t scan_word(const unsigned char* data, std::size_t i, std::size_t size, unsigned char stop_above,
                      bool escapes) {
    // A string, an algebraic, a comment or a "#" integer stops the scan at its first byte: the
    // common case of a token that is no plain word is told without setting up a wide scan.
    if (i < size && !PLAIN_WORD_BYTES[data[i]]) return i;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i x = byte_scan::load16(data + i);
        const __m128i stop_bytes = _mm_or_si128(
            _mm_or_si128(byte_scan::blanks16(x), _mm_cmpeq_epi8(x, _mm_set1_epi8('"'))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(COMMENT_CHAR)), _mm_cmpeq_epi8(x, _mm_set1_epi8('#'))),
                         _mm_cmpeq_epi8(x, _mm_set1_epi8('\''))));
        std::uint32_t stop = byte_scan::mask16(stop_bytes);
        if (stop_above < 255) stop |= byte_scan::mask16(x);  // the high bit of each byte
        if (escapes) stop |= byte_scan::mask16(transfer_stops16(x));
        if (stop != 0) return i + byte_scan::first16(stop);
    }
#endif
    if constexpr (byte_scan::ENABLED) {
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t x = byte_scan::load8(data + i);
            std::uint64_t stop = ~byte_scan::non_blank_bytes(x) & byte_scan::HIGHS;
            stop |= byte_scan::bytes_equal(x, '"') | byte_scan::bytes_equal(x, COMMENT_CHAR) |
                    byte_scan::bytes_equal(x, '#') | byte_scan::bytes_equal(x, '\'');
            if (stop_above < 255) stop |= x & byte_scan::HIGHS;
            if (escapes)
                stop |= byte_scan::bytes_equal(x, '\\') | byte_scan::bytes_equal(x, '$') | byte_scan::bytes_equal(x, 0x7F) |
                        byte_scan::bytes_equal(x, 'x');
            if (stop != 0) return i + byte_scan::first_byte(stop);
        }
    }
    while (i < size && PLAIN_WORD_BYTES[data[i]] && data[i] <= stop_above && !(escapes && is_transfer_stop(data[i])))
        ++i;
    return i;
}

std::size_t read_plain_run(CodecState& codec, ByteSource& source, std::uint32_t flags, int lex,
                           unsigned char* out, std::size_t room) {
    if (codec.character_path) return 0;
    if (codec.transfer_form) return read_transfer_run(codec, source, flags, lex, out, room);
    if (plain_state_at(codec, source, flags) != lex) return 0;
    const std::string_view bytes = source.buffered();
    const std::size_t limit = bytes.size() < room ? bytes.size() : room;
    // Converted upper-half characters may become delimiters: the reader decides.
    const unsigned stop_above = (flags & MF_IN_ANSI) != 0 ? 127u : 255u;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = 0;
    if (lex == LEX_CODE) {
        n = scan_word(data, 0, limit, static_cast<unsigned char>(stop_above), false);
    } else if (lex == LEX_STRING) {  // inside a string only the double quote changes anything
        n = plain_run_end(data, limit, stop_above, StringStops{});
    } else {  // a comment ends at its comment character or the line end
        n = plain_run_end(data, limit, stop_above, CommentStops{});
    }
    if (out != nullptr) std::memcpy(out, data, n);
    source.skip(n);
    codec.plain.last_pos = source.tell();
    return n;
}

void write_pc_text_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if (flags & MF_WRITTEN_COUNTS) {
        TranslateEncoderState& state = codec.encoder;
        const bool utf8 = (flags & MF_UTF8_COLUMNS) != 0;
        // A line end that the layout writes right behind the lone CR that ends a counted string
        // would read back as part of that character, a CR LF: the string would gain it. A blank
        // keeps them apart. (In the text of a token, a line feed there was read as part of it.)
        if (ch == '\n' && state.count_ended_in_cr && codec.text_rest == nullptr) {
            track_written_as_it_stands(state, ' ', utf8);
            out.put(' ');
        }
        track_written_as_it_stands(state, ch, utf8);
        // A token holds the whole of a counted string that it begins: measured in its text, the
        // string ends where the reading ends it, whatever the spelling counts as one character.
        // In a piece of a cut token it may run on into the next pieces, which take the reading's
        // own measure from there on (see follow_count_into_piece). A "C$" that ends the text is followed
        // on: the layout's blanks and the next token's text may make a count of it.
        if (ch == '$' && state.count_state == COUNT_AWAIT_BLANK && codec.text_rest != nullptr &&
            (codec.text_rest_length > 0 || codec.text_continues)) {
            ByteSource rest;
            rest.open_memory({reinterpret_cast<const char*>(codec.text_rest), codec.text_rest_length});
            bool ran_out = false;
            const std::int64_t bytes = counted_string_bytes(rest, codec.written_count_spelling, ran_out);
            state.count_state = COUNT_IDLE;
            if (bytes > 0)
                state.counted_bytes = static_cast<std::int32_t>(bytes);
            else if (ran_out && codec.text_continues)
                state.counted_bytes = static_cast<std::int32_t>(codec.text_rest_length);
        }
    }
    out.put(ch);
}

void write_plain_char(ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if ((flags & MF_OUT_ANSI) && ch > 127)
        ch = (flags & MF_IN_ANSI) ? WINDOWS_ROUND_TRIP.out[ch - 128u] : PC_TO_ANSI[ch - 128u];
    out.put(ch);
}

}  // namespace rpltidy
