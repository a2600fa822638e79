// Everything one run works on, created fresh for every run and passed down by reference.
#pragma once

#include <array>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/system_calls.h"
#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "driver/file_pass.h"
#include "driver/replacement.h"
#include "driver/run_options.h"
#include "framing/header_info.h"
#include "layout/layout_context.h"
#include "layout/layout_state.h"
#include "tokens/keywords.h"
#include "tokens/structure_check.h"
#include "tokens/token.h"
#include "tokens/tokenizer.h"

namespace rpltidy {

// While the program text is laid out, one thread reads (tokenizer, source, case stack, the
// reading half of the codec) and another writes (everything else): each group starts a cache
// line of its own, or every write of one would slow the other down.
struct RunContext {
    RunContext() = default;
    // The layout context refers to the records beside it.
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    Job job;
    RunOptions options;
    alignas(64) CodecState codec;
    alignas(64) TokenizerState tokenizer;
    CaseStack cases;
    ByteSource source;
    alignas(64) StructureStack structures;
    LayoutState layout;
    std::string source_bytes;  // a source that cannot seek, read whole
    bool source_held = false;  // the source reads from source_bytes
    // /CHECK: what the result is compared with as it is written; declared before the sink,
    // which reads it until it closes. A missing file is compared with nothing and differs.
    ByteSource compared;
    bool compared_missing = false;
    ByteSink out;
    HeaderInfo header;
    LayoutContext layout_context{job, layout, structures, codec, out};
    Reading reading = Reading::AUTO;  // how the program text is read
    // Every file the run opens is read, written, renamed and removed through these; they outlive the run.
    const SystemCalls* calls = &REAL_SYSTEM_CALLS;
    // The directories of the run's renames, synced by whoever made the context once its runs are
    // done (see DirectorySyncs); null: each is synced right after its rename.
    DirectorySyncs* directory_syncs = nullptr;
    // Under /EACH: where a finished result waits to be synced and renamed with the next ones
    // (see CommitBatch); null: each is renamed before the run ends.
    CommitBatch* commit_batch = nullptr;
    std::FILE* console = stdout;  // banner and messages unless /SHELL
    bool shell = false;
    bool standard_output_open = true;  // descriptor 1 was open when the process started
    std::vector<std::string> args;  // private copies; RunOptions point into them
};

}  // namespace rpltidy
