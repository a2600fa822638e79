#include "driver/signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "driver/messages.h"

namespace rpltidy {
namespace {

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The one piece of process-wide state in the program. A signal handler gets no argument, so
// what it must undo has to be where it can find it: this registry. It holds nothing but fixed
// buffers and lock-free flags, so that the handler may read it at any moment without allocating
// or locking. Only the run's own thread writes it (the reader thread runs with the signals
// blocked), always with the signals blocked or in an order that keeps every entry whole: the
// path is written before its flag is raised, and the flag lowered before the path changes.
struct CleanupRegistry {
    struct Slot {
        char path[PATH_MAX];
        std::atomic<int> armed;
    };
    Slot slots[CLEANUP_SLOTS];
    struct PendingCommit {
        char path[PATH_MAX];
        char final_path[PATH_MAX];
        int fd;
        std::atomic<int> armed;
    };
    PendingCommit pending[PENDING_COMMIT_SLOTS];
    std::atomic<int> restore_armed;
    int restore_target;
    int restore_backup;
    off_t restore_size;
};

static_assert(std::atomic<int>::is_always_lock_free);

CleanupRegistry registry{};

extern "C" void on_cleanup_signal(int signal_number) {
    const int saved_errno = errno;
    bool keep_backup = false;
    if (registry.restore_armed.load() != 0)
        keep_backup = !restore_from_backup(registry.restore_target, registry.restore_backup, registry.restore_size);
    for (int slot = 0; slot < CLEANUP_SLOTS; ++slot) {
        if (slot == CLEANUP_BACKUP && keep_backup) continue;
        if (registry.slots[slot].armed.load() != 0) ::unlink(registry.slots[slot].path);
    }
    for (auto& commit : registry.pending) {
        if (commit.armed.load() == 0) continue;
        if (::fsync(commit.fd) != 0 || ::rename(commit.path, commit.final_path) != 0) ::unlink(commit.path);
    }
    // The signal is blocked while this handler runs: raised again with its default action, it
    // ends the process as soon as the handler returns, with the status the caller expects.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    ::raise(signal_number);
    errno = saved_errno;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts /dev/null on descriptor `fd`.
void open_null_on(int fd, int flags) {
    const int null_fd = ::open("/dev/null", flags);
    if (null_fd < 0 || null_fd == fd) return;
    (void)::dup2(null_fd, fd);
    ::close(null_fd);
}

}  // namespace

bool restore_from_backup(int target, int backup, off_t size, const SystemCalls& calls) {
    char buffer[4096];
    off_t done = 0;
    while (done < size) {
        const ssize_t n = sys_pread(calls, backup, buffer, sizeof buffer, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = sys_pwrite(calls, target, buffer + written, static_cast<std::size_t>(n - written),
                                       done + written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            written += w;
        }
        done += n;
    }
    return sys_ftruncate(calls, target, size) == 0 && sys_fsync(calls, target) == 0;
}

void install_signal_cleanup() {
    for (const int signal_number : CLEANUP_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_cleanup_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
        ::sigaction(signal_number, &action, nullptr);
    }
}

bool arm_cleanup(CleanupSlot slot, const char* path) {
    CleanupRegistry::Slot& entry = registry.slots[slot];
    entry.armed.store(0);
    const std::size_t length = std::strlen(path);
    if (length >= sizeof entry.path) return false;
    std::memcpy(entry.path, path, length + 1);
    entry.armed.store(1);
    return true;
}

void disarm_cleanup(CleanupSlot slot) { registry.slots[slot].armed.store(0); }

bool arm_pending_commit(int slot, int fd, const char* path, const char* final_path) {
    CleanupRegistry::PendingCommit& entry = registry.pending[slot];
    entry.armed.store(0);
    const std::size_t length = std::strlen(path);
    const std::size_t final_length = std::strlen(final_path);
    if (length >= sizeof entry.path || final_length >= sizeof entry.final_path) return false;
    std::memcpy(entry.path, path, length + 1);
    std::memcpy(entry.final_path, final_path, final_length + 1);
    entry.fd = fd;
    entry.armed.store(1);
    return true;
}

void disarm_pending_commit(int slot) { registry.pending[slot].armed.store(0); }

void arm_restore(int target, int backup, off_t size) {
    registry.restore_armed.store(0);
    registry.restore_target = target;
    registry.restore_backup = backup;
    registry.restore_size = size;
    registry.restore_armed.store(1);
}

void disarm_restore() { registry.restore_armed.store(0); }

SignalBlock::SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&block, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
}

SignalBlock::~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr); }

bool open_missing_descriptors() {
    const bool standard_output_open = is_open(STDOUT_FILENO);
    for (const int fd : {0, 1, 2})
        if (!is_open(fd)) open_null_on(fd, fd == 0 ? O_RDONLY : O_WRONLY);
    const int fd = shell_descriptor();
    if (fd >= 0 && !is_open(fd)) open_null_on(fd, O_WRONLY);
    return standard_output_open;
}

}  // namespace rpltidy
