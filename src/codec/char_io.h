// The character source and sink: every character of the program passes through
// read_source_char on the way in and write_output_char on the way out, which pick the reader
// and writer for the form of the source and the target from the ModeFlags on every call.
#pragma once

#include <cstdint>

#include "codec/byte_stream.h"
#include "codec/calc_conversion.h"
#include "codec/translate_decoder.h"
#include "codec/translate_encoder.h"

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

// Every reader remembers where its last call left the stream; a call that finds the stream
// elsewhere (a look-ahead that sought back, a rewind) starts with no string or comment open.
struct PlainReaderState {
    bool in_string = false;
    bool in_comment = false;
    std::int64_t last_pos = 0;
};

struct CodecState {
    PlainReaderState plain;
    TranslateDecoderState translate;
    AppReaderState app_reader;
    CalcToPcState calc_to_pc;
    TranslateEncoderState encoder;
    AppWriterState app_writer;
};

// The next source character 0..255 or -1 at the end of the input (or of an APP variable); lex
// receives its LexState. Afterwards the stream stands right behind the character's source
// bytes. With a transfer-file target the text stays in the calculator character set; other
// calculator text and printer captures arrive in code page 437.
[[nodiscard]] int read_source_char(CodecState& codec, ByteSource& source, std::uint32_t flags,
                                   int& lex);
// PC text, converted from the Windows set under MF_IN_ANSI.
[[nodiscard]] int read_plain_char(PlainReaderState& state, ByteSource& source,
                                  std::uint32_t flags, int& lex);

// Encoded in the output translate mode when there is one, else written as PC text.
void write_output_char(CodecState& codec, ByteSink& out, std::uint32_t flags, unsigned char ch);
// PC text, converted to the Windows set under MF_OUT_ANSI.
void write_plain_char(ByteSink& out, std::uint32_t flags, unsigned char ch);

}  // namespace rpltidy
