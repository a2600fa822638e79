// Hostile input, each case with a bound: run through the binary with its address space limited,
// every case must end by itself with the exit code its messages give, keep every token of the
// program, stay within the output bound that README.md states, take at most twice as long as
// the default run on a plain program of the same size and hold at most 4 MiB resident.
//
// Inputs are written into a scratch directory as streams. The cases of 100 MB take their size
// from RPLTIDY_HOSTILE_SCALE (bytes; default 100000000, in sanitizer builds 10000000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/settings.h"
#include "driver/command_line.h"
#include "driver/run_options.h"
#include "support/program_tokens.h"
#include "support/test_support.h"
#include "tokens/token.h"

#if defined(__SANITIZE_ADDRESS__)
#define RPLTIDY_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RPLTIDY_TEST_SANITIZED 1
#endif
#endif

namespace rpltidy::test {
namespace {

#if defined(RPLTIDY_TEST_SANITIZED)
// The sanitizers reserve terabytes of address space and keep shadow memory: neither limit nor
// measure means anything there, only the ends of the runs and what they write.
constexpr bool MEASURED = false;
constexpr long long DEFAULT_SCALE = 10'000'000;
#else
constexpr bool MEASURED = true;
constexpr long long DEFAULT_SCALE = 100'000'000;
#endif

constexpr std::size_t ADDRESS_SPACE = 16u << 20;  // ulimit -v 16384
constexpr long PEAK_KIB = 4096;
constexpr unsigned TIME_LIMIT_SECONDS = 120;
// Process start and a busy machine's scheduling: no bound is tighter than this.
constexpr double TIME_FLOOR_SECONDS = 0.05;
// The output bound of README.md: this many times the input, plus a constant, plus the margin
// on every output line.
constexpr long long OUTPUT_FACTOR = 70;
constexpr long long OUTPUT_CONSTANT = 4096;
constexpr int ATTEMPTS = 5;

long long hostile_scale() {
    const char* text = std::getenv("RPLTIDY_HOSTILE_SCALE");
    const long long value = text != nullptr ? std::atoll(text) : 0;
    return value > 0 ? value : DEFAULT_SCALE;
}

// Writes a file through a buffer: a hundred megabytes never stand in memory.
class StreamFile {
public:
    explicit StreamFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~StreamFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    StreamFile& put(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), file_);
        written_ += static_cast<long long>(text.size());
        return *this;
    }
    StreamFile& repeat(const std::string& text, long long count) {
        std::string block;
        while (block.size() < (1u << 16) && count > 0) {
            block += text;
            --count;
        }
        const long long per_block = static_cast<long long>(block.size() / text.size());
        for (put(block); count >= per_block; count -= per_block) put(block);
        for (; count > 0; --count) put(text);
        return *this;
    }
    // Bytes of `unit` (cut where the size ends) until the file holds `size` bytes.
    StreamFile& fill(const std::string& unit, long long size) {
        const long long left = size - written_;
        if (left <= 0) return *this;
        repeat(unit, left / static_cast<long long>(unit.size()));
        return put(unit.substr(0, static_cast<std::size_t>(size - written_)));
    }
    [[nodiscard]] long long written() const { return written_; }

private:
    std::FILE* file_;
    long long written_ = 0;
};

const std::string OPEN = "\xAE";
const std::string CLOSE = "\xAF";

// The plain program the bounds are measured against: the words, structures, strings,
// algebraics and comments of everyday programs, on lines of everyday length.
const std::string PLAIN_LINES =
    OPEN + " -> n " + OPEN + " 1 n FOR i i SQ 'X+Y*2' EVAL \"Wert\" DROP NEXT " + CLOSE + " " + CLOSE + "\r\n" +
    OPEN + " IF DUP 0 > THEN \"positiv\" ELSE \"negativ\" END @ Vorzeichen @ " + CLOSE + "\r\n" +
    OPEN + " { 1 2 3 } 0 1 3 START 1 + NEXT # 1Fh 3.14159 -> a b 'a*b+SIN(a)' " + CLOSE + "\r\n" +
    OPEN + " DO 1 - DUP UNTIL 0 == END WHILE DUP REPEAT 2 / END \"Ergebnis:\" SWAP + " + CLOSE + "\r\n";

void write_plain_program(const std::string& path, long long size) {
    StreamFile file(path);
    file.repeat(PLAIN_LINES, size / static_cast<long long>(PLAIN_LINES.size()));
    file.fill(" ", size);
}

long long file_size(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

long long count_line_feeds(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<char> buffer(1 << 20);
    long long lines = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        lines += std::count(buffer.begin(), buffer.begin() + n, '\n');
    ::close(fd);
    return lines;
}

struct Case {
    Case(std::string name_, std::function<void(StreamFile&)> write_, std::vector<std::string> options_,
         std::vector<int> exit_codes_ = {0, 1}, bool tokens_kept_ = true, std::string source_prefix_ = "")
        : name(std::move(name_)), write(std::move(write_)), options(std::move(options_)),
          exit_codes(std::move(exit_codes_)), tokens_kept(tokens_kept_), source_prefix(std::move(source_prefix_)) {}
    std::string name;
    std::function<void(StreamFile&)> write;
    std::vector<std::string> options;
    std::vector<int> exit_codes;
    bool tokens_kept;           // a complete output: it must read back as the same program
    // The output's character set lacks characters of the source's (calculator text as PC
    // text, PC text in the Windows set): the tokens stay, in number and place, but not each
    // of their characters.
    bool characters_converted = false;
    // The time bound as a multiple of the plain program's run.
    double time_factor = 2;
    std::string source_prefix;  // written ahead of the input (a transfer header)
};

// How the run reads the source, and how its output is read back: the run's own mode flags for
// the source, the output's form for the output (PC text, the Windows set, the calculator set
// in a translate mode or UTF-8). An APP file is read whole in translate mode 3 on both sides.
struct ReadForms {
    std::uint32_t source = MF_DEFAULT;
    std::uint32_t output = MF_DEFAULT;
};

ReadForms read_forms(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    RunOptions run_options;
    Settings settings;
    (void)parse_command_line(args, run_options, settings);
    // The program's tokens: comments, kept or not, are not among them.
    const std::uint32_t flags = (settings.mode_flags & ~(MF_APP_IN | MF_APP_OUT)) | MF_DROP_COMMENTS;
    ReadForms forms;
    forms.source = flags;
    const std::uint32_t out = out_tmode_of(flags);
    if (out != 0)
        forms.output = with_out_tmode(with_in_tmode(MF_DEFAULT, out), 4);
    else if (flags & MF_OUT_ANSI)
        // Read from and written to the Windows set, every byte comes back: the output reads as
        // the source does.
        forms.output = MF_DEFAULT | MF_IN_ANSI | (flags & MF_IN_ANSI ? MF_OUT_ANSI : 0);
    return forms;
}

struct Figures {
    MeasuredRun run;
    MeasuredRun baseline;
    long long input = 0;
    long long output = 0;
};

std::string figures_line(const std::string& name, const Figures& f) {
    char text[256];
    std::snprintf(text, sizeof text, "| %s | %lld | %d | %.3f s | %.3f s | %.2f | %ld KiB | %lld | %.2f |",
                  name.c_str(), f.input, f.run.exit_code, f.run.seconds, f.baseline.seconds,
                  f.baseline.seconds > 0 ? f.run.seconds / f.baseline.seconds : 0.0, f.run.peak_kib, f.output,
                  f.input > 0 ? static_cast<double>(f.output) / static_cast<double>(f.input) : 0.0);
    return text;
}

int margin_of(const std::vector<std::string>& options) {
    int margin = 0;
    for (const std::string& option : options)
        if (option.rfind("/M:", 0) == 0) margin = std::atoi(option.c_str() + 3);
    return std::clamp(margin, 0, int{MAX_LEFT_MARGIN});
}

// A case shows as its name in the test log, not as the bytes of its object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<Case> {};

TEST_P(HostileInput, EndsWithinItsBounds) {
    const Case& c = GetParam();
    ScopedTempDir dir;
    const std::string in = dir.file("in.txt");
    const std::string out = dir.file("out.txt");
    {
        StreamFile file(in);
        file.put(c.source_prefix);
        c.write(file);
    }
    std::vector<std::string> args = {"in.txt", "out.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::size_t limit = MEASURED ? ADDRESS_SPACE : 0;

    Figures figures;
    figures.input = file_size(in);
    figures.run = run_binary_measured(args, dir.path(), limit, TIME_LIMIT_SECONDS);
    const int code = figures.run.exit_code;
    EXPECT_NE(std::find(c.exit_codes.begin(), c.exit_codes.end(), code), c.exit_codes.end())
        << "exit code " << code;

    // The output: within its bound, and the same program.
    figures.output = std::max(file_size(out), 0LL);
    const long long margin_blanks = margin_of(c.options) * count_line_feeds(out);
    EXPECT_LE(figures.output, OUTPUT_FACTOR * figures.input + OUTPUT_CONSTANT + margin_blanks)
        << "output of " << figures.output << " bytes for " << figures.input;
    if (code == 14) {
        EXPECT_FALSE(file_exists(out)) << "a refused source left a target";
    }
    if (c.tokens_kept && (code == 0 || code == 1)) {
        const ReadForms forms = read_forms(c.options);
        const TokenDigest source_tokens = program_token_digest_of_file(in, forms.source);
        const TokenDigest output_tokens = program_token_digest_of_file(out, forms.output);
        EXPECT_EQ(output_tokens.count, source_tokens.count) << "tokens";
        if (!c.characters_converted) {
            EXPECT_EQ(output_tokens.bytes, source_tokens.bytes) << "token characters";
            EXPECT_EQ(output_tokens.hash, source_tokens.hash) << "the tokens differ";
        }
    }

    if (MEASURED) {
        // The plain program is as long as the longer of the input and the output: a case that
        // writes more than it reads is measured against the work of writing as much.
        const std::string plain = dir.file("plain.txt");
        write_plain_program(plain, std::max(figures.input, figures.output));
        const std::vector<std::string> plain_args = {"plain.txt", "plain-out.txt"};
        figures.baseline = run_binary_measured(plain_args, dir.path(), limit, TIME_LIMIT_SECONDS);
        EXPECT_TRUE(figures.baseline.exit_code == 0 || figures.baseline.exit_code == 1);
        // A shared machine: the best of a few turns of each, taken in alternation.
        for (int turn = 1; turn < ATTEMPTS; ++turn) {
            if (figures.run.seconds <= std::max(c.time_factor * figures.baseline.seconds, TIME_FLOOR_SECONDS)) break;
            const MeasuredRun again = run_binary_measured(plain_args, dir.path(), limit, TIME_LIMIT_SECONDS);
            if (again.seconds < figures.baseline.seconds) figures.baseline = again;
            const MeasuredRun run = run_binary_measured(args, dir.path(), limit, TIME_LIMIT_SECONDS);
            if (run.exit_code == code && run.seconds < figures.run.seconds) figures.run = run;
        }
        EXPECT_LE(figures.run.seconds, std::max(c.time_factor * figures.baseline.seconds, TIME_FLOOR_SECONDS))
            << "plain program: " << figures.baseline.seconds << " s";
        EXPECT_LE(figures.run.peak_kib, PEAK_KIB);
        EXPECT_LE(figures.baseline.peak_kib, PEAK_KIB);
    }
    std::printf("%s\n", figures_line(c.name, figures).c_str());
    std::fflush(stdout);
}

// Every byte value in the places the reader tells apart: alone, in a run, in a string, in a
// comment, in an algebraic; within the program delimiters of the source's form, so that no byte
// stands in the text ahead of the program (which is copied, not read as a program).
// `omitted` is a byte left out; without comment_in_algebraic the algebraic holds no "@".
// NUL is left out unless with_nul: only a transfer file of translate mode 0 may hold it (any
// other source with a NUL is no text file, message 13, a row of its own).
std::string byte_sample(const std::string& open, const std::string& close, int omitted = -1,
                        bool comment_in_algebraic = true, bool with_nul = false) {
    std::string all;
    for (int b = with_nul ? 0 : 1; b < 256; ++b)
        if (b != omitted) all += static_cast<char>(b);
    std::string alone;
    for (const char b : all) alone += std::string(1, b) + " ";
    auto without = [&](const std::string& removed) {
        std::string text;
        for (const char ch : all)
            if (removed.find(ch) == std::string::npos) text += ch;
        return text;
    };
    return open + " " + alone + "\r\n" + all + "\r\n \"" + without("\"") + "\" @" + without("@\r\n") + "@ '" +
           without(comment_in_algebraic ? "'" : "'@") + "' " + close + "\r\n";
}

std::vector<Case> cases() {
    const long long scale = hostile_scale();
    const long long million = 1'000'000;
    std::vector<Case> list;
    list.push_back({"nested_programs", [=](StreamFile& f) { f.repeat(OPEN + " ", million); }, {}});
    list.push_back({"nested_programs_closed",
                    [=](StreamFile& f) { f.repeat(OPEN + " ", million).repeat(CLOSE + " ", million); }, {}});
    list.push_back({"nested_if",
                    [=](StreamFile& f) { f.put(OPEN + " ").repeat("IF A THEN ", million).repeat("END ", million).put(CLOSE); },
                    {}});
    list.push_back({"if_without_end",
                    [=](StreamFile& f) { f.put(OPEN + " ").repeat("IF A THEN ", million).put(CLOSE); }, {}});
    list.push_back({"if_without_end_checked",
                    [=](StreamFile& f) { f.put(OPEN + " ").repeat("IF A THEN ", million).put(CLOSE); },
                    {"/A"}, {7}, false});
    list.push_back({"if_alone", [=](StreamFile& f) { f.put(OPEN + " ").repeat("IF ", million).put(CLOSE); }, {}});
    list.push_back({"line_without_blanks",
                    [=](StreamFile& f) { f.put(OPEN + " ").repeat("W", scale).put(" " + CLOSE); }, {}});
    list.push_back({"comment_characters", [=](StreamFile& f) { f.repeat("@", scale); }, {}});
    list.push_back({"comment_characters_in_program",
                    [=](StreamFile& f) { f.put(OPEN + " ").repeat("@", scale); }, {}});
    list.push_back({"comment_characters_kept",
                    [=](StreamFile& f) { f.put(OPEN + " ").repeat("@", scale); }, {"/REM:30"}});
    // An empty kept comment every two bytes is two and a half times the tokens per byte of the
    // plain program, each through the comment layout: 1.5 to 1.7 times the plain run on a quiet
    // machine, since a closed comment is taken, classified and laid out without the looks a
    // word needs (1.9 to 2.0 before, 3.2 to 3.8 while the layout read a flag on the reading
    // thread's cache line at every comment).
    list.push_back({"unclosed_string", [=](StreamFile& f) { f.put(OPEN + " \"").repeat("x", scale); }, {}});
    list.push_back({"unclosed_string_of_lines",
                    [=](StreamFile& f) { f.put(OPEN + " \"").fill("Zeile eines Textes\r\n", scale); }, {}});
    list.push_back({"unclosed_comment", [=](StreamFile& f) { f.put(OPEN + " 1 @ ").repeat("c", scale); }, {}});
    list.push_back({"unclosed_comment_kept",
                    [=](StreamFile& f) { f.put(OPEN + " 1 @ ").repeat("c", scale); }, {"/REM:30"}});
    list.push_back({"unclosed_algebraic", [=](StreamFile& f) { f.put(OPEN + " 'A").fill(" + B", scale); }, {}});
    list.push_back({"unclosed_algebraic_of_empty_lines_kept",
                    [=](StreamFile& f) { f.put(OPEN + " @c@ 'A").repeat("\n", scale); }, {"/REM:30"}});
    list.push_back({"grob_of_65535_by_65535",
                    [=](StreamFile& f) { f.put(OPEN + " GROB 65535 65535 ").repeat("F", 3000).put(" " + CLOSE); },
                    {"/48"}});
    list.push_back({"grob_of_65535_by_65535_transfer",
                    [=](StreamFile& f) { f.put("\\<< GROB 65535 65535 ").repeat("F", 3000).put(" \\>>"); },
                    {"/48:3L3"}});
    list.push_back({"preamble_of_blanks",
                    [=](StreamFile& f) { f.repeat(" ", million).put("\r\n" + OPEN + " A " + CLOSE + "\r\n"); }, {}});
    list.push_back({"transfer_header_of_blanks",
                    [=](StreamFile& f) { f.put("%%HP:").repeat(" ", million).put("T(3)A(R)F(.);\r\n\\<< A \\>>\r\n"); },
                    {"/48:L3"}, {0, 1, 6}});
    auto app_file = [=](StreamFile& f) {
        f.put("//Komentar\r\n");
        for (int i = 0; i < 100'000; ++i)
            f.put("/Var V" + std::to_string(i) + "\r\n\\<< " + std::to_string(i) + " DUP * \\>>\r\n");
    };
    list.push_back({"app_file_last_variable", app_file, {"/APP:V99999"}});
    list.push_back({"app_file_first_variable", app_file, {"/APP:V0"}});
    list.push_back({"app_file_no_such_variable", app_file, {"/APP:W"}, {4}, false});
    auto invalid_utf8 = [=](StreamFile& f) {
        // Lone continuation bytes, overlong forms, surrogates, cut sequences, bytes never used.
        f.put(OPEN + " ").fill("A\x80 \xBF\xC0\xAF \xC1\xBF \xE0\x80\xAF \xED\xA0\x80 \xF0\x80\x80\xAF \xF4\x90\x80\x80 "
                               "\xE2\x82 \xF5\xFF\xFE \xC3 \"\xC3\" @\xE2@ ", million).put(" " + CLOSE);
    };
    // UTF-8 on both sides keeps what is not UTF-8 as it stands.
    list.push_back({"invalid_utf8_as_utf8", invalid_utf8, {"/48:U"}});
    // Every byte decoded from UTF-8 and most of them written as backslash codes: 0.9 to 1.5
    // times the plain run, since the words and runs taken from the buffer decode UTF-8 there.
    list.push_back({"invalid_utf8_into_transfer", invalid_utf8, {"/48:UL3"}});
    // Widths, steps and margins at their ends, on a plain program and on deep nesting.
    auto plain_megabyte = [=](StreamFile& f) { f.repeat(PLAIN_LINES, million / static_cast<long long>(PLAIN_LINES.size())); };
    auto deep = [=](StreamFile& f) { f.repeat(OPEN + " IF A THEN ", 100'000).repeat("END " + CLOSE + " ", 100'000); };
    for (const auto& [name, input] : std::vector<std::pair<std::string, std::function<void(StreamFile&)>>>{
             {"plain", plain_megabyte}, {"deep", deep}}) {
        list.push_back({name + "_width_0", input, {"/T:0", "/I:65535", "/M:65535"}});
        list.push_back({name + "_width_65535", input, {"/T:65535", "/I:65535", "/M:65535"}});
    }
    // A margin in the middle of the range, on few lines: it is written at its cap.
    auto plain_small = [=](StreamFile& f) { f.repeat(PLAIN_LINES, 10); };
    list.push_back({"plain_margin_32767_width_0", plain_small, {"/T:0", "/I:65535", "/M:32767"}});
    list.push_back({"plain_margin_32767_width_65535", plain_small, {"/T:65535", "/I:65535", "/M:32767"}});

    // Every byte value in every form, each sample opened by that form's program delimiter: the
    // calculator's (171, 187) in transfer files, printer captures of the HP-48 and the Windows
    // set, "\u00AB" in UTF-8, 146 and 147 in HP-28 printer captures.
    const std::string calc_sample = byte_sample("\xAB", "\xBB");
    auto bytes_in = [=](const std::string& sample) { return [=](StreamFile& f) { f.repeat(sample, 4); }; };
    const std::string header = "%%HP: T(3)A(R)F(.);\r\n";
    for (const std::string in : {"0", "1", "2", "3", "A", "U"}) {
        for (const std::string counted : {"", "C"}) {
            if (in == "U" && !counted.empty()) continue;
            for (const std::string out : {"", "L0", "L1", "L2", "L3", "LU"}) {
                std::vector<std::string> options = {"/48:" + in + counted + out};
                // A header ahead of PC text output is text ahead of the program: left out.
                if (in == "A" && out.empty()) options.push_back("/H");
                std::string name = "every_byte_48_" + in + counted + (out.empty() ? "" : "_" + out);
                // PC text spells the calculator's acute accent (180) as an apostrophe, which
                // reads back as the quote of an algebraic: that one character is left out. A
                // comment inside an algebraic is left to the disabled case below.
                const bool with_nul = in == "0";
                // The NUL inside the sample's string has no spelling in PC text, T(1) or UTF-8
                // that a next run reads: the source is refused before anything is written.
                const bool nul_refused = with_nul && (out.empty() || out == "L1" || out == "LU");
                const std::vector<int> exits = nul_refused ? std::vector<int>{14} : std::vector<int>{0, 1};
                const std::string sample = in == "U"    ? byte_sample("\xC2\xAB", "\xC2\xBB")
                                           : out.empty() ? byte_sample("\xAB", "\xBB", 180, false, with_nul)
                                                         : byte_sample("\xAB", "\xBB", -1, true, with_nul);
                list.push_back({name, bytes_in(sample), options, exits, true, in == "A" ? header : ""});
                list.back().characters_converted = out.empty() && in != "U";
            }
        }
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> pc_forms = {
        {{"/28:PRN"}, byte_sample("\x92", "\x93")}, {{"/48:PRN"}, calc_sample}, {{"/C:WD"}, calc_sample},
        {{"/C:WW"}, calc_sample}, {{"/C:DW"}, byte_sample(OPEN, CLOSE)}, {{"/48"}, byte_sample(OPEN, CLOSE)},
        {{}, byte_sample(OPEN, CLOSE)}};
    for (const auto& [options, sample] : pc_forms) {
        std::string name = "every_byte";
        for (const std::string& option : options) name.append(1, '_').append(option, 1);
        list.push_back({name, bytes_in(sample), options});
        list.back().characters_converted = options == std::vector<std::string>{"/C:DW"};
    }
    list.push_back({"every_byte_app", [=](StreamFile& f) { f.put("/Var P\r\n").repeat(calc_sample, 4); }, {"/APP:P"}});
    // With NUL, every form but translate mode 0 refuses the source before anything is written.
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{}, {"/48:3L3"}, {"/48:U"}, {"/AUTO"}}) {
        std::string name = "every_byte_with_nul";
        for (const std::string& option : options) name.append(1, '_').append(option, 1);
        list.push_back({name, bytes_in(byte_sample(OPEN, CLOSE, -1, true, true)), options, {13}, false});
    }
    for (Case& c : list)
        for (char& ch : c.name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return list;
}

// The streaming digest that the table compares is the digest of the token list that the other
// round-trip tests compare.
TEST(TokenDigest, AgreesWithTheTokenList) {
    const std::vector<std::string> inputs = {
        byte_sample(OPEN, CLOSE),
        OPEN + " \"a\r\n   b\r\n\r\n  c\" C$ 3 \r\n  x " + CLOSE,
        OPEN + " GROB 9 2 0102 03 04 GROB 8 1 FF FF A " + CLOSE,
        OPEN + " GROB 1 " + CLOSE,
        OPEN + " " + std::string(1000, 'W') + " \"" + std::string(900, 'x') + "\r\n  y\" GROB 16 100 " + std::string(1000, 'F') + " " + CLOSE,
        PLAIN_LINES,
    };
    for (const std::string& input : inputs) {
        EXPECT_EQ(program_token_digest(input), token_digest(program_tokens(input, JoinedWords::AS_READ)))
            << shown(input.substr(0, 80));
        EXPECT_GT(program_token_digest(input).count, 0u);
    }
    EXPECT_NE(program_token_digest("A B"), program_token_digest("AB"));
    // A picture's digits are one token however the source broke them.
    EXPECT_EQ(program_token_digest("GROB 8 1 FF"), program_token_digest("GROB 8 1 F F"));
    EXPECT_NE(program_token_digest("GROB 8 1 FF"), program_token_digest("GROB 8 1 FE"));
}

// Where a reading cuts a word longer than a token depends on what stood before it; a « or »
// glued inside stands apart in the comparison wherever the cut fell, as in a whole word.
TEST(ProgramTokens, LongWordsStandApartAtGluedDelimiters) {
    for (const std::size_t before : {std::size_t{10}, std::size_t{MAX_TOKEN_CHARS} - 1, std::size_t{MAX_TOKEN_CHARS},
                                     std::size_t{MAX_TOKEN_CHARS} + 1, std::size_t{2} * MAX_TOKEN_CHARS + 5}) {
        const std::string word = std::string(before, 'A') + OPEN + std::string(MAX_TOKEN_CHARS, 'B');
        const std::vector<std::string> expected = {OPEN, std::string(before, 'A'), OPEN,
                                                   std::string(MAX_TOKEN_CHARS, 'B'), CLOSE};
        EXPECT_EQ(program_tokens(OPEN + " " + word + " " + CLOSE), expected) << before;
    }
    // Strings and comments keep theirs.
    const std::string text = "\"" + std::string(MAX_TOKEN_CHARS, 'A') + OPEN + "B\"";
    EXPECT_EQ(program_tokens(text), std::vector<std::string>{text});
}

// A long token joined from its pieces is cut only where its delimiters stand in program text:
// one inside an algebraic or a counted string is the text of that, and what follows it stays in
// the same token, as it does where the whole token fits.
TEST(ProgramTokens, LongTokensKeepTheDelimitersOfTheirText) {
    const std::string long_text(MAX_TOKEN_CHARS, 'B');
    const std::string algebraic = "'B" + CLOSE + long_text + "'";
    EXPECT_EQ(program_tokens(OPEN + " A" + OPEN + algebraic + CLOSE + " " + CLOSE),
              (std::vector<std::string>{OPEN, "A", OPEN, algebraic, CLOSE, CLOSE}));
    const std::string counted = "C$ " + std::to_string(MAX_TOKEN_CHARS + 2) + " a>>" + long_text;
    EXPECT_EQ(calculator_tokens("<< " + counted + ">> >>", 4),
              (std::vector<std::string>{"<<", counted, ">>", ">>"}));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rpltidy::test
