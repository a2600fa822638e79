// Every call of the file layer made to fail in turn, and the process killed at every one of
// them, in real runs of the binary: the target is always whole, old or new, and nothing but
// the run's own temporary files is ever left behind.
//
// A counting run first numbers the calls (the binary's test aid RPLTIDY_FAULT, see
// src/driver/fault_injection.h); then each call k = 1..N of the run is made to fail with each
// of ENOSPC, EIO and EACCES, and once more the process is killed right before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "driver/fault_injection.h"
#include "support/test_support.h"

extern char** environ;

namespace rpltidy::test {
namespace {

const std::string SETTINGS = "# the walk's own settings, read by every run\r\n/T:50\r\n";

std::string unformatted_program(const std::string& title, std::size_t bytes) {
    std::string text = title + "\r\n\xAE";
    while (text.size() < bytes) text += "  1    2 +\r\n IF DUP THEN   \"ab\"   END";
    return text + " \xAF\r\n";
}

// What one scenario runs on. Files live in the run's current directory; the temporary
// directories and the standard streams are beside it.
struct Scenario {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::pair<std::string, std::string>> links;  // new name, existing name: one file
    std::set<std::string> targets;                           // the names a run may change
    std::string standard_input;                              // read with the source "-"
    bool into_standard_output = false;                       // the result goes to standard output
    std::string attribute_on;  // a file given a user attribute, which the new file has to take
};

// The directories a run can write to, as name -> bytes: "work/x", "t1/~1.TMP", and
// "<stdout>" for what the run wrote to standard output.
using State = std::map<std::string, std::string>;

constexpr const char* DIRECTORIES[] = {"work", "t1", "t2"};
constexpr const char* STANDARD_OUTPUT = "<stdout>";

// One fresh world for one run of a scenario.
class World {
public:
    explicit World(const Scenario& scenario) {
        for (const char* d : DIRECTORIES) ::mkdir(root_.file(d).c_str(), 0700);
        for (const auto& [name, bytes] : scenario.files) write_file(path("work/" + name), bytes);
        for (const auto& [name, existing] : scenario.links)
            (void)::link(path("work/" + existing).c_str(), path("work/" + name).c_str());
        // Where the file system has no user attributes, the run has none to copy.
        if (!scenario.attribute_on.empty())
            (void)::setxattr(path("work/" + scenario.attribute_on).c_str(), "user.rpltidy-walk", "kept", 4, 0);
        write_file(root_.file("stdin"), scenario.standard_input);
        ::unlink(root_.file("stdout").c_str());
    }
    [[nodiscard]] std::string path(const std::string& name) const { return root_.file(name); }

    // Runs the binary in "work" with the fault setting (empty: none); returns the wait status.
    int run(const std::vector<std::string>& args, const std::string& fault) const {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "TEMP" && name != "TMP" && name != "TMPDIR" && !name.starts_with("RPLTIDY_")) env.push_back(entry);
        }
        env.push_back("TEMP=" + path("t1") + ";" + path("t2"));
        if (!fault.empty()) env.push_back(std::string("RPLTIDY_FAULT=") + fault);
        std::vector<std::string> argv_strings = {binary_path()};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string work = path("work");
        const std::string in = path("stdin");
        const std::string out = path("stdout");
        const std::string err = path("stderr");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd_in = ::open(in.c_str(), O_RDONLY);
            const int fd_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fd_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd_in < 0 || fd_out < 0 || fd_err < 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
            ::dup2(fd_in, 0);
            ::dup2(fd_out, 1);
            ::dup2(fd_err, 2);
            for (const int fd : {fd_in, fd_out, fd_err}) ::close(fd);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    [[nodiscard]] State state() const {
        State found;
        for (const char* d : DIRECTORIES)
            for (const auto& name : list_dir(path(d))) found[std::string(d) + "/" + name] = read_file(path(std::string(d) + "/" + name));
        found[STANDARD_OUTPUT] = read_file(path("stdout"));
        return found;
    }

private:
    ScopedTempDir root_;
};

// One call of a counting run: "open", "r" (read-only descriptor), "w", "d" (written since its
// last sync) or "-" (a call on a name), and the name.
struct Call {
    std::string kind;
    std::string state;
    std::string path;
};

std::vector<Call> read_trace(const std::string& file) {
    std::vector<Call> calls;
    std::istringstream lines(read_file(file));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long long index = 0;
        Call call;
        fields >> index >> call.kind >> call.state;
        std::getline(fields >> std::ws, call.path);
        calls.push_back(call);
    }
    return calls;
}

// A call whose failure the run must report: without it the result is not whole or not on the
// disk. Every other call has a way round it (another directory, another way of replacing, a
// comparison that then counts as a difference, an advisory lock or a directory sync that are
// done without, a close after everything written was synced, a read-only close) and may end
// with exit 0, provided the result is whole.
const std::set<std::string> ALWAYS_REPORTED = {"read", "write", "pwrite", "ftruncate", "fallocate", "rename", "link"};

bool must_be_reported(const Call& call) {
    if (ALWAYS_REPORTED.count(call.kind) != 0) return true;
    if (call.kind == "fsync") return call.state != "r";  // a file's data; a directory's sync is best effort
    if (call.kind == "close") return call.state == "d";  // written, not yet synced
    return false;
}

const std::regex TEMP_NAME(R"((t1|t2)/~[0-9]+\.TMP)");
const std::regex RUN_FILE_NAME(R"(work/\.rpltidy-[0-9]+-[0-9]+\.(new|old))");
const std::regex BACKUP_NAME(R"(work/\.(.+)\.rpltidy-backup)");

// What a run of a scenario did, against the state before it and the state a clean run leaves.
struct Verdict {
    std::vector<std::string> problems;
    std::vector<std::string> leftovers;
    bool all_new = true;  // every target (and standard output) holds the complete new result
    bool backup_left = false;
};

// A file written over may be half written only while the run writes it over (`writing_over`),
// and then only with its backup whole beside it.
Verdict judge(const Scenario& scenario, const State& before, const State& clean, const State& after,
              bool writing_over = false) {
    Verdict verdict;
    // A backup beside a file is only ever the whole old content of that file.
    std::set<std::string> backed_up;
    for (const auto& [name, bytes] : after) {
        if (before.count(name) != 0) continue;
        verdict.leftovers.push_back(name);
        std::smatch match;
        if (std::regex_match(name, match, BACKUP_NAME)) {
            const std::string file = "work/" + match[1].str();
            verdict.backup_left = true;
            if (scenario.targets.count(match[1].str()) == 0 || before.count(file) == 0 || bytes != before.at(file))
                verdict.problems.push_back(name + " is not the whole old content of " + file);
            backed_up.insert(file);
        } else if (std::regex_match(name, match, RUN_FILE_NAME)) {
            // A copy of the old content under way, or the new result: no other name holds it.
        } else if (!std::regex_match(name, TEMP_NAME)) {
            verdict.problems.push_back("unexpected file " + name);
        }
    }
    // The other names of a file that is backed up are the same file.
    for (const auto& [name, existing] : scenario.links) {
        if (backed_up.count("work/" + existing) != 0) backed_up.insert("work/" + name);
        if (backed_up.count("work/" + name) != 0) backed_up.insert("work/" + existing);
    }
    for (const auto& [name, bytes] : before) {
        if (name == STANDARD_OUTPUT) continue;
        const auto now = after.find(name);
        if (now == after.end()) {
            verdict.problems.push_back(name + " is gone");
            continue;
        }
        const bool target = name.starts_with("work/") && scenario.targets.count(name.substr(5)) != 0;
        if (!target) {
            if (now->second != bytes) verdict.problems.push_back(name + " changed, but is not a target");
            continue;
        }
        const bool is_new = now->second == clean.at(name);
        verdict.all_new = verdict.all_new && is_new;
        if (!is_new && now->second != bytes && !(writing_over && backed_up.count(name) != 0))
            verdict.problems.push_back(name + " is neither old nor new (" + std::to_string(now->second.size()) + " bytes)");
    }
    // Standard output is written as the result comes: it holds a beginning of it. (Otherwise it
    // carries banner and message.)
    const std::string& out = after.at(STANDARD_OUTPUT);
    const std::string& whole = clean.at(STANDARD_OUTPUT);
    if (scenario.into_standard_output) {
        if (out.size() > whole.size() || whole.compare(0, out.size(), out) != 0)
            verdict.problems.push_back("standard output is not a beginning of the result");
        verdict.all_new = verdict.all_new && out == whole;
    }
    return verdict;
}

std::string describe(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

bool is_message_code(int code) { return code == 2 || code == 3 || code == 5 || code == 9; }

// The formatted form of a program under the walk's settings, for a file that is already formatted.
std::string formatted(const std::string& program) {
    ScopedTempDir dir;
    write_file(dir.file(".rpltidy"), SETTINGS);
    write_file(dir.file("x.txt"), program);
    (void)run_binary({"x.txt", "/Q"}, dir.path(), {"TEMP=" + dir.path()});
    return read_file(dir.file("x.txt"));
}

std::vector<Scenario> scenarios() {
    // Results of more than one 64 KiB block, so that a write can fail half-way.
    const std::string big = unformatted_program("Titel", 90 * 1024);
    const std::string small_a = unformatted_program("A", 3 * 1024);
    const std::string small_b = unformatted_program("B", 2 * 1024);
    const std::string small_d = unformatted_program("D", 1024);
    const std::string formatted_c = formatted(unformatted_program("C", 1024));
    std::string app = "//Comment\r\n/Var A\r\n\xAB 1 \xBB\r\n/Var B\r\n";
    for (int i = 0; i < 120; ++i) app += "\xAB  1    2 + IF DUP THEN   \"ab\"   END \xBB ";
    app += "\r\n/Var C\r\n\xAB   3 \xBB\r\n";
    return {
        {"in_place",
         {"p.txt", "/H:kopf.txt"},
         {{".rpltidy", SETTINGS}, {"p.txt", big}, {"kopf.txt", "Kopf\r\n"}},
         {},
         {"p.txt"},
         "",
         false,
         "p.txt"},
        {"two_names", {"in.txt", "out.txt"}, {{".rpltidy", SETTINGS}, {"in.txt", big}, {"out.txt", "old text\r\n"}},
         {}, {"out.txt"}, "", false, ""},
        {"standard_streams", {"-"}, {{".rpltidy", SETTINGS}}, {}, {}, big, true, ""},
        // A plain file, a hard-linked one (written over, with a backup), one already formatted,
        // and another plain one, whose new file waits with the first one's to be synced.
        {"each",
         {"/EACH", "a.txt", "b.txt", "c.txt", "d.txt"},
         {{".rpltidy", SETTINGS}, {"a.txt", small_a}, {"b.txt", small_b}, {"c.txt", formatted_c}, {"d.txt", small_d}},
         {{"b-link.txt", "b.txt"}},
         {"a.txt", "b.txt", "b-link.txt", "c.txt", "d.txt"},
         "",
         false,
         ""},
        {"app", {"app.txt", "/APP:B"}, {{".rpltidy", SETTINGS}, {"app.txt", app}}, {}, {"app.txt"}, "", false, ""},
        // Where a missing variable leaves what was copied up to it in the target.
        {"app_two_names",
         {"app.txt", "out.txt", "/APP:B"},
         {{".rpltidy", SETTINGS}, {"app.txt", app}, {"out.txt", "old text\r\n"}},
         {},
         {"out.txt"},
         "",
         false,
         ""},
    };
}

struct Prepared {
    Scenario scenario;
    State before;
    State clean;
    std::vector<Call> calls;
};

// The counting run: the calls, and the state a run without a fault leaves.
Prepared prepare(const Scenario& scenario) {
    Prepared prepared{scenario, {}, {}, {}};
    const World world(scenario);
    prepared.before = world.state();
    const int status = world.run(scenario.args, "trace=" + world.path("trace"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << scenario.name << ": " << status << " "
                                                               << read_file(world.path("stderr"));
    prepared.clean = world.state();
    prepared.calls = read_trace(world.path("trace"));
    return prepared;
}

std::string kinds_of(const std::vector<Call>& calls) {
    std::map<std::string, int> count;
    for (const auto& call : calls) ++count[call.kind];
    std::string text;
    for (const auto& [kind, n] : count) text += (text.empty() ? "" : " ") + kind + "=" + std::to_string(n);
    return text;
}

// The number of the first call that writes into a target itself (a file written over in
// place); the number past the last call when there is none. Until then every target is whole.
std::size_t first_write_over(const Scenario& scenario, const std::vector<Call>& calls) {
    for (std::size_t k = 1; k <= calls.size(); ++k) {
        const Call& call = calls[k - 1];
        if (call.kind != "write") continue;
        for (const auto& target : scenario.targets)
            if (call.path == target || call.path.ends_with("/work/" + target)) return k;
    }
    return calls.size() + 1;
}

class FaultWalk : public ::testing::TestWithParam<int> {};

// Each call of the run fails in turn, with each errno.
TEST_P(FaultWalk, EveryCallFailingLeavesTheTargetWholeAndNothingBehind) {
    const Scenario scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    const Prepared prepared = prepare(scenario);
    ASSERT_GT(prepared.calls.size(), 10u) << "the counting run traced nothing";
    // The clean run changed every target but the one already formatted, or the walk would prove nothing.
    for (const auto& target : scenario.targets) {
        if (target == "c.txt") continue;
        EXPECT_TRUE(prepared.clean.at("work/" + target) != prepared.before.at("work/" + target)) << target;
    }
    int faults = 0;
    int reported = 0;
    for (std::size_t k = 1; k <= prepared.calls.size(); ++k) {
        const Call& call = prepared.calls[k - 1];
        for (const char* error : {"ENOSPC", "EIO", "EACCES"}) {
            SCOPED_TRACE(scenario.name + ": call " + std::to_string(k) + " " + call.kind + " " + call.state + " " +
                         call.path + " fails with " + error);
            const World world(scenario);
            const int status =
                world.run(scenario.args, "k=" + std::to_string(k) + ",errno=" + error + ",trace=" + world.path("trace"));
            ++faults;
            // The run up to the fault is the counting run's: the fault hit the call it names.
            const std::vector<Call> seen = read_trace(world.path("trace"));
            ASSERT_GE(seen.size(), k);
            ASSERT_EQ(seen[k - 1].kind, call.kind);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            const int code = WEXITSTATUS(status);
            const Verdict verdict = judge(scenario, prepared.before, prepared.clean, world.state());
            EXPECT_TRUE(verdict.problems.empty()) << describe(verdict.problems);
            // A failed removal leaves that one file; nothing else is ever left.
            if (call.kind == "unlink") {
                EXPECT_LE(verdict.leftovers.size(), 1u) << describe(verdict.leftovers);
            } else {
                EXPECT_TRUE(verdict.leftovers.empty()) << describe(verdict.leftovers);
            }
            if (code == 0) {
                EXPECT_TRUE(verdict.all_new) << "exit 0 without the whole result";
                EXPECT_FALSE(must_be_reported(call)) << "exit 0 after a failure that must be reported";
            } else {
                ++reported;
                EXPECT_TRUE(is_message_code(code)) << "exit " << code << ": " << read_file(world.path("stderr"));
            }
            if (HasFailure()) return;
        }
    }
    std::printf("[ walk     ] %s: %zu calls (%s), %d faults injected, %d reported by a message\n",
                scenario.name.c_str(), prepared.calls.size(), kinds_of(prepared.calls).c_str(), faults, reported);
    RecordProperty("calls", static_cast<int>(prepared.calls.size()));
    RecordProperty("faults", faults);
}

// The process is killed right before each call in turn; then a run without a fault formats as
// usual, passing over what the killed run left.
TEST_P(FaultWalk, KilledAtEveryCallTheTargetIsOldOrNew) {
    const Scenario scenario = scenarios()[static_cast<std::size_t>(GetParam())];
    const Prepared prepared = prepare(scenario);
    ASSERT_GT(prepared.calls.size(), 10u);
    int kills = 0;
    int left = 0;
    int backups = 0;
    for (std::size_t k = 1; k <= prepared.calls.size(); ++k) {
        const Call& call = prepared.calls[k - 1];
        SCOPED_TRACE(scenario.name + ": killed at call " + std::to_string(k) + " " + call.kind + " " + call.path);
        const World world(scenario);
        const int status = world.run(scenario.args, "k=" + std::to_string(k) + ",kill");
        ++kills;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const Verdict verdict =
            judge(scenario, prepared.before, prepared.clean, world.state(), k > first_write_over(scenario, prepared.calls));
        EXPECT_TRUE(verdict.problems.empty()) << describe(verdict.problems);
        if (!verdict.leftovers.empty()) ++left;
        if (verdict.backup_left) ++backups;

        // The next run: what the kill left is never taken for a source, a target or a backup.
        // A backup stops a run that has to write its file over (message 2, file and backup as
        // they were); the user takes the old text back by copying it over the file.
        State leftover_state = world.state();
        int again = world.run(scenario.args, "");
        if (verdict.backup_left) {
            ASSERT_TRUE(WIFEXITED(again)) << again;
            const State stopped = world.state();
            for (const auto& name : verdict.leftovers) EXPECT_EQ(stopped.at(name), leftover_state.at(name)) << name;
            for (const auto& name : verdict.leftovers) {
                std::smatch match;
                if (!std::regex_match(name, match, BACKUP_NAME)) continue;
                if (WEXITSTATUS(again) == 2) {
                    EXPECT_EQ(stopped.at("work/" + match[1].str()), leftover_state.at("work/" + match[1].str()));
                } else {
                    EXPECT_EQ(WEXITSTATUS(again), 0);
                }
                write_file(world.path(name.substr(0, name.rfind('/')) + "/" + match[1].str()), stopped.at(name));
                ::unlink(world.path(name).c_str());
                leftover_state.erase(name);
            }
            again = world.run(scenario.args, "");
        }
        ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again << " " << read_file(world.path("stderr"));
        const State after = world.state();
        for (const auto& [name, bytes] : prepared.clean) {
            if (name.starts_with("work/")) {
                EXPECT_TRUE(after.count(name) != 0 && after.at(name) == bytes)
                    << name << " is not the result (" << (after.count(name) ? after.at(name).size() : 0) << " bytes)";
            }
        }
        if (scenario.into_standard_output) {
            EXPECT_TRUE(after.at(STANDARD_OUTPUT) == prepared.clean.at(STANDARD_OUTPUT)) << "standard output";
        }
        // The leftovers stay as they were, and nothing new is added to them.
        for (const auto& [name, bytes] : after) {
            if (prepared.before.count(name) != 0) continue;
            EXPECT_TRUE(leftover_state.count(name) != 0 && leftover_state.at(name) == bytes) << name;
        }
        if (HasFailure()) return;
    }
    std::printf("[ walk     ] %s: %zu calls, %d kills, %d left a file of the run, %d a backup\n", scenario.name.c_str(),
                prepared.calls.size(), kills, left, backups);
    RecordProperty("kills", kills);
}

// The test aid reads only what it understands; anything else leaves the run alone.
TEST(FaultAid, ReadsItsSettingOrNothing) {
    ScopedTempDir dir;
    const std::string trace = "trace=" + dir.file("trace");
    struct Row {
        std::string text;
        bool used;
        FaultAction action;
    };
    for (const Row& row : {Row{trace, true, FaultAction::NONE},
                           Row{"k=3,errno=EIO", true, FaultAction::FAIL},
                           Row{"call=write,k=2,errno=ENOSPC," + trace, true, FaultAction::FAIL},
                           Row{"k=7,kill", true, FaultAction::KILL},
                           Row{"", false, FaultAction::NONE},
                           Row{"count", false, FaultAction::NONE},
                           Row{"errno=EIO", false, FaultAction::FAIL},
                           Row{"k=0,errno=EIO", false, FaultAction::FAIL},
                           Row{"k=2,errno=EBOGUS", false, FaultAction::NONE},
                           Row{"call=nothing,k=1,kill", false, FaultAction::KILL},
                           Row{"trace=" + dir.file("no/such/dir"), false, FaultAction::NONE}}) {
        SCOPED_TRACE(row.text);
        FaultPlan plan;
        EXPECT_EQ(parse_fault_plan(row.text.c_str(), plan), row.used);
        if (row.used) {
            EXPECT_EQ(plan.action, row.action);
        }
    }
}

// Through the binary: the k-th call of one kind, and a setting it cannot read, which changes nothing.
TEST(FaultAid, FailsTheCallItNamesInARealRun) {
    const std::string program = unformatted_program("T", 2048);
    const std::string result = formatted(program);
    struct Row {
        std::string fault;
        int exit_code;
        bool replaced;
    };
    for (const Row& row : {Row{"call=rename,k=1,errno=EIO", 2, false}, Row{"call=write,k=1,errno=ENOSPC", 2, false},
                           Row{"call=unlink,k=1,errno=EIO,oops", 0, true}, Row{"", 0, true}}) {
        SCOPED_TRACE(row.fault);
        ScopedTempDir dir;
        write_file(dir.file(".rpltidy"), SETTINGS);
        write_file(dir.file("in.txt"), program);
        write_file(dir.file("out.txt"), "old\r\n");
        const RunOutcome outcome =
            run_binary({"in.txt", "out.txt", "/Q"}, dir.path(), {"TEMP=" + dir.path(), "RPLTIDY_FAULT=" + row.fault});
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        EXPECT_EQ(read_file(dir.file("out.txt")), row.replaced ? result : "old\r\n");
        EXPECT_EQ(list_dir(dir.path()).size(), 3u);
    }
}

// The names of scenarios(), in its order.
constexpr const char* SCENARIO_NAMES[] = {"in_place", "two_names", "standard_streams", "each", "app", "app_two_names"};

INSTANTIATE_TEST_SUITE_P(Runs, FaultWalk, ::testing::Range(0, 6),
                         [](const auto& info) { return std::string(SCENARIO_NAMES[info.param]); });

}  // namespace
}  // namespace rpltidy::test
