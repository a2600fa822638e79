// The start of a run: command line, project settings file, banner and the checks of the
// command line; and the /EACH loop, which makes one such run per file name.
#include <algorithm>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "driver/command_line.h"
#include "driver/fault_injection.h"
#include "driver/file_pass.h"
#include "driver/filter_io.h"
#include "driver/messages.h"
#include "driver/replacement.h"
#include "driver/run_context.h"
#include "driver/settings_file.h"
#include "driver/signal_cleanup.h"
#include "driver/temp_file.h"
#include "driver/usage.h"

namespace rpltidy {
namespace {

// What the runs of one /EACH share: the settings files found, by the directory of the source
// as named (a file applies to every source of its directory, so each is looked for and read
// once), the results still to be renamed, and the directories whose renames are still to be synced.
struct EachShared {
    explicit EachShared(const SystemCalls& calls) : commits(calls) {}
    struct Found {
        std::string path;               // "" when no directory up to the root holds one
        std::vector<std::string> args;  // its options
    };
    std::map<std::string, Found> settings;
    DirectorySyncs directory_syncs;
    CommitBatch commits;
};

// The options of the settings file that applies go before the command line's, so that the
// command line wins. Returns the number of them, or -1 when the file cannot be read (which is
// not kept: the next file of its directory tries again).
long add_settings_file(RunContext& ctx, const std::vector<std::string>& command_line, std::string& path,
                       EachShared* shared) {
    EachShared::Found* known = nullptr;
    std::string directory;
    if (shared != nullptr) {
        directory = is_standard_stream_name(ctx.options.source_name) ? "." : directory_of(ctx.options.source_name);
        const auto found = shared->settings.find(directory);
        if (found != shared->settings.end()) known = &found->second;
    }
    std::vector<std::string> args;
    if (known != nullptr) {
        path = known->path;
        args = known->args;
    } else {
        path = find_settings_file(ctx.options.source_name);
        if (!path.empty() && !read_settings_file(path, args, *ctx.calls)) return -1;
        if (shared != nullptr) shared->settings.emplace(directory, EachShared::Found{path, args});
    }
    if (path.empty()) return 0;
    const auto count = static_cast<long>(args.size());
    args.insert(args.end(), command_line.begin(), command_line.end());
    ctx.args = std::move(args);
    ctx.shell = parse_command_line(ctx.args, ctx.options, ctx.job.settings, static_cast<std::size_t>(count));
    return count;
}

// Whether the unusable argument is one of the settings file's: message 8 then names the file too.
bool invalid_in_settings(const RunContext& ctx, long settings_count) {
    for (long i = 0; i < settings_count; ++i)
        if (ctx.options.first_invalid_arg == ctx.args[static_cast<std::size_t>(i)].c_str()) return true;
    return false;
}

// One run: one source, its own context. The banner is left to the caller when show_banner is false.
// `shared` is null but under /EACH.
int run_one(const std::vector<std::string>& args, const RunStreams& streams, bool show_banner,
            EachShared* shared = nullptr) {
    // Large records (two tokens, the stacks, the stream buffers) live on the heap, fresh per run.
    auto ctx = std::make_unique<RunContext>();
    ctx->reading = streams.reading;
    ctx->standard_output_open = streams.standard_output_open;
    ctx->calls = streams.calls;
    if (shared != nullptr) {
        ctx->directory_syncs = &shared->directory_syncs;
        ctx->commit_batch = &shared->commits;
    }
    ctx->args = args;
    ctx->shell = parse_command_line(ctx->args, ctx->options, ctx->job.settings);
    std::string settings_path;
    long settings_count = 0;
    if (!ctx->options.no_config && ctx->options.source_name != nullptr)
        settings_count = add_settings_file(*ctx, args, settings_path, shared);
    const RunOptions& options = ctx->options;
    // One console for both needs no look at where the result goes.
    const bool diverted = streams.diverted != streams.console &&
                          (options.quiet || is_standard_output(target_of(options)));
    ctx->console = diverted ? streams.diverted : streams.console;
    if (!ctx->shell && !options.quiet && show_banner) print_banner(ctx->console);
    if (options.version_requested) return fail(ctx->console, ctx->shell, MSG_VERSION);
    if (settings_count < 0) return fail(ctx->console, ctx->shell, MSG_CANNOT_OPEN, settings_path);
    if (options.first_invalid_arg != nullptr)
        return fail_bad_option(ctx->console, ctx->shell, options.first_invalid_arg,
                               invalid_in_settings(*ctx, settings_count) ? settings_path : std::string());
    if (options.source_name == nullptr) return fail(ctx->console, ctx->shell, MSG_SYNTAX);
    return file_pass(*ctx);
}

bool is_each_option(std::string_view arg) {
    if (is_file_name_argument(arg) || arg.size() != 5) return false;
    for (std::size_t i = 1; i < 5; ++i)
        if ((arg[i] | 0x20) != "each"[i - 1]) return false;
    return true;
}

// A message of one file's run, with the file's name ahead of it: "\nname: text\n".
void write_labelled(std::FILE* out, const std::string& name, std::string_view text) {
    if (text.empty()) return;
    if (text.front() == '\n') text.remove_prefix(1);
    std::fputc('\n', out);
    std::fputs(name.c_str(), out);
    std::fputs(": ", out);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// What `report` writes for one file of /EACH, caught and labelled with the file's name; its
// exit code. Where nothing can be caught, it writes straight to `out`, unlabelled.
template <typename Report>
int labelled(std::FILE* out, const std::string& name, Report report) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* caught = ::open_memstream(&text, &size);
    if (caught == nullptr) return report(out);
    const int code = report(caught);
    std::fclose(caught);
    write_labelled(out, name, std::string_view(text, size));
    std::free(text);
    return code;
}

// One file's run under /EACH, its message caught and labelled with the file's name.
int run_labelled(const std::vector<std::string>& args, const std::string& name, std::FILE* out,
                 const RunStreams& streams, EachShared& shared) {
    return labelled(out, name, [&](std::FILE* to) {
        return run_one(args, {to, streams.reading, to, streams.standard_output_open, streams.calls}, false, &shared);
    });
}

// The results that failed to take their targets' places, each reported under its file's name
// as its run would have reported it; the highest exit code.
int report_failed_commits(EachShared& shared, std::FILE* out) {
    int worst = 0;
    for (const CommitBatch::Failed& failed : shared.commits.take_failed())
        worst = std::max(worst, labelled(out, failed.name, [&](std::FILE* to) {
                             return fail(to, failed.shell, MSG_CANNOT_WRITE, failed.name);
                         }));
    return worst;
}

// What the heap keeps between the runs of /EACH: a run's own buffers, well under the memory a run may take.
constexpr int EACH_HEAP_KEPT_BYTES = 2 * 1024 * 1024;

// /EACH: every file name is the source of a run of its own, in place (or checked). A failed
// file does not stop the others; the exit code is the highest of the runs. The command line
// is checked once, before the first file.
int run_each(const std::vector<std::string>& args, const RunOptions& options, bool shell, const RunStreams& streams) {
    std::vector<std::string> names;
    std::vector<std::string> common;
    for (const std::string& arg : args) {
        if (is_file_name_argument(arg)) names.push_back(arg);
        else if (!is_each_option(arg)) common.push_back(arg);
    }
    const bool stdout_used = std::find(names.begin(), names.end(), STANDARD_STREAM_NAME) != names.end();
    std::FILE* out = (options.quiet || stdout_used) ? streams.diverted : streams.console;
    if (!shell && !options.quiet) print_banner(out);
    if (options.version_requested) return fail(out, shell, MSG_VERSION);
    if (options.first_invalid_arg != nullptr) return fail(out, shell, MSG_BAD_OPTION, options.first_invalid_arg);
    // Every run takes the same stream buffers again: they stay with the process between runs
    // instead of going back to the system and being asked for anew.
    (void)::mallopt(M_TRIM_THRESHOLD, EACH_HEAP_KEPT_BYTES);
    EachShared shared(*streams.calls);
    int worst = 0;
    std::vector<std::string> one = common;
    for (const std::string& name : names) {
        one.resize(common.size());
        one.push_back(name);
        if (shared.commits.full()) shared.commits.flush(shared.directory_syncs);
        worst = std::max(worst, run_labelled(one, name, out, streams, shared));
        worst = std::max(worst, report_failed_commits(shared, out));
    }
    // The exit code reports the files replaced: their renames are on the disk first.
    shared.commits.flush(shared.directory_syncs);
    worst = std::max(worst, report_failed_commits(shared, out));
    sync_directories(shared.directory_syncs, *streams.calls);
    return worst;
}

}  // namespace

int run(std::vector<std::string> args, const RunStreams& streams) {
    std::FILE* console = streams.console;
    // The command line alone decides what kind of run this is; a settings file cannot change it.
    std::vector<std::string> scanned = args;
    RunOptions options;
    Settings settings;
    const bool shell = parse_command_line(scanned, options, settings);
    if (options.help_requested) {
        print_help(console);
        return 0;
    }
    if (options.version_line_requested) {
        print_version_line(console);
        return 0;
    }
    if (options.each) return run_each(args, options, shell, streams);
    return run_one(args, streams, true);
}

int run(int argc, char** argv) {
    const bool standard_output_open = open_missing_descriptors();
    install_signal_cleanup();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    // A benchmark aid, not an option: the same run read on the run's own thread, to time the
    // two ways against each other.
    const char* read_inline = std::getenv(READ_INLINE_VARIABLE);
    const bool inline_wanted = read_inline != nullptr && read_inline[0] != '\0' && std::strcmp(read_inline, "0") != 0;
    // A test aid, not an option: the file layer's calls numbered, and one of them made to fail.
    FaultPlan plan;
    SystemCalls calls = REAL_SYSTEM_CALLS;
    if (const char* fault = std::getenv(FAULT_VARIABLE); fault != nullptr && parse_fault_plan(fault, plan))
        calls = fault_system_calls(plan);
    return run(std::move(args), {stdout, inline_wanted ? Reading::INLINE : Reading::AUTO, stderr,
                                 standard_output_open, &calls});
}

}  // namespace rpltidy
