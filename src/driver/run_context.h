// Everything one run works on, created fresh for every run and passed down by reference.
#pragma once

#include <array>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "driver/settings.h"
#include "framing/header_info.h"
#include "layout/layout_state.h"
#include "tokens/keywords.h"
#include "tokens/structure_check.h"
#include "tokens/token.h"
#include "tokens/tokenizer.h"

namespace rpltidy {

enum RunResult : std::int16_t {
    RESULT_OK = 0,
    RESULT_MARGIN_OVERFLOW = 1,
    RESULT_STRUCTURE_ERROR = 7,
};

struct Job {
    Job() = default;
    // The two pointers point into the record itself.
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Two slots that trade places every pass instead of copying a token from one to the other.
    std::array<Token, 2> tokens;
    Token* current_token = &tokens[0];
    Token* previous_token = &tokens[1];

    // Read last, already classified: the layout's look-ahead.
    Token& current() { return *current_token; }
    // The token laid out in this pass.
    Token& previous() { return *previous_token; }
    // The current token becomes the previous one; the new current slot is about to be overwritten.
    void advance() { std::swap(current_token, previous_token); }
    // Read by both threads of a run, written by neither.
    alignas(64) Settings settings;
    alignas(64) std::int16_t run_result = RESULT_OK;
    HeaderInfo header;
};

// While the program text is laid out, one thread reads (tokenizer, source, case stack, the
// reading half of the codec) and another writes (everything else): each group starts a cache
// line of its own, or every write of one would slow the other down.
struct RunContext {
    Job job;
    RunOptions options;
    alignas(64) CodecState codec;
    alignas(64) TokenizerState tokenizer;
    CaseStack cases;
    ByteSource source;
    alignas(64) StructureStack structures;
    LayoutState layout;
    // Declared before the sink, which writes into checked_result until it closes.
    std::string source_bytes;    // a source that cannot seek, read whole
    bool source_held = false;    // the source reads from source_bytes
    std::string checked_result;  // /CHECK: the result, kept for the comparison
    ByteSink out;
    bool read_ahead = true;       // the program text may be read on a thread of its own
    std::FILE* console = stdout;  // banner and messages unless /SHELL
    bool shell = false;
    std::vector<std::string> args;  // private copies; RunOptions point into them
};

}  // namespace rpltidy
