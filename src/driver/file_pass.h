// One whole run of rpltidy: the command line, the file pass with the main token loop, and the
// report. Every message ends the run by returning its number as the exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/system_calls.h"

namespace rpltidy {

// How a run reads the program text while it lays it out. Both give the same bytes.
enum class Reading {
    AUTO,    // ahead where it pays (a second processor, an input long enough), else inline
    AHEAD,   // on a thread of its own, where one can be started
    INLINE,  // token by token on the run's own thread
    // Inline, every character through the reader and the writer one at a time: the reference
    // for tests of the runs the other ways take straight from the buffers.
    CHARACTERS,
};

struct RunContext;

// Where a run writes besides its result, how it reads, and through what it touches files.
struct RunStreams {
    // Banner and messages unless /SHELL was given; --help and --version.
    std::FILE* console = stdout;
    Reading reading = Reading::AUTO;
    // Banner and messages under /Q, or when the result goes to standard output.
    std::FILE* diverted = stderr;
    // False when descriptor 1 was closed when the process started: a result for standard
    // output then has nowhere to go.
    bool standard_output_open = true;
    // Every file of the run is touched through these; they outlive the run.
    const SystemCalls* calls = &REAL_SYSTEM_CALLS;
};

// args are the arguments after the program name. Returns the exit code: under /EACH the
// highest of the runs.
[[nodiscard]] int run(std::vector<std::string> args, const RunStreams& streams = {});
// The program's entry: Reading::AUTO, or INLINE where the environment variable
// READ_INLINE_VARIABLE is set to anything but "" or "0" (a benchmark aid: both ways give the
// same bytes).
inline constexpr const char* READ_INLINE_VARIABLE = "RPLTIDY_READ_INLINE";
[[nodiscard]] int run(int argc, char** argv);

// Opening, framing, the main token loop, finishing and the report, for a context whose
// command line is parsed and checked. Returns 0 or the number of the message it ended with.
[[nodiscard]] int file_pass(RunContext& ctx);

}  // namespace rpltidy
