// What --help and --version print: plain text on standard output, for people and for tools
// that ask a program what it is.
#pragma once

#include <cstdio>

namespace rpltidy {

// The usage lines and the option table.
void print_help(std::FILE* out);

// One line: the program name and its version.
void print_version_line(std::FILE* out);

}  // namespace rpltidy
