// The project settings file ".rpltidy": how its words are read, which file applies to a
// source, and how its options meet the command line's in a run of the built program.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/settings_file.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

const std::string& SOURCE = STRUCTURED_SOURCE;
const std::string& FORMATTED = STRUCTURED_FORMATTED;
const std::string INDENT_4 = "\xAE IF A THEN\r\n        B\r\n    END\r\n\xAF\r\n";
const std::string INDENT_1 = "\xAE IF A THEN\r\n  B\r\n END\r\n\xAF\r\n";

TEST(SettingsFile, WordsAndComments) {
    struct Row {
        const char* text;
        std::vector<std::string> words;
    };
    const std::vector<Row> rows = {
        {"", {}},
        {"/T:60", {"/T:60"}},
        {"  /T:60\t/I:4\r\n-s\n\n", {"/T:60", "/I:4", "-s"}},
        {"# the project's width\n/T:60 # wide\n# /I:9\r/S", {"/T:60", "/S"}},
        {"/H:kopf#1.txt #x", {"/H:kopf#1.txt"}},  // "#" inside a word is part of it
        {"/T:60\f/V:7\v/A", {"/T:60", "/V:7", "/A"}},
    };
    ScopedTempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        write_file(dir.file(".rpltidy"), row.text);
        std::vector<std::string> words = {"first"};
        ASSERT_TRUE(read_settings_file(dir.file(".rpltidy"), words));
        std::vector<std::string> expected = {"first"};
        expected.insert(expected.end(), row.words.begin(), row.words.end());
        EXPECT_EQ(words, expected);
    }
    std::vector<std::string> words;
    EXPECT_FALSE(read_settings_file(dir.file("missing"), words));
}

TEST(SettingsFile, NearestDirectoryUpwardsWins) {
    ScopedTempDir dir;
    for (const char* sub : {"/a", "/a/b", "/a/b/c"}) ASSERT_EQ(::mkdir((dir.path() + sub).c_str(), 0755), 0);
    write_file(dir.file("a/.rpltidy"), "/T:40");
    write_file(dir.file("a/b/c/p.txt"), "");
    char* real = ::realpath(dir.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string root = real;
    std::free(real);
    EXPECT_EQ(find_settings_file(dir.file("a/b/c/p.txt").c_str()), root + "/a/.rpltidy");
    EXPECT_EQ(find_settings_file(dir.file("a/b/../b/c/missing.txt").c_str()), root + "/a/.rpltidy");
    write_file(dir.file("a/b/.rpltidy"), "/T:50");
    EXPECT_EQ(find_settings_file(dir.file("a/b/c/p.txt").c_str()), root + "/a/b/.rpltidy");
    // A directory of that name is no settings file.
    ASSERT_EQ(::mkdir(dir.file("a/b/c/.rpltidy").c_str(), 0755), 0);
    EXPECT_EQ(find_settings_file(dir.file("a/b/c/p.txt").c_str()), root + "/a/b/.rpltidy");
    EXPECT_EQ(find_settings_file(dir.file("none/p.txt").c_str()), "");  // no such directory
}

// Runs of the program in a project whose settings file sits in a parent of the source's folder.
class Project : public ::testing::Test {
protected:
    void SetUp() override {
        char* real = ::realpath(dir_.path().c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        root_ = real;
        std::free(real);
        ASSERT_EQ(::mkdir(dir_.file("src").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir_.file("elsewhere").c_str(), 0755), 0);
        write_file(dir_.file(".rpltidy"), "# house style\n/I:4\n");
        write_file(dir_.file("src/p.rpl"), SOURCE);
    }
    RunOutcome run(const std::vector<std::string>& args, const std::string& where = "elsewhere") {
        return run_binary(args, dir_.file(where), {"TEMP"});
    }
    std::string source() { return read_file(dir_.file("src/p.rpl")); }
    ScopedTempDir dir_;
    std::string root_;
};

TEST_F(Project, ParentDirectorySettingsApplyToTheSource) {
    const RunOutcome outcome = run({"../src/p.rpl"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.console, BANNER);
    EXPECT_EQ(source(), INDENT_4);
}

TEST_F(Project, CommandLineWinsAndNoConfigIgnoresTheFile) {
    EXPECT_EQ(run({"../src/p.rpl", "/I:1"}).exit_code, 0);
    EXPECT_EQ(source(), INDENT_1);
    write_file(dir_.file("src/p.rpl"), SOURCE);
    EXPECT_EQ(run({"../src/p.rpl", "/NOCONFIG"}).exit_code, 0);
    EXPECT_EQ(source(), FORMATTED);
    // Under /CHECK, the project's layout is the formatted one.
    EXPECT_EQ(run({"../src/p.rpl", "/CHECK"}).exit_code, 11);
    EXPECT_EQ(run({"../src/p.rpl", "/CHECK", "/NOCONFIG"}).exit_code, 0);
}

TEST_F(Project, NearestSettingsFileAloneApplies) {
    write_file(dir_.file("src/.rpltidy"), "/T:55\n");  // no /I: here, and the parent's is not read
    EXPECT_EQ(run({"../src/p.rpl"}).exit_code, 0);
    EXPECT_EQ(source(), FORMATTED);
}

TEST_F(Project, StandardInputTakesTheCurrentDirectorysSettings) {
    EXPECT_EQ(run_shell("$RPLTIDY - < src/p.rpl > out 2> /dev/null", dir_.path()), 0);
    EXPECT_EQ(read_file(dir_.file("out")), INDENT_4);
    EXPECT_EQ(run_shell("$RPLTIDY - < ../src/p.rpl > out 2> /dev/null", dir_.file("elsewhere")), 0);
    EXPECT_EQ(read_file(dir_.file("elsewhere/out")), INDENT_4);
}

TEST_F(Project, EachFileTakesTheSettingsOfItsOwnDirectory) {
    ASSERT_EQ(::mkdir(dir_.file("elsewhere/sub").c_str(), 0755), 0);
    write_file(dir_.file("elsewhere/sub/.rpltidy"), "/I:1");
    write_file(dir_.file("elsewhere/sub/q.rpl"), SOURCE);
    EXPECT_EQ(run({"/EACH", "../src/p.rpl", "sub/q.rpl"}).exit_code, 0);
    EXPECT_EQ(source(), INDENT_4);
    EXPECT_EQ(read_file(dir_.file("elsewhere/sub/q.rpl")), INDENT_1);
}

// An invalid option of the settings file is message 8 with the file's name, before the
// command line's own invalid options, and nothing is touched.
TEST_F(Project, InvalidOptionNamesTheSettingsFile) {
    struct Row {
        std::string settings;
        std::vector<std::string> args;
        std::string shown;
    };
    const std::vector<Row> rows = {
        {"/I:4 -x", {"../src/p.rpl"}, "/X"},
        {"/I:4\n/Z /Y", {"../src/p.rpl", "/W"}, "/Z"},
        {"other.rpl", {"../src/p.rpl"}, "OTHER.RPL"},
        {"/EACH", {"../src/p.rpl"}, "/EACH"},
        {"/check", {"../src/p.rpl"}, "/CHECK"},
        {"-q", {"../src/p.rpl"}, "/Q"},
    };
    // The option upper-cased as the option table spells it; the file's name as it is, since
    // upper-cased it would name another file.
    const std::string shown_file = root_ + "/.rpltidy";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.settings);
        write_file(dir_.file(".rpltidy"), row.settings);
        const RunOutcome outcome = run(row.args);
        EXPECT_EQ(outcome.exit_code, 8);
        EXPECT_EQ(outcome.console, BANNER + "\nFehler: Ungültige Option " + shown_file + ": " + row.shown + " !\n");
        EXPECT_EQ(source(), SOURCE);
    }
    // With /Q on the command line, the message goes to standard error all the same.
    write_file(dir_.file(".rpltidy"), "/I:4 /Y\n");
    const RunOutcome outcome = run({"../src/p.rpl", "/X", "/Q"});
    EXPECT_EQ(outcome.exit_code, 8);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(outcome.errors, "\nFehler: Ungültige Option " + shown_file + ": /Y !\n");
}

TEST_F(Project, UnreadableSettingsFileIsMessage3) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir_.file(".rpltidy").c_str(), 0), 0);
    const RunOutcome outcome = run_binary_as_stranger({"../src/p.rpl"}, dir_.file("elsewhere"), {"TEMP"});
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.console, BANNER + "\nFehler: Datei " + root_ + "/.rpltidy kann nicht geöffnet werden !\n");
    EXPECT_EQ(source(), SOURCE);
}

}  // namespace
}  // namespace rpltidy::test
