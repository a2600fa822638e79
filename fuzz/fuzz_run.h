// What both fuzz targets share: a private directory for the files of a run (in memory, under
// /dev/shm, where that exists), whole runs in process with their console text thrown away and
// without fsync, and standard input and output taken from descriptors of the target's choosing,
// so that a run of "-" never touches the process's own streams (libFuzzer writes its reports
// there).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/system_calls.h"
#include "driver/file_pass.h"
#include "framing/source_form.h"

// Present only in a build with a sanitizer, which calls it on its way to a report; libFuzzer's
// own crash handler leaves the directory behind.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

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

// A file system in memory where there is one: the runs write and rename a few files each, and
// the properties are about bytes, not about where they are kept.
inline void make_scratch_dir() {
    char in_memory[] = "/dev/shm/rpltidy-fuzz-XXXXXX";
    char on_disk[] = "/tmp/rpltidy-fuzz-XXXXXX";
    const char* made = ::mkdtemp(in_memory);
    if (made == nullptr) made = ::mkdtemp(on_disk);
    if (made == nullptr) std::abort();
    scratch_dir = made;
    // A temporary file of the run goes here too, never into the current directory.
    ::setenv("TEMP", scratch_dir.c_str(), 1);
    ::setenv("TMP", scratch_dir.c_str(), 1);
    std::atexit(remove_scratch_dir);
    if (&__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(remove_scratch_dir);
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

// The real calls, but fsync does nothing: what the properties compare is the bytes of the files
// while the process lives, and a crash of the machine is no finding. Making every run wait for
// the disk twice (the new file, then its directory) took most of an execution's wall time.
inline constexpr SystemCalls FUZZ_SYSTEM_CALLS = [] {
    SystemCalls calls = REAL_SYSTEM_CALLS;
    calls.fsync = [](void*, int) { return 0; };
    return calls;
}();

// Descriptors 0 and 1 as a run of "-" sees them.
struct StandardStreams {
    int in = -1;
    int out = -1;
};

// The fuzz calls, but a read of descriptor 0 reads `in` and a copy of descriptor 1 is a copy of
// `out`: the only two calls through which a run touches standard input and output.
inline SystemCalls redirected_calls(StandardStreams& streams) {
    SystemCalls calls = FUZZ_SYSTEM_CALLS;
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
                       const SystemCalls& calls = FUZZ_SYSTEM_CALLS) {
    char* console_text = nullptr;
    std::size_t console_size = 0;
    std::FILE* console = ::open_memstream(&console_text, &console_size);
    const int exit_code = run(args, {console, reading, console, true, &calls});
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

// Whether the first text of the file, behind a byte order mark and a transfer header line,
// opens a program. Only then is the whole file read as one program: the text ahead of a program
// is copied line by line, so a quote in it does not run on into the program as it would here.
// Where the text behind a leading transfer header line begins (its line end included), as /AUTO
// passes that line: 0 when there is none.
inline std::size_t behind_header_line(const std::string& bytes) {
    std::size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) <= ' ') ++i;
    if (bytes.compare(i, 5, "%%HP:") != 0) return 0;
    i = bytes.find_first_of("\r\n", i);
    if (i == std::string::npos) return bytes.size();
    return i + (bytes.compare(i, 2, "\r\n") == 0 ? 2 : 1);
}

// `reads_as`: the spelling set in which the run reads the program's delimiters, for a form that
// fixes it (UTF-8 on both sides reads the UTF-8 spellings alone, even where the file is no valid
// UTF-8: a lone byte 0xAB is no « there); SPELL_BY_DIALECT for /AUTO, which takes the set of the
// form it detects. `codes`: the run reads "\<<" as « (a translate mode that has backslash
// codes, or text read as written); in PC text and T(0) and T(1) it is a word.
inline bool program_comes_first(const std::string& bytes, SpellingSet reads_as = SPELL_BY_DIALECT,
                                bool codes = true) {
    std::size_t i = std::max(behind_header_line(bytes), std::size_t{bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3u : 0u});
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    if (reads_as == SPELL_BY_DIALECT) {
        ByteSource source;
        source.open_memory(bytes);
        WrittenForm form;
        if (!detect_source_form(source, form)) return false;
        reads_as = form.spelling;
    }
    const char* own = reads_as == SPELL_WRITTEN_UTF8                          ? "\xC2\xAB"
                      : reads_as == SPELL_WRITTEN_CP437 || reads_as == SPELL_PC ? "\xAE"
                                                                              : "\xAB";
    for (const char* open : {"<<", codes ? "\\<<" : "<<", own})
        if (bytes.compare(i, std::char_traits<char>::length(open), open) == 0) return true;
    return false;
}

}  // namespace rpltidy::fuzz
