// No target is ever half old, half new: failed reads and writes, full disks without space
// reservation, signals, kills, parallel runs and closed descriptors, all through the binary,
// with checksums of source and target before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver/replacement.h"
#include "driver/temp_file.h"
#include "support/program_tokens.h"
#include "support/test_support.h"

namespace rpltidy::test {
namespace {

const std::string PROGRAM = "\xAE 1   2 +\r\n\xAF\r\n";
const std::string PROGRAM_OUT = "\xAE 1 2 + \xAF\r\n";

// FNV-1a over the whole file, in hexadecimal; "missing" for a name that holds nothing.
std::string checksum(const std::string& path) {
    if (!file_exists(path)) return "missing";
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : read_file(path)) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The names in a directory that a run may leave behind: temporary files, new files beside a
// target, backups.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& name : list_dir(dir))
        if (name.rfind("~", 0) == 0 || name.find(".rpltidy") != std::string::npos) found.push_back(name);
    std::sort(found.begin(), found.end());
    return found;
}

// A run of the binary as a child of its own, for tests that signal it or take its descriptors
// away. Standard output goes to `console` (closed when empty); fds_to_close are closed first.
struct Spawn {
    std::vector<std::string> args;
    std::string directory;
    std::vector<std::string> environment;  // "NAME=value", or "NAME" to remove it
    std::string console;
    std::vector<int> fds_to_close;
};

pid_t start(std::vector<std::string> args, std::string directory, std::vector<std::string> environment,
            std::string console, std::vector<int> fds_to_close = {}) {
    const Spawn spawn{std::move(args), std::move(directory), std::move(environment), std::move(console),
                      std::move(fds_to_close)};
    std::vector<std::string> strings = spawn.args;
    const std::string program = binary_path();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Started from a script's background job (or under nohup) the tests inherit SIGINT or
    // SIGHUP ignored, and the program rightly keeps an ignored signal ignored: the run would
    // never end. Each run starts with the actions a terminal gives.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(spawn.directory.c_str()) != 0) ::_exit(127);
    for (const auto& entry : spawn.environment) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) ::unsetenv(entry.c_str());
        else ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    if (spawn.console.empty()) {
        ::close(1);
    } else {
        const int fd = ::open(spawn.console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) ::_exit(127);
        ::dup2(fd, 1);
        ::close(fd);
    }
    for (const int fd : spawn.fds_to_close) ::close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Opens a FIFO for writing once the run has opened it for reading; -1 when it has not after ten
// seconds (a run that ended before it got there).
int open_fifo_writer(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        ::usleep(5000);
    }
    return -1;
}

// Waits until a file whose name holds `part` shows in `dir`; false after ten seconds.
bool wait_for_file(const std::string& dir, const std::string& part) {
    for (int i = 0; i < 2000; ++i) {
        for (const auto& name : list_dir(dir))
            if (name.find(part) != std::string::npos) return true;
        ::usleep(5000);
    }
    return false;
}

// The output of a plain run, for comparison.
std::string formatted(const std::string& input, const std::vector<std::string>& options = {}) {
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), input);
    std::vector<std::string> args = {"in.txt", "out.txt"};
    args.insert(args.end(), options.begin(), options.end());
    (void)run_binary(args, dir.path());
    return read_file(dir.file("out.txt"));
}

// A long program whose layout differs from its text: unformatted and formatted differ everywhere.
std::string long_program(std::size_t bytes) {
    std::string text = "Titel\r\n\xAE";
    while (text.size() < bytes) text += "  1    2 +\r\n IF DUP THEN   \"ab\"   END";
    return text + " \xAF\r\n";
}

// A file system of its own for one test, mounted as root; without root or without the tools
// the test is skipped. ext2 has no fallocate, so nothing can reserve the space of a result.
class Ext2Disk {
public:
    Ext2Disk(unsigned kilobytes, unsigned inodes) {
        if (::geteuid() != 0) return;
        const std::string image = image_dir_.file("disk.img");
        const std::string command = "truncate -s " + std::to_string(kilobytes) + "K '" + image +
                                    "' && mkfs.ext2 -q -F -m 0 -N " + std::to_string(inodes) + " '" + image +
                                    "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + dir_.path() +
                                    "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
        if (mounted_) ::rmdir(file("lost+found").c_str());
    }
    ~Ext2Disk() {
        if (mounted_) (void)std::system(("umount '" + dir_.path() + "'").c_str());
    }
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& path() const { return dir_.path(); }
    [[nodiscard]] std::string file(const std::string& name) const { return dir_.file(name); }
    // Fills the disk, then frees `kilobytes` of it again.
    void leave_free(unsigned kilobytes) {
        const std::string filler = file("filler");
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        struct stat info {};
        ::fstat(fd, &info);
        (void)::ftruncate(fd, std::max<off_t>(0, info.st_size - static_cast<off_t>(kilobytes) * 1024));
        ::fsync(fd);
        ::close(fd);
    }
    // Takes every free inode.
    void use_all_inodes() {
        for (int i = 0;; ++i) {
            std::string name = std::to_string(i);
            name.insert(name.begin(), 'i');  // not "i" + ...: GCC 12 warns falsely of an overlap there
            const int fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) break;
            ::close(fd);
        }
    }

private:
    ScopedTempDir image_dir_;
    ScopedTempDir dir_;
    bool mounted_ = false;
};

// ---- Two names: the old target stays until the new one is complete.

// The target was emptied before the source was read: a read error left it empty (exit 3).
TEST(TwoNames, ReadErrorLeavesTheOldTarget) {
    ScopedTempDir dir;
    write_file(dir.file("old.txt"), "old text\r\n");
    const std::string before = checksum(dir.file("old.txt"));
    const RunOutcome outcome = run_binary({"/proc/self/mem", "old.txt"}, dir.path());
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(checksum(dir.file("old.txt")), before);
    EXPECT_FALSE(file_exists(dir.file("new.txt")));
    const RunOutcome fresh = run_binary({"/proc/self/mem", "new.txt"}, dir.path());
    EXPECT_EQ(fresh.exit_code, 3);
    EXPECT_FALSE(file_exists(dir.file("new.txt")));  // no half result under the name either
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(TwoNames, FullDiskLeavesTheOldTarget) {
    Ext2Disk disk(512, 64);
    if (!disk.mounted()) GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device";
    ScopedTempDir elsewhere;
    write_file(elsewhere.file("in.txt"), long_program(40 * 1024));
    write_file(disk.file("out.txt"), "old text\r\n");
    disk.leave_free(20);
    const std::string source_before = checksum(elsewhere.file("in.txt"));
    const std::string target_before = checksum(disk.file("out.txt"));
    const RunOutcome outcome = run_binary({elsewhere.file("in.txt"), disk.file("out.txt"), "/M:100"}, disk.path());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(checksum(elsewhere.file("in.txt")), source_before);
    EXPECT_EQ(checksum(disk.file("out.txt")), target_before);
    EXPECT_EQ(leftovers(disk.path()), std::vector<std::string>{});
}

TEST(TwoNames, ReplacedByRenameKeepingModeAndLink) {
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), PROGRAM);
    write_file(dir.file("out.txt"), "old");
    ASSERT_EQ(::chmod(dir.file("out.txt").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("out.txt", dir.file("link.txt").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &before), 0);
    const RunOutcome outcome = run_binary({"in.txt", "link.txt"}, dir.path());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), PROGRAM_OUT);
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name, whole
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// A hard-linked target cannot be renamed over: it goes through the temporary file and is written
// over, under both names.
TEST(TwoNames, HardLinkedTargetChangesUnderBothNames) {
    ScopedTempDir dir;
    const std::string temp = dir.file("temp");
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    write_file(dir.file("in.txt"), PROGRAM);
    write_file(dir.file("h1.txt"), "old");
    ASSERT_EQ(::link(dir.file("h1.txt").c_str(), dir.file("h2.txt").c_str()), 0);
    const RunOutcome outcome = run_binary({"in.txt", "h1.txt"}, dir.path(), {"TEMP=" + temp});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("h2.txt")), PROGRAM_OUT);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(temp), std::vector<std::string>{});
}

// Waits for a run to end; -1 when it has not after `seconds` (it is then killed).
int wait_at_most(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        ::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    (void)wait_for(pid);
    return -1;
}

// A run reading a file that another run wrote over in place (a hard-linked file) read a new
// head on an old tail. The writer holds the file exclusively: the reader waits for it, then
// reads the new text whole.
TEST(TwoNames, SourceBeingWrittenOverIsReadOnceItIsWhole) {
    ScopedTempDir dir;
    write_file(dir.file("in.txt"), PROGRAM);
    const int writer = ::open(dir.file("in.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    const pid_t pid = start({"in.txt", "out.txt"}, dir.path(), {}, dir.file(".console"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string new_text = "\xAE 3   4 *\r\n\xAF\r\n";
    ASSERT_EQ(::ftruncate(writer, 0), 0);
    ASSERT_EQ(::pwrite(writer, new_text.data(), new_text.size(), 0), static_cast<ssize_t>(new_text.size()));
    ::close(writer);
    const int status = wait_at_most(pid, 20);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(dir.file("out.txt")), "\xAE 3 4 * \xAF\r\n");
}

// Two runs that each read the other's target: neither may hold its target while it waits for
// its source, or both would wait for ever. Both are let go at once.
TEST(TwoNames, CrossedRunsNeverWaitForEachOther) {
    ScopedTempDir dir;
    for (int round = 0; round < 5; ++round) {
        write_file(dir.file("a.txt"), PROGRAM);
        write_file(dir.file("b.txt"), PROGRAM);
        const int a = ::open(dir.file("a.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const int b = ::open(dir.file("b.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(a, LOCK_EX), 0);
        ASSERT_EQ(::flock(b, LOCK_EX), 0);
        const pid_t first = start({"a.txt", "b.txt"}, dir.path(), {}, dir.file(".c1"));
        const pid_t second = start({"b.txt", "a.txt"}, dir.path(), {}, dir.file(".c2"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(a);
        ::close(b);
        for (const pid_t pid : {first, second}) {
            const int status = wait_at_most(pid, 20);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " in round " << round;
        }
        EXPECT_EQ(read_file(dir.file("a.txt")), PROGRAM_OUT);
        EXPECT_EQ(read_file(dir.file("b.txt")), PROGRAM_OUT);
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
}

// ---- Untouched when formatted.

TEST(Unchanged, AFormattedFileKeepsItsInodeAndTime) {
    ScopedTempDir dir;
    write_file(dir.file("p.txt"), PROGRAM_OUT);
    write_file(dir.file("in.txt"), PROGRAM);
    write_file(dir.file("out.txt"), PROGRAM_OUT);
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* name : {"p.txt", "out.txt"})
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), old_times, 0), 0);
    struct stat p_before {};
    struct stat out_before {};
    ASSERT_EQ(::stat(dir.file("p.txt").c_str(), &p_before), 0);
    ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &out_before), 0);
    EXPECT_EQ(run_binary({"p.txt"}, dir.path(), {"TEMP=" + dir.path()}).exit_code, 0);
    EXPECT_EQ(run_binary({"in.txt", "out.txt"}, dir.path()).exit_code, 0);
    for (const auto& [name, before] : {std::pair{"p.txt", p_before}, std::pair{"out.txt", out_before}}) {
        SCOPED_TRACE(name);
        struct stat after {};
        ASSERT_EQ(::stat(dir.file(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(read_file(dir.file(name)), PROGRAM_OUT);
    }
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// ---- In place, a file that cannot be renamed over is never left half written.

// In-place runs with TEMP in a directory of their own.
class WriteOver : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = temp_dir_.path();
    }
    RunOutcome run(const std::vector<std::string>& args, const std::string& directory) {
        return run_binary(args, directory, {"TEMP=" + temp_});
    }
    ScopedTempDir temp_dir_;
    std::string temp_;
};

// Without fallocate a full disk wrote a prefix of the result over the file (exit 2).
TEST_F(WriteOver, FullDiskWithoutSpaceReservationRestoresTheFile) {
    Ext2Disk disk(512, 64);
    if (!disk.mounted()) GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device";
    const std::string old_text = long_program(20 * 1024);
    write_file(disk.file("h1.txt"), old_text);
    ASSERT_EQ(::link(disk.file("h1.txt").c_str(), disk.file("h2.txt").c_str()), 0);
    disk.leave_free(40);  // room for the backup, not for a result five times the text
    const std::string before = checksum(disk.file("h1.txt"));
    const RunOutcome outcome = run({"h1.txt", "/M:200"}, disk.path());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(checksum(disk.file("h1.txt")), before);
    EXPECT_EQ(checksum(disk.file("h2.txt")), before);
    EXPECT_EQ(leftovers(disk.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(temp_), std::vector<std::string>{});
}

// No inode for a new file beside it, and no room for the whole result: the file used to be
// written over without a reservation. Now no backup can be made, and the file is not touched.
TEST_F(WriteOver, NoFreeInodeLeavesTheFileUntouched) {
    Ext2Disk disk(512, 16);
    if (!disk.mounted()) GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device";
    write_file(disk.file("p.txt"), long_program(20 * 1024));
    disk.leave_free(40);
    disk.use_all_inodes();
    const std::string before = checksum(disk.file("p.txt"));
    // The console file of run_binary needs an inode too: the run starts elsewhere.
    const RunOutcome outcome = run({disk.file("p.txt"), "/M:200"}, temp_);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(checksum(disk.file("p.txt")), before);
    EXPECT_EQ(leftovers(disk.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(temp_), std::vector<std::string>{});
}

// A backup a killed run left is the only whole copy there may be: it is neither overwritten nor
// removed, and the file is not touched.
TEST_F(WriteOver, ABackupLeftBehindStopsTheRun) {
    ScopedTempDir dir;
    write_file(dir.file("h1.txt"), PROGRAM);
    ASSERT_EQ(::link(dir.file("h1.txt").c_str(), dir.file("h2.txt").c_str()), 0);
    write_file(dir.file(".h1.txt.rpltidy-backup"), "saved");
    EXPECT_EQ(backup_path_of(dir.file("h2.txt").c_str()), dir.file(".h2.txt.rpltidy-backup"));
    const std::string before = checksum(dir.file("h1.txt"));
    const RunOutcome outcome = run({"h1.txt"}, dir.path());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(checksum(dir.file("h1.txt")), before);
    EXPECT_EQ(read_file(dir.file(".h1.txt.rpltidy-backup")), "saved");
    EXPECT_EQ(run({"h2.txt"}, dir.path()).exit_code, 0);  // the other name's backup is free
    EXPECT_EQ(read_file(dir.file("h1.txt")), PROGRAM_OUT);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{".h1.txt.rpltidy-backup"});
}

// Two runs on one hard-linked file at once: without a lock the second read the first one's
// half-written result. With it the second waits and formats the first one's whole result.
TEST_F(WriteOver, TwoRunsAtOnceNeverMix) {
    ScopedTempDir dir;
    const std::string text = long_program(4 * 1024 * 1024);
    const std::string once = formatted(text);
    const std::string twice = formatted(once);
    for (int round = 0; round < 3; ++round) {
        write_file(dir.file("h1.txt"), text);
        ASSERT_EQ(::link(dir.file("h1.txt").c_str(), dir.file("h2.txt").c_str()), 0);
        const pid_t first = start({"h1.txt"}, dir.path(), {"TEMP=" + temp_}, dir.file(".c1"));
        const pid_t second = start({"h2.txt"}, dir.path(), {"TEMP=" + temp_}, dir.file(".c2"));
        for (const pid_t pid : {first, second}) {
            const int status = wait_for(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
        }
        EXPECT_EQ(checksum(dir.file("h1.txt")), checksum(dir.file("h2.txt")));
        EXPECT_TRUE(read_file(dir.file("h1.txt")) == twice) << "round " << round;
        ::unlink(dir.file("h2.txt").c_str());
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
}

// A kill at any moment of an in-place run of a hard-linked file leaves the old or the new text
// whole: in the file, or, when the kill fell into the copy over it, the old one in the backup
// beside it.
// SIGTERM at the same moments leaves it whole in the file, and nothing else.
TEST_F(WriteOver, KilledAtAnyMomentTheTextIsWhole) {
    ScopedTempDir dir;
    const std::string text = long_program(24 * 1024 * 1024);
    const std::string old_sum = [&] {
        write_file(dir.file("probe"), text);
        return checksum(dir.file("probe"));
    }();
    const std::string new_text = formatted(text);
    write_file(dir.file("probe"), new_text);
    const std::string new_sum = checksum(dir.file("probe"));
    ::unlink(dir.file("probe").c_str());

    // How long a whole run takes here, to spread the kills over it.
    write_file(dir.file("h1.txt"), text);
    ASSERT_EQ(::link(dir.file("h1.txt").c_str(), dir.file("h2.txt").c_str()), 0);
    const auto start_time = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"h1.txt"}, dir.path()).exit_code, 0);
    const auto whole = std::chrono::steady_clock::now() - start_time;
    ASSERT_EQ(checksum(dir.file("h2.txt")), new_sum);

    int backups_found = 0;
    for (const int signal_number : {SIGKILL, SIGTERM}) {
        // The copy over the file comes last: the moments crowd towards the end of the run.
        for (int moment = 0; moment <= 16; ++moment) {
            SCOPED_TRACE(std::to_string(signal_number) + " at " + std::to_string(30 + 5 * moment) + "%");
            write_file(dir.file("h1.txt"), text);
            const pid_t pid = start({"h1.txt"}, dir.path(), {"TEMP=" + temp_}, dir.file(".console"));
            std::this_thread::sleep_for(whole * (30 + 5 * moment) / 100);
            ::kill(pid, signal_number);
            const int status = wait_for(pid);
            EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal_number : WEXITSTATUS(status) == 0);
            const std::string sum = checksum(dir.file("h2.txt"));
            const std::string backup = dir.file(".h1.txt.rpltidy-backup");
            const bool whole = sum == old_sum || sum == new_sum;
            if (signal_number == SIGKILL && file_exists(backup)) {
                // Killed while the file was written over: the backup holds the old text whole.
                // It used to be made under its own name, so that a kill during the copy left
                // a part of the old text there for the user to "take back".
                ++backups_found;
                EXPECT_EQ(checksum(backup), old_sum) << sum;
                ::unlink(backup.c_str());
            } else {
                EXPECT_TRUE(whole) << sum;
            }
            if (signal_number == SIGKILL) {
                // Killed while the backup was copied: the copy is under a name of the run's own.
                for (const std::string& name : leftovers(dir.path()))
                    if (name.starts_with(".rpltidy-") && name.ends_with(".old")) ::unlink(dir.file(name).c_str());
            }
            EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
            if (signal_number == SIGTERM) {
                EXPECT_EQ(leftovers(temp_), std::vector<std::string>{});
            }
            ::unlink(temp_dir_.file("~1.TMP").c_str());  // nothing removes it after a kill
        }
    }
    RecordProperty("backups_left_by_kills", backups_found);
}

// ---- The temporary file is never the target.

TEST(TempName, NeverTheTargetOrTheSource) {
    ScopedTempDir dir;
    const std::string temp = dir.file("t");
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    write_file(dir.file("src.txt"), PROGRAM);
    write_file(dir.file("kopf.txt"), "Kopf\r\n");
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"/H:kopf.txt"}}) {
        SCOPED_TRACE(options.size());
        ::unlink((temp + "/~1.TMP").c_str());
        std::vector<std::string> args = {"src.txt", temp + "/~1.TMP"};
        args.insert(args.end(), options.begin(), options.end());
        const RunOutcome outcome = run_binary(args, dir.path(), {"TEMP=" + temp});
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(read_file(temp + "/~1.TMP"), (options.empty() ? "" : "Kopf\r\n") + PROGRAM_OUT);
        EXPECT_EQ(list_dir(temp), std::vector<std::string>{"~1.TMP"});
    }
    // The source, hard-linked so that it goes through the temporary file, and the /H: file,
    // each under the first temporary name.
    ::unlink((temp + "/~1.TMP").c_str());
    write_file(temp + "/~1.TMP", PROGRAM);
    ASSERT_EQ(::link((temp + "/~1.TMP").c_str(), dir.file("other.txt").c_str()), 0);
    EXPECT_EQ(run_binary({temp + "/~1.TMP"}, dir.path(), {"TEMP=" + temp}).exit_code, 0);
    EXPECT_EQ(read_file(dir.file("other.txt")), PROGRAM_OUT);
    EXPECT_EQ(list_dir(temp), std::vector<std::string>{"~1.TMP"});
    write_file(temp + "/~1.TMP", "Kopf\r\n");
    write_file(dir.file("p.txt"), PROGRAM);
    EXPECT_EQ(run_binary({"p.txt", "/H:" + temp + "/~1.TMP"}, dir.path(), {"TEMP=" + temp}).exit_code, 0);
    EXPECT_EQ(read_file(dir.file("p.txt")), "Kopf\r\n" + PROGRAM_OUT);
    EXPECT_EQ(read_file(temp + "/~1.TMP"), "Kopf\r\n");
    EXPECT_EQ(list_dir(temp), std::vector<std::string>{"~1.TMP"});
    // A link named as the target that leads to where the temporary file would go.
    ::unlink((temp + "/~1.TMP").c_str());
    ASSERT_EQ(::symlink((temp + "/~1.TMP").c_str(), dir.file("out.txt").c_str()), 0);
    const RunOutcome outcome = run_binary({"src.txt", "out.txt", "/H:kopf.txt"}, dir.path(), {"TEMP=" + temp});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), "Kopf\r\n" + PROGRAM_OUT);
}

// ---- The first usable directory is used.

// Where the temporary file of a run is, seen while the run waits for the rest of its header
// file, a FIFO.
std::string temp_file_directory(const std::vector<std::string>& environment, const std::vector<std::string>& dirs) {
    ScopedTempDir work;
    write_file(work.file("p.txt"), PROGRAM);
    if (::mkfifo(work.file("kopf").c_str(), 0600) != 0) return "no fifo";
    std::vector<std::string> env = {"TEMP", "TMP", "TMPDIR"};
    env.insert(env.end(), environment.begin(), environment.end());
    const pid_t pid = start({"p.txt", "/H:kopf"}, work.path(), env, work.file(".console"));
    const int writer = open_fifo_writer(work.file("kopf"));
    std::string found = "none";
    for (int i = 0; i < 2000 && found == "none"; ++i) {
        for (const auto& d : dirs)
            if (file_exists(d + "/~1.TMP")) found = d;
        if (found == "none") ::usleep(5000);
    }
    if (writer >= 0) {
        (void)!::write(writer, "Kopf\r\n", 6);
        ::close(writer);
    }
    const int status = wait_for(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
    return found;
}

TEST(TempDirectoryRun, FirstUsableItemThenTheNextVariable) {
    ScopedTempDir dir;
    const std::string a = dir.file("a");
    const std::string b = dir.file("b");
    const std::string c = dir.file("c");
    for (const auto& d : {a, b, c}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    const std::vector<std::string> dirs = {a, b, c};
    // /proc/self is a directory that takes no file, for root as for anyone.
    EXPECT_EQ(temp_file_directory({"TEMP=/proc/self;" + b}, dirs), b);
    EXPECT_EQ(temp_file_directory({"TEMP=/nonexistent", "TMP=" + c}, dirs), c);
    EXPECT_EQ(temp_file_directory({"TEMP=/proc/self", "TMP=/proc/self", "TMPDIR=" + a}, dirs), a);
}

// ---- Signals remove what the run made and leave source and target as they were.

class Signals : public ::testing::TestWithParam<int> {};

// Two names: the run waits in the middle of its source, a FIFO, with the new file beside the
// target already made.
TEST_P(Signals, TwoNamesMidRunLeaveTheTargetAndNoNewFile) {
    const int signal_number = GetParam();
    ScopedTempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
    write_file(dir.file("out.txt"), "old text\r\n");
    const std::string before = checksum(dir.file("out.txt"));
    const pid_t pid = start({"in.fifo", "out.txt"}, dir.path(), {}, dir.file(".console"));
    const int writer = open_fifo_writer(dir.file("in.fifo"));
    ASSERT_GE(writer, 0);
    const std::string half = "\xAE 1 2 + " + std::string(100000, ' ') + "3 4 * ";
    ASSERT_EQ(::write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, signal_number);
    const int status = wait_for(pid);
    ::close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(checksum(dir.file("out.txt")), before);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// A run started in `dir` that signal_number ends while it waits for its header file, the FIFO
// `fifo`, with its temporary file made in `temp`; its status, or -1 when it never got there.
int signalled_while_header_waits(const std::vector<std::string>& args, const ScopedTempDir& dir,
                                 const ScopedTempDir& temp, const std::string& fifo, int signal_number) {
    const pid_t pid = start(args, dir.path(), {"TEMP=" + temp.path()}, dir.file(".console"));
    const int writer = open_fifo_writer(fifo);
    const bool waiting = writer >= 0 && wait_for_file(temp.path(), "~1.TMP");
    ::kill(pid, waiting ? signal_number : SIGKILL);
    const int status = wait_for(pid);
    if (writer >= 0) ::close(writer);
    return waiting ? status : -1;
}

// In place: the run waits in the middle of its header file, a FIFO, with the temporary file made.
TEST_P(Signals, InPlaceMidRunLeavesTheSourceAndNoTemporaryFile) {
    const int signal_number = GetParam();
    ScopedTempDir dir;
    ScopedTempDir temp;
    write_file(dir.file("p.txt"), PROGRAM);
    ASSERT_EQ(::mkfifo(dir.file("kopf").c_str(), 0600), 0);
    const std::string before = checksum(dir.file("p.txt"));
    const int status = signalled_while_header_waits({"p.txt", "/H:kopf"}, dir, temp, dir.file("kopf"), signal_number);
    ASSERT_NE(status, -1) << "the run never waited for its header file";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(checksum(dir.file("p.txt")), before);
    EXPECT_EQ(leftovers(temp.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// /EACH: the first file's result waits, complete, to be synced and renamed with the next ones
// while the second file's run waits for its header file, a FIFO (named by its directory's
// settings file). The first run has reported success, so the signal finishes its rename; the
// second file stays as it was; nothing is left behind.
TEST_P(Signals, EachKeepsTheResultsItFinishedBeforeTheSignal) {
    const int signal_number = GetParam();
    ScopedTempDir dir;
    ScopedTempDir temp;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("a.txt"), PROGRAM);
    write_file(dir.file("sub/p.txt"), PROGRAM);
    ASSERT_EQ(::mkfifo(dir.file("kopf").c_str(), 0600), 0);
    write_file(dir.file("sub/.rpltidy"), "/H:" + dir.file("kopf") + "\r\n");
    const std::string before = checksum(dir.file("sub/p.txt"));
    const int status =
        signalled_while_header_waits({"/EACH", "a.txt", "sub/p.txt"}, dir, temp, dir.file("kopf"), signal_number);
    ASSERT_NE(status, -1) << "the run never waited for its header file";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(read_file(dir.file("a.txt")), PROGRAM_OUT);
    EXPECT_EQ(checksum(dir.file("sub/p.txt")), before);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir.file("sub")), std::vector<std::string>{".rpltidy"});
    EXPECT_EQ(leftovers(temp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Each, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---- Descriptors closed at the start.

// An APP file without the variable asked for: message 4 comes while the target is still open,
// and the target keeps what was copied up to there.
const std::string APP_FILE = "/Var A\r\n\xAB 1 \xBB\r\n/Var B\r\n2\r\n";

// With standard input and output closed, the source took descriptor 0 and the target 1: the
// banner and message 4 were written into the target.
TEST(Descriptors, ClosedStandardOutputNeverReachesTheTarget) {
    ScopedTempDir dir;
    write_file(dir.file("app.txt"), APP_FILE);
    const std::string expected = formatted(APP_FILE, {"/APP:MISSING"});
    const std::string source_before = checksum(dir.file("app.txt"));
    const int status = wait_for(start({"app.txt", "out.txt", "/APP:MISSING"}, dir.path(), {}, "", {0}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(read_file(dir.file("out.txt")), expected);
    EXPECT_EQ(checksum(dir.file("app.txt")), source_before);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// The hand-back descriptor named a number that was free at the start: the target took it, and
// the record of message 4 landed in the target.
TEST(Descriptors, AShellDescriptorClosedAtTheStartIsNotUsed) {
    ScopedTempDir dir;
    write_file(dir.file("app.txt"), APP_FILE);
    const std::string expected = formatted(APP_FILE, {"/APP:MISSING"});
    std::vector<int> closed;
    for (int i = 3; i < 64; ++i) closed.push_back(i);
    for (const int fd : {3, 4, 5}) {
        SCOPED_TRACE(fd);
        ::unlink(dir.file("out.txt").c_str());
        const int status = wait_for(start({"app.txt", "out.txt", "/APP:MISSING", "/SHELL"}, dir.path(),
                                          {"RPLTIDY_SHELL_FD=" + std::to_string(fd)}, dir.file(".console"), closed));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
        EXPECT_EQ(read_file(dir.file("out.txt")), expected);
        EXPECT_EQ(read_file(dir.file(".console")), "");
    }
}

// ---- Nothing else of the file is lost.

TEST(Attributes, ExtendedAttributesAndAccessListsAreKept) {
    ScopedTempDir dir;
    const std::string file = dir.file("p.txt");
    write_file(file, PROGRAM);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (::setxattr(file.c_str(), "user.rpltidy-test", "keep", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    // An access list in the kernel's form: user::rw- user:1234:r-- group::r-- mask::r-- other::---
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    std::vector<unsigned char> acl = {2, 0, 0, 0};
    for (const Entry e : {Entry{0x01, 6, 0xFFFFFFFF}, Entry{0x02, 4, 1234}, Entry{0x04, 4, 0xFFFFFFFF},
                          Entry{0x10, 4, 0xFFFFFFFF}, Entry{0x20, 0, 0xFFFFFFFF}}) {
        const unsigned char bytes[8] = {static_cast<unsigned char>(e.tag), static_cast<unsigned char>(e.tag >> 8),
                                        static_cast<unsigned char>(e.perm), 0,
                                        static_cast<unsigned char>(e.id), static_cast<unsigned char>(e.id >> 8),
                                        static_cast<unsigned char>(e.id >> 16), static_cast<unsigned char>(e.id >> 24)};
        acl.insert(acl.end(), bytes, bytes + 8);
    }
    const bool has_acl = ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const auto attribute = [&](const char* name) {
        char value[256];
        const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
        return n < 0 ? std::string("none") : std::string(value, static_cast<std::size_t>(n));
    };
    const std::string acl_before = attribute("system.posix_acl_access");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    EXPECT_EQ(run_binary({"p.txt"}, dir.path(), {"TEMP=" + dir.path()}).exit_code, 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced by rename, not written over
    EXPECT_EQ(read_file(file), PROGRAM_OUT);
    EXPECT_EQ(attribute("user.rpltidy-test"), "keep");
    if (has_acl) {
        EXPECT_EQ(attribute("system.posix_acl_access"), acl_before);
    }
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
}

// The rename is on the disk only once its directory is: the run syncs the directory after it.
TEST(Attributes, TheDirectoryIsSyncedAfterTheRename) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
    ScopedTempDir dir;
    write_file(dir.file("p.txt"), PROGRAM);
    const std::string trace = dir.file("trace");
    // The leak checker of a sanitizer build cannot run under a tracer.
    const std::string command = "cd '" + dir.path() + "' && TEMP='" + dir.path() +
                                "' ASAN_OPTIONS=detect_leaks=0 strace -qq -f -o '" + trace + "' -e trace=openat,rename,renameat,renameat2,fsync " + binary_path() +
                                " p.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string calls = read_file(trace);
    const auto renamed = calls.find("rename");
    ASSERT_NE(renamed, std::string::npos) << calls;
    // After the rename: the directory opened and that descriptor synced.
    const auto opened = calls.find("O_DIRECTORY", renamed);
    ASSERT_NE(opened, std::string::npos) << calls;
    const auto eq = calls.find("= ", opened);
    const std::string fd = calls.substr(eq + 2, calls.find('\n', eq) - eq - 2);
    EXPECT_NE(calls.find("fsync(" + fd + ")", opened), std::string::npos) << calls;
    EXPECT_EQ(read_file(dir.file("p.txt")), PROGRAM_OUT);
}

// ---- Output stays proportional to the input.

TEST(Proportional, DeepNestingIsCappedAndComesBack) {
    ScopedTempDir dir;
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "\xAE ";
    write_file(dir.file("deep.txt"), deep);
    std::string loops = "\xAE ";
    for (int i = 0; i < 3000; ++i) loops += "1 10 FOR i ";
    write_file(dir.file("loops.txt"), loops);
    for (const char* name : {"deep.txt", "loops.txt"}) {
        SCOPED_TRACE(name);
        const RunOutcome outcome = run_binary({name, "out.txt"}, dir.path(), {}, 60);
        EXPECT_TRUE(outcome.exit_code == 0 || outcome.exit_code == 1) << outcome.exit_code;
        const std::string input = read_file(dir.file(name));
        const std::string output = read_file(dir.file("out.txt"));
        EXPECT_LE(output.size(), 40 * input.size() + 1024);
        EXPECT_EQ(program_tokens(output), program_tokens(input));
    }
    // Closing from below the cap comes back to the columns the structures opened at.
    std::string nested = "\xAE ";
    for (int i = 0; i < 100; ++i) nested += "IF 1 THEN ";
    nested += "2 ";
    for (int i = 0; i < 100; ++i) nested += "END ";
    nested += "3 \xAF";
    write_file(dir.file("nested.txt"), nested);
    ASSERT_EQ(run_binary({"nested.txt", "out.txt"}, dir.path()).exit_code, 1);
    const std::string output = read_file(dir.file("out.txt"));
    EXPECT_EQ(output.substr(0, 28), "\xAE IF 1 THEN\r\n    IF 1 THEN\r\n");
    EXPECT_TRUE(output.ends_with("\r\n      END\r\n    END\r\n  END\r\n  3\r\n\xAF\r\n"));
    std::size_t widest = 0;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find("\r\n", start);
        if (end == std::string::npos) end = output.size();
        widest = std::max(widest, output.find_first_not_of(' ', start) - start);
        start = end + 2;
    }
    EXPECT_EQ(widest, 64u);
}

}  // namespace
}  // namespace rpltidy::test
