// The text ahead of the program: copied, dropped, or replaced by a header file.
#pragma once

#include <cstdint>

#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "base/settings.h"

namespace rpltidy {

constexpr int PREAMBLE_NO_PROGRAM = -1;

// Walks the lines up to the first one whose first text begins with a spelling of the program
// delimiter. Returns PROGRAM_OPEN_PC, with the source at that line's start (left_margin < 0)
// or at its first non-blank character; or PREAMBLE_NO_PROGRAM when the input ended first.
// left_margin is the value the options set: -1 without /M:. Leading blanks of the copied lines
// are dropped, and the margin put in their place, except on lines that continue a string; under
// MF_AS_WRITTEN every line is copied as it stands.
[[nodiscard]] int copy_preamble(PreambleMode mode, CodecState& codec, ByteSource& source,
                                ByteSink& out, std::uint32_t flags, std::int32_t left_margin,
                                SpellingSet spelling = SPELL_PC);

}  // namespace rpltidy
