// The run as a whole: start-phase exits, messages on the console and through /SHELL, the
// temporary file, same_file and the replacement of the target.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "codec/byte_stream.h"
#include "driver/messages.h"
#include "driver/replacement.h"
#include "driver/temp_file.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

const std::string PROGRAM = "\xAE 1 2 + \xAF\r\n";
const std::string PROGRAM_OUT = "\xAE 1 2 + \xAF\r\n";

// Sets or removes an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The names of a directory that look like temporary files of a run.
std::vector<std::string> stray_files(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& name : list_dir(dir))
        if (name.rfind("~", 0) == 0 || name.find(".new") != std::string::npos) found.push_back(name);
    return found;
}

TEST(Messages, TextsOfTheTable) {
    const std::vector<std::string> texts = {
        "3.10.0",
        "Warnung: Randüberlauf !",
        "Fehler: Datei x.txt kann nicht überschrieben werden !",
        "Fehler: Datei x.txt kann nicht geöffnet werden !",
        "Fehler: APP-Variable x.txt existiert nicht !",
        "Fehler: Optionale Datei x.txt !",
        "Fehler: Ungültiger Header der Quelldatei !",
        "Fehler: Programmstruktur fehlerhaft !",
        "Fehler: Ungültige Option X.TXT !",
        "Fehler: Temporäre Datei kann nicht geöffnet werden !",
        "Syntax: rpltidy quelldatei [zieldatei] [optionen]",
        "Hinweis: Datei x.txt ist nicht formatiert !",
        "Hinweis: Datei x.txt enthält kein Programm !",
        "Fehler: Datei x.txt ist keine Textdatei !",
        "Fehler: Zeichen in Zeile x.txt hat keine Entsprechung im Zielformat !",
    };
    ASSERT_EQ(texts.size(), std::size_t{MSG_COUNT});
    for (int n = 0; n < MSG_COUNT; ++n)
        EXPECT_EQ(format_message(static_cast<MessageNumber>(n), "x.txt"), "\n" + texts[n] + "\n") << n;
}

TEST(Messages, OptionUpperCasedInAsciiOnly) {
    EXPECT_EQ(format_message(MSG_BAD_OPTION, "/käse%s"), "\nFehler: Ungültige Option /KäSE%S !\n");
}

// Names are case-sensitive: an upper-cased one would name another file.
TEST(Messages, NamesShownAsTyped) {
    for (const MessageNumber number :
         {MSG_CANNOT_WRITE, MSG_CANNOT_OPEN, MSG_NO_APP_VARIABLE, MSG_HEADER_FILE, MSG_NO_PROGRAM, MSG_NOT_TEXT})
        EXPECT_NE(format_message(number, "Käse%s.txt").find(" Käse%s.txt "), std::string::npos) << number;
}

TEST(Messages, ShellRecordInCodePage437) {
    EXPECT_EQ(shell_record(format_message(MSG_STRUCTURE, "")), "\x26" "Fehler: Programmstruktur fehlerhaft !\n");
    EXPECT_EQ(shell_record(format_message(MSG_VERSION, "")), std::string("\x07") + "3.10.0\n");
    EXPECT_EQ(shell_record(format_message(MSG_MARGIN_OVERFLOW, "")), "\x18" "Warnung: Rand\x81" "berlauf !\n");
    EXPECT_EQ(shell_record(format_message(MSG_CANNOT_OPEN, "x.src")),
              "\x31" "Fehler: Datei x.src kann nicht ge\x94" "ffnet werden !\n");
    EXPECT_EQ(shell_record(format_message(MSG_NO_TEMP_FILE, "")),
              "\x35" "Fehler: Tempor\x84" "re Datei kann nicht ge\x94" "ffnet werden !\n");
}

// Only seven letters were converted, so other names with a code page 437 character reached the
// front end as UTF-8. Characters the code page lacks, and bytes that are not UTF-8, pass as they are.
TEST(Messages, ShellRecordConvertsArgumentsWhereTheCodePageHasTheCharacter) {
    const auto body = [](std::string_view name) {
        const std::string record = shell_record(format_message(MSG_NO_APP_VARIABLE, name));
        const std::size_t start = record.find("Variable ") + 9;
        return record.substr(start, record.rfind(" existiert") - start);
    };
    EXPECT_EQ(body("käse"), "k\x84se");
    EXPECT_EQ(body("Çé«»ñ£½"), "\x80\x82\xAE\xAF\xA4\x9C\xAB");
    EXPECT_EQ(body("π€x"), "\xCF\x80\xE2\x82\xACx");
    EXPECT_EQ(body("\xE9t\xC3"), "\xE9t\xC3");
    EXPECT_EQ(body("\xC2\x80"), "\xC2\x80");  // a control character, not a letter
}

TEST(Messages, LongShellRecordIsCutTo127Bytes) {
    const std::string record = shell_record(format_message(MSG_CANNOT_OPEN, std::string(300, 'a')));
    ASSERT_EQ(record.size(), 128u);
    EXPECT_EQ(static_cast<unsigned char>(record[0]), 127);
    EXPECT_EQ(record.substr(1, 14), "Fehler: Datei ");
}

// Exits of the start phase, in their order of precedence, with banner and message.
struct StartCase {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
};

class StartPhase : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartPhase, ExitAndConsole) {
    const StartCase& c = GetParam();
    const RunOutcome outcome = run_in_process(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.console, BANNER + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, StartPhase,
    ::testing::Values(
        StartCase{{}, 10, "\nSyntax: rpltidy quelldatei [zieldatei] [optionen]\n"},
        StartCase{{"/VER"}, 0, "\n3.10.0\n"},
        StartCase{{"/X", "a", "b", "c", "/VER"}, 0, "\n3.10.0\n"},
        StartCase{{"/t:5", "/x:ab"}, 8, "\nFehler: Ungültige Option /X:AB !\n"},
        StartCase{{"-z", "a.txt"}, 8, "\nFehler: Ungültige Option /Z !\n"},
        StartCase{{"a", "b", "c.txt"}, 8, "\nFehler: Ungültige Option C.TXT !\n"},
        StartCase{{"/T:60"}, 10, "\nSyntax: rpltidy quelldatei [zieldatei] [optionen]\n"}));

TEST(FilePass, MissingSourceCreatesNothing) {
    ScopedTempDir dir;
    const RunOutcome outcome = run_in_process({dir.file("käse.txt"), dir.file("out.txt")});
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Datei " + dir.file("käse.txt") + " kann nicht geöffnet werden !\n");
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

// Names are case-sensitive: an upper-cased name in a message would name another file. Every
// message that names a file shows it as it was typed, through the real program.
TEST(FilePass, FileNamesInMessagesAsTyped) {
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{"Prog.Rpl", "Gone/Out.Rpl", "/Q"}, 2, "Fehler: Datei Gone/Out.Rpl kann nicht überschrieben werden !\n"},
        {{"Prog.Rpl", "out.txt", "/APP:MyVar", "/Q"}, 4, "Fehler: APP-Variable MyVar existiert nicht !\n"},
        {{"Prog.Rpl", "out.txt", "/H:Kopf.Txt", "/Q"}, 5, "Fehler: Optionale Datei Kopf.Txt !\n"},
        {{"Menu.Rpl", "/Q"}, 12, "Hinweis: Datei Menu.Rpl enthält kein Programm !\n"},
        {{"Object.Bin", "/Q"}, 13, "Fehler: Datei Object.Bin ist keine Textdatei !\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exit_code);
        ScopedTempDir dir;
        write_file(dir.file("Prog.Rpl"), PROGRAM);
        write_file(dir.file("Menu.Rpl"), "{ A B C }\r\n");
        write_file(dir.file("Object.Bin"), std::string("HPHP48-E\0\x01", 10));
        const RunOutcome outcome = run_binary(row.args, dir.path());
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        EXPECT_EQ(outcome.errors, "\n" + row.message);
    }
}

// A NUL byte in the first 64 KiB marks a file that is no text, wherever it stands there and
// however the reads of the source fall; one behind them is left to the program text.
TEST(FilePass, NulInTheFirst64KiBIsNoText) {
    ScopedTempDir dir;
    const std::string line = "\xAE 1 2 + \xAF\r\n";
    std::string text;
    while (text.size() < 70 * 1024) text += line;
    for (const std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{65535}, std::size_t{65536}}) {
        SCOPED_TRACE(at);
        std::string source = text;
        source[at] = '\0';
        write_file(dir.file("in.txt"), source);
        const RunOutcome outcome = run_in_process({dir.file("in.txt"), dir.file("out.txt"), "/Q"});
        if (at < 65536) {
            EXPECT_EQ(outcome.exit_code, 13);
            EXPECT_FALSE(file_exists(dir.file("out.txt")));
        } else {
            EXPECT_NE(outcome.exit_code, 13);
        }
        ::unlink(dir.file("out.txt").c_str());
    }
}

// Runs the binary with /SHELL and a descriptor for the hand-back; returns what arrived there.
std::string shell_run(const std::vector<std::string>& args, const std::string& dir, int* exit_code,
                      std::string* console, bool give_fd = true) {
    const std::string record_path = dir + "/.record";
    const int fd = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // inherited
    std::vector<std::string> env = {give_fd ? "RPLTIDY_SHELL_FD=" + std::to_string(fd) : "RPLTIDY_SHELL_FD"};
    const RunOutcome outcome = run_binary(args, dir, env);
    ::close(fd);
    *exit_code = outcome.exit_code;
    *console = outcome.console;
    const std::string record = read_file(record_path);
    ::unlink(record_path.c_str());
    return record;
}

TEST(Shell, HandsBackTheMessageThroughTheDescriptor) {
    ScopedTempDir dir;
    int code = -1;
    std::string console;
    EXPECT_EQ(shell_run({"x.src", "/SHELL"}, dir.path(), &code, &console),
              "\x31" "Fehler: Datei x.src kann nicht ge\x94" "ffnet werden !\n");
    EXPECT_EQ(code, 3);
    EXPECT_EQ(console, "");

    EXPECT_EQ(shell_run({"/VER", "/SHELL"}, dir.path(), &code, &console), std::string("\x07") + "3.10.0\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(console, "");

    EXPECT_EQ(shell_run({"/shell", "/X"}, dir.path(), &code, &console),
              "\x1E" "Fehler: Ung\x81" "ltige Option /X !\n");
    EXPECT_EQ(code, 8);
    EXPECT_EQ(console, "");
}

TEST(Shell, SuccessWritesNothingAndOverflowHandsBackMessage1) {
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), PROGRAM);
    int code = -1;
    std::string console;
    EXPECT_EQ(shell_run({"in.txt", "out.txt", "/SHELL"}, dir.path(), &code, &console), "");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(console, "");
    EXPECT_EQ(read_file(dir.file("out.txt")), PROGRAM_OUT);

    write_file(dir.file("in.txt"), "\xAE ABCDEFG \xAF\r\n");
    EXPECT_EQ(shell_run({"in.txt", "out.txt", "/SHELL", "/T:3"}, dir.path(), &code, &console),
              "\x18" "Warnung: Rand\x81" "berlauf !\n");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(console, "");
}

TEST(Shell, WithoutDescriptorTheRecordIsDropped) {
    ScopedTempDir dir;
    int code = -1;
    std::string console;
    EXPECT_EQ(shell_run({"x.src", "/SHELL"}, dir.path(), &code, &console, false), "");
    EXPECT_EQ(code, 3);
    EXPECT_EQ(console, "");
    const RunOutcome outcome = run_binary({"x.src", "/SHELL"}, dir.path(), {"RPLTIDY_SHELL_FD=77"});
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.console, "");
}

// Every item of every variable, in order, then /tmp, then the current directory: the first of
// them that takes the file is used (TempFileTest below).
TEST(TempDirectory, TempThenTmpThenTmpdirThenTmpThenTheCurrentDirectory) {
    ScopedTempDir dir;
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    const std::string c = dir.file("c");
    for (const auto& d : {a, b, c}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    write_file(dir.file("plain"), "x");
    char cwd_buffer[4096];
    ASSERT_NE(::getcwd(cwd_buffer, sizeof cwd_buffer), nullptr);
    const std::string cwd = cwd_buffer;
    struct Case {
        const char* temp;
        const char* tmp;
        const char* tmpdir;
        std::vector<std::string> expected;  // before "/tmp" and the current directory
    };
    const std::string a_slashes = a + "//";
    const std::string b_list = dir.file("none") + ";;" + dir.file("plain") + ";" + b;
    const std::string plain = dir.file("plain");
    const std::vector<Case> cases = {
        {a_slashes.c_str(), b.c_str(), nullptr, {a, b}},           // trailing "/" removed
        {nullptr, b_list.c_str(), nullptr, {b}},                   // missing, empty and non-directory items passed over
        {"", b.c_str(), nullptr, {cwd, b}},                        // defined but empty: the current directory
        {plain.c_str(), b.c_str(), c.c_str(), {b, c}},             // nothing usable in TEMP: on to TMP
        {nullptr, nullptr, c.c_str(), {c}},
        {nullptr, nullptr, nullptr, {}},
        {"/", b.c_str(), nullptr, {"/", b}},                       // the root keeps its "/"
        {"///", nullptr, nullptr, {"/"}},
        {";/", nullptr, nullptr, {"/"}},
        {nullptr, "/", nullptr, {"/"}},
    };
    for (const Case& c_ : cases) {
        ScopedEnv temp("TEMP", c_.temp);
        ScopedEnv tmp("TMP", c_.tmp);
        ScopedEnv tmpdir("TMPDIR", c_.tmpdir);
        std::vector<std::string> expected = c_.expected;
        expected.push_back("/tmp");
        expected.push_back(cwd);
        EXPECT_EQ(temp_directories(), expected) << (c_.temp ? c_.temp : "-") << " " << (c_.tmp ? c_.tmp : "-");
    }
}

TEST(TempFileTest, DirectoryEndingInSlashGetsNoSecondOne) {
    ScopedTempDir dir;
    ByteSink sink;
    TempFile temp;
    ASSERT_TRUE(temp.create(dir.path() + "/", sink));
    EXPECT_EQ(temp.path(), dir.file("~1.TMP"));
}

TEST(TempFileTest, TakesTheNextFreeNameAndNeverFollowsALink) {
    ScopedTempDir dir;
    write_file(dir.file("~1.TMP"), "one");
    write_file(dir.file("victim"), "keep");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("~2.TMP").c_str()), 0);
    std::string path;
    {
        TempFile temp;
        ByteSink sink;
        ASSERT_TRUE(temp.create(dir.path(), sink));
        path = temp.path();
        EXPECT_EQ(path, dir.file("~3.TMP"));
        sink.write("data");
        EXPECT_TRUE(sink.close());
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(read_file(path), "data");
    }
    EXPECT_FALSE(file_exists(path));  // removed with its owner
    EXPECT_EQ(read_file(dir.file("victim")), "keep");
    EXPECT_EQ(read_file(dir.file("~1.TMP")), "one");
}

TEST(TempFileTest, FailsWhereNothingCanBeCreated) {
    TempFile temp;
    ByteSink sink;
    EXPECT_FALSE(temp.create("/nonexistent-rpltidy-dir", sink));
    EXPECT_EQ(temp.path(), "");
}

TEST(SameFile, DeviceAndInode) {
    ScopedTempDir dir;
    const std::string a = dir.file("a.txt");
    write_file(a, "x");
    write_file(dir.file("b.txt"), "x");
    ASSERT_EQ(::symlink(a.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), dir.file("hard").c_str()), 0);
    EXPECT_TRUE(same_file(a.c_str(), (dir.path() + "/./../" + dir.path().substr(5) + "/a.txt").c_str()));
    EXPECT_TRUE(same_file(a.c_str(), dir.file("link").c_str()));
    EXPECT_TRUE(same_file(a.c_str(), dir.file("hard").c_str()));
    EXPECT_FALSE(same_file(a.c_str(), dir.file("b.txt").c_str()));
    EXPECT_FALSE(same_file(a.c_str(), dir.file("missing").c_str()));
    EXPECT_FALSE(same_file(dir.file("missing").c_str(), dir.file("missing").c_str()));
}

TEST(ReplaceTarget, KeepsPermissionsAndLinks) {
    ScopedTempDir dir;
    write_file(dir.file("result"), "new");
    const std::string target = dir.file("t.txt");
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("t.txt", dir.file("link").c_str()), 0);

    ASSERT_TRUE(replace_target(dir.file("result"), dir.file("link").c_str()));
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(target), "new");
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(stray_files(dir.path()), std::vector<std::string>{});
}

// A rename replaced only the name it was given: the other name of a hard-linked file kept the
// old text, though same_file called both one file.
TEST(ReplaceTarget, HardLinkedFileIsWrittenInPlaceUnderBothNames) {
    ScopedTempDir dir;
    write_file(dir.file("result"), "new");
    write_file(dir.file("h1"), "old text");
    ASSERT_EQ(::link(dir.file("h1").c_str(), dir.file("h2").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("h1").c_str(), &before), 0);

    ASSERT_TRUE(replace_target(dir.file("result"), dir.file("h1").c_str()));
    EXPECT_EQ(read_file(dir.file("h1")), "new");
    EXPECT_EQ(read_file(dir.file("h2")), "new");
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("h2").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(stray_files(dir.path()), std::vector<std::string>{});
}

// A file system of 64 KiB of its own, mounted for one test: only root may mount, elsewhere the
// test is skipped.
class SmallFileSystem {
public:
    SmallFileSystem() {
        if (::geteuid() != 0) return;
        const std::string command = "mount -t tmpfs -o size=64k rpltidy-test '" + dir_.path() + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) (void)std::system(("umount '" + dir_.path() + "'").c_str());
    }
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] std::string file(const std::string& name) const { return dir_.file(name); }

private:
    ScopedTempDir dir_;
    bool mounted_ = false;
};

TEST(ReplaceTarget, FullDiskLeavesAHardLinkedFileAsItWas) {
    SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string old_text(8 * 1024, 'o');
    write_file(disk.file("h1"), old_text);
    ASSERT_EQ(::link(disk.file("h1").c_str(), disk.file("h2").c_str()), 0);
    // What is left of the disk holds less than the result.
    write_file(disk.file("filler"), std::string(40 * 1024, 'f'));
    ScopedTempDir elsewhere;
    write_file(elsewhere.file("result"), std::string(48 * 1024, 'n'));

    EXPECT_FALSE(replace_target(elsewhere.file("result"), disk.file("h1").c_str()));
    EXPECT_EQ(read_file(disk.file("h1")), old_text);
}

constexpr uid_t NOBODY = 65534;

// Runs replace_target as a user who owns neither the directory nor the target: in a child that
// drops root to "nobody", or in this process when it is not root. Whether it succeeded.
bool replace_as_stranger(const std::string& from, const std::string& target) {
    if (::geteuid() != 0) return replace_target(from, target.c_str());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
        ::_exit(replace_target(from, target.c_str()) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// No new file can be made in a read-only directory, and so no backup beside the target either:
// written over without one, a failed write would leave it half old, half new. It is left as it is.
TEST(ReplaceTarget, ReadOnlyDirectoryLeavesTheFileUntouched) {
    ScopedTempDir dir;
    const std::string sub = dir.file("ro");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    write_file(dir.file("result"), "new");
    write_file(sub + "/t.txt", "old");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("result").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((sub + "/t.txt").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);

    EXPECT_FALSE(replace_as_stranger(dir.file("result"), sub + "/t.txt"));
    EXPECT_FALSE(replace_as_stranger(dir.file("result"), sub + "/new.txt"));
    ASSERT_EQ(::chmod(sub.c_str(), 0700), 0);
    EXPECT_EQ(read_file(sub + "/t.txt"), "old");
    EXPECT_FALSE(file_exists(sub + "/new.txt"));
    EXPECT_EQ(list_dir(sub), std::vector<std::string>{"t.txt"});
}

// A file renamed over someone else's file would belong to whoever ran the formatter.
TEST(ReplaceTarget, OwnerAndGroupAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files another owner";
    ScopedTempDir dir;
    write_file(dir.file("result"), "new");
    const std::string own = dir.file("own.txt");
    const std::string foreign = dir.file("foreign.txt");
    write_file(own, "old");
    write_file(foreign, "old");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.file("result").c_str(), 0644), 0);
    ASSERT_EQ(::chown(own.c_str(), 1234, 4321), 0);
    ASSERT_EQ(::chmod(foreign.c_str(), 0666), 0);

    ASSERT_TRUE(replace_target(dir.file("result"), own.c_str()));  // root may hand on any owner
    EXPECT_TRUE(replace_as_stranger(dir.file("result"), foreign));  // nobody may not
    for (const auto& [path, uid, gid] : {std::tuple{own, 1234u, 4321u}, std::tuple{foreign, 0u, 0u}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read_file(path), "new");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, uid);
        EXPECT_EQ(info.st_gid, gid);
    }
    EXPECT_EQ(stray_files(dir.path()), std::vector<std::string>{});
}

TEST(ReplaceTarget, DeviceIsWrittenInPlaceAndAFailureLeavesNoStrayFile) {
    ScopedTempDir dir;
    write_file(dir.file("result"), "new");
    EXPECT_TRUE(replace_target(dir.file("result"), "/dev/null"));
    EXPECT_FALSE(replace_target(dir.file("result"), "/dev/full"));
    EXPECT_FALSE(replace_target(dir.file("result"), dir.file("no/such/dir").c_str()));
    EXPECT_FALSE(replace_target(dir.file("missing"), dir.file("t.txt").c_str()));
    EXPECT_FALSE(file_exists(dir.file("t.txt")));
    EXPECT_EQ(stray_files(dir.path()), std::vector<std::string>{});
}

// In-place runs through the real binary, with TEMP pointing at a directory of their own.
class InPlace : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = dir_.file("temp");
        ASSERT_EQ(::mkdir(temp_.c_str(), 0700), 0);
    }
    RunOutcome run(const std::vector<std::string>& args) {
        return run_binary(args, dir_.path(), {"TEMP=" + temp_});
    }
    void expect_no_temporary_file() {
        EXPECT_EQ(stray_files(temp_), std::vector<std::string>{});
        EXPECT_EQ(stray_files(dir_.path()), std::vector<std::string>{});
    }
    ScopedTempDir dir_;
    std::string temp_;
};

TEST_F(InPlace, OneNameReplacesTheSourceKeepingItsMode) {
    write_file(dir_.file("p.txt"), "Titel\r\n" + PROGRAM);
    ASSERT_EQ(::chmod(dir_.file("p.txt").c_str(), 0604), 0);
    const RunOutcome outcome = run({"p.txt", "/M:2"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.console, BANNER);
    EXPECT_EQ(read_file(dir_.file("p.txt")), "  Titel\r\n  " + PROGRAM_OUT);
    struct stat info {};
    ASSERT_EQ(::stat(dir_.file("p.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    expect_no_temporary_file();
}

TEST_F(InPlace, TwoNamesForOneFileAreFormattedInPlace) {
    write_file(dir_.file("p.txt"), PROGRAM + PROGRAM);
    ASSERT_EQ(::symlink("p.txt", dir_.file("l.txt").c_str()), 0);
    for (const auto& other : {std::string("./p.txt"), dir_.file("p.txt"), std::string("l.txt")}) {
        write_file(dir_.file("p.txt"), "\xAE 1   2 +\r\n\xAF\r\n");
        const RunOutcome outcome = run({"p.txt", other});
        EXPECT_EQ(outcome.exit_code, 0) << other;
        EXPECT_EQ(read_file(dir_.file("p.txt")), PROGRAM_OUT) << other;
        expect_no_temporary_file();
    }
    struct stat info {};
    ASSERT_EQ(::lstat(dir_.file("l.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// In place through a link the link stays a link and the file it names takes the result; through
// a linked directory the file in the real directory does. Nothing is left beside either.
TEST_F(InPlace, OneNameThroughALinkReplacesTheFileItNames) {
    ASSERT_EQ(::mkdir(dir_.file("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", dir_.file("dir-link").c_str()), 0);
    ASSERT_EQ(::symlink("real/p.txt", dir_.file("l.txt").c_str()), 0);
    for (const char* name : {"l.txt", "dir-link/p.txt"}) {
        SCOPED_TRACE(name);
        write_file(dir_.file("real/p.txt"), "\xAE 1   2 +\r\n\xAF\r\n");
        const RunOutcome outcome = run({name});
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(read_file(dir_.file("real/p.txt")), PROGRAM_OUT);
        struct stat info {};
        ASSERT_EQ(::lstat(dir_.file("l.txt").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        ASSERT_EQ(::lstat(dir_.file("dir-link").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(stray_files(dir_.file("real")), std::vector<std::string>{});
        expect_no_temporary_file();
    }
}

// A kept comment cut at the limit with only blanks after the cut once ended the run there:
// the source shrank to the lines before and the run still ended with 0. (The comment now ends
// at the cut, as a shorter one ends before its blanks, and runs to its line end as such a one
// does without counting as a line too wide: 0, as formatting the result again gives.)
TEST_F(InPlace, CommentCutBeforeTrailingBlanksKeepsTheRestOfTheProgram) {
    const std::string comment = "@" + std::string(382, 'c');
    write_file(dir_.file("p.txt"), "\xAE 1 2\r\n  X " + comment + "   \r\n  3 4 + \xAF\r\n");
    const RunOutcome outcome = run({"p.txt", "/REM:0"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_file(dir_.file("p.txt")), "\xAE 1 2\r\n  X  " + comment + "\r\n  3 4 +\r\n\xAF\r\n");
    expect_no_temporary_file();
}

TEST_F(InPlace, HardLinkedSourceChangesUnderBothNames) {
    write_file(dir_.file("h1.txt"), "\xAE 1   2 +\r\n\xAF\r\n");
    ASSERT_EQ(::link(dir_.file("h1.txt").c_str(), dir_.file("h2.txt").c_str()), 0);
    const RunOutcome outcome = run({"h1.txt"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_file(dir_.file("h1.txt")), PROGRAM_OUT);
    EXPECT_EQ(read_file(dir_.file("h2.txt")), PROGRAM_OUT);
    expect_no_temporary_file();
}

TEST_F(InPlace, StructureErrorUnderALeavesTheSourceByteIdentical) {
    const std::string source = "Titel\r\n\xAE IF 1 THEN 2 \xAF END\r\n";
    write_file(dir_.file("p.txt"), source);
    const RunOutcome outcome = run({"p.txt", "/A"});
    EXPECT_EQ(outcome.exit_code, 7);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Programmstruktur fehlerhaft !\n");
    EXPECT_EQ(read_file(dir_.file("p.txt")), source);
    expect_no_temporary_file();
}

TEST_F(InPlace, OpenStructureUnderAIsWrittenAndReported) {
    write_file(dir_.file("p.txt"), "\xAE 1 2\r\n");
    const RunOutcome outcome = run({"p.txt", "/A"});
    EXPECT_EQ(outcome.exit_code, 7);
    EXPECT_EQ(read_file(dir_.file("p.txt")), "\xAE 1 2\r\n");
    expect_no_temporary_file();
}

TEST_F(InPlace, MissingHeaderFileGivesMessage5AndTouchesNothing) {
    write_file(dir_.file("p.txt"), PROGRAM);
    write_file(dir_.file("out.txt"), "old");
    const RunOutcome outcome = run({"p.txt", "out.txt", "/h:kopf.txt"});
    EXPECT_EQ(outcome.exit_code, 5);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Optionale Datei kopf.txt !\n");
    EXPECT_EQ(read_file(dir_.file("out.txt")), "old");
    expect_no_temporary_file();
}

TEST_F(InPlace, FailedCopyBackGivesMessage2) {
    write_file(dir_.file("p.txt"), PROGRAM);
    write_file(dir_.file("kopf.txt"), "Kopf\r\n");
    const RunOutcome outcome = run({"p.txt", "/dev/full", "/H:kopf.txt"});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Datei /dev/full kann nicht überschrieben werden !\n");
    EXPECT_EQ(read_file(dir_.file("p.txt")), PROGRAM);
    expect_no_temporary_file();
}

// A read error counted as the end of the input: the truncated result replaced the target and
// the run ended with 0. /H: sends the output through the temporary file as an in-place run does.
TEST_F(InPlace, ReadErrorGivesMessage3AndReplacesNothing) {
    write_file(dir_.file("out.txt"), "old");
    write_file(dir_.file("kopf.txt"), "Kopf\r\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/proc/self/mem", "out.txt", "/H:kopf.txt"},
          std::vector<std::string>{"/proc/self/mem", "out.txt", "/48:A", "/H:kopf.txt"}}) {
        SCOPED_TRACE(args[2]);
        const RunOutcome outcome = run(args);
        EXPECT_EQ(outcome.exit_code, 3);
        EXPECT_EQ(outcome.console, BANNER + "\nFehler: Datei /proc/self/mem kann nicht ge\xC3\xB6" "ffnet werden !\n");
        EXPECT_EQ(read_file(dir_.file("out.txt")), "old");
        expect_no_temporary_file();
    }
}

TEST_F(InPlace, ReadErrorInTheHeaderFileGivesMessage5) {
    write_file(dir_.file("p.txt"), PROGRAM);
    write_file(dir_.file("out.txt"), "old");
    const RunOutcome outcome = run({"p.txt", "out.txt", "/H:/proc/self/mem"});
    EXPECT_EQ(outcome.exit_code, 5);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Optionale Datei /proc/self/mem !\n");
    EXPECT_EQ(read_file(dir_.file("out.txt")), "old");
    expect_no_temporary_file();
}

// A user who may write neither the temporary directory nor the current directory once got
// message 9, though the file's own directory was writable.
class StrangerInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
        for (const char* sub : {"ro", "proj"}) ASSERT_EQ(::mkdir(dir_.file(sub).c_str(), 0755), 0);
        write_file(dir_.file("proj/p.txt"), "\xAE 1   2 +\r\n\xAF\r\n");
        ASSERT_EQ(::chmod(dir_.file("proj/p.txt").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(dir_.file("ro").c_str(), 0555), 0);
    }
    void TearDown() override {
        (void)::chmod(dir_.file("ro").c_str(), 0755);
        (void)::chmod(dir_.file("proj").c_str(), 0755);
    }
    ScopedTempDir dir_;
};

TEST_F(StrangerInPlace, FileInAWritableDirectoryIsFormattedFromAReadOnlyOne) {
    ASSERT_EQ(::chmod(dir_.file("proj").c_str(), 0777), 0);
    const RunOutcome outcome = run_binary_as_stranger({"../proj/p.txt"}, dir_.file("ro"), {"TEMP", "TMP"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.console, BANNER);
    EXPECT_EQ(read_file(dir_.file("proj/p.txt")), PROGRAM_OUT);
    EXPECT_EQ(stray_files(dir_.file("proj")), std::vector<std::string>{});
}

// The temporary file now finds /tmp; the file itself, in a directory the user may not write,
// can be neither renamed over nor backed up before it is written over: it stays as it was.
TEST_F(StrangerInPlace, FileInAReadOnlyDirectoryStaysAsItWas) {
    const RunOutcome outcome = run_binary_as_stranger({"../proj/p.txt"}, dir_.file("ro"), {"TEMP=/proc/self"});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Datei ../proj/p.txt kann nicht überschrieben werden !\n");
    EXPECT_EQ(read_file(dir_.file("proj/p.txt")), "\xAE 1   2 +\r\n\xAF\r\n");
    EXPECT_EQ(stray_files(dir_.file("proj")), std::vector<std::string>{});
}

// The header file is PC text, read with the Windows conversion when the source has it, and
// never decoded as the source is: a backslash code in it stays as it is.
TEST_F(InPlace, HeaderFileIsPcTextWhateverTheSource) {
    write_file(dir_.file("kopf.txt"), "K\xE9se a\\GSb\r\n");
    write_file(dir_.file("p.txt"), "\xAB 1 \xBB\r\n");
    EXPECT_EQ(run({"p.txt", "/H:kopf.txt", "/C:WD"}).exit_code, 0);
    EXPECT_EQ(read_file(dir_.file("p.txt")), "K\x82se a\\GSb\r\n\xAE 1 \xAF\r\n");
    write_file(dir_.file("p.txt"), "\\<< 1 \\>>\r\n");
    EXPECT_EQ(run({"p.txt", "/H:kopf.txt", "/48:3"}).exit_code, 0);
    EXPECT_EQ(read_file(dir_.file("p.txt")), "K\xE9se a\\GSb\r\n\xAE 1 \xAF\r\n");
    expect_no_temporary_file();
}

// A header file that begins as a transfer file is the user's own beginning of the result: it
// stays as it is, though the source does not begin so.
TEST_F(InPlace, HeaderFileMayBeginTheResultAsATransferFile) {
    write_file(dir_.file("kopf.txt"), "%%HP: T(3)A(D)F(.);\r\n");
    write_file(dir_.file("p.txt"), "Titel\r\n\xAE 1 \xAF\r\n");
    EXPECT_EQ(run({"p.txt", "/H:kopf.txt"}).exit_code, 0);
    EXPECT_EQ(read_file(dir_.file("p.txt")), "%%HP: T(3)A(D)F(.);\r\n\xAE 1 \xAF\r\n");
    expect_no_temporary_file();
}

// Message 9 needs every directory to refuse the file, /tmp and the current one included: in a
// mount namespace of its own (root only) both are made read-only.
TEST_F(InPlace, NoTemporaryFileGivesMessage9) {
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and unshare to make /tmp read-only for one run";
    write_file(dir_.file("p.txt"), PROGRAM);
    const std::string script = "cd '" + dir_.path() +
                               "' && unshare -m sh -c 'exec 3< " + binary_path() +
                               " && mount --make-rprivate / && mount --bind \"$PWD\" \"$PWD\" && "
                               "mount -o remount,bind,ro \"$PWD\" && cd \"$PWD\" && mount -t tmpfs -o ro none /tmp && "
                               // The binary may live under /tmp itself: it runs from the descriptor opened before.
                               "TEMP=/proc/self exec /proc/self/fd/3 p.txt' > ../rpltidy-console-" +
                               std::to_string(::getpid()) + " 2>/dev/null";
    const int status = std::system(script.c_str());
    const std::string console_path = dir_.path() + "/../rpltidy-console-" + std::to_string(::getpid());
    const std::string console = read_file(console_path);
    ::unlink(console_path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(console, BANNER + "\nFehler: Temporäre Datei kann nicht geöffnet werden !\n");
    EXPECT_EQ(read_file(dir_.file("p.txt")), PROGRAM);
    expect_no_temporary_file();
}

// No usable directory at all: no file, no name.
TEST(TempFileTest, FailsWhenNoDirectoryTakesIt) {
    TempFile temp;
    ByteSink sink;
    EXPECT_FALSE(temp.create(std::vector<std::string>{"/nonexistent-rpltidy-dir", "/proc/self"}, sink));
    EXPECT_EQ(temp.path(), "");
}

TEST_F(InPlace, HeaderFileReplacesThePreamble) {
    write_file(dir_.file("p.txt"), "Titel\r\n" + PROGRAM);
    write_file(dir_.file("kopf.txt"), "  Kopf\r\n\r\nzwei\r\n\xAE nicht mehr\r\n");
    const RunOutcome outcome = run({"p.txt", "/H:kopf.txt", "/M:1"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_file(dir_.file("p.txt")), " Kopf\r\n\r\n zwei\r\n " + PROGRAM_OUT);
    expect_no_temporary_file();
}

TEST(DirectOutput, WriteErrorGivesMessage2) {
    ScopedTempDir dir;
    write_file(dir.file("p.txt"), PROGRAM);
    RunOutcome outcome = run_binary({"p.txt", "/dev/full"}, dir.path());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Datei /dev/full kann nicht überschrieben werden !\n");
    outcome = run_binary({"p.txt", "no/such/out.txt"}, dir.path());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Datei no/such/out.txt kann nicht überschrieben werden !\n");
}

}  // namespace
}  // namespace rpltidy::test
