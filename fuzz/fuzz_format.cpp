// libFuzzer target: one whole formatting run in this process on the bytes after the first two. The
// first byte picks how the source is read and the output written, the second the layout options.
// Besides the sanitizers' findings it stops on an exit code outside 0..14, on a run that ends with
// message 12 or 13 and has written anything, on a run whose bytes or exit code change when the
// program is read token by token on the run's own thread instead of ahead on another, and, for a
// plain-text run with layout options that leave strings alone, on any token of the program that the
// output lost, changed or gained (comments not counted).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include "driver/file_pass.h"
#include "support/program_tokens.h"

namespace {

struct ReadWriteMode {
    std::vector<std::string> options;
    bool plain_text = false;  // read and written as PC text: the program's tokens must survive
};

// How the source is read and the result written: every reader and writer.
const std::vector<ReadWriteMode> READ_WRITE_MODES = {
    {{}, true},
    {{"/48"}, true},
    {{"/48:0"}},
    {{"/48:1"}},
    {{"/48:2"}},
    {{"/48:3"}},
    {{"/48:0C"}},
    {{"/48:3C"}},
    {{"/48:A"}},
    {{"/48:AC"}},
    {{"/48:A", "/H"}},
    {{"/48:L0"}},
    {{"/48:L1"}},
    {{"/48:L2"}},
    {{"/48:L3"}},
    {{"/48:A", "/48:L3"}},
    {{"/48:2", "/48:L1"}},
    {{"/48:3L3"}},
    {{"/48:0L3"}},
    {{"/48:3CL3"}},
    {{"/48:0LU"}},
    {{"/48:3LU"}},
    {{"/48:UL0"}},
    {{"/48:UL3"}},
    {{"/48:U"}},
    {{"/28:PRN"}},
    {{"/48:PRN"}},
    {{"/48:PRN", "/BF"}},
    {{"/APP:A"}},
    {{"/APP:LAST"}},
    {{"/APP:P", "/48:L0"}},
    {{"/C:DW"}},
    {{"/C:WD"}},
    {{"/C:WW"}},
    {{"/48", "/C:WW"}},
    {{"/H"}},
    {{"/H:{dir}/header.txt"}},
    {{"/48", "/H:{dir}/header.txt"}},
    {{"{in place}"}, true},
    {{"{in place}", "/48:A"}},
    {{"/AUTO"}},
    {{"/AUTO", "/H"}},
    {{"{in place}", "/AUTO"}},
};

struct LayoutOptions {
    std::vector<std::string> options;
    bool keeps_tokens = true;  // false: the options rewrite the line breaks of strings
};

// The layout options, alone and in the combinations whose interplay matters.
const std::vector<LayoutOptions> LAYOUT_OPTIONS = {
    {{}},
    {{"/S"}},
    {{"/T:1"}},
    {{"/T:5"}},
    {{"/T:0"}},
    {{"/T:20", "/S"}},
    {{"/I:0"}},
    {{"/I:9"}},
    {{"/I:0", "/T:1"}},
    {{"/M:200"}},
    {{"/M:40", "/T:5"}},
    {{"/M:0"}},
    {{"/REM:30"}},
    {{"/REM:1", "/RT:2"}},
    {{"/REM:40", "/RT:0"}},
    {{"/REM:70", "/RT:60"}},
    {{"/REM:5", "/T:5", "/RT:10"}},
    {{"/REM:300", "/RT:400", "/M:100"}},
    {{"/V"}, false},
    {{"/V:65"}, false},
    {{"/VB"}, false},
    {{"/VB:32"}, false},
    {{"/VB:10", "/T:5"}, false},
    {{"/BF"}, false},
    {{"/BF", "/V"}, false},
    {{"/A"}},
    {{"/A", "/S", "/I:0"}},
    {{"/S", "/REM:20", "/T:10", "/I:4"}},
    {{"/T:65535"}},
    {{"/M:32767", "/T:1"}},
};

std::string scratch_dir;

// Also called on the way to a crash, which skips the exit handlers.
void remove_scratch_dir() {
    for (const char* name : {"in.txt", "out.txt", "inline.txt", "header.txt"}) ::unlink((scratch_dir + "/" + name).c_str());
    ::rmdir(scratch_dir.c_str());
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_all(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Where the formatter starts the program: the first line whose first text, after blanks, tabs,
// comments and Ctrl-Z, begins with the delimiter « or "<<" (or that has a « in such a leading
// comment).
// Everything before it is preamble, copied as text.
std::size_t program_start(const std::string& bytes) {
    std::size_t line = 0;
    while (line < bytes.size()) {
        bool in_comment = false;
        for (std::size_t i = line; i < bytes.size() && bytes[i] != '\n'; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == 174) {
                return line;  // inside a leading comment too
            } else if (!in_comment && c == '<' && i + 1 < bytes.size() && bytes[i + 1] == '<') {
                return line;
            } else if (c == '@') {
                in_comment = !in_comment;
            } else if (!in_comment && c != ' ' && c != '\t' && c != 26) {
                break;
            }
        }
        const std::size_t end = bytes.find('\n', line);
        if (end == std::string::npos) break;
        line = end + 1;
    }
    return bytes.size();
}

void check_tokens_kept(const std::string& input, const std::string& output) {
    using rpltidy::test::program_tokens;
    using rpltidy::test::shown;
    // The preamble is copied line by line, each with its own line end, so the output's program
    // begins after as many line feeds as the input's does.
    const std::size_t start = program_start(input);
    const auto lines = std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    std::size_t output_start = start == input.size() ? output.size() : 0;  // no program: all preamble
    for (std::ptrdiff_t n = 0; n < lines && output_start < output.size(); ++n) {
        output_start = output.find('\n', output_start);
        output_start = output_start == std::string::npos ? output.size() : output_start + 1;
    }
    const std::vector<std::string> in = program_tokens(input.substr(start));
    const std::vector<std::string> out = program_tokens(output.substr(output_start));
    std::size_t i = 0;
    while (i < in.size() && i < out.size() && in[i] == out[i]) ++i;
    if (i == in.size() && i == out.size()) return;
    std::fprintf(stderr, "token %zu of %zu differs: input \"%s\", output \"%s\"\n", i, in.size(),
                 shown(i < in.size() ? in[i] : "<end>").c_str(), shown(i < out.size() ? out[i] : "<end>").c_str());
    remove_scratch_dir();
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/rpltidy-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    scratch_dir = pattern;
    // A temporary file of the run goes here too, never into the current directory.
    ::setenv("TEMP", scratch_dir.c_str(), 1);
    ::setenv("TMP", scratch_dir.c_str(), 1);
    std::atexit(remove_scratch_dir);
    __sanitizer_set_death_callback(remove_scratch_dir);
    // Its second line counts as a program line, where the copy of the header file ends.
    const std::string header = "Header line\r\n  @ a comment @ \xAE the copy ends here\r\n";
    write_all(scratch_dir + "/header.txt", reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    return 0;
}

namespace {

// One run with its console text thrown away; returns its exit code.
int run_quietly(const std::vector<std::string>& args, rpltidy::Reading reading) {
    char* console_text = nullptr;
    std::size_t console_size = 0;
    std::FILE* console = ::open_memstream(&console_text, &console_size);
    const int exit_code = rpltidy::run(args, console, reading);
    std::fclose(console);
    std::free(console_text);
    return exit_code;
}

// Reading the program on a thread of its own must give what reading it token by token gives,
// and both what every character through the reader and the writer one at a time gives.
void check_same_inline(std::vector<std::string> args, int exit_code, const std::string& output) {
    const std::string out = scratch_dir + "/inline.txt";
    args[1] = out;
    for (const rpltidy::Reading reading : {rpltidy::Reading::INLINE, rpltidy::Reading::CHARACTERS}) {
        ::unlink(out.c_str());
        const int other_exit_code = run_quietly(args, reading);
        if (other_exit_code != exit_code || read_all(out) != output) {
            std::fprintf(stderr, "reading ahead gave exit code %d, reading %s %d%s\n", exit_code,
                         reading == rpltidy::Reading::INLINE ? "inline" : "by characters", other_exit_code,
                         other_exit_code == exit_code ? ", and other bytes" : "");
            remove_scratch_dir();
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const ReadWriteMode& mode = READ_WRITE_MODES[data[0] % READ_WRITE_MODES.size()];
    const LayoutOptions& layout = LAYOUT_OPTIONS[data[1] % LAYOUT_OPTIONS.size()];
    const std::string in = scratch_dir + "/in.txt";
    const std::string out = scratch_dir + "/out.txt";
    write_all(in, data + 2, size - 2);
    ::unlink(out.c_str());

    std::vector<std::string> args = {in, out};
    for (const std::string& option : mode.options) {
        if (option == "{in place}") {
            args.pop_back();
        } else if (option.rfind("/H:{dir}", 0) == 0) {
            args.push_back("/H:" + scratch_dir + option.substr(8));
        } else {
            args.push_back(option);
        }
    }
    args.insert(args.end(), layout.options.begin(), layout.options.end());

    const int exit_code = run_quietly(args, rpltidy::Reading::AHEAD);
    if (exit_code < 0 || exit_code > 14 || exit_code == 11) {
        std::fprintf(stderr, "exit code %d\n", exit_code);
        remove_scratch_dir();
        std::abort();
    }
    const std::string source(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool in_place = args.size() < 2 || args[1] != out;
    // A source without a program (in place) or one that is no text is left as it was, and
    // nothing else is written.
    if ((exit_code == 12 || exit_code == 13) && (read_all(in) != source || (!in_place && ::access(out.c_str(), F_OK) == 0))) {
        std::fprintf(stderr, "exit code %d, but the files were written\n", exit_code);
        remove_scratch_dir();
        std::abort();
    }
    if (mode.plain_text && layout.keeps_tokens && (exit_code == 0 || exit_code == 1))
        check_tokens_kept(source, read_all(in_place ? in : out));
    if (!in_place) check_same_inline(args, exit_code, read_all(out));
    return 0;
}
