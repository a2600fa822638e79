#include "driver/file_pass.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/run_context.h"
#include "driver/temp_file.h"
#include "framing/app_file.h"
#include "framing/preamble.h"
#include "framing/transfer_header.h"
#include "tokens/token_queue.h"

namespace rpltidy {
namespace {

struct Output {
    bool use_temp_file = false;  // the result replaces the target only at the end
    bool in_place = false;       // the target is the source itself
    const char* target = nullptr;
    TempFile temp;
};

void classify(RunContext& ctx, Token& token) {
    const Settings& settings = ctx.job.settings;
    token.keyword = classify_keyword(token, settings.dialect);
    token.layout_class = layout_class_of(ctx.cases, token.keyword, settings.mode_flags);
}

// A piece that continues a cut token is not classified here: it takes the class of the piece
// before it as the layout leaves it. The case stack sees every other token, in source order.
void read_classified_token(RunContext& ctx, Token& token) {
    const bool continues = ctx.tokenizer.split_pending;
    token.split = read_token(ctx.tokenizer, ctx.codec, ctx.source, token, ctx.job.settings.mode_flags);
    if (!continues) classify(ctx, token);
}

// Reads and classifies the program on a thread of its own while the run's thread checks and
// lays it out. It works only on the tokenizer, the reading half of the codec, the source and
// the case stack, which nothing else touches until it has been joined.
struct ReaderThread {
    TokenQueue queue;
    std::thread thread;

    void join() {
        if (thread.joinable()) thread.join();
    }
    ~ReaderThread() {
        // Only a run that stops before the end of the input gets here with the thread running.
        if (thread.joinable()) {
            queue.cancel();
            thread.join();
        }
    }
};

void read_ahead(RunContext& ctx, TokenQueue& queue) {
    const Settings& settings = ctx.job.settings;
    Token token;
    std::array<SimpleToken, 64> simple;
    do {
        // Most of a program is plain words, strings and algebraics that read as they stand:
        // they go from the source's buffer to the queue in one copy. Such a token never
        // continues a cut one, so it is always classified.
        std::size_t count = 0;
        while ((count = take_simple_tokens(ctx.tokenizer, ctx.codec, ctx.source, settings.mode_flags, simple.data(),
                                           simple.size())) != 0) {
            for (std::size_t i = 0; i < count; ++i) {
                const SimpleToken& taken = simple[i];
                const KeywordIndex keyword = classify_keyword(taken.text, taken.length, settings.dialect);
                const LayoutClass layout_class = layout_class_of(ctx.cases, keyword, settings.mode_flags);
                if (!queue.push_simple(taken.text, taken.length, keyword, layout_class)) return;
            }
        }
        read_classified_token(ctx, token);
        if (!queue.push(token)) return;
    } while (!token.end_of_input);
    queue.publish();
}

// Null when no thread can be started: the run then reads on its own thread.
std::unique_ptr<ReaderThread> start_reader(RunContext& ctx) {
    auto reader = std::make_unique<ReaderThread>();
    try {
        reader->thread = std::thread(read_ahead, std::ref(ctx), std::ref(reader->queue));
    } catch (const std::system_error&) {
        return nullptr;
    }
    return reader;
}

void next_token(RunContext& ctx, ReaderThread* reader) {
    Token& token = ctx.job.current();
    if (reader != nullptr)
        reader->queue.pop(token);
    else
        read_classified_token(ctx, token);
}

// The token loop keeps one token of look-ahead: the previous token is laid out while the
// current one, the token after it, is already read and classified. The loop ends on the
// tokenizer's end-of-input mark, not on an empty text: a comment piece may be empty.
void run_token_loop(RunContext& ctx, ReaderThread* reader) {
    Job& job = ctx.job;
    next_token(ctx, reader);
    // Nothing to lay out at all: a variable of an APP file may hold nothing.
    if (job.current().end_of_input) return;
    bool check_next = true;
    do {
        job.advance();
        next_token(ctx, reader);
        if (job.previous().split) {
            job.current().keyword = job.previous().keyword;
            job.current().layout_class = job.previous().layout_class;
        }
        if (check_next) {
            const CheckResult result =
                check_structure(ctx.structures, job.previous(), job.current(), job.settings.dialect);
            if (result != CHECK_OK && ctx.options.check_nesting) {
                job.run_result = RESULT_STRUCTURE_ERROR;
                return;
            }
        }
        lay_out_token(ctx.layout_context);
        // Read after the layout: the GROB handler binds the next token by setting the flag.
        check_next = !job.previous().split;
    } while (!job.current().end_of_input);
}

// Lays out the whole program text. Under /A the run may stop at any token, and what is read
// after it (the rest of an APP file, a read error) must be as if reading had stopped there
// too: then nothing is read ahead.
void lay_out_program(RunContext& ctx) {
    std::unique_ptr<ReaderThread> reader;
    if (ctx.read_ahead && !ctx.options.check_nesting) reader = start_reader(ctx);
    run_token_loop(ctx, reader.get());
    if (reader) reader->join();
}

// Opens the target, or a temporary file when the target is the source itself or a header
// file is given. Returns 0 or a message number.
int open_output(RunContext& ctx, Output& output) {
    if (output.use_temp_file) {
        if (!output.temp.create(temp_directory(), ctx.out)) return fail(ctx.console, ctx.shell, MSG_NO_TEMP_FILE);
        return 0;
    }
    errno = 0;
    const int fd = ::open(output.target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0 && errno != 0) ::close(fd);
    if (fd < 0 || errno != 0) return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
    ctx.out.attach_fd(fd);
    return 0;
}

// Leaves the source at the start of the program text. Returns the preamble result
// (PREAMBLE_NO_PROGRAM when there is no program text) through `result`, or a message number.
// auto_header: the input translate mode came from the transfer header.
int frame_source(RunContext& ctx, bool auto_header, int& result) {
    Settings& settings = ctx.job.settings;
    const RunOptions& options = ctx.options;
    const std::uint32_t flags = settings.mode_flags;
    if (options.header_file != nullptr && out_tmode_of(flags) == 0) {
        ByteSource header;
        if (!header.open_file(options.header_file))
            return fail(ctx.console, ctx.shell, MSG_HEADER_FILE, options.header_file);
        (void)copy_preamble(PREAMBLE_HEADER_FILE, ctx.codec, header, ctx.out, flags, settings.left_margin);
        if (header.failed()) return fail(ctx.console, ctx.shell, MSG_HEADER_FILE, options.header_file);
    }
    if (out_tmode_of(flags) == 0 && !auto_header) {
        result = copy_preamble(options.preamble_mode, ctx.codec, ctx.source, ctx.out, flags,
                               settings.left_margin);
    } else if (flags & MF_APP_IN) {
        const char* wanted = options.app_variable != nullptr ? options.app_variable : "";
        const AppSelectResult selected = select_app_variable(ctx.source, ctx.out, wanted);
        if (selected == APP_INVALID_RECORD) return fail(ctx.console, ctx.shell, MSG_BAD_HEADER);
        if (selected == APP_NOT_FOUND) return fail(ctx.console, ctx.shell, MSG_NO_APP_VARIABLE, wanted);
        result = 0;
    } else if (options.preamble_mode == PREAMBLE_COPY) {
        if (settings.left_margin > 0) write_spaces(ctx.layout_context, static_cast<std::uint32_t>(settings.left_margin));
        ctx.source.rewind();
        const int in_mode = static_cast<int>(in_tmode_of(flags)) - 1;
        const int out_mode = out_tmode_of(flags) != 0 ? static_cast<int>(out_tmode_of(flags)) - 1 : in_mode;
        result = rewrite_transfer_header(ctx.source, ctx.out, in_mode, out_mode) < 0 ? PREAMBLE_NO_PROGRAM : 0;
    } else {
        result = 0;  // /H: the header read for its translate mode is left out
    }
    return 0;
}

constexpr std::size_t BINARY_PROBE_SIZE = 64 * 1024;

// The first bytes of a calculator object saved in binary form.
bool begins_with_object_header(ByteSource& source) {
    constexpr std::array<std::string_view, 2> HEADERS = {"HPHP48-", "HPHP49-"};
    const std::int64_t position = source.tell();
    source.rewind();
    std::array<char, 7> head{};
    std::size_t n = 0;
    for (int c = 0; n < head.size() && (c = source.get()) >= 0; ++n) head[n] = static_cast<char>(c);
    source.seek(position);
    const std::string_view begin(head.data(), n);
    return begin == HEADERS[0] || begin == HEADERS[1];
}

// A NUL byte near the start: no text file holds one, and a run would write the file's bytes out
// reshaped as if they were a program.
bool holds_nul(ByteSource& source) {
    const std::int64_t position = source.tell();
    source.rewind();
    bool found = false;
    for (std::size_t i = 0; i < BINARY_PROBE_SIZE && !found; ++i) {
        const int c = source.get();
        if (c < 0) break;
        found = c == 0;
    }
    source.seek(position);
    return found;
}

// Puts the result in place. Returns 0 or a message number.
int finish_output(RunContext& ctx, Output& output) {
    if (!output.use_temp_file) {
        if (!ctx.out.close()) return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
        return 0;
    }
    const bool written = ctx.out.close();
    if (ctx.job.run_result != RESULT_STRUCTURE_ERROR &&
        (!written || !replace_target(output.temp.path(), output.target))) {
        output.temp.remove();
        return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
    }
    output.temp.remove();
    return 0;
}

int file_pass(RunContext& ctx) {
    const RunOptions& options = ctx.options;
    Settings& settings = ctx.job.settings;
    Output output;
    output.target = options.target_name != nullptr ? options.target_name : options.source_name;
    output.in_place = options.target_name == nullptr || same_file(options.source_name, options.target_name);
    output.use_temp_file = output.in_place || options.header_file != nullptr;

    if (!ctx.source.open_file(options.source_name))
        return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
    // A file that is no text, and a bad header, are reported before the target is touched.
    if (begins_with_object_header(ctx.source)) {
        if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
        return fail(ctx.console, ctx.shell, MSG_NOT_TEXT, options.source_name);
    }
    const bool auto_header = in_tmode_of(settings.mode_flags) == MF_IN_TMODE_FROM_HEADER;
    if (auto_header) {
        if (read_transfer_header(ctx.source, ctx.header) != 0) {
            if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
            return fail(ctx.console, ctx.shell, MSG_BAD_HEADER);
        }
        settings.mode_flags = with_in_tmode(settings.mode_flags,
                                            static_cast<std::uint32_t>(ctx.header.translate_digit - '0') + 1);
    }
    // Translate mode 0 carries every byte as it stands, NUL included.
    if (in_tmode_of(settings.mode_flags) != 1 && holds_nul(ctx.source))
        return fail(ctx.console, ctx.shell, MSG_NOT_TEXT, options.source_name);
    if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
    if (const int message = open_output(ctx, output)) return message;

    int preamble_result = 0;
    if (const int message = frame_source(ctx, auto_header, preamble_result)) return message;
    // What would replace a source without a program is its preamble, reshaped or dropped:
    // the user's file stays as it is. The temporary file goes with `output`.
    if (preamble_result == PREAMBLE_NO_PROGRAM && output.in_place) {
        if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
        return fail(ctx.console, ctx.shell, MSG_NO_PROGRAM, options.source_name);
    }
    if (preamble_result != PREAMBLE_NO_PROGRAM) {
        if (settings.left_margin > 0) write_spaces(ctx.layout_context, static_cast<std::uint32_t>(settings.left_margin));
        if (settings.left_margin < 0) settings.left_margin = 0;
        lay_out_program(ctx);
        // A string left open by the end of the input would take the last line end in; an
        // APP file needs it all the same, to keep its next record on a line of its own.
        if (!ctx.tokenizer.input_ended_in_string || (settings.mode_flags & MF_APP_IN)) end_line(ctx.layout_context);
    }
    if (settings.mode_flags & MF_APP_IN) copy_app_rest(ctx.source, ctx.out);
    // Every reader takes a read error for the end of the input: the result is incomplete and
    // must not replace anything. The temporary file goes with `output`.
    if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
    ctx.source.close();
    if (const int message = finish_output(ctx, output)) return message;

    if (options.check_nesting &&
        (structure_depth(ctx.structures) != 0 || ctx.job.run_result == RESULT_STRUCTURE_ERROR))
        return fail(ctx.console, ctx.shell, MSG_STRUCTURE);
    if (ctx.job.run_result == RESULT_MARGIN_OVERFLOW) return fail(ctx.console, ctx.shell, MSG_MARGIN_OVERFLOW);
    return 0;
}

}  // namespace

int run(std::vector<std::string> args, std::FILE* console, Reading reading) {
    // Large records (two tokens, the stacks, the stream buffers) live on the heap, fresh per run.
    auto ctx = std::make_unique<RunContext>();
    ctx->console = console;
    ctx->read_ahead = reading == Reading::AHEAD;
    ctx->args = std::move(args);
    ctx->shell = parse_command_line(ctx->args, ctx->options, ctx->job.settings);
    if (!ctx->shell) print_banner(console);
    if (ctx->options.version_requested) return fail(console, ctx->shell, MSG_VERSION);
    if (ctx->options.first_invalid_arg != nullptr)
        return fail(console, ctx->shell, MSG_BAD_OPTION, ctx->options.first_invalid_arg);
    if (ctx->options.source_name == nullptr) return fail(console, ctx->shell, MSG_SYNTAX);
    return file_pass(*ctx);
}

int run(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(std::move(args), stdout);
}

}  // namespace rpltidy
