// Writes the output as an HP-48 transfer file in translate mode T(0)..T(3): backslash escapes
// for the calculator's own characters, doubled backslashes, CR LF for a line feed inside a
// string; for APP files also the escapes that keep the record lines intact. Also writes the
// calculator character set as UTF-8 text, with the same tracking of strings and counts.
#pragma once

#include <cstdint>

#include "codec/byte_stream.h"

namespace rpltidy {

// Follows strings, comments and counted strings of the text written, as the decoder does for
// the text read.
struct TranslateEncoderState {
    std::int16_t count_state = -1;  // CountState, or the count written so far
    // Characters of a counted string still to come, one more while the blank behind its count
    // is written: the longest count, 32767, needs more than 16 bits then.
    std::int32_t counted_left = 0;
    bool in_string = false;
    bool in_comment = false;
    std::int16_t prev_char = -1;
    bool force_numeric = false;  // the next character goes out as a three-digit escape
    // For text written as it stands (track_written_as_it_stands): the bytes of a counted
    // string's count and text still to come where they were measured as the reading measures
    // them (see counted_string_bytes); the last character was a quote that closed a string,
    // unless a character other than a blank follows it; and the last one was a CR that ended a
    // counted string (a line feed in the same text joins it, as it did where it was read).
    std::int32_t counted_bytes = 0;
    bool quote_may_close = false;
    bool count_ended_in_cr = false;
};

struct AppWriterState {
    std::int16_t count_state = -1;
    std::int32_t counted_left = 0;  // as TranslateEncoderState's
    bool in_string = false;
    bool in_comment = false;
    std::int16_t prev_char = '\n';  // the first character of the output stands at a line start
};

// Writes ch (calculator character set) in translate mode 0..3.
void encode_translate_char(TranslateEncoderState& state, ByteSink& out, unsigned char ch, int mode);
// Writes ch (calculator character set) in UTF-8, a line break inside a string as CR LF.
void encode_utf8_char(TranslateEncoderState& state, ByteSink& out, unsigned char ch);
// Applies the APP rules under MF_APP_OUT, then encodes in the mode MF_OUT_TMODE names.
void write_translate_char(TranslateEncoderState& state, AppWriterState& app, ByteSink& out,
                          std::uint32_t flags, unsigned char ch);
// Follows ch, a byte written as it stands, as the writers above follow what they write: the
// characters of a counted string counted as the calculator reads them, a CR LF as one, and with
// utf8 a whole UTF-8 sequence as one; where counted_bytes is set, that many bytes as string
// text. Strings as text read as written has them: a quote directly followed by a character
// other than a blank closes none.
void track_written_as_it_stands(TranslateEncoderState& state, unsigned char ch, bool utf8);
inline void force_numeric_escape(TranslateEncoderState& state, bool force) { state.force_numeric = force; }

}  // namespace rpltidy
