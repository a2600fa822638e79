// One whole run of rpltidy: the command line, the file pass with the main token loop, and the
// report. Every message ends the run by returning its number as the exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rpltidy {

// args are the arguments after the program name. Banner and messages go to console unless
// /SHELL was given. Returns the exit code.
[[nodiscard]] int run(std::vector<std::string> args, std::FILE* console);
[[nodiscard]] int run(int argc, char** argv);

}  // namespace rpltidy
