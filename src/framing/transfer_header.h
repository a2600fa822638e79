// The "%%HP:" header line of an HP-48 transfer file: read to learn the translate mode of the
// source, and written to the target again with the translate digit of the output, or as it
// stands into UTF-8 text.
#pragma once

#include "codec/byte_stream.h"
#include "framing/header_info.h"

namespace rpltidy {

// Reads the header at the start of the source into info (defaults "1", "D", "." first).
// Returns 0 for a valid header, the source then standing right behind its ";", or -1 for a
// missing or invalid one; info may then hold the items before the fault.
[[nodiscard]] int read_transfer_header(ByteSource& source, HeaderInfo& info);

// Copies the header from the start of the source to the target, blanks and line ends left
// out, one blank after the ":", the digit of a "T(in_mode)" item replaced by out_mode, and a
// CR LF after the ";". Returns the last byte read: ';', or -1 when the source ended first.
int rewrite_transfer_header(ByteSource& source, ByteSink& out, int in_mode, int out_mode);

// True when the text at the source's position, after any characters 0..32, begins with
// "%%HP:"; the source is put back.
[[nodiscard]] bool transfer_header_follows(ByteSource& source);

// Copies the header from the source's position to the target as it stands, byte for byte from
// its "%%HP:" (characters 0..32 before it left out) up to and including its ";", then a CR LF.
// Returns the last byte read: ';', or -1 when the source ended first.
int copy_transfer_header(ByteSource& source, ByteSink& out);

}  // namespace rpltidy
