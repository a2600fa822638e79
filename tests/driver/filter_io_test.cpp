// rpltidy as a filter: standard input and output under "-" and under other names, pipes and
// FIFOs as sources, and the console kept off standard output while it carries the result.
// Runs go through the built program, most of them from a shell command line as a user types it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "driver/filter_io.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

const std::string& SOURCE = STRUCTURED_SOURCE;
const std::string& FORMATTED = STRUCTURED_FORMATTED;

class Filter : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir_.file("in.txt"), SOURCE); }
    int shell(const std::string& command) { return run_shell(command, dir_.path()); }
    std::string file(const std::string& name) { return read_file(dir_.file(name)); }
    ScopedTempDir dir_;
};

// Every way of handing the program over on standard input, and of taking the result from
// standard output: only the result reaches "out", the banner goes to standard error.
TEST_F(Filter, StandardInputAndOutputUnderEveryName) {
    const std::vector<std::string> commands = {
        "$RPLTIDY - < in.txt > out 2> err",
        "cat in.txt | $RPLTIDY - > out 2> err",
        "cat in.txt | $RPLTIDY - - > out 2> err",
        "$RPLTIDY in.txt - > out 2> err",
        "$RPLTIDY /dev/stdin /dev/stdout < in.txt > out 2> err",
        "cat in.txt | $RPLTIDY /dev/stdin /dev/stdout > out 2> err",
        "cat in.txt | $RPLTIDY /dev/stdin /dev/stdout 2> err | cat > out",
        "$RPLTIDY in.txt /dev/stdout 2> err | cat > out",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_EQ(shell(command), 0);
        EXPECT_EQ(file("out"), FORMATTED);
        EXPECT_EQ(file("err"), BANNER);
    }
    EXPECT_EQ(file("in.txt"), SOURCE);
}

// Opened again by its name, the file behind standard output was truncated, though the shell
// appended to it.
TEST_F(Filter, StandardOutputByAnotherNameKeepsWhatTheShellAppendsTo) {
    write_file(dir_.file("log"), "old\n");
    EXPECT_EQ(shell("$RPLTIDY in.txt /dev/stdout /Q >> log"), 0);
    EXPECT_EQ(file("log"), "old\n" + FORMATTED);
    EXPECT_EQ(shell("$RPLTIDY in.txt - /Q >> log"), 0);
    EXPECT_EQ(file("log"), "old\n" + FORMATTED + FORMATTED);
}

TEST_F(Filter, PipedSourceToANamedTarget) {
    EXPECT_EQ(shell("cat in.txt | $RPLTIDY - out.txt > console"), 0);
    EXPECT_EQ(file("out.txt"), FORMATTED);
    EXPECT_EQ(file("console"), BANNER);  // standard output is not the target: the console stays there
    EXPECT_EQ(shell("cat in.txt | $RPLTIDY /dev/stdin out2.txt /T:30 > console"), 0);
    EXPECT_EQ(file("out2.txt"), FORMATTED);
}

TEST_F(Filter, FifoUnderItsOwnName) {
    ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(shell("(cat in.txt > fifo &) ; $RPLTIDY fifo out.txt > console"), 0);
    EXPECT_EQ(file("out.txt"), FORMATTED);
    EXPECT_EQ(file("console"), BANNER);
}

// A terminal cannot seek either: what is typed up to the end-of-file key is the program.
// Returns the exit code of rpltidy run with the terminal as standard input.
int run_on_terminal(const std::vector<std::string>& args, const std::string& typed, const std::string& out) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios mode {};
    if (slave < 0 || ::tcgetattr(slave, &mode) != 0) return -1;
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // the program's CR LF line ends stay as they are
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(slave, TCSANOW, &mode) != 0) return -1;
    const std::string keys = typed + "\x04";  // end of file at the start of a line
    if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(slave, 0);
        ::dup2(fd, 1);
        ::dup2(null, 2);
        std::string program = binary_path();
        std::vector<std::string> copies = args;
        std::vector<char*> argv = {program.data()};
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    const bool waited = ::waitpid(child, &status, 0) == child;
    ::close(slave);
    ::close(master);
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Filter, TerminalAsStandardInputUnderAnyName) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, std::vector<std::string>{"/dev/stdin", "-"}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run_on_terminal(args, "\xAE IF A\r\n THEN B END \xAF\r\n", dir_.file("out")), 0);
        EXPECT_EQ(file("out"), FORMATTED);
    }
}

// The readers seek back over what they looked ahead at: a pipe is read whole first, and gives
// what the same bytes in a file give, across many buffers, in every input mode.
TEST_F(Filter, PipeGivesWhatAFileGives) {
    std::string big = "Titel\r\n\xAE\r\n";
    for (int i = 0; i < 20000; ++i)
        big += "IF X" + std::to_string(i) + " THEN \"a string\" 'A+B' @ comment @ ELSE 1 2 + END\r\n";
    big += "\xAF\r\n";
    write_file(dir_.file("big.txt"), big);
    write_file(dir_.file("t.txt"), "%%HP: T(1)A(D)F(.);\r\n\xAB 1 \\->\\<< \"x\" \\>> \xBB\r\n");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"big.txt", ""}, {"big.txt", "/REM:30 /T:40"}, {"big.txt", "/A /S"}, {"t.txt", "/48:A"}, {"t.txt", "/48:L2"}};
    for (const auto& [name, options] : rows) {
        SCOPED_TRACE(name + " " + options);
        const int from_file = shell("$RPLTIDY " + name + " ref " + options + " > /dev/null");
        EXPECT_EQ(shell("cat " + name + " | $RPLTIDY - " + options + " > out 2> /dev/null"), from_file);
        EXPECT_EQ(file("out"), file("ref"));
    }
}

// An editor hands the buffer over and takes back what standard output carries; with /Q a
// successful run says nothing at all, and a failed one says it on standard error only.
TEST_F(Filter, EditorStyleRun) {
    EXPECT_EQ(shell("$RPLTIDY - /Q /I:4 < in.txt > out 2> err"), 0);
    EXPECT_EQ(file("out"), "\xAE IF A THEN\r\n        B\r\n    END\r\n\xAF\r\n");
    EXPECT_EQ(file("err"), "");
    EXPECT_EQ(shell("$RPLTIDY - /Q /X < in.txt > out 2> err"), 8);
    EXPECT_EQ(file("out"), "");
    EXPECT_EQ(file("err"), "\nFehler: Ungültige Option /X !\n");
}

// The real editor, where one is installed: vim takes standard output and standard error of the
// filter into the buffer.
TEST_F(Filter, VimFiltersTheWholeBuffer) {
    if (shell("command -v vim > /dev/null") != 0) GTEST_SKIP() << "vim is not installed";
    EXPECT_EQ(shell("PATH=\"$(dirname \"$RPLTIDY\"):$PATH\" vim -N -u NONE -i NONE -es "
                    "-c '%!rpltidy - /Q' -c 'wq' in.txt < /dev/null > /dev/null 2>&1"),
              0);
    EXPECT_EQ(file("in.txt"), FORMATTED);
}

TEST_F(Filter, QuietRunPrintsNoBannerAndMessagesOnStandardError) {
    RunOutcome outcome = run_binary({"in.txt", "out.txt", "/Q"}, dir_.path());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(file("out.txt"), FORMATTED);
    outcome = run_binary({"-q", "in.txt", "out.txt", "/T:3"}, dir_.path());
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(outcome.errors, "\nWarnung: Randüberlauf !\n");
    outcome = run_binary({"/Q", "/VER"}, dir_.path());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.errors, "\n3.10.0\n");
    // /SHELL still prints nothing anywhere.
    outcome = run_binary({"/Q", "/SHELL", "missing.txt"}, dir_.path(), {"RPLTIDY_SHELL_FD"});
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.console + outcome.errors, "");
}

TEST_F(Filter, FailedRunToStandardOutputReportsOnStandardError) {
    const RunOutcome outcome = run_binary({"missing.txt", "-"}, dir_.path());
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(outcome.errors, BANNER + "\nFehler: Datei missing.txt kann nicht geöffnet werden !\n");
    EXPECT_EQ(shell("$RPLTIDY in.txt - >&- 2> err"), 2);  // no standard output to write to
    EXPECT_EQ(file("err"), BANNER + "\nFehler: Datei - kann nicht überschrieben werden !\n");
}

TEST_F(Filter, HelpAndVersionOnStandardOutput) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 std::vector<std::string>{"in.txt", "/X", "--HELP", "/SHELL"}}) {
        const RunOutcome outcome = run_binary(args, dir_.path());
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.console.rfind("Syntax: rpltidy quelldatei [zieldatei] [optionen]\n", 0), 0u);
        EXPECT_NE(outcome.console.find("  /CHECK "), std::string::npos);
        EXPECT_EQ(outcome.errors, "");
    }
    const RunOutcome outcome = run_binary({"--version", "/VER"}, dir_.path());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.console, "rpltidy 3.10.0\n");
    EXPECT_EQ(file("in.txt"), SOURCE);
}

// Every option of the command line, as --help and the manual page spell it; the manual page
// also names every message number and every variable the program reads.
TEST(Documentation, HelpAndManualPageNameEveryOption) {
    const std::string help = run_binary({"--help"}, ".").console;
    std::ifstream in(std::string(RPLTIDY_SOURCE_DIR) + "/doc/rpltidy.1", std::ios::binary);
    const std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(manual.empty());
    // groff writes a minus as "\-" and puts font changes between the parts of a spelling.
    std::string plain;
    for (std::size_t i = 0; i < manual.size(); ++i) {
        if (manual.compare(i, 2, "\\-") == 0) {
            plain += '-';
            ++i;
        } else if (manual.compare(i, 2, "\\f") == 0) {
            i += 2;
        } else if (manual[i] != '"') {
            plain += manual[i];
        }
    }
    for (const char* option : {"/T:", "/I:", "/M:", "/S", "/A", "/AUTO", "/REM:", "/RT:", "/V:", "/VB:", "/BF", "/H",
                               "/H:", "/C:DW", "/C:WD", "/C:WW", "/48", "/48:A", "/48:AC", "/48:L", "/48:UL",
                               "/48:U", "/48:PRN", "/28:PRN", "/APP:", "/CHECK", "/EACH", "/NOCONFIG", "/Q",
                               "/SHELL", "/VER", "--help", "--version"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos);
        EXPECT_NE(plain.find(option), std::string::npos);
    }
    const std::string exit_status = plain.substr(plain.find(".SH EXIT STATUS"));
    for (int number = 0; number <= 14; ++number)
        EXPECT_NE(exit_status.find("\n.B " + std::to_string(number) + "\n"), std::string::npos) << number;
    for (const char* variable : {"TEMP", "TMPDIR", "RPLTIDY_SHELL_FD", ".rpltidy-backup"})
        EXPECT_NE(plain.find(variable), std::string::npos) << variable;
}

TEST(FilterIo, StandardOutputByNameAndByFile) {
    ScopedTempDir dir;
    EXPECT_TRUE(is_standard_output("-"));
    EXPECT_FALSE(is_standard_output(nullptr));
    EXPECT_FALSE(is_standard_output(dir.file("missing").c_str()));
    RunOptions options;
    options.source_name = "-";
    EXPECT_STREQ(target_of(options), "-");
    options.target_name = "x";
    EXPECT_STREQ(target_of(options), "x");
    options = RunOptions{};
    options.source_name = "a";
    EXPECT_STREQ(target_of(options), "a");
}

}  // namespace
// Standard input is read ahead on a thread of its own where a small named file is read inline;
// under /AUTO control characters among words came out otherwise the one way than the other.
TEST_F(Filter, AsWrittenFromStandardInputGivesWhatTheNamedFileGives) {
    write_file(dir_.file("in.txt"), "\xAB A B\x04\x1B\xFCIF A THEN\x04\"abc\" 1\x04\"ab\x04" "cd\"\x04\x1B\"END\x1B@ 2\x04\xBB\x04");
    EXPECT_EQ(shell("$RPLTIDY - /AUTO /Q < in.txt > piped"), 0);
    EXPECT_EQ(shell("$RPLTIDY in.txt named /AUTO /Q"), 0);
    EXPECT_EQ(file("piped"), file("named"));
}

}  // namespace rpltidy::test
