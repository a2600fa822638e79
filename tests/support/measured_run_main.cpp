// Runs one program with its address space limited and reports how the kernel accounted it:
//   rpltidy_measured_run ADDRESS_SPACE_BYTES TIMEOUT_SECONDS REPORT_FILE PROGRAM [ARGS...]
// writes "exit_code seconds cpu_seconds peak_kib" into REPORT_FILE. A process of its own,
// because the peak resident set of a child counts the memory of the process it was forked
// from up to its exec: forked from a test binary of tens of megabytes, the figure would be that
// binary's. Only the C library, so that this launcher stays small.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 5) return 125;
    const auto address_space = static_cast<rlim_t>(std::strtoull(argv[1], nullptr, 10));
    const auto timeout = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0) ::_exit(127);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
        if (address_space > 0) {
            const rlimit limit{address_space, address_space};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        if (timeout > 0) ::alarm(timeout);  // outlives the exec
        ::execv(argv[4], argv + 4);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 126;
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::FILE* report = std::fopen(argv[3], "w");
    if (report == nullptr) return 126;
    std::fprintf(report, "%d %.6f %.6f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, cpu,
                 usage.ru_maxrss);
    return std::fclose(report) == 0 ? 0 : 126;
}
