// Turns the arguments into Settings and RunOptions. Reports nothing itself: the first argument
// it cannot use is recorded for the run to report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_options.h"

namespace rpltidy {

// args holds the arguments after the program name; they are changed in place (a leading "-"
// becomes "/") and the options point into them. Returns true when /SHELL was given.
[[nodiscard]] bool parse_command_line(std::vector<std::string>& args, RunOptions& options,
                                      Settings& settings);

// The number after an option's colon: plain decimal digits, at least one, of a value up to max
// (a sign, a blank or a letter would otherwise be taken for a number the user never gave).
// False, with `value` left alone, for anything else.
[[nodiscard]] bool read_option_number(std::string_view text, unsigned max, unsigned& value);

}  // namespace rpltidy
