/*
 * Gives tests scratch directories, whole-file access and several ways to run rpltidy: inside the
 * test process, as a forked child, through a measuring launcher, or from a shell line. The format
 * helpers write their input into a ScopedTempDir, pass source and target to run_in_process, and
 * read the target back before the directory goes. The plain child runs share spawn_binary, which
 * sends both output streams to files and reads them after waitpid, so no pipe has to be drained
 * meanwhile. A child that does not exit normally is reported as -1, the value the result structs
 * start with.
 */
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/file_pass.h"

extern char** environ;

namespace rpltidy::test {

ScopedTempDir::ScopedTempDir() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array. On failure path_
    // stays empty, which the destructor takes to mean there is nothing to remove.
    char pattern[] = "/tmp/rpltidy-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

// FTW_DEPTH visits a directory after its contents, so each directory is already empty when
// remove() reaches it. FTW_PHYS keeps the walk from following symbolic links: a link is removed,
// its target stays.
ScopedTempDir::~ScopedTempDir() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Binary mode keeps CR LF pairs and other bytes as stored. A file that cannot be opened gives an
// empty string, the same result as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

// Names come in the order readdir delivers them, which is not sorted. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

RunOutcome run_in_process(const std::vector<std::string>& args, Reading reading) {
    RunOutcome outcome;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* console = ::open_memstream(&buffer, &size);
    outcome.exit_code = rpltidy::run(args, {.console = console, .reading = reading});
    // open_memstream brings buffer and size up to date only on a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to the caller and is freed after the
    // copy.
    std::fclose(console);
    outcome.console.assign(buffer, size);
    std::free(buffer);
    return outcome;
}

namespace {

constexpr uid_t STRANGER = 65534;

RunOutcome spawn_binary(const std::vector<std::string>& args, const std::string& directory,
                        const std::vector<std::string>& environment, unsigned timeout_seconds, bool as_stranger) {
    RunOutcome outcome;
    const std::string out_path = directory + "/.rpltidy-stdout";
    const std::string err_path = directory + "/.rpltidy-stderr";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : environment) {
            // For an entry "NAME" without "=", find gives npos and substr returns the whole text.
            // Comparing with "=" appended makes the match exact: "HOME" replaces "HOME=/x" but
            // leaves "HOMEDIR=/x" alone.
            const auto name = extra.substr(0, extra.find('='));
            if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        }
        if (!replaced) env_strings.push_back(entry);
    }
    // Only entries with "=" are added. A bare "NAME" has already dropped the inherited variable
    // above and adds nothing here, which is how a variable gets removed.
    for (const auto& extra : environment)
        if (extra.find('=') != std::string::npos) env_strings.push_back(extra);

    std::vector<char*> argv;
    std::string program = binary_path();
    argv.push_back(program.data());
    // argv holds pointers into program and these copies, so the vector is filled completely before
    // addresses are taken and must live until execve. The same holds for env_strings and envp.
    // Building them before the fork leaves the child little but system calls.
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A directory the stranger may not write gets the captures beside it instead.
    const std::string out_file = as_stranger ? directory + "/../.rpltidy-stdout" : out_path;
    const std::string err_file = as_stranger ? directory + "/../.rpltidy-stderr" : err_path;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Setup failures in the child end with 127, which the parent sees as an ordinary exit
        // code. _exit skips the exit handlers and stdio buffers inherited from the test process.
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || err < 0) ::_exit(127);
        ::dup2(fd, 1);
        ::dup2(err, 2);
        ::close(fd);
        ::close(err);
        // The group changes first, because a process that has given up root may no longer change
        // it. The capture files are open by now, so their 0600 mode does not hinder the new user.
        // Without root both calls are skipped.
        if (as_stranger && ::geteuid() == 0 && (::setgid(STRANGER) != 0 || ::setuid(STRANGER) != 0)) ::_exit(127);
        if (timeout_seconds > 0) ::alarm(timeout_seconds);  // outlives the exec
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as the SIGALRM from the time limit, has no exit status and
    // becomes -1.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.console = read_file(out_file);
    outcome.errors = read_file(err_file);
    ::unlink(out_file.c_str());
    ::unlink(err_file.c_str());
    return outcome;
}

}  // namespace

RunOutcome run_binary(const std::vector<std::string>& args, const std::string& directory,
                      const std::vector<std::string>& environment, unsigned timeout_seconds) {
    return spawn_binary(args, directory, environment, timeout_seconds, false);
}

RunOutcome run_binary_as_stranger(const std::vector<std::string>& args, const std::string& directory,
                                  const std::vector<std::string>& environment) {
    return spawn_binary(args, directory, environment, 0, true);
}

MeasuredRun run_binary_measured(const std::vector<std::string>& args, const std::string& directory,
                                std::size_t address_space_bytes, unsigned timeout_seconds) {
    const std::string report = directory + "/.rpltidy-measured";
    // The launcher takes its own four arguments first (address space, time limit, report path,
    // binary); what follows is passed on for the binary.
    std::vector<std::string> launcher = {RPLTIDY_MEASURED_RUN, std::to_string(address_space_bytes),
                                         std::to_string(timeout_seconds), report, binary_path()};
    launcher.insert(launcher.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : launcher) argv.push_back(a.data());
    argv.push_back(nullptr);
    MeasuredRun measured;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // This status is the launcher's own; the exit code of the measured run comes from the report.
    // If the launcher fails, the defaults are returned, with exit_code -1.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return measured;
    // The figures are read by position, separated by white space, so this order must match the one
    // in which the report is written.
    std::istringstream figures(read_file(report));
    figures >> measured.exit_code >> measured.seconds >> measured.cpu_seconds >> measured.peak_kib;
    ::unlink(report.c_str());
    return measured;
}

int run_shell(const std::string& command, const std::string& directory) {
    // The single quotes keep paths with blanks in one piece. Exporting RPLTIDY makes it visible to
    // scripts that the command starts, not just to this shell line.
    const std::string line = "cd '" + directory + "' && RPLTIDY='" + binary_path() + "' && export RPLTIDY && " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string format_bytes(const std::string& input, const std::vector<std::string>& options, int* exit_code,
                         Reading reading) {
    ScopedTempDir dir;
    const std::string in = dir.file("in.txt");
    const std::string out = dir.file("out.txt");
    write_file(in, input);
    // Source and target come first, the caller's options after them.
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), options.begin(), options.end());
    const RunOutcome outcome = run_in_process(args, reading);
    if (exit_code != nullptr) *exit_code = outcome.exit_code;
    return read_file(out);
}

// Descriptor 0 belongs to the whole process, so it is pointed at the input file only for the run
// and put back from the saved copy before returning. If the redirection cannot be set up, nothing
// runs, exit_code receives -1 and the result is empty.
std::string format_standard_input(const std::string& input, const std::vector<std::string>& options, int* exit_code,
                                  Reading reading) {
    ScopedTempDir dir;
    const std::string in = dir.file("in.txt");
    const std::string out = dir.file("out.txt");
    write_file(in, input);
    // The run reads descriptor 0 as it would a pipe: all of it into memory, whatever it is.
    const int saved = ::dup(STDIN_FILENO);
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (saved < 0 || fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) {
        if (fd >= 0) ::close(fd);
        if (saved >= 0) ::close(saved);
        if (exit_code != nullptr) *exit_code = -1;
        return {};
    }
    ::close(fd);
    std::vector<std::string> args = {"-", out};
    args.insert(args.end(), options.begin(), options.end());
    const RunOutcome outcome = run_in_process(args, reading);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    if (exit_code != nullptr) *exit_code = outcome.exit_code;
    return read_file(out);
}

std::string binary_path() { return RPLTIDY_BINARY; }

std::string shared_dir() {
    const std::string path = std::string(RPLTIDY_SOURCE_DIR) + "/../shared";
    struct stat info {};
    // stat follows symbolic links, so a link to a directory is accepted, while a plain file of
    // that name gives "".
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? path : "";
}

}  // namespace rpltidy::test
