// What both fuzz targets share: a private directory under /tmp for the files of a run, whole
// runs in process with their console text thrown away, and standard input and output taken
// from descriptors of the target's choosing, so that a run of "-" never touches the process's
// own streams (libFuzzer writes its reports there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <sanitizer/common_interface_defs.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/system_calls.h"
#include "driver/file_pass.h"

namespace rpltidy::fuzz {

// The fuzz target is a tool, not the program: one directory for the whole process.
inline std::string scratch_dir;

// Every file name a target may leave in the directory.
inline constexpr std::initializer_list<const char*> SCRATCH_NAMES = {
    "in.txt", "out.txt", "inline.txt", "header.txt", "ref.txt", "e1.txt", "e2.txt", "e3.txt",
    "a.txt",  "b.txt",   "c.txt",      "d.txt"};

inline std::string scratch(const char* name) { return scratch_dir + "/" + name; }

// Also called on the way to a crash, which skips the exit handlers.
inline void remove_scratch_dir() {
    for (const char* name : SCRATCH_NAMES) ::unlink(scratch(name).c_str());
    ::rmdir(scratch_dir.c_str());
}

[[noreturn]] inline void fail_finding() {
    remove_scratch_dir();
    std::abort();
}

inline void make_scratch_dir() {
    char pattern[] = "/tmp/rpltidy-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    scratch_dir = pattern;
    // A temporary file of the run goes here too, never into the current directory.
    ::setenv("TEMP", scratch_dir.c_str(), 1);
    ::setenv("TMP", scratch_dir.c_str(), 1);
    std::atexit(remove_scratch_dir);
    __sanitizer_set_death_callback(remove_scratch_dir);
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Descriptors 0 and 1 as a run of "-" sees them.
struct StandardStreams {
    int in = -1;
    int out = -1;
};

// The real calls, but a read of descriptor 0 reads `in` and a copy of descriptor 1 is a copy of
// `out`: the only two calls through which a run touches standard input and output.
inline SystemCalls redirected_calls(StandardStreams& streams) {
    SystemCalls calls = REAL_SYSTEM_CALLS;
    calls.state = &streams;
    calls.read = [](void* state, int fd, void* buffer, size_t n) {
        return ::read(fd == STDIN_FILENO ? static_cast<StandardStreams*>(state)->in : fd, buffer, n);
    };
    calls.dup = [](void* state, int fd) {
        return ::fcntl(fd == STDOUT_FILENO ? static_cast<StandardStreams*>(state)->out : fd, F_DUPFD_CLOEXEC, 0);
    };
    return calls;
}

// One run with its console text thrown away; returns its exit code.
inline int run_quietly(const std::vector<std::string>& args, Reading reading = Reading::AHEAD,
                       const SystemCalls& calls = REAL_SYSTEM_CALLS) {
    char* console_text = nullptr;
    std::size_t console_size = 0;
    std::FILE* console = ::open_memstream(&console_text, &console_size);
    const int exit_code = run(args, console, reading, console, true, calls);
    std::fclose(console);
    std::free(console_text);
    return exit_code;
}

// One run whose standard input reads the file `source` (when not empty) and whose standard
// output goes into the file `target` (when not empty).
inline int run_with_streams(const std::vector<std::string>& args, const std::string& source,
                            const std::string& target, Reading reading = Reading::AHEAD) {
    StandardStreams streams;
    if (!source.empty()) streams.in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (!target.empty()) streams.out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int exit_code = run_quietly(args, reading, redirected_calls(streams));
    if (streams.in >= 0) ::close(streams.in);
    if (streams.out >= 0) ::close(streams.out);
    return exit_code;
}

// One run over `input` as in.txt into out.txt with the options; its bytes, or "" when it made
// no target.
inline std::string format_bytes(const std::string& input, const std::vector<std::string>& options, int& exit_code) {
    const std::string in = scratch("in.txt");
    const std::string out = scratch("out.txt");
    write_all(in, input);
    ::unlink(out.c_str());
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), options.begin(), options.end());
    exit_code = run_quietly(args);
    return read_all(out);
}

}  // namespace rpltidy::fuzz
