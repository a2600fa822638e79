// libFuzzer target: one whole formatting run in this process on the bytes after the first two. The
// first byte picks how the source is read and the output written, the second the layout options.
// Besides the sanitizers' findings it stops on an exit code outside 0..14, on a run that ends with
// message 12 or 13 and has written anything, on a run whose bytes or exit code change when the
// program is read token by token on the run's own thread instead of ahead on another, and, for a
// plain-text run with layout options that leave strings alone, on any token of the program that the
// output lost, changed or gained (comments not counted), and likewise under /AUTO on any token
// of the file, comments counted. The runs of "-", /CHECK and /EACH must each give what the
// plain run of two names or in place gives for the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "fuzz_run.h"
#include "support/program_tokens.h"

namespace {

using namespace rpltidy::fuzz;

// What the source becomes before it is written: the forms /AUTO tells apart by their bytes.
enum class Shape {
    AS_IS,
    CRLF,         // every LF made CR LF
    CR,           // every LF made CR
    HEADER,       // a transfer header in front
    HEADER_CRLF,  // both
};

// How the files of the run are named.
enum class Kind {
    NAMES,           // the options' own names: source and target, or in place
    STDIN,           // "-" as the source, the target named
    STDOUT,          // the source named, "-" as the target
    STDIN_STDOUT,    // "-" alone: both
    CHECK,           // /CHECK in place: decides as the run in place would, writes nothing
    EACH,            // /EACH over the source cut into three files
};

struct ReadWriteMode {
    std::vector<std::string> options;
    bool plain_text = false;  // read and written as PC text: the program's tokens must survive
    Shape shape = Shape::AS_IS;
    Kind kind = Kind::NAMES;
    bool as_written = false;  // /AUTO without /H: every token of the file must survive, comments too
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
    {{"/AUTO"}, false, Shape::AS_IS, Kind::NAMES, true},
    {{"/AUTO", "/H"}},
    {{"{in place}", "/AUTO"}, false, Shape::AS_IS, Kind::NAMES, true},
    {{"/AUTO"}, false, Shape::CRLF, Kind::NAMES, true},
    {{"/AUTO"}, false, Shape::CR, Kind::NAMES, true},
    {{"/AUTO"}, false, Shape::HEADER, Kind::NAMES, true},
    {{"/AUTO"}, false, Shape::HEADER_CRLF, Kind::NAMES, true},
    {{"{in place}", "/AUTO"}, false, Shape::CR, Kind::NAMES, true},
    {{"/AUTO", "/H"}, false, Shape::HEADER},
    {{"/48:1L0"}},
    {{"/48:2LU"}},
    {{"/48:1LU"}},
    {{"/48:UL1"}},
    {{"/48:UL2"}},
    {{"/48:0L2"}},
    {{"/48:U", "/H"}},
    {{"/48:U"}, false, Shape::HEADER},
    {{"/48:UL3"}, false, Shape::HEADER_CRLF},
    {{"/48:A"}, false, Shape::HEADER},
    {{"/48:AC", "/48:LU"}, false, Shape::HEADER_CRLF},
    {{"/CHECK"}, false, Shape::AS_IS, Kind::CHECK},
    {{"/CHECK", "/AUTO"}, false, Shape::AS_IS, Kind::CHECK},
    {{"/CHECK", "/AUTO"}, false, Shape::CR, Kind::CHECK},
    {{"/CHECK", "/48:3L3"}, false, Shape::AS_IS, Kind::CHECK},
    {{"/CHECK", "/48:A"}, false, Shape::HEADER, Kind::CHECK},
    {{"/EACH"}, false, Shape::AS_IS, Kind::EACH},
    {{"/EACH", "/AUTO"}, false, Shape::AS_IS, Kind::EACH},
    {{"/EACH", "/48:U"}, false, Shape::AS_IS, Kind::EACH},
    {{"/EACH", "/CHECK"}, false, Shape::AS_IS, Kind::EACH},
    {{}, false, Shape::AS_IS, Kind::STDIN},
    {{"/AUTO"}, false, Shape::CRLF, Kind::STDIN},
    {{"/48:A"}, false, Shape::HEADER, Kind::STDIN},
    {{}, false, Shape::AS_IS, Kind::STDOUT},
    {{"/48:3LU"}, false, Shape::AS_IS, Kind::STDOUT},
    {{}, false, Shape::AS_IS, Kind::STDIN_STDOUT},
    {{"/AUTO"}, false, Shape::AS_IS, Kind::STDIN_STDOUT},
    {{"/48:UL3"}, false, Shape::AS_IS, Kind::STDIN_STDOUT},
    {{"/APP:LAST"}, false, Shape::AS_IS, Kind::STDIN_STDOUT},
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

// Where the formatter starts the program: the first line whose first text, after blanks, tabs,
// comments and Ctrl-Z, begins with the delimiter « or "<<" (or that has a « in such a leading
// comment, where comments are kept). A comment ends at a CR, as the reader ends it.
// Everything before it is preamble, copied as text.
std::size_t program_start(const std::string& bytes, bool comments_kept) {
    std::size_t line = 0;
    while (line < bytes.size()) {
        bool in_comment = false;
        for (std::size_t i = line; i < bytes.size() && bytes[i] != '\n'; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == 174 && (comments_kept || !in_comment)) {
                return line;  // inside a leading comment too, unless it is dropped with it
            } else if (!in_comment && c == '<' && i + 1 < bytes.size() && bytes[i + 1] == '<') {
                return line;
            } else if (c == '\r') {
                in_comment = false;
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

void check_tokens_kept(const std::string& input, const std::string& output, bool comments_kept) {
    using rpltidy::test::program_tokens;
    using rpltidy::test::shown;
    // The preamble is copied line by line, each with its own line end, so the output's program
    // begins after as many line feeds as the input's does.
    const std::size_t start = program_start(input, comments_kept);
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
    fail_finding();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_scratch_dir();
    // Its second line counts as a program line, where the copy of the header file ends.
    write_all(scratch("header.txt"), "Header line\r\n  @ a comment @ \xAE the copy ends here\r\n");
    return 0;
}

namespace {

// Reading the program on a thread of its own must give what reading it token by token gives,
// and both what every character through the reader and the writer one at a time gives.
void check_same_inline(std::vector<std::string> args, int exit_code, const std::string& output) {
    const std::string out = scratch("inline.txt");
    args[1] = out;
    for (const rpltidy::Reading reading : {rpltidy::Reading::INLINE, rpltidy::Reading::CHARACTERS}) {
        ::unlink(out.c_str());
        const int other_exit_code = run_quietly(args, reading);
        if (other_exit_code != exit_code || read_all(out) != output) {
            std::fprintf(stderr, "reading ahead gave exit code %d, reading %s %d%s\n", exit_code,
                         reading == rpltidy::Reading::INLINE ? "inline" : "by characters", other_exit_code,
                         other_exit_code == exit_code ? ", and other bytes" : "");
            if (const char* dump = std::getenv("RPLTIDY_FUZZ_DUMP"); dump != nullptr) {
                write_all(std::string(dump) + ".ahead", output);
                write_all(std::string(dump) + ".other", read_all(out));
                write_all(std::string(dump) + ".args", [&] {
                    std::string joined;
                    for (const std::string& arg : args) joined += arg + "\n";
                    return joined;
                }());
            }
            fail_finding();
        }
    }
}

std::string replaced_line_feeds(const std::string& bytes, const char* by) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\n')
            out += by;
        else
            out += c;
    }
    return out;
}

std::string shaped(const std::string& body, Shape shape) {
    const std::string header = "%%HP: T(3)A(D)F(.);\n";
    switch (shape) {
    case Shape::AS_IS: return body;
    case Shape::CRLF: return replaced_line_feeds(body, "\r\n");
    case Shape::CR: return replaced_line_feeds(body, "\r");
    case Shape::HEADER: return header + body;
    case Shape::HEADER_CRLF: return replaced_line_feeds(header + body, "\r\n");
    }
    return body;
}

// The empty comment that the writer puts between a "C$" that begins no counted string and a
// word of digits behind it (which would read back as its count) is no token of the program:
// passed over on both sides, as the checks that drop comments pass over it. Where the words
// behind it are a picture's digits (the "C$" word its size), they join up once it is gone.
std::vector<std::string> without_count_marks(std::vector<std::string> tokens) {
    std::vector<std::string> kept;
    bool marks = false;
    for (std::string& token : tokens) {
        const bool mark = token == "@@" && !kept.empty() && kept.back().size() >= 2 &&
                          kept.back().compare(kept.back().size() - 2, 2, "C$") == 0;
        marks = marks || mark;
        if (!mark) kept.push_back(std::move(token));
    }
    if (marks) rpltidy::test::join_picture_data(kept);
    return kept;
}

// Under /AUTO every token of the file is kept as written, comments and the text ahead of the
// program included.
void check_tokens_as_written(const std::string& input, const std::string& output) {
    using rpltidy::test::shown;
    using rpltidy::test::tokens_as_written;
    // A transfer header line is passed as it stands, and is no program text.
    const std::size_t input_start = behind_header_line(input);
    const std::size_t output_start = behind_header_line(output);
    if (input.compare(0, input_start, output, 0, output_start) != 0) {
        std::fprintf(stderr, "as written, the header line changed\n");
        fail_finding();
    }
    const std::vector<std::string> in = without_count_marks(tokens_as_written(input, input_start));
    const std::vector<std::string> out = without_count_marks(tokens_as_written(output, output_start));
    std::size_t i = 0;
    while (i < in.size() && i < out.size() && in[i] == out[i]) ++i;
    if (i == in.size() && i == out.size()) return;
    std::fprintf(stderr, "as written, token %zu of %zu differs: input \"%s\", output \"%s\"\n", i, in.size(),
                 shown(i < in.size() ? in[i] : "<end>").c_str(), shown(i < out.size() ? out[i] : "<end>").c_str());
    fail_finding();
}

void check_exit_code(int exit_code, bool checking) {
    if (exit_code < 0 || exit_code > 14 || (exit_code == 11 && !checking)) {
        std::fprintf(stderr, "exit code %d\n", exit_code);
        fail_finding();
    }
}

void expect_same(const char* what, int exit_code, int expected_exit_code, const std::string& bytes,
                 const std::string& expected_bytes, bool compare_bytes) {
    if (exit_code == expected_exit_code && (!compare_bytes || bytes == expected_bytes)) return;
    std::fprintf(stderr, "%s: exit code %d, the plain run %d%s\n", what, exit_code, expected_exit_code,
                 exit_code == expected_exit_code ? ", and other bytes" : "");
    // To look at a finding: both results beside each other.
    if (const char* dump = std::getenv("RPLTIDY_FUZZ_DUMP"); dump != nullptr && compare_bytes) {
        write_all(std::string(dump) + ".got", bytes);
        write_all(std::string(dump) + ".expected", expected_bytes);
    }
    fail_finding();
}

// The run in place over `source` with the options, as the reference for /CHECK and /EACH.
int run_in_place(const std::string& source, const std::vector<std::string>& options, std::string& result) {
    const std::string ref = scratch("ref.txt");
    write_all(ref, source);
    std::vector<std::string> args = {ref};
    args.insert(args.end(), options.begin(), options.end());
    const int exit_code = run_quietly(args);
    result = read_all(ref);
    return exit_code;
}

// /CHECK writes nothing, and says 11 exactly where the run in place would change the file
// (unless an earlier message, which it says instead).
void check_check(const std::string& source, const std::vector<std::string>& options) {
    const std::string in = scratch("in.txt");
    write_all(in, source);
    std::vector<std::string> args = {in};
    args.insert(args.end(), options.begin(), options.end());
    const int exit_code = run_quietly(args);
    check_exit_code(exit_code, true);
    if (read_all(in) != source) {
        std::fprintf(stderr, "/CHECK changed the source\n");
        fail_finding();
    }
    std::vector<std::string> plain;
    for (const std::string& option : options)
        if (option != "/CHECK") plain.push_back(option);
    std::string result;
    const int plain_exit_code = run_in_place(source, plain, result);
    const bool keeps = plain_exit_code == 0 || plain_exit_code == 1;
    expect_same("/CHECK", exit_code, keeps && result != source ? 11 : plain_exit_code, "", "", false);
}

// /EACH over three files gives each what its own run in place gives; the exit code is the highest.
void check_each(const std::string& source, const std::vector<std::string>& options) {
    const char* const names[] = {"e1.txt", "e2.txt", "e3.txt"};
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t n = 1; n <= 3; ++n) {
        std::size_t to = n == 3 ? source.size() : std::max(from, n * source.size() / 3);
        const std::size_t line_end = source.find('\n', to);
        if (n < 3) to = line_end == std::string::npos ? source.size() : line_end + 1;
        parts.push_back(source.substr(from, to - from));
        from = to;
    }
    std::vector<std::string> args = options;
    for (std::size_t n = 0; n < 3; ++n) {
        write_all(scratch(names[n]), parts[n]);
        args.push_back(scratch(names[n]));
    }
    const int exit_code = run_quietly(args);
    check_exit_code(exit_code, true);
    std::vector<std::string> one;
    for (const std::string& option : options)
        if (option != "/EACH") one.push_back(option);
    int worst = 0;
    for (std::size_t n = 0; n < 3; ++n) {
        std::string result;
        worst = std::max(worst, run_in_place(parts[n], one, result));
        expect_same("/EACH, one of the files", 0, 0, read_all(scratch(names[n])), result, true);
    }
    expect_same("/EACH", exit_code, worst, "", "", false);
}

// "-" as the source, the target or both gives what the run over named files gives.
void check_standard_streams(Kind kind, const std::string& source, const std::vector<std::string>& options) {
    const std::string in = scratch("in.txt");
    const std::string out = scratch("out.txt");
    write_all(in, source);
    ::unlink(out.c_str());
    std::vector<std::string> args;
    if (kind == Kind::STDIN_STDOUT) args = {"-"};
    if (kind == Kind::STDIN) args = {"-", out};
    if (kind == Kind::STDOUT) args = {in, "-"};
    args.insert(args.end(), options.begin(), options.end());
    const bool reads_stdin = kind != Kind::STDOUT;
    const bool writes_stdout = kind != Kind::STDIN;
    const std::string standard_output = scratch("d.txt");
    const int exit_code = run_with_streams(args, reads_stdin ? in : "", writes_stdout ? standard_output : "");
    check_exit_code(exit_code, false);
    if (read_all(in) != source) {
        std::fprintf(stderr, "a run of \"-\" changed the source\n");
        fail_finding();
    }
    const std::string bytes = read_all(writes_stdout ? standard_output : out);
    std::vector<std::string> named = {in, scratch("ref.txt")};
    ::unlink(named[1].c_str());
    named.insert(named.end(), options.begin(), options.end());
    const int named_exit_code = run_quietly(named);
    expect_same("a run of \"-\"", exit_code, named_exit_code, bytes, read_all(named[1]),
                named_exit_code == 0 || named_exit_code == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const ReadWriteMode& mode = READ_WRITE_MODES[data[0] % READ_WRITE_MODES.size()];
    const LayoutOptions& layout = LAYOUT_OPTIONS[data[1] % LAYOUT_OPTIONS.size()];
    const std::string source = shaped(std::string(reinterpret_cast<const char*>(data + 2), size - 2), mode.shape);

    std::vector<std::string> options;
    for (const std::string& option : mode.options) {
        if (option.rfind("/H:{dir}", 0) == 0)
            options.push_back("/H:" + scratch_dir + option.substr(8));
        else if (option != "{in place}")
            options.push_back(option);
    }
    options.insert(options.end(), layout.options.begin(), layout.options.end());
    switch (mode.kind) {
    case Kind::CHECK: check_check(source, options); return 0;
    case Kind::EACH: check_each(source, options); return 0;
    case Kind::STDIN:
    case Kind::STDOUT:
    case Kind::STDIN_STDOUT: check_standard_streams(mode.kind, source, options); return 0;
    case Kind::NAMES: break;
    }

    const std::string in = scratch("in.txt");
    const std::string out = scratch("out.txt");
    write_all(in, source);
    ::unlink(out.c_str());
    const bool in_place = std::find(mode.options.begin(), mode.options.end(), "{in place}") != mode.options.end();
    std::vector<std::string> args = {in};
    if (!in_place) args.push_back(out);
    args.insert(args.end(), options.begin(), options.end());

    const int exit_code = run_quietly(args, rpltidy::Reading::AHEAD);
    check_exit_code(exit_code, false);
    // A source without a program (in place) or one that is no text is left as it was, and
    // nothing else is written.
    if ((exit_code == 12 || exit_code == 13) && (read_all(in) != source || (!in_place && ::access(out.c_str(), F_OK) == 0))) {
        std::fprintf(stderr, "exit code %d, but the files were written\n", exit_code);
        fail_finding();
    }
    const bool kept = exit_code == 0 || exit_code == 1;
    const std::string output = read_all(in_place ? in : out);
    if (mode.plain_text && layout.keeps_tokens && kept) {
        const bool comments_kept = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("/REM", 0) == 0; });
        check_tokens_kept(source, output, comments_kept);
    }
    if (mode.as_written && layout.keeps_tokens && kept && program_comes_first(source)) check_tokens_as_written(source, output);
    if (!in_place) check_same_inline(args, exit_code, output);
    return 0;
}
