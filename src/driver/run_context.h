// Everything one run works on, created fresh for every run and passed down by reference.
#pragma once

#include <array>

#include <cstdint>
#include <cstdio>
#include <string>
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
    // Two slots that trade places every pass instead of copying a token from one to the other.
    std::array<Token, 2> tokens;
    std::uint8_t current_slot = 0;

    // Read last, already classified: the layout's look-ahead.
    Token& current() { return tokens[current_slot]; }
    // The token laid out in this pass.
    Token& previous() { return tokens[current_slot ^ 1u]; }
    // The current token becomes the previous one; the new current slot is about to be overwritten.
    void advance() { current_slot ^= 1u; }
    Settings settings;
    std::int16_t run_result = RESULT_OK;
    HeaderInfo header;
};

struct RunContext {
    Job job;
    RunOptions options;
    CodecState codec;
    TokenizerState tokenizer;
    StructureStack structures;
    CaseStack cases;
    LayoutState layout;
    ByteSource source;
    ByteSink out;
    std::FILE* console = stdout;  // banner and messages unless /SHELL
    bool shell = false;
    std::vector<std::string> args;  // private copies; RunOptions point into them
};

}  // namespace rpltidy
