// Standard input and output as source and target: a lone "-" names them, and a source that
// cannot seek (a pipe, a FIFO, a terminal) is read whole before the run reads it.
#pragma once

#include <string>

#include "codec/byte_stream.h"
#include "driver/run_options.h"

namespace rpltidy {

constexpr const char* STANDARD_STREAM_NAME = "-";

[[nodiscard]] bool is_standard_stream_name(const char* name);

// The file the result goes to: the target named, else standard output for the source "-",
// else the source itself.
[[nodiscard]] const char* target_of(const RunOptions& options);

// True for "-" and for any name of the file that descriptor 1 is open on.
[[nodiscard]] bool is_standard_output(const char* name);

// Opens the source "-" (descriptor 0) or a named file. The readers tell and seek, so a source
// that cannot seek is read whole into `held` first and the stream reads from there; a source
// read from a file is left unheld (held empty, held_source false). False, with errno set, when
// it cannot be opened or read to its end.
[[nodiscard]] bool open_source(ByteSource& source, const char* name, std::string& held, bool& held_source,
                               const SystemCalls& calls = REAL_SYSTEM_CALLS);

}  // namespace rpltidy
