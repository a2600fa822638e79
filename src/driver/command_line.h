// Turns the arguments into Settings and RunOptions. Reports nothing itself: the first argument
// it cannot use is recorded for the run to report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_options.h"

namespace rpltidy {

// args holds the arguments after the program name; they are changed in place (a leading "-"
// becomes "/") and the options point into them. Returns true when /SHELL was given.
// The first settings_file_count arguments come from a project's settings file: a file name or
// an option that only the command line may give is unusable there. Under /EACH any number of
// file names is usable; the first two still fill source_name and target_name.
[[nodiscard]] bool parse_command_line(std::vector<std::string>& args, RunOptions& options,
                                      Settings& settings, std::size_t settings_file_count = 0);

// Whether an argument, as typed, is a file name: anything that does not begin with "/" or "-",
// an absolute path, and a lone "-" (standard input or output).
[[nodiscard]] bool is_file_name_argument(std::string_view arg);

// The number after an option's colon: plain decimal digits, at least one, of a value up to max
// (a sign, a blank or a letter would otherwise be taken for a number the user never gave).
// False, with `value` left alone, for anything else.
[[nodiscard]] bool read_option_number(std::string_view text, unsigned max, unsigned& value);

}  // namespace rpltidy
