#include "driver/file_pass.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "codec/translate_decoder.h"
#include "codec/utf8.h"
#include "driver/command_line.h"
#include "driver/filter_io.h"
#include "driver/messages.h"
#include "driver/run_context.h"
#include "driver/replacement.h"
#include "driver/signal_cleanup.h"
#include "driver/temp_file.h"
#include "framing/app_file.h"
#include "framing/preamble.h"
#include "framing/source_form.h"
#include "framing/transfer_header.h"
#include "tokens/token_queue.h"

namespace rpltidy {
namespace {

// Where the result goes while it is written.
enum class OutputWay {
    DIRECT,   // into the target itself: a device or FIFO, which have nothing to rename over
    SIBLING,  // into a new file beside the target, renamed over it when complete
    TEMP,     // into the temporary file, copied to the target when complete
};

// The locks are declared first so that they are let go last, after the files of the run are gone.
struct Output {
    TargetLock lock;
    TargetLock source_lock;  // a source read into another file
    // In place: the target is the source, or a header file may be; the result goes through
    // the temporary file.
    bool in_place = false;
    bool one_file = false;            // the target is the source
    bool to_standard_output = false;  // written through descriptor 1, under any of its names
    OutputWay way = OutputWay::TEMP;
    const char* target = nullptr;
    TempFile temp;
    SiblingFile sibling;
};

void classify(RunContext& ctx, Token& token) {
    const Settings& settings = ctx.job.settings;
    token.keyword = classify_keyword(token, settings.spelling, settings.dialect);
    // The digits of a "#" that a kept comment stands in front of are a word, as they are with
    // the comment dropped; a GROB among them would join words as a picture's data.
    if (ctx.tokenizer.hash_digits && token.keyword != KW_PROG_OPEN && token.keyword != KW_PROG_CLOSE)
        token.keyword = KW_NONE;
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
    // Kept apart from the settings, which the calls below might change as far as the compiler
    // knows: each token would read them again.
    const SpellingSet spelling = settings.spelling;
    const Dialect dialect = settings.dialect;
    const std::uint32_t flags = settings.mode_flags;
    Token token;
    std::array<SimpleToken, 64> simple;
    do {
        // Most of a program is plain words, strings and algebraics that read as they stand:
        // they go from the source's buffer to the queue in one copy. Such a token never
        // continues a cut one, so it is always classified.
        std::size_t count = 0;
        while ((count = take_simple_tokens(ctx.tokenizer, ctx.codec, ctx.source, flags, simple.data(),
                                           simple.size())) != 0) {
            for (std::size_t i = 0; i < count; ++i) {
                const SimpleToken& taken = simple[i];
                const KeywordIndex keyword = classify_keyword(taken.text, taken.length, spelling, dialect);
                const LayoutClass layout_class = layout_class_of(ctx.cases, keyword, flags);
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
    // The thread never takes a signal: the handler runs on this thread, where the run's files are known.
    const SignalBlock block;
    try {
        reader->thread = std::thread(read_ahead, std::ref(ctx), std::ref(reader->queue));
    } catch (const std::system_error&) {
        return nullptr;
    }
    return reader;
}

// Read on the run's own thread, the simple tokens still come straight from the source's buffer,
// a batch at a time, as the reading thread takes them. A batch points into the buffer: it is used
// up before the source is read again.
struct SimpleBatch {
    bool enabled = false;
    std::size_t count = 0;
    std::size_t next = 0;
    std::array<SimpleToken, 64> tokens;
};

void take_batched_token(RunContext& ctx, SimpleBatch& batch, Token& token) {
    const Settings& settings = ctx.job.settings;
    const SimpleToken& taken = batch.tokens[batch.next++];
    token.take_chunked_text(taken.text, taken.length);
    token.split = false;
    token.end_of_input = false;
    token.continues_algebraic = false;
    token.ends_in_comment = false;
    token.comment_begins_line = false;
    token.comment_mark_from_later_line = false;
    token.cut_hex_only = false;
    token.comment_flags = 0;
    token.keyword = classify_keyword(taken.text, taken.length, settings.spelling, settings.dialect);
    token.layout_class = layout_class_of(ctx.cases, token.keyword, settings.mode_flags);
}

void next_token(RunContext& ctx, ReaderThread* reader, SimpleBatch& batch) {
    Token& token = ctx.job.current();
    if (reader != nullptr) {
        reader->queue.pop(token);
        return;
    }
    if (batch.enabled) {
        if (batch.next == batch.count) {
            batch.next = 0;
            batch.count = take_simple_tokens(ctx.tokenizer, ctx.codec, ctx.source, ctx.job.settings.mode_flags,
                                             batch.tokens.data(), batch.tokens.size());
        }
        if (batch.next < batch.count) {
            take_batched_token(ctx, batch, token);
            return;
        }
    }
    read_classified_token(ctx, token);
}

// A whole ordinary word as the reader gives it: nothing but its layout happens to it in the loop.
bool is_plain_word(const Token& token) {
    return token.keyword == KW_NONE && token.layout_class == LC_WORD && token.comment_flags == 0 && !token.split &&
           !token.end_of_input;
}

// Most of a program is runs of ordinary words. While another one follows (no STEP, then),
// a word needs nothing of the loop but lay_out_plain_word: the current token and the words
// behind it are laid out straight from the queue, and the last word of the run becomes the
// current token, for the loop to lay out with whatever follows it. (Read on the run's own
// thread, the loop takes a batched word for less than such a look at it costs.)
void pass_plain_words(RunContext& ctx, TokenQueue& queue) {
    Token& current = ctx.job.current();
    LayoutContext& layout = ctx.layout_context;
    std::uint64_t at = queue.read_position();
    std::uint16_t length = 0;
    const unsigned char* word = queue.plain_word_at(at, length);
    if (word == nullptr) return;
    lay_out_plain_word(layout, current.text.data(), current.length);
    for (;;) {
        const std::uint64_t after = TokenQueue::word_end(at, length);
        std::uint16_t next_length = 0;
        const unsigned char* next = queue.plain_word_at(after, next_length);
        if (next == nullptr) break;
        lay_out_plain_word(layout, word, length);
        queue.pass_to(after);
        at = after;
        word = next;
        length = next_length;
    }
    queue.pop(current);
    // As the structure check of each word would have left it.
    ctx.structures.marker_lookup = true;
}

// The token loop keeps one token of look-ahead: the previous token is laid out while the
// current one, the token after it, is already read and classified. The loop ends on the
// tokenizer's end-of-input mark, not on an empty text: a comment piece may be empty.
void run_token_loop(RunContext& ctx, ReaderThread* reader) {
    Job& job = ctx.job;
    SimpleBatch batch;
    // Under /A the run stops at the first structure error, and nothing behind it may have been
    // taken.
    batch.enabled = reader == nullptr && !ctx.options.check_nesting;
    next_token(ctx, reader, batch);
    // Nothing to lay out at all: a variable of an APP file may hold nothing.
    if (job.current().end_of_input) return;
    bool check_next = true;
    do {
        job.advance();
        next_token(ctx, reader, batch);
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
        if (reader != nullptr && check_next && is_plain_word(job.current()) && plain_words_may_pass(ctx.layout)) {
            ctx.codec.text_continues = false;
            pass_plain_words(ctx, reader->queue);
        }
    } while (!job.current().end_of_input);
}

// Below this size a second thread costs more to start than it saves (measured with the
// benchmark's programs: the two ways break even at about 300 to 500 KiB).
constexpr off_t READ_AHEAD_MIN_BYTES = 512 * 1024;

// Reading ahead earns its place only where a second processor takes the reading half: not on
// a single usable processor, where the two threads would only take turns, and not for a short
// file.
bool read_ahead_pays(const RunContext& ctx) {
    struct stat info {};
    if (::stat(ctx.options.source_name, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < READ_AHEAD_MIN_BYTES)
        return false;
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) < 2) return false;
    return true;
}

// Lays out the whole program text. Under /A the run may stop at any token, and what is read
// after it (the rest of an APP file, a read error) must be as if reading had stopped there
// too: then nothing is read ahead.
void lay_out_program(RunContext& ctx) {
    std::unique_ptr<ReaderThread> reader;
    const bool ahead = ctx.reading == Reading::AHEAD || (ctx.reading == Reading::AUTO && read_ahead_pays(ctx));
    if (ahead && !ctx.options.check_nesting) reader = start_reader(ctx);
    run_token_loop(ctx, reader.get());
    if (reader) reader->join();
}

int open_temp_file(RunContext& ctx, Output& output) {
    const RunOptions& options = ctx.options;
    output.way = OutputWay::TEMP;
    std::vector<std::string> directories = temp_directories();
    // Run from a directory the user may not write, the target's own directory still serves.
    directories.push_back(directory_of(output.target));
    if (!output.temp.create(directories, ctx.out, {options.source_name, output.target, options.header_file},
                            *ctx.calls))
        return fail(ctx.console, ctx.shell, MSG_NO_TEMP_FILE);
    return 0;
}

// The result written straight into a new file beside the target; false when none can be made
// there that keeps what the target has (see SiblingFile::create). Returns 0 or a message number
// through `message`.
bool open_sibling(RunContext& ctx, Output& output, int& message) {
    message = 0;
    const unsigned first_number = ctx.commit_batch != nullptr ? ctx.commit_batch->first_number() : 1;
    if (!output.sibling.create(output.target, *ctx.calls, first_number)) return false;
    const int fd = sys_dup(*ctx.calls, output.sibling.fd());
    if (fd < 0) {
        message = fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
        return true;
    }
    output.way = OutputWay::SIBLING;
    ctx.out.attach_fd(fd, *ctx.calls);
    return true;
}

// Opens where the result is written. In place, the new file beside the source: the source is
// read through its own descriptor while the result is written under a name of its own, and
// renamed over it when complete, so that no temporary file and no copy back are needed. The
// temporary file serves in place where no such file can be made (other hard links, another
// owner, a directory the user may not write, a device or FIFO) or a header file may be the
// target. For a second name, a new file beside it, or the temporary file when a rename would
// lose something of the target, or the target itself when it is a device or FIFO (or a link
// that names nothing yet). Returns 0 or a message number.
int open_output(RunContext& ctx, Output& output) {
    int message = 0;
    if (output.in_place) {
        if (output.one_file && ctx.options.header_file == nullptr && open_sibling(ctx, output, message)) return message;
        return open_temp_file(ctx, output);
    }
    if (output.to_standard_output) {
        // Closed at the start, descriptor 1 now holds /dev/null: the result would be lost.
        if (!ctx.standard_output_open) return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
        // Reopened by name, standard output would be truncated even where the shell appends to it.
        output.way = OutputWay::DIRECT;
        const int fd = sys_dup(*ctx.calls, STDOUT_FILENO);
        if (fd < 0) return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
        ctx.out.attach_fd(fd, *ctx.calls);
        return 0;
    }
    struct stat info {};
    const bool exists = ::stat(output.target, &info) == 0;
    const bool named = exists || ::lstat(output.target, &info) == 0;
    if (!(exists && S_ISREG(info.st_mode)) && named) {
        output.way = OutputWay::DIRECT;
        errno = 0;
        const int fd = sys_open(*ctx.calls, output.target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0 && errno != 0) (void)sys_close(*ctx.calls, fd);
        if (fd < 0 || errno != 0) return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
        ctx.out.attach_fd(fd, *ctx.calls);
        return 0;
    }
    if (open_sibling(ctx, output, message)) return message;
    if (!exists) return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
    return open_temp_file(ctx, output);
}

// Locks the target, and a source read into another file shared: a run that writes a file
// over in place (one it cannot rename over) holds it exclusively while it does, and its
// half-written text is never read. No run waits for a lock while it holds another one, so
// that two runs that each read the other's target never wait for each other. Both are taken
// before the source is read, so that a second run on a file reads what the first wrote.
void lock_files(RunContext& ctx, Output& output) {
    const char* source = ctx.options.source_name;
    const bool lock_target = !is_standard_stream_name(output.target);
    const bool lock_source = !output.one_file && !is_standard_stream_name(source);
    for (;;) {
        if (lock_target) output.lock.acquire(output.target, *ctx.calls);
        if (!lock_source || output.source_lock.acquire_shared(source, false, *ctx.calls)) return;
        output.lock.release();
        (void)output.source_lock.acquire_shared(source, true, *ctx.calls);
        output.source_lock.release();
    }
}

// What stands ahead of the program text in the source, found before the target is touched.
struct SourceFrame {
    std::int64_t text_start = 0;   // behind a byte order mark
    bool byte_order_mark = false;  // UTF-8 text that begins with one
    bool header = false;           // a transfer header was read; the source stands behind its ";"
};

// The argument of the message for text the target's form cannot hold: the line, then the
// character as U+XXXX or, for a byte that is not UTF-8, its two hexadecimal digits.
std::string describe_foreign(const ForeignCharacter& foreign) {
    std::array<char, 48> text{};
    if (foreign.invalid_byte)
        std::snprintf(text.data(), text.size(), "%lld (%02X)", static_cast<long long>(foreign.line),
                      static_cast<unsigned>(foreign.value));
    else
        std::snprintf(text.data(), text.size(), "%lld (U+%04X)", static_cast<long long>(foreign.line),
                      static_cast<unsigned>(foreign.value));
    return text.data();
}

// Looks over the source ahead of everything that is written: a byte order mark and the text of
// UTF-8, and the transfer header, which /48:A needs and the forms with an output translate
// mode read when there is one. Then chooses the run's reader and writer. Returns 0 or a message
// number.
int read_source_frame(RunContext& ctx, SourceFrame& frame) {
    Settings& settings = ctx.job.settings;
    const std::uint32_t flags = settings.mode_flags;
    const std::uint32_t in = in_tmode_of(flags);
    if (in == MF_TMODE_UTF8) {
        frame.byte_order_mark = skip_utf8_bom(ctx.source);
        frame.text_start = ctx.source.tell();
        // With UTF-8 on both sides the text goes through the calculator set too, which would
        // change the bytes of a sequence that is not UTF-8.
        const ForeignCharacter foreign =
            find_foreign_character(ctx.source, target_form_of(flags) == TARGET_UTF8);
        if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, ctx.options.source_name);
        if (foreign.line != 0) return fail(ctx.console, ctx.shell, MSG_NO_EQUIVALENT, describe_foreign(foreign));
        // A byte that is no UTF-8 passes into the calculator set as it stands, but where that
        // makes a program delimiter of it the program would no longer be the one the text reads.
        if (foreign.delimiter_byte) {
            unsigned char byte = 0;
            const std::int64_t line = find_lone_delimiter_byte(ctx.source, byte);
            if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, ctx.options.source_name);
            if (line != 0) return fail(ctx.console, ctx.shell, MSG_NO_EQUIVALENT, describe_foreign({line, true, byte, false}));
        }
    }
    const bool header_required = in == MF_IN_TMODE_FROM_HEADER;
    const bool header_optional = out_tmode_of(flags) != 0 && (flags & MF_APP_IN) == 0;
    if (header_required || (header_optional && transfer_header_follows(ctx.source))) {
        if (read_transfer_header(ctx.source, ctx.header) != 0) {
            if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, ctx.options.source_name);
            return fail(ctx.console, ctx.shell, MSG_BAD_HEADER);
        }
        frame.header = true;
        if (header_required)
            settings.mode_flags = with_in_tmode(flags, static_cast<std::uint32_t>(ctx.header.translate_digit - '0') + 1);
    }
    choose_codec_forms(ctx.codec, settings.mode_flags);
    if (ctx.reading == Reading::CHARACTERS) use_character_path(ctx.codec);
    return 0;
}

// Leaves the source at the start of the program text. Returns the preamble result
// (PREAMBLE_NO_PROGRAM when there is no program text) through `result`, or a message number.
int frame_source(RunContext& ctx, const SourceFrame& frame, int& result) {
    Settings& settings = ctx.job.settings;
    const RunOptions& options = ctx.options;
    const std::uint32_t flags = settings.mode_flags;
    if (options.header_file != nullptr && out_tmode_of(flags) == 0) {
        ByteSource header;
        if (!header.open_file(options.header_file, *ctx.calls))
            return fail(ctx.console, ctx.shell, MSG_HEADER_FILE, options.header_file);
        // The header file is PC text whatever the source is; it is written as the program is.
        CodecState header_codec;
        choose_codec_forms(header_codec, flags & ~(MF_PRINTER_MASK | MF_IN_TMODE_MASK));
        (void)copy_preamble(PREAMBLE_HEADER_FILE, header_codec, header, ctx.out, flags, settings.left_margin,
                            settings.spelling);
        if (header.failed()) return fail(ctx.console, ctx.shell, MSG_HEADER_FILE, options.header_file);
    }
    if (options.as_written) {
        result = frame_as_written(options.preamble_mode, ctx.codec, ctx.source, ctx.out, flags, settings.left_margin,
                                  settings.spelling);
    } else if (out_tmode_of(flags) == 0 && !frame.header) {
        result = copy_preamble(options.preamble_mode, ctx.codec, ctx.source, ctx.out, flags,
                               settings.left_margin, settings.spelling);
    } else if (flags & MF_APP_IN) {
        const char* wanted = options.app_variable != nullptr ? options.app_variable : "";
        const AppSelectResult selected = select_app_variable(ctx.source, ctx.out, wanted);
        if (selected == APP_INVALID_RECORD) return fail(ctx.console, ctx.shell, MSG_BAD_HEADER);
        if (selected == APP_NOT_FOUND) return fail(ctx.console, ctx.shell, MSG_NO_APP_VARIABLE, wanted);
        result = 0;
    } else {
        // The text stays in the calculator set: it is laid out from the start, or from behind
        // the header. The output has a header exactly when the source has one.
        const bool utf8_target = target_form_of(flags) == TARGET_UTF8;
        if (frame.byte_order_mark && utf8_target) ctx.out.write(UTF8_BOM.data(), UTF8_BOM.size());
        result = 0;
        if (frame.header && options.preamble_mode == PREAMBLE_COPY) {
            ctx.source.seek(frame.text_start);
            if (utf8_target) {
                result = copy_transfer_header(ctx.source, ctx.out) < 0 ? PREAMBLE_NO_PROGRAM : 0;
            } else {
                if (settings.left_margin > 0)
                    write_spaces(ctx.layout_context, static_cast<std::uint32_t>(settings.left_margin));
                const int in_mode = ctx.header.translate_digit - '0';
                const int out_mode = out_tmode_of(flags) != 0 ? static_cast<int>(out_tmode_of(flags)) - 1 : in_mode;
                result = rewrite_transfer_header(ctx.source, ctx.out, in_mode, out_mode) < 0 ? PREAMBLE_NO_PROGRAM : 0;
            }
        }
        // Otherwise (/H) the header read for its translate mode is left out.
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

// The source's first text, behind a UTF-8 byte order mark and blanks, is a transfer header.
bool begins_with_transfer_header(ByteSource& source) {
    const std::int64_t position = source.tell();
    source.rewind();
    (void)skip_utf8_bom(source);
    const bool found = transfer_header_follows(source);
    source.seek(position);
    return found;
}

// A NUL byte near the start: no text file holds one, and a run would write the file's bytes out
// reshaped as if they were a program.
bool holds_nul(ByteSource& source) {
    const std::int64_t position = source.tell();
    source.rewind();
    bool found = false;
    // A buffer at a time: the look is made for every file, most of which hold no NUL at all.
    for (std::size_t left = BINARY_PROBE_SIZE; left > 0 && !found;) {
        const std::string_view buffered = source.buffered();
        if (buffered.empty()) {
            const int c = source.get();
            if (c < 0) break;
            found = c == 0;
            --left;
            continue;
        }
        const std::size_t n = std::min(left, buffered.size());
        found = std::memchr(buffered.data(), 0, n) != nullptr;
        source.skip(n);
        left -= n;
    }
    source.seek(position);
    return found;
}

// Puts the result in place: true when it took the target's place. In place, a run that found
// a structure error keeps the source as it was.
bool put_in_place(RunContext& ctx, Output& output) {
    const bool written = ctx.out.close();
    switch (output.way) {
        case OutputWay::DIRECT:
            return written;
        case OutputWay::SIBLING:
            if (output.in_place && ctx.job.run_result == RESULT_STRUCTURE_ERROR) {
                output.sibling.discard();
                return true;
            }
            if (!written) return false;
            if (ctx.commit_batch != nullptr && output.one_file)
                return output.sibling.defer(*ctx.commit_batch, output.lock, output.target, ctx.shell,
                                            ctx.directory_syncs);
            return output.sibling.commit(ctx.directory_syncs, output.lock.fd());
        case OutputWay::TEMP:
            break;
    }
    const bool replace = !(output.in_place && ctx.job.run_result == RESULT_STRUCTURE_ERROR);
    const bool ok =
        !replace || (written && replace_target(output.temp.path(), output.target, *ctx.calls, ctx.directory_syncs));
    output.temp.remove();
    return ok;
}

// Returns 0 or a message number.
int finish_output(RunContext& ctx, Output& output) {
    if (!put_in_place(ctx, output)) return fail(ctx.console, ctx.shell, MSG_CANNOT_WRITE, output.target);
    return 0;
}

// /CHECK: the result is compared, as it is written, with what the target holds now, or with
// the source when the run is in place or the target is standard output. Returns 0 or a message
// number.
int open_comparison(RunContext& ctx, const Output& output) {
    const bool against_source = output.one_file || output.to_standard_output;
    if (against_source && ctx.source_held) {
        ctx.compared.open_memory(ctx.source_bytes);
    } else {
        const char* name = against_source ? ctx.options.source_name : output.target;
        if (!ctx.compared.open_file(name, *ctx.calls)) {
            if (errno != ENOENT) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, name);
            ctx.compared_missing = true;
            ctx.compared.open_memory({});
        }
    }
    ctx.out.attach_comparison(ctx.compared);
    return 0;
}

int finish_check(RunContext& ctx, const Output& output, bool& differs) {
    const bool read = ctx.out.close();
    if (ctx.job.run_result == RESULT_STRUCTURE_ERROR) return 0;
    if (!read) {
        const bool against_source = output.one_file || output.to_standard_output;
        return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, against_source ? ctx.options.source_name : output.target);
    }
    differs = ctx.compared_missing || ctx.out.differs();
    return 0;
}

// Where a NUL of the source would be written as it stands into a target whose next run refuses
// it as no text: PC text, translate mode 1 and UTF-8 have no other spelling of it (modes 2 and 3
// write the escape, mode 0 reads the byte again). The NUL comes from translate mode 0 as a byte
// or from the escape of modes 2 and 3; the line of the first, or 0.
std::int64_t written_nul_line(ByteSource& source, std::uint32_t flags, bool as_written) {
    const std::uint32_t in = in_tmode_of(flags);
    const std::uint32_t out = out_tmode_of(flags);
    if (as_written || (flags & (MF_APP_IN | MF_APP_OUT)) != 0 || printer_of(flags) != 0) return 0;
    if (in != 1 && in != 3 && in != 4) return 0;
    if (out == 1 || out == 3 || out == 4) return 0;
    const std::int64_t position = source.tell();
    source.rewind();
    const std::int64_t line = find_written_nul(source, static_cast<int>(in) - 1, (flags & MF_DROP_COMMENTS) == 0);
    source.seek(position);
    return line;
}

}  // namespace

int file_pass(RunContext& ctx) {
    const RunOptions& options = ctx.options;
    Settings& settings = ctx.job.settings;
    Output output;
    bool differs = false;  // /CHECK found the target unformatted
    output.target = target_of(options);
    output.one_file = options.target_name == nullptr ||
                      (!is_standard_stream_name(options.source_name) &&
                       same_file(options.source_name, options.target_name));
    output.to_standard_output = is_standard_output(output.target);
    // Standard output is written as it comes, unless it is the source itself.
    output.in_place = output.to_standard_output
                          ? output.one_file && !is_standard_stream_name(output.target)
                          : output.one_file || options.header_file != nullptr;
    // What the runs before this one left to be renamed is read as they wrote it.
    if (ctx.commit_batch != nullptr && ctx.directory_syncs != nullptr)
        ctx.commit_batch->settle({options.source_name, options.target_name, options.header_file}, *ctx.directory_syncs);
    lock_files(ctx, output);

    if (!open_source(ctx.source, options.source_name, ctx.source_bytes, ctx.source_held, *ctx.calls))
        return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
    // A file that is no text is reported before the target is touched.
    if (begins_with_object_header(ctx.source)) {
        if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
        return fail(ctx.console, ctx.shell, MSG_NOT_TEXT, options.source_name);
    }
    WrittenForm form;
    if (options.as_written) {
        if (!detect_source_form(ctx.source, form))
            return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
        if (settings.spelling == SPELL_BY_DIALECT) settings.spelling = form.spelling;
        settings.line_end = form.line_end;
        if (form.utf8 || settings.spelling == SPELL_WRITTEN_UTF8) settings.mode_flags |= MF_UTF8_COLUMNS;
    }
    // A bad header, or text the target cannot hold, is reported before the target is touched.
    SourceFrame frame;
    if (const int message = read_source_frame(ctx, frame)) return message;
    // The runs that take bytes straight from the buffer pass over a "C$" unseen.
    if (options.as_written && holds_count_mark(ctx.source)) {
        ctx.codec.plain.count_spelling = written_count_spelling(ctx.source, options.utf8_as_written, form);
        ctx.codec.written_count_spelling = ctx.codec.plain.count_spelling;
        use_character_path(ctx.codec);
        settings.mode_flags |= MF_WRITTEN_COUNTS;
    }
    // Translate mode 0 carries every byte as it stands, NUL included.
    if (in_tmode_of(settings.mode_flags) != 1 && holds_nul(ctx.source))
        return fail(ctx.console, ctx.shell, MSG_NOT_TEXT, options.source_name);
    if (const std::int64_t line = written_nul_line(ctx.source, settings.mode_flags, options.as_written))
        return fail(ctx.console, ctx.shell, MSG_NO_EQUIVALENT, describe_foreign({line, false, 0}));
    if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
    if (const int message = options.check_only ? open_comparison(ctx, output) : open_output(ctx, output))
        return message;
    // Leading blanks or a comment dropped may leave the result beginning as a calculator object,
    // or as a transfer file where the source was none. A header file named for the result is
    // the user's own beginning, a "%%HP:" line included.
    ctx.out.keep_from_object_header();
    if (options.header_file == nullptr && !begins_with_transfer_header(ctx.source))
        ctx.out.keep_from_transfer_header();
    settings.spelling = resolve_spelling(settings.spelling, settings.dialect);
    ctx.tokenizer.spelling = settings.spelling;

    int preamble_result = 0;
    if (const int message = frame_source(ctx, frame, preamble_result)) {
        // A reader takes a read error for the end of the input: a variable or a record that
        // seems missing or cut short may only not have been read.
        if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
        // A missing APP variable or a broken record ends the run with what was copied up to it,
        // as a run into the target itself always left it; in place, the source stays as it was.
        if (!options.check_only && !output.in_place &&
            (message == MSG_NO_APP_VARIABLE || message == MSG_BAD_HEADER))
            (void)put_in_place(ctx, output);
        return message;
    }
    // What would replace a source without a program is its preamble, reshaped or dropped:
    // the user's file stays as it is. The temporary file goes with `output`.
    if (preamble_result == PREAMBLE_NO_PROGRAM && output.in_place && output.one_file) {
        if (ctx.source.failed()) return fail(ctx.console, ctx.shell, MSG_CANNOT_OPEN, options.source_name);
        return fail(ctx.console, ctx.shell, MSG_NO_PROGRAM, options.source_name);
    }
    if (options.as_written && preamble_result != PREAMBLE_NO_PROGRAM)
        settings.line_end = program_line_end(ctx.source, settings.line_end, (settings.mode_flags & MF_WRITTEN_COUNTS) != 0,
                                             ctx.codec.plain.count_spelling);
    ctx.tokenizer.lone_cr_ends_lines = options.as_written && settings.line_end == LINE_END_CR;
    ctx.tokenizer.margin_blanks = settings.left_margin > 0 ? settings.left_margin : 0;
    if (preamble_result != PREAMBLE_NO_PROGRAM) {
        // The program begins in program text whatever quote or comment the text ahead of it
        // left open, as its reading begins: the writer, which followed that text, must not take
        // a "C$" of the program for string text and leave a word of digits behind it unmarked.
        TranslateEncoderState& writer = ctx.codec.encoder;
        writer.in_string = writer.in_comment = writer.quote_may_close = writer.count_ended_in_cr = false;
        writer.count_state = COUNT_IDLE;
        writer.counted_left = 0;
        writer.counted_bytes = 0;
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
    if (options.check_only) {
        if (const int message = finish_check(ctx, output, differs)) return message;
    } else if (const int message = finish_output(ctx, output)) {
        return message;
    }

    if (options.check_nesting &&
        (structure_depth(ctx.structures) != 0 || ctx.job.run_result == RESULT_STRUCTURE_ERROR))
        return fail(ctx.console, ctx.shell, MSG_STRUCTURE);
    if (differs) return fail(ctx.console, ctx.shell, MSG_NOT_FORMATTED, output.target);
    if (ctx.job.run_result == RESULT_MARGIN_OVERFLOW) return fail(ctx.console, ctx.shell, MSG_MARGIN_OVERFLOW);
    return 0;
}

}  // namespace rpltidy
