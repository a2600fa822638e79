// What only the run sequence reads of the command line; the values every subsystem reads are
// in base/settings.h.
#pragma once

#include <cstdint>

#include "base/settings.h"

namespace rpltidy {

// Text references point into the argument vector; nothing is copied.
struct RunOptions {
    bool version_requested = false;
    const char* first_invalid_arg = nullptr;
    std::uint16_t file_slot = 1;  // 1 no name yet, 2 source named, 3 source and target named
    bool check_nesting = false;   // /A
    // The source's own form (/AUTO): line end and UTF-8 columns taken from the source, and the
    // spelling set too unless one was chosen; a header line and the text ahead copied as they stand.
    bool as_written = false;
    bool utf8_as_written = false;  // /48:U: UTF-8 on both sides, read as written
    PreambleMode preamble_mode = PREAMBLE_COPY;
    const char* header_file = nullptr;   // /H:
    const char* app_variable = nullptr;  // /APP:
    const char* source_name = nullptr;
    const char* target_name = nullptr;
    bool check_only = false;              // /CHECK: compare the result with the target, write nothing
    bool each = false;                    // /EACH: every file name is a source of a run of its own
    bool no_config = false;               // /NOCONFIG: no project settings file
    bool quiet = false;                   // /Q: no banner, messages on standard error
    bool help_requested = false;          // --help
    bool version_line_requested = false;  // --version
};

}  // namespace rpltidy
