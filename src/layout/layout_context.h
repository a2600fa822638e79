// What the layout works on: the two tokens of the job, the settings, its own state, the
// structure stack it consults for local names, and the writer every output character goes
// through. The run owns these records; the layout sees them through this context alone.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "base/settings.h"
#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "layout/layout_state.h"
#include "tokens/structure_check.h"
#include "tokens/token.h"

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
};

struct LayoutContext {
    Job& job;
    LayoutState& layout;
    const StructureStack& structures;
    // The writer: the character sink's state and the stream it writes to.
    CodecState& codec;
    ByteSink& out;
};

}  // namespace rpltidy
