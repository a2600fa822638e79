// A project's settings file ".rpltidy": options as on the command line, found in the source's
// directory or the nearest parent directory that has one.
#pragma once

#include <string>
#include <vector>

#include "base/system_calls.h"

namespace rpltidy {

constexpr const char* SETTINGS_FILE_NAME = ".rpltidy";

// The settings file that applies to `source_name` (the current directory's for the source "-"),
// as an absolute path, or "" when no directory up to the root holds one. Only a regular file
// (or a link to one) counts.
[[nodiscard]] std::string find_settings_file(const char* source_name);

// Appends the options of the file to `options`: words between blanks, tabs and line ends; a
// word that begins with "#" starts a comment that runs to the end of its line. False, with
// errno set, when the file cannot be read.
[[nodiscard]] bool read_settings_file(const std::string& path, std::vector<std::string>& options,
                                      const SystemCalls& calls = REAL_SYSTEM_CALLS);

}  // namespace rpltidy
