// Shows calculator text on the PC: HP-48 transfer files read while the output is PC text, and
// captured HP-28 and HP-48 printer output. Line ends become CR LF, characters 127..255 become
// code page 437, and glyphs the PC lacks become short ASCII spellings ("->", "<)").
#pragma once

#include <cstdint>

#include "codec/byte_stream.h"

namespace rpltidy {

struct CodecState;

struct CalcToPcState {
    std::uint8_t expansion_index = 0;  // the PC_EXPANSIONS text being handed out
    std::uint8_t expansion_pos = 0;    // its next character; 0 = no expansion in progress
    int last_lex = 0;                  // LexState of the last source character taken
    std::uint16_t string_column = 0;   // string characters since the string began or the last LF
    std::int64_t last_pos = 0;
};

// The next PC character, or -1 at the end of the input. Every character of an expansion
// carries the LexState of the source character it came from; every line end arrives as CR LF.
[[nodiscard]] int read_calc_as_pc_char(CodecState& codec, ByteSource& source, std::uint32_t flags,
                                       int& lex);

}  // namespace rpltidy
