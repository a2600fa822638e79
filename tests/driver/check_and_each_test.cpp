// /CHECK, which compares the result with the target and writes nothing, and /EACH, which makes
// one run of every file name: what a pre-commit hook or a CI job calls over a folder of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace rpltidy::test {
namespace {

const std::string& SOURCE = STRUCTURED_SOURCE;
const std::string& FORMATTED = STRUCTURED_FORMATTED;
const std::string WIDE = "\xAE " + std::string(60, 'A') + "\r\n\xAF\r\n";  // formatted, but too wide

struct Snapshot {
    std::string bytes;
    ino_t inode = 0;
    long long mtime_ns = 0;
};

Snapshot snapshot(const std::string& path) {
    Snapshot s;
    s.bytes = read_file(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        s.inode = info.st_ino;
        s.mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return s;
}

void expect_untouched(const Snapshot& before, const std::string& path) {
    const Snapshot after = snapshot(path);
    EXPECT_EQ(after.bytes, before.bytes) << path;
    EXPECT_EQ(after.inode, before.inode) << path;
    EXPECT_EQ(after.mtime_ns, before.mtime_ns) << path;
}

class Check : public ::testing::Test {
protected:
    RunOutcome run(const std::vector<std::string>& args) {
        return run_binary(args, dir_.path(), {"TEMP=" + dir_.path()});
    }
    ScopedTempDir dir_;
};

// Exit code and message of /CHECK for a file formatted or not, in place and against a target.
TEST_F(Check, ComparesTheResultWithTheTargetAndWritesNothing) {
    struct Row {
        std::string name;
        std::string source;
        std::vector<std::string> args;
        std::string target;  // "" : no target file
        int exit_code;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"formatted in place", FORMATTED, {"p.txt", "/CHECK"}, "", 0, ""},
        {"unformatted in place", SOURCE, {"p.txt", "/check"}, "", 11, "\nHinweis: Datei p.txt ist nicht formatiert !\n"},
        {"other spelling of the source", SOURCE, {"p.txt", "./p.txt", "-check"}, "", 11,
         "\nHinweis: Datei ./p.txt ist nicht formatiert !\n"},
        {"target formatted", SOURCE, {"p.txt", "t.txt", "/CHECK"}, FORMATTED, 0, ""},
        {"target stale", FORMATTED, {"p.txt", "t.txt", "/CHECK"}, SOURCE, 11,
         "\nHinweis: Datei t.txt ist nicht formatiert !\n"},
        {"target missing", FORMATTED, {"p.txt", "t.txt", "/CHECK"}, "", 11,
         "\nHinweis: Datei t.txt ist nicht formatiert !\n"},
        {"formatted but too wide", WIDE, {"p.txt", "/CHECK"}, "", 1, "\nWarnung: Randüberlauf !\n"},
        {"unformatted and too wide", "\xAE  " + std::string(60, 'A') + " \xAF\r\n", {"p.txt", "/CHECK"}, "", 11,
         "\nHinweis: Datei p.txt ist nicht formatiert !\n"},
        {"structure error under /A", "\xAE IF 1 THEN 2 \xAF END\r\n", {"p.txt", "/CHECK", "/A"}, "", 7,
         "\nFehler: Programmstruktur fehlerhaft !\n"},
        {"header file", "Titel\r\n" + FORMATTED, {"p.txt", "/CHECK", "/H:kopf.txt"}, "", 11,
         "\nHinweis: Datei p.txt ist nicht formatiert !\n"},
        {"header file already in", "Kopf\r\n" + FORMATTED, {"p.txt", "/CHECK", "/H:kopf.txt"}, "", 0, ""},
    };
    write_file(dir_.file("kopf.txt"), "Kopf\r\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(dir_.file("p.txt"), row.source);
        ::unlink(dir_.file("t.txt").c_str());
        if (!row.target.empty()) write_file(dir_.file("t.txt"), row.target);
        const Snapshot source = snapshot(dir_.file("p.txt"));
        const Snapshot target = snapshot(dir_.file("t.txt"));
        const RunOutcome outcome = run(row.args);
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        EXPECT_EQ(outcome.console, BANNER + row.message);
        expect_untouched(source, dir_.file("p.txt"));
        expect_untouched(target, dir_.file("t.txt"));
        EXPECT_EQ(file_exists(dir_.file("t.txt")), !row.target.empty());
        std::vector<std::string> names = list_dir(dir_.path());
        std::erase_if(names, [](const std::string& n) { return n == "p.txt" || n == "t.txt" || n == "kopf.txt"; });
        EXPECT_EQ(names, std::vector<std::string>{});
    }
}

TEST_F(Check, StandardInputIsComparedWithItself) {
    write_file(dir_.file("f.txt"), FORMATTED);
    write_file(dir_.file("s.txt"), SOURCE);
    EXPECT_EQ(run_shell("$RPLTIDY - /CHECK < f.txt > out 2> err", dir_.path()), 0);
    EXPECT_EQ(run_shell("cat s.txt | $RPLTIDY - /CHECK /Q > out 2> err", dir_.path()), 11);
    EXPECT_EQ(read_file(dir_.file("out")), "");
    EXPECT_EQ(read_file(dir_.file("err")), "\nHinweis: Datei - ist nicht formatiert !\n");
}

// A folder of files, one of them unformatted, checked as a CI job or a pre-commit hook does.
class Each : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(dir_.file("src").c_str(), 0755), 0);
        write_file(dir_.file("src/a.rpl"), FORMATTED);
        write_file(dir_.file("src/b.rpl"), SOURCE);
        write_file(dir_.file("src/c.rpl"), FORMATTED);
    }
    RunOutcome run(const std::vector<std::string>& args) { return run_binary(args, dir_.path(), {"TEMP"}); }
    ScopedTempDir dir_;
};

TEST_F(Each, CheckOverAFolderNamesTheUnformattedFileAndTouchesNothing) {
    std::vector<Snapshot> before;
    for (const char* name : {"src/a.rpl", "src/b.rpl", "src/c.rpl"}) before.push_back(snapshot(dir_.file(name)));
    EXPECT_EQ(run_shell("$RPLTIDY /EACH /CHECK src/*.rpl > out", dir_.path()), 11);
    EXPECT_EQ(read_file(dir_.file("out")), BANNER + "\nsrc/b.rpl: Hinweis: Datei src/b.rpl ist nicht formatiert !\n");
    int i = 0;
    for (const char* name : {"src/a.rpl", "src/b.rpl", "src/c.rpl"}) expect_untouched(before[i++], dir_.file(name));
    EXPECT_EQ(list_dir(dir_.file("src")).size(), 3u);
    // Once formatted, the same check passes in silence.
    EXPECT_EQ(run_shell("$RPLTIDY /EACH src/*.rpl /Q > out 2>&1", dir_.path()), 0);
    EXPECT_EQ(read_file(dir_.file("src/b.rpl")), FORMATTED);
    EXPECT_EQ(run_shell("$RPLTIDY /EACH /CHECK /Q src/*.rpl > out 2>&1", dir_.path()), 0);
    EXPECT_EQ(read_file(dir_.file("out")), "");
}

// Each file is a run of its own: a failed one does not stop the others, its message carries its
// name, and the exit code is the highest.
TEST_F(Each, FailedFileDoesNotStopTheOthersAndTheHighestCodeWins) {
    write_file(dir_.file("src/wide.rpl"), WIDE);
    const RunOutcome outcome = run({"/EACH", "src/missing.rpl", "src/b.rpl", "src/wide.rpl", "src/a.rpl"});
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.console, BANNER + "\nsrc/missing.rpl: Fehler: Datei src/missing.rpl kann nicht geöffnet werden !\n" +
                                   "\nsrc/wide.rpl: Warnung: Randüberlauf !\n");
    EXPECT_EQ(read_file(dir_.file("src/b.rpl")), FORMATTED);
    EXPECT_EQ(read_file(dir_.file("src/wide.rpl")), WIDE);
    EXPECT_EQ(read_file(dir_.file("src/a.rpl")), FORMATTED);
}

// Each run starts fresh: a structure left open in one file or a line too wide in another
// leaves nothing behind for the next.
TEST_F(Each, EveryRunStartsWithItsOwnState) {
    write_file(dir_.file("src/open.rpl"), "\xAE IF A THEN B\r\n");
    write_file(dir_.file("src/wide.rpl"), WIDE);
    const RunOutcome outcome = run({"/EACH", "/A", "src/open.rpl", "src/wide.rpl", "src/c.rpl", "/Q"});
    EXPECT_EQ(outcome.exit_code, 7);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(outcome.errors, "\nsrc/open.rpl: Fehler: Programmstruktur fehlerhaft !\n\nsrc/wide.rpl: Warnung: Randüberlauf !\n");
    EXPECT_EQ(read_file(dir_.file("src/c.rpl")), FORMATTED);
    for (const char* name : {"src/c.rpl", "src/wide.rpl", "src/open.rpl"}) {
        const RunOutcome alone = run({name, "/A", "/CHECK", "/Q"});
        EXPECT_NE(alone.exit_code, 11) << name;  // what /EACH wrote is what a single run writes
    }
}

TEST_F(Each, CommandLineIsCheckedOnceBeforeAnyFile) {
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string console;
    };
    const std::vector<Row> rows = {
        {{"/EACH"}, 0, BANNER},  // a hook may find no file to check
        {{"/EACH", "src/b.rpl", "/X"}, 8, BANNER + "\nFehler: Ungültige Option /X !\n"},
        {{"/EACH", "src/b.rpl", "/VER"}, 0, BANNER + "\n3.10.0\n"},
        {{"/EACH", "src/b.rpl", "--version"}, 0, "rpltidy 3.10.0\n"},
    };
    for (const Row& row : rows) {
        const RunOutcome outcome = run(row.args);
        EXPECT_EQ(outcome.exit_code, row.exit_code) << row.args.back();
        EXPECT_EQ(outcome.console, row.console) << row.args.back();
    }
    EXPECT_EQ(read_file(dir_.file("src/b.rpl")), SOURCE);
}

// The calls of a run of the binary as its test aid traces them: "N KIND STATE PATH", one a line.
std::vector<std::vector<std::string>> traced_calls(const std::string& trace) {
    std::vector<std::vector<std::string>> calls;
    const std::string text = read_file(trace);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        std::size_t at = start;
        for (int i = 0; i < 3 && at < end; ++i) {
            const std::size_t blank = std::min(text.find(' ', at), end);
            fields.push_back(text.substr(at, blank - at));
            at = blank + 1;
        }
        fields.push_back(at < end ? text.substr(at, end - at) : "");
        calls.push_back(fields);
        start = end + 1;
    }
    return calls;
}

// Many files in one run: each new file is synced before it is renamed over its file, each
// directory once after its last rename (before the run reports), the settings file is read once
// per directory, and nothing goes through the temporary directory.
TEST_F(Each, EveryNewFileIsSyncedBeforeItsRenameAndEachDirectoryOnceAtTheEnd) {
    ASSERT_EQ(::mkdir(dir_.file("other").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.file("temp").c_str(), 0755), 0);
    write_file(dir_.file(".rpltidy"), "/T:70\r\n");
    write_file(dir_.file("src/a.rpl"), SOURCE);
    write_file(dir_.file("src/c.rpl"), SOURCE);
    write_file(dir_.file("other/d.rpl"), SOURCE);
    const std::string trace = dir_.file("trace");
    const RunOutcome outcome =
        run_binary({"/EACH", "src/a.rpl", "src/b.rpl", "other/d.rpl", "src/c.rpl", "/Q"}, dir_.path(),
                   {"TEMP=" + dir_.file("temp"), "RPLTIDY_FAULT=trace=" + trace});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.errors;
    for (const char* name : {"src/a.rpl", "src/b.rpl", "src/c.rpl", "other/d.rpl"})
        EXPECT_EQ(read_file(dir_.file(name)), FORMATTED) << name;
    int renames = 0;
    std::size_t last_rename = 0;
    std::set<std::string> synced;  // the new files synced and not yet renamed
    std::vector<std::pair<std::string, std::size_t>> directory_syncs;
    int settings_opened = 0;
    const auto calls = traced_calls(trace);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        ASSERT_EQ(call.size(), 4u) << i;
        const std::string& kind = call[1];
        const std::string& path = call[3];
        EXPECT_EQ(path.find("/temp/"), std::string::npos) << path;
        if (kind == "open" && path.ends_with("/.rpltidy")) ++settings_opened;
        if (kind == "fsync" && path.ends_with(".new")) synced.insert(path);
        if (kind == "fsync" && (path == "src" || path == "other")) directory_syncs.emplace_back(path, i);
        if (kind == "rename") {
            EXPECT_EQ(synced.erase(path), 1u) << "renamed without its sync: call " << call[0];
            ++renames;
            last_rename = i;
        }
    }
    EXPECT_EQ(renames, 4);
    ASSERT_EQ(directory_syncs.size(), 2u);
    EXPECT_NE(directory_syncs[0].first, directory_syncs[1].first);
    for (const auto& [directory, at] : directory_syncs) EXPECT_GT(at, last_rename) << directory;
    EXPECT_EQ(settings_opened, 2);
}

// The new files of many runs are synced one after another and only then renamed, so that one
// commit of the file system's journal serves several; a run whose source (under any name) or
// header file is one of them waits for their renames and reads what they hold.
TEST_F(Each, ResultsSyncedTogetherAreWhatLaterRunsRead) {
    ASSERT_EQ(::mkdir(dir_.file("other").c_str(), 0755), 0);
    std::vector<std::string> args = {"/EACH", "/Q"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "src/f" + std::to_string(i) + ".rpl";
        write_file(dir_.file(name), SOURCE);
        args.push_back(name);
    }
    ASSERT_EQ(::symlink("f1.rpl", dir_.file("src/link.rpl").c_str()), 0);
    // Formatted again under its own name and through the link, and the header of other/h.rpl.
    write_file(dir_.file("other/.rpltidy"), "/H:" + dir_.file("src/f39.rpl") + "\r\n");
    write_file(dir_.file("other/h.rpl"), SOURCE);
    for (const char* again : {"src/f0.rpl", "src/link.rpl", "other/h.rpl"}) args.push_back(again);
    const std::string trace = dir_.file("trace");
    const RunOutcome outcome = run_binary(args, dir_.path(), {"TEMP=" + dir_.path(), "RPLTIDY_FAULT=trace=" + trace});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.errors;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(read_file(dir_.file("src/f" + std::to_string(i) + ".rpl")), FORMATTED) << i;
    EXPECT_EQ(list_dir(dir_.file("src")).size(), 44u);
    // What a run of its own gives, with the formatted file as the header.
    ScopedTempDir alone;
    ASSERT_EQ(::mkdir(alone.file("other").c_str(), 0755), 0);
    write_file(alone.file("f39.rpl"), FORMATTED);
    write_file(alone.file("other/.rpltidy"), "/H:" + alone.file("f39.rpl") + "\r\n");
    write_file(alone.file("other/h.rpl"), SOURCE);
    ASSERT_EQ(run_binary({"other/h.rpl", "/Q"}, alone.path(), {"TEMP=" + alone.path()}).exit_code, 0);
    EXPECT_EQ(read_file(dir_.file("other/h.rpl")), read_file(alone.file("other/h.rpl")));
    // Every rename follows the sync of its file; the first one follows the syncs of many.
    std::set<std::string> synced;
    std::size_t synced_before_first_rename = 0;
    bool renamed = false;
    for (const auto& call : traced_calls(trace)) {
        if (call.size() != 4) continue;
        if (call[1] == "fsync" && call[3].ends_with(".new")) synced.insert(call[3]);
        if (call[1] == "rename") {
            EXPECT_EQ(synced.count(call[3]), 1u) << "renamed without its sync: call " << call[0];
            if (!renamed) synced_before_first_rename = synced.size();
            renamed = true;
            synced.erase(call[3]);
        }
    }
    EXPECT_GT(synced_before_first_rename, 1u);
}

// Each result that waits holds two descriptors: under a low limit of open files fewer wait, or
// none, and every file is still formatted.
TEST_F(Each, ALowLimitOfOpenFilesKeepsWhatTheRunsNeed) {
    for (const char* limit : {"40", "90"}) {
        std::string names;
        for (int i = 0; i < 30; ++i) {
            write_file(dir_.file("src/f" + std::to_string(i) + ".rpl"), SOURCE);
            names += " src/f" + std::to_string(i) + ".rpl";
        }
        EXPECT_EQ(run_shell(std::string("ulimit -n ") + limit + " && $RPLTIDY /EACH /Q" + names + " > out 2>&1", dir_.path()), 0)
            << limit << ": " << read_file(dir_.file("out"));
        for (int i = 0; i < 30; ++i) EXPECT_EQ(read_file(dir_.file("src/f" + std::to_string(i) + ".rpl")), FORMATTED) << limit;
        EXPECT_EQ(list_dir(dir_.file("src")).size(), 33u);
    }
}

// A result whose sync fails is reported under its file's name when the batch is synced; the
// files before and after it take their results.
TEST_F(Each, AFailedSyncOfOneResultReportsThatFileAlone) {
    for (const char* name : {"src/a.rpl", "src/b.rpl", "src/c.rpl"}) write_file(dir_.file(name), SOURCE);
    // The calls are counted from the first: the second fsync is that of src/b.rpl's new file.
    const RunOutcome outcome = run_binary({"/EACH", "src/a.rpl", "src/b.rpl", "src/c.rpl"}, dir_.path(),
                                          {"TEMP=" + dir_.path(), "RPLTIDY_FAULT=call=fsync,k=2,errno=EIO"});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.console, BANNER + "\nsrc/b.rpl: Fehler: Datei src/b.rpl kann nicht überschrieben werden !\n");
    EXPECT_EQ(read_file(dir_.file("src/a.rpl")), FORMATTED);
    EXPECT_EQ(read_file(dir_.file("src/b.rpl")), SOURCE);
    EXPECT_EQ(read_file(dir_.file("src/c.rpl")), FORMATTED);
    EXPECT_EQ(list_dir(dir_.file("src")).size(), 3u);
}

TEST(PreCommitHook, ManifestCallsTheCheck) {
    const std::string manifest = read_file(std::string(RPLTIDY_SOURCE_DIR) + "/.pre-commit-hooks.yaml");
    EXPECT_NE(manifest.find("- id: rpltidy\n"), std::string::npos);
    EXPECT_NE(manifest.find("entry: rpltidy /EACH /CHECK\n"), std::string::npos);
}

}  // namespace
}  // namespace rpltidy::test
