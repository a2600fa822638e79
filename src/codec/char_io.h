// The character source and sink: every character of the program passes through
// read_source_char on the way in and write_output_char on the way out. Each form of text has
// one reader and one writer; a run chooses the pair for its source and target once, before it
// reads the program, and every character goes straight to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/byte_scan.h"
#include "codec/byte_stream.h"
#include "codec/calc_conversion.h"
#include "codec/translate_decoder.h"
#include "codec/translate_encoder.h"
#include "base/settings.h"

namespace rpltidy {

// Lexical state after a character was taken into account: an opening quote already reports
// LEX_STRING, a closing one LEX_CODE.
enum LexState : int {
    LEX_CODE = 0,
    LEX_STRING = 1,
    LEX_COMMENT = 2,
};

constexpr int COMMENT_CHAR = '@';
constexpr int PROGRAM_OPEN_PC = 174;  // « in code page 437

// Bytes of program text that the plain reader hands out unchanged, without touching its
// lexical state, and that the tokenizer stores inside a word without a rule of their own: no
// blank, no quote of either kind, no comment character and no "#". The runs that both take
// straight from the stream's buffer are made of these.
constexpr std::array<bool, 256> PLAIN_WORD_BYTES = [] {
    std::array<bool, 256> table{};
    for (int c = ' ' + 1; c < 256; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const int c : {int{'"'}, COMMENT_CHAR, int{'#'}, int{'\''}}) table[static_cast<std::size_t>(c)] = false;
    return table;
}();

// Bytes where runs of a transfer file's or UTF-8 text taken from the buffer stop: a backslash
// escape, the "$" of a counted string, DEL, which the calculator set shows as another
// character, and "x", which a combining macron in UTF-8 may follow.
[[nodiscard]] constexpr bool is_transfer_stop(unsigned char c) {
    return c == '\\' || c == '$' || c == 0x7F || c == 'x';
}

#if defined(__SSE2__)
// The bytes of x that is_transfer_stop names.
inline __m128i transfer_stops16(__m128i x) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8('$'))),
                        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)), _mm_cmpeq_epi8(x, _mm_set1_epi8('x'))));
}
#endif

// Where the word bytes that begin at data[i] end (size when they run to the end of data): the
// first byte that PLAIN_WORD_BYTES leaves out, that lies above stop_above, or with escapes that
// is_transfer_stop names.
[[nodiscard]] std::size_t scan_word(const unsigned char* data, std::size_t i, std::size_t size,
                                    unsigned char stop_above, bool escapes);

// Every reader remembers where its last call left the stream; a call that finds the stream
// elsewhere (a look-ahead that sought back, a rewind) starts with no string or comment open.
struct PlainReaderState {
    bool in_string = false;
    bool in_comment = false;
    std::int64_t last_pos = 0;
    // Text read as written (MF_AS_WRITTEN) is calculator text: a "C$" may begin a counted
    // string there, whose characters the calculator counts as count_spelling reads them (see
    // counted_string_bytes). counted_bytes: the bytes of its count and text still to come, all
    // of them string text, handed out as they stand.
    int count_spelling = 0;
    std::int64_t counted_bytes = 0;
    // Where the last counted string read ends in the stream (its last byte's position + 1).
    std::int64_t count_end = 0;
    int prev_char = -1;
};

struct CodecState;

// What a converting writer writes for a character, and the string and comment state it leaves
// (see CodecState::learnt).
struct LearntChar {
    std::array<unsigned char, 4> bytes;
    std::uint8_t length;
    std::uint8_t next_state;  // learnt_state_of the state it leaves
};

// A reader hands out the next character 0..255 or -1 at the end of the input (or of an APP
// variable), and its LexState in lex; afterwards the stream stands right behind the character's
// source bytes. A writer writes one character. Both read their details (a translate mode, the
// APP rules, the printer) from the ModeFlags.
using CharReader = int (*)(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex);
using CharWriter = void (*)(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch);

// The forms of the source, by the character set the program arrives in: code page 437 for the
// first three, the calculator character set for the last two.
enum SourceForm : std::uint8_t {
    SOURCE_PC_TEXT = 0,
    SOURCE_WINDOWS = 1,     // converted from the Windows set
    SOURCE_CALC_AS_PC = 2,  // a transfer file or a printer capture, shown as PC text
    SOURCE_TRANSFER = 3,    // a transfer file in T(0)..T(3)
    SOURCE_UTF8 = 4,
    SOURCE_FORM_COUNT
};
enum TargetForm : std::uint8_t {
    TARGET_PC_TEXT = 0,
    TARGET_WINDOWS = 1,   // converted to the Windows set
    TARGET_TRANSFER = 2,  // a transfer file in T(0)..T(3), from the calculator set
    TARGET_UTF8 = 3,      // from the calculator set
    TARGET_FORM_COUNT
};
[[nodiscard]] SourceForm source_form_of(std::uint32_t flags);
[[nodiscard]] TargetForm target_form_of(std::uint32_t flags);

int read_pc_text_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex);
void write_pc_text_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch);

enum BareCountMark : std::uint8_t { BARE_COUNT_NONE, BARE_COUNT_MARK, BARE_COUNT_MARK_BLANK };

struct CodecState {
    // Every character goes through the reader one at a time, none of the runs taken straight
    // from a buffer: the reference that tests hold the fast paths against (see
    // use_character_path).
    bool character_path = false;
    // The reading half; the default pair reads and writes PC text.
    CharReader read = read_pc_text_char;
    bool plain_form = true;  // the reader is the plain one, with the Windows conversion or without
    // The reader is the one of transfer files (no APP variable) or of UTF-8 text, whose upper-half
    // bytes it decodes (stop_high): program text outside strings,
    // comments and counted strings comes out as it stands but for backslash escapes and the
    // "$" of a counted string, so runs taken from the buffer stop at TRANSFER_STOPS as well.
    // calc_as_pc_form: the same text shown as PC text, while comments are dropped; its line
    // ends and upper-half characters are converted.
    bool transfer_form = false;
    bool calc_as_pc_form = false;
    // The reader converts bytes above 127: runs taken from the buffer stop at them.
    bool stop_high = false;
    PlainReaderState plain;
    TranslateDecoderState translate;
    AppReaderState app_reader;
    CalcToPcState calc_to_pc;
    // The writing half: laid out on another thread than the reading half above.
    alignas(64) CharWriter write = write_pc_text_char;
    // The writer writes a run of plain bytes as they are (see write_converted_chars): the
    // transfer and UTF-8 writers outside the APP rules, and the Windows one. Kept apart from
    // character_path, on the reading half's cache line, which the other thread writes.
    bool writer_takes_runs = false;
    // plain_form, for the layout: read on the reading half's cache line, each look would wait for
    // the line to come over from the other thread, which writes it all the time.
    bool layout_plain_form = true;
    TranslateEncoderState encoder;
    AppWriterState app_writer;
    // The last text written ended in a "C$" that begins no count (BARE_COUNT_MARK), and blanks
    // followed it (BARE_COUNT_MARK_BLANK): a word of digits alone written next would read back
    // as the count of a counted string. Behind no blank, it is the next piece of the same word.
    std::uint8_t bare_count_mark = BARE_COUNT_NONE;
    // Columns that the writer put in of its own accord (the empty comment in front of such a word
    // of digits), which the layout has not counted: it adds them to the line's and clears them.
    std::uint8_t columns_added = 0;
    // The text written is a piece of a token cut at the token limit whose next piece follows:
    // a "C$" at its end may begin a count that the next piece holds.
    bool text_continues = false;
    // Text written as it stands (MF_WRITTEN_COUNTS): the spelling its counted strings are
    // counted in, as the reading half's plain.count_spelling; and while write_converted_chars
    // hands a character to the writer, the rest of its text behind it, so that a "C$" there is
    // measured as the reading measures it.
    int written_count_spelling = 0;
    const unsigned char* text_rest = nullptr;
    std::size_t text_rest_length = 0;
    // Text of the same token that follows what write_converted_chars is handed, right behind it
    // in memory: an algebraic is written a stretch at a time, and a counted string that begins
    // in one stretch runs on into the next ones, which the reading takes as one text with it.
    std::size_t text_beyond = 0;
    // With text_continues: the piece's count_runs_on.
    std::uint16_t count_runs_on = 0;
    // With writer_takes_runs: what the writer does with each character where it writes
    // ENCODED_AS_THEY_STAND as they stand, by whether a string and a comment are open
    // (learnt_state_of): the bytes it writes and the state it leaves, the same whatever the
    // character before was. Length 0 where the writer must be asked (a "$", which may begin a
    // count) or has not been asked yet (asked): a run learns only the characters it writes, so a
    // small file does not pay for the whole table.
    std::array<std::array<LearntChar, 256>, 4> learnt{};
    std::array<std::array<bool, 256>, 4> asked{};
};

[[nodiscard]] inline std::size_t learnt_state_of(const TranslateEncoderState& state) {
    return static_cast<std::size_t>(state.in_string) | static_cast<std::size_t>(state.in_comment) << 1;
}
inline void set_learnt_state(TranslateEncoderState& state, std::size_t learnt) {
    state.in_string = (learnt & 1u) != 0;
    state.in_comment = (learnt & 2u) != 0;
}

// The table entry for ch in the writer's present state, learnt from the writer on its first
// use in the run; nullptr where the writer must be asked for every one.
const LearntChar* learn_char(CodecState& codec, std::uint32_t flags, std::size_t state, unsigned char ch);
[[nodiscard]] inline const LearntChar* learnt_char(CodecState& codec, std::uint32_t flags, unsigned char ch) {
    const std::size_t state = learnt_state_of(codec.encoder);
    const LearntChar& learnt = codec.learnt[state][ch];
    if (learnt.length != 0) return &learnt;
    return codec.asked[state][ch] ? nullptr : learn_char(codec, flags, state, ch);
}

// Sets the reader and the writer for the forms the flags name. Called once per run, after the
// input translate mode is known, before the first character is read or written.
void choose_codec_forms(CodecState& codec, std::uint32_t flags);
// Every character through the reader and the writer one at a time from here on.
inline void use_character_path(CodecState& codec) {
    codec.character_path = true;
    codec.writer_takes_runs = false;
}

// The next source character through the run's reader (see CharReader). With a target in the
// calculator set (a transfer file, UTF-8) the text stays in that set; other calculator text and
// printer captures arrive in code page 437.
[[nodiscard]] inline int read_source_char(CodecState& codec, ByteSource& source, std::uint32_t flags, int& lex) {
    return codec.read(codec, source, flags, lex);
}
// PC text, converted from the Windows set under MF_IN_ANSI.
[[nodiscard]] int read_plain_char(PlainReaderState& state, ByteSource& source,
                                  std::uint32_t flags, int& lex);

// A run of characters that leave the lexical state as it is and have no rule in the tokenizer,
// taken straight from the stream's buffer when the plain or the transfer reader is in use:
// program text without blanks, double quotes, comment characters, "#" and single quotes (lex
// LEX_CODE), string text up to its next double quote (LEX_STRING), or comment text up to its
// comment character or line end (LEX_COMMENT); with the transfer reader these runs stop at
// backslash escapes, "$", and a CR inside a string or a comment as well, and none is taken in a
// counted string. It reads exactly what as many read_source_char calls would, each reporting
// lex; at most room characters are taken, and they go to out unless out is null. Returns how
// many were taken: 0 when another reader is in use or the state is not lex.
[[nodiscard]] std::size_t read_plain_run(CodecState& codec, ByteSource& source, std::uint32_t flags,
                                         int lex, unsigned char* out, std::size_t room);

// For tokens of a transfer file taken straight from the buffer: the characters that
// read_source_char hands out for data[0..n), a whole token of program text or, with string, a
// whole string from its opening to its closing quote, each backslash escape decoded, a line end
// inside the string taken as the reader takes it, and shown as PC text where the reader does
// that; into out, which has room for 2 * n. The caller has found every other byte without a rule
// of the reader's. Returns how many, or SIZE_MAX where another reader is in use (UTF-8, the
// character path) or the text needs the reader: a byte with a rule, an escape that stands for
// a character with a rule of the reader's or the tokenizer's (a quote, a blank, "$", "#", "@")
// or reaches past n. At least three bytes past n must be readable.
[[nodiscard]] std::size_t decode_transfer_escapes(const CodecState& codec, std::uint32_t flags,
                                                  const unsigned char* data, std::size_t n, bool string,
                                                  unsigned char* out);

// For callers that take bytes straight from the stream's buffer: true when read_source_char
// would use the plain reader and find no string or comment open at the stream's position, so
// that blanks and every byte but the double quote and the comment character come out as they
// are, in LEX_CODE, and change nothing; or the transfer reader in program text, where the same
// holds but for "\\" and "$" too (see transfer_form). After taking bytes, the caller reports
// the new position with plain_reader_passed.
[[nodiscard]] inline bool plain_reader_in_code(CodecState& codec, const ByteSource& source,
                                               [[maybe_unused]] std::uint32_t flags) {
    if (codec.character_path) return false;
    if (codec.plain_form) {
        PlainReaderState& state = codec.plain;
        if (source.tell() != state.last_pos) {
            state.in_string = state.in_comment = false;
            state.counted_bytes = 0;
            state.count_end = 0;
        }
        return !state.in_string && !state.in_comment && state.counted_bytes == 0;
    }
    if (!codec.transfer_form) return false;
    // Found elsewhere, the decoder starts with nothing open.
    const TranslateDecoderState& state = codec.translate;
    if (codec.calc_as_pc_form && codec.calc_to_pc.expansion_pos != 0 && source.tell() == codec.calc_to_pc.last_pos)
        return false;
    return source.tell() != state.last_pos || (!state.in_string && !state.in_comment &&
                                               state.count_state == COUNT_IDLE && state.counted_left == 0);
}
// Shown as PC text, a line end of program text is handed out as CR and LF, one per call: true
// after its CR, when its LF comes next, a blank of program text for which no byte is read.
[[nodiscard]] bool line_end_owed(const CodecState& codec, const ByteSource& source);
[[nodiscard]] inline bool line_end_half_read(const CodecState& codec, const ByteSource& source) {
    return codec.calc_as_pc_form && codec.calc_to_pc.expansion_pos != 0 && line_end_owed(codec, source);
}
inline void plain_reader_passed(CodecState& codec, const ByteSource& source) {
    if (codec.plain_form) {
        codec.plain.last_pos = source.tell();
        return;
    }
    // As the decoder leaves itself after the same bytes, one at a time.
    TranslateDecoderState& state = codec.translate;
    state.in_string = state.in_comment = false;
    state.count_state = COUNT_IDLE;
    state.counted_left = 0;
    state.escaped = false;
    state.prev_char = static_cast<std::int16_t>(source.previous_byte());
    state.last_pos = source.tell();
    codec.app_reader.last_pos = source.tell();
    codec.calc_to_pc.expansion_pos = 0;
    codec.calc_to_pc.last_lex = LEX_CODE;
    codec.calc_to_pc.last_pos = source.tell();
}

// Output that needs neither encoding nor conversion, the PC text target: every character of
// the layout passes here, so this case stays inline and the others go through the run's writer.
// Text written as it stands where it may hold counted strings goes through the writer too.
[[nodiscard]] inline bool output_unconverted(std::uint32_t flags) {
    return (flags & (MF_OUT_TMODE_MASK | MF_OUT_ANSI | MF_WRITTEN_COUNTS)) == 0;
}

// Characters that the transfer, UTF-8 and Windows writers write as they stand, changing
// nothing but the character before, while no counted string is under way: no upper-half
// character, no line end, no backslash, no NUL (escaped in T(2) and T(3)), and none that opens
// or closes a string, a comment or a count.
constexpr std::array<bool, 256> ENCODED_AS_THEY_STAND = [] {
    std::array<bool, 256> table{};
    for (int c = 1; c < 128; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const int c : {int{'\n'}, int{'\r'}, int{'\\'}, int{'"'}, COMMENT_CHAR, int{'$'}})
        table[static_cast<std::size_t>(c)] = false;
    return table;
}();

// The writer writes ENCODED_AS_THEY_STAND as they stand now. The Windows writer never moves the
// encoder's state from its start.
[[nodiscard]] inline bool writer_writes_as_they_stand(const CodecState& codec) {
    const TranslateEncoderState& state = codec.encoder;
    return codec.writer_takes_runs && state.count_state == COUNT_IDLE && state.counted_left == 0 &&
           !state.force_numeric;
}

inline void write_converted_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if (codec.bare_count_mark != BARE_COUNT_NONE)
        codec.bare_count_mark = ch <= ' ' ? BARE_COUNT_MARK_BLANK : BARE_COUNT_NONE;
    if (writer_writes_as_they_stand(codec)) {
        if (ENCODED_AS_THEY_STAND[ch]) {
            out.put(ch);
            codec.encoder.prev_char = ch;
            return;
        }
        if (const LearntChar* learnt = learnt_char(codec, flags, ch)) {
            out.write_up_to_4(learnt->bytes.data(), learnt->length);
            set_learnt_state(codec.encoder, learnt->next_state);
            codec.encoder.prev_char = ch;
            return;
        }
    }
    codec.write(codec, out, flags, ch);
}

// The next piece of a cut token begins: `bytes` of it (and of the pieces behind it) are the text
// of a counted string that runs on from the piece before, as the reading measured it. Taken as
// it is, whatever the writer made of the piece before.
inline void follow_count_into_piece(CodecState& codec, std::uint16_t bytes) {
    TranslateEncoderState& state = codec.encoder;
    state.counted_bytes = bytes;
    if (bytes == 0) return;
    state.count_state = COUNT_IDLE;
    state.counted_left = 0;
    state.in_string = state.in_comment = state.quote_may_close = false;
}

// The whole text of a token (or of its piece) has gone through the writer. A counted string's
// count always stands in the token of its "C$", so a "C$" that ends the text begins none: the
// blank that follows is a separator, and the words after it are no string. Only a piece that
// the next piece of its token follows may end in the "C$" of a count.
inline void token_text_written(CodecState& codec) {
    if (codec.text_continues) return;
    if (codec.encoder.count_state == COUNT_AWAIT_BLANK || codec.app_writer.count_state == COUNT_AWAIT_BLANK)
        codec.bare_count_mark = BARE_COUNT_MARK;
    if (codec.encoder.count_state == COUNT_AWAIT_BLANK) codec.encoder.count_state = COUNT_IDLE;
    if (codec.app_writer.count_state == COUNT_AWAIT_BLANK) codec.app_writer.count_state = COUNT_IDLE;
}

// Written as PC text, else through the run's writer.
inline void write_output_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch) {
    if (output_unconverted(flags))
        out.put(ch);
    else
        write_converted_char(codec, out, flags, ch);
}
// PC text, converted to the Windows set under MF_OUT_ANSI.
void write_plain_char(ByteSink& out, std::uint32_t flags, unsigned char ch);
// n characters through the run's writer, the runs of bytes that it writes as they stand in one
// copy each. The n characters are the whole text of a token or of its piece (see
// token_text_written).
void write_converted_chars(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* data,
                           std::size_t n);
// For data with at least ByteSink::PADDED_READ readable bytes, such as a token's buffer: up to
// that many characters go out through the run's writer, those that it writes as they stand in
// one fixed-size copy, others through its table. False, with nothing written, for longer text
// or while the writer writes nothing as it stands (a count under way).
[[nodiscard]] bool write_padded_as_they_stand(CodecState& codec, ByteSink& out, std::uint32_t flags,
                                              const unsigned char* data, std::size_t n);
// The n characters of a line end (CR, LF or both), as write_output_char writes them one by one,
// through the writer's table at once. Four bytes at data can be read, for the sink's small copy.
void write_line_end_chars(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* data,
                          std::size_t n);
// n characters through write_output_char, without a call per character where the output needs
// no conversion.
inline void write_output_chars(CodecState& codec, ByteSink& out, std::uint32_t flags,
                               const unsigned char* data, std::size_t n) {
    if (output_unconverted(flags)) {
        out.write(data, n);
        return;
    }
    write_converted_chars(codec, out, flags, data, n);
}

// n blanks from `blanks`, as write_output_chars writes them, in one copy whenever the writer
// writes blanks as they stand: indentation is the most frequent short text of all.
inline void write_output_blanks(CodecState& codec, ByteSink& out, std::uint32_t flags, const unsigned char* blanks,
                                std::size_t n) {
    if (output_unconverted(flags)) {
        out.write(blanks, n);
        return;
    }
    if (n == 0 || !writer_writes_as_they_stand(codec)) {
        write_converted_chars(codec, out, flags, blanks, n);
        return;
    }
    static_assert(ENCODED_AS_THEY_STAND[' ']);
    out.write(blanks, n);
    codec.encoder.prev_char = ' ';
    if (codec.bare_count_mark != BARE_COUNT_NONE) codec.bare_count_mark = BARE_COUNT_MARK_BLANK;
}

}  // namespace rpltidy
