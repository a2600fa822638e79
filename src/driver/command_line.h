// Turns the arguments into Settings and RunOptions. Reports nothing itself: the first argument
// it cannot use is recorded for the run to report.
#pragma once

#include <string>
#include <vector>

#include "driver/run_options.h"

namespace rpltidy {

// args holds the arguments after the program name; they are changed in place (a leading "-"
// becomes "/") and the options point into them. Returns true when /SHELL was given.
[[nodiscard]] bool parse_command_line(std::vector<std::string>& args, RunOptions& options,
                                      Settings& settings);

// The number after an option's colon, read as atoi reads it.
[[nodiscard]] long long read_option_number(const char* text);

}  // namespace rpltidy
