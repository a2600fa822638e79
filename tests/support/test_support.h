// Helpers shared by the tests: private scratch directories, whole files, and in-process and
// child-process runs of rpltidy.
#pragma once

#include <string>
#include <vector>

#include "driver/file_pass.h"

namespace rpltidy::test {

// What every run prints first, unless it is quiet.
inline const std::string BANNER =
    "HP-28, HP-48 Gliedor  Version 3.10\nFormatiert RPL-Programme für HP-28 und HP-48\n";
// A small program with one structure, as given and as laid out with the default options.
inline const std::string STRUCTURED_SOURCE = "\xAE IF A THEN B END \xAF\r\n";
inline const std::string STRUCTURED_FORMATTED = "\xAE IF A THEN\r\n    B\r\n  END\r\n\xAF\r\n";

// A fresh directory under /tmp, removed with everything in it at scope exit.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

[[nodiscard]] std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
[[nodiscard]] bool file_exists(const std::string& path);
[[nodiscard]] std::vector<std::string> list_dir(const std::string& path);

struct RunOutcome {
    int exit_code = -1;
    std::string console;  // what the run wrote to standard output
    std::string errors;   // what the child process wrote to standard error (run_binary only)
};

// Runs the library's entry in this process, with the console captured.
[[nodiscard]] RunOutcome run_in_process(const std::vector<std::string>& args, Reading reading = Reading::AHEAD);

// Runs the built rpltidy binary as a child process in `directory`, with extra environment
// entries "NAME=value" (an entry "NAME" alone removes the variable). A run that takes longer
// than timeout_seconds (0: no limit) is killed and, like any run ended by a signal, gives -1.
[[nodiscard]] RunOutcome run_binary(const std::vector<std::string>& args, const std::string& directory = ".",
                                    const std::vector<std::string>& environment = {},
                                    unsigned timeout_seconds = 0);

// As run_binary, as the user "nobody" when the tests run as root (else as the user running
// them), so that file permissions bind. The child's standard output is opened before the
// user changes.
[[nodiscard]] RunOutcome run_binary_as_stranger(const std::vector<std::string>& args, const std::string& directory,
                                                const std::vector<std::string>& environment = {});

// A run of the binary as the kernel accounted it (through the launcher rpltidy_measured_run).
struct MeasuredRun {
    int exit_code = -1;       // -1 when the run did not exit (a signal, the time limit)
    double seconds = 0;       // wall-clock time
    double cpu_seconds = 0;   // user and system time
    long peak_kib = 0;        // peak resident set (ru_maxrss)
};

// Runs the built binary in `directory` with its address space limited to address_space_bytes
// (as `ulimit -v` does; 0: no limit) and killed after timeout_seconds. Standard output and
// standard error are thrown away.
[[nodiscard]] MeasuredRun run_binary_measured(const std::vector<std::string>& args, const std::string& directory,
                                              std::size_t address_space_bytes, unsigned timeout_seconds);

// Runs a shell command line with "$RPLTIDY" set to the built binary, in `directory`. Returns
// the exit status of the command line, -1 when it did not exit.
[[nodiscard]] int run_shell(const std::string& command, const std::string& directory);

// Formats bytes in process with the given options (source and target names are added) and
// returns the output; exit_code receives the run's exit code.
[[nodiscard]] std::string format_bytes(const std::string& input, const std::vector<std::string>& options,
                                       int* exit_code = nullptr, Reading reading = Reading::AHEAD);

// As format_bytes, with the bytes on standard input (the source "-"), which a run holds in
// memory where it reads a named file through a buffer.
[[nodiscard]] std::string format_standard_input(const std::string& input, const std::vector<std::string>& options,
                                                int* exit_code = nullptr, Reading reading = Reading::AHEAD);

// Path of the built rpltidy binary.
[[nodiscard]] std::string binary_path();
// The shared folder beside the checkout (corpus, generator), or "" when it is absent.
[[nodiscard]] std::string shared_dir();

}  // namespace rpltidy::test
