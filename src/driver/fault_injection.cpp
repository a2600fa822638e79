/*
 * Wraps a set of system calls so that a chosen one can be made to fail or to kill the process, and
 * so that the calls can be traced. A text plan is parsed into a FaultPlan, and the table built
 * from that plan carries a pointer to it into each wrapper. A wrapper first passes through
 * intercept, which counts, traces and decides; the real call follows only if intercept lets it
 * through, except for close, which is always carried out. Successful calls then update the plan's
 * table of open descriptors, kept under its mutex, from which trace lines take a path and a state.
 */
#include "driver/fault_injection.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace rpltidy {
namespace {

// Indexed by CallKind, so the order must follow that enum. The same spellings appear in trace
// lines and are matched after "call=", so a word from a trace can be put into a plan.
constexpr std::array<const char*, CALL_KINDS> CALL_KIND_NAMES = {
    "open", "read",  "pread", "write",  "pwrite", "lseek",  "ftruncate", "fallocate", "fsync",
    "close", "dup", "rename", "link", "unlink", "fchmod", "fchown", "fsetxattr",
};

// An error name accepted after "errno=" and the number it stands for on this platform.
struct ErrorName {
    const char* name;
    int value;
};
constexpr ErrorName ERROR_NAMES[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"EROFS", EROFS}, {"EDQUOT", EDQUOT},
};

// The state must be the pointer that fault_system_calls put into the table; the cast checks
// nothing.
FaultPlan& plan_of(void* state) { return *static_cast<FaultPlan*>(state); }

// Counts the call, writes its trace line and acts on it: true when it is to fail (errno set);
// a kill does not come back.
bool intercept(FaultPlan& plan, CallKind kind, int fd, const char* path) {
    // The index numbers calls of every kind, while kind_seen advances only for the kind the plan
    // names. With "call=write,k=2" and the calls open, write, read, write, the last has index 4
    // and nth 2, and is the one hit.
    const long long index = ++plan.calls_seen;
    const bool counted = plan.kind == CALL_ANY || plan.kind == kind;
    const long long nth = counted ? ++plan.kind_seen : 0;
    // Traced before the action is taken, so a call that fails or kills still leaves its line. The
    // line goes out through the real write and is not counted itself.
    if (plan.trace_fd >= 0) {
        std::string line = std::to_string(index) + " " + CALL_KIND_NAMES[kind] + " ";
        if (path != nullptr) {
            line += "- ";
            line += path;
        } else {
            const std::lock_guard<std::mutex> guard(plan.files_mutex);
            const auto found = plan.files.find(fd);
            // State letters: "r" not writable, "w" writable with no change noted since the last
            // fsync, "d" changed since then. A descriptor the table does not know gets "-" and its
            // number, as in "7 fsync - fd 5".
            if (found == plan.files.end())
                line += "- fd " + std::to_string(fd);
            else
                line += std::string(!found->second.writable ? "r " : found->second.dirty ? "d " : "w ") +
                        found->second.path;
        }
        line += '\n';
        (void)!::write(plan.trace_fd, line.data(), line.size());
    }
    // Equality, not "at least": one call is hit and later ones of the same kind go through again.
    if (!counted || nth != plan.k || plan.action == FaultAction::NONE) return false;
    if (plan.action == FaultAction::KILL) {
        ::kill(::getpid(), SIGKILL);
        // Keeps this thread from going on to the real call while the signal takes effect.
        for (;;) ::pause();
    }
    // Set last, since the trace write may have changed errno.
    errno = plan.error;
    return true;
}

void note_open(FaultPlan& plan, int fd, const std::string& path, bool writable) {
    const std::lock_guard<std::mutex> guard(plan.files_mutex);
    plan.files[fd] = FaultPlan::OpenFile{path, writable, false};
}

// Descriptors that were not recorded, such as ones inherited by the process, are passed over.
void note_written(FaultPlan& plan, int fd, bool dirty) {
    const std::lock_guard<std::mutex> guard(plan.files_mutex);
    const auto found = plan.files.find(fd);
    if (found != plan.files.end()) found->second.dirty = dirty;
}

void note_closed(FaultPlan& plan, int fd) {
    const std::lock_guard<std::mutex> guard(plan.files_mutex);
    plan.files.erase(fd);
}

int fault_open(void* state, const char* path, int flags, mode_t mode) {
    FaultPlan& plan = plan_of(state);
    if (intercept(plan, CALL_OPEN, -1, path)) return -1;
    const int fd = ::open(path, flags, mode);
    // The access mode is a field of several bits and O_RDONLY is zero, so it has to be masked out
    // and compared.
    if (fd >= 0) note_open(plan, fd, path, (flags & O_ACCMODE) != O_RDONLY);
    return fd;
}

ssize_t fault_read(void* state, int fd, void* buffer, size_t n) {
    if (intercept(plan_of(state), CALL_READ, fd, nullptr)) return -1;
    return ::read(fd, buffer, n);
}

ssize_t fault_pread(void* state, int fd, void* buffer, size_t n, off_t offset) {
    if (intercept(plan_of(state), CALL_PREAD, fd, nullptr)) return -1;
    return ::pread(fd, buffer, n, offset);
}

ssize_t fault_write(void* state, int fd, const void* buffer, size_t n) {
    FaultPlan& plan = plan_of(state);
    if (intercept(plan, CALL_WRITE, fd, nullptr)) return -1;
    const ssize_t done = ::write(fd, buffer, n);
    // A short write counts as a change too; zero bytes or an error leave the state as it was.
    if (done > 0) note_written(plan, fd, true);
    return done;
}

ssize_t fault_pwrite(void* state, int fd, const void* buffer, size_t n, off_t offset) {
    FaultPlan& plan = plan_of(state);
    if (intercept(plan, CALL_PWRITE, fd, nullptr)) return -1;
    const ssize_t done = ::pwrite(fd, buffer, n, offset);
    if (done > 0) note_written(plan, fd, true);
    return done;
}

off_t fault_lseek(void* state, int fd, off_t offset, int whence) {
    if (intercept(plan_of(state), CALL_LSEEK, fd, nullptr)) return -1;
    return ::lseek(fd, offset, whence);
}

int fault_ftruncate(void* state, int fd, off_t length) {
    FaultPlan& plan = plan_of(state);
    if (intercept(plan, CALL_FTRUNCATE, fd, nullptr)) return -1;
    const int result = ::ftruncate(fd, length);
    if (result == 0) note_written(plan, fd, true);
    return result;
}

int fault_fallocate(void* state, int fd, int mode, off_t offset, off_t length) {
    if (intercept(plan_of(state), CALL_FALLOCATE, fd, nullptr)) return -1;
    return ::fallocate(fd, mode, offset, length);
}

int fault_fsync(void* state, int fd) {
    FaultPlan& plan = plan_of(state);
    if (intercept(plan, CALL_FSYNC, fd, nullptr)) return -1;
    const int result = ::fsync(fd);
    // Only a successful fsync makes the descriptor clean; an injected failure leaves it "d" in
    // later trace lines.
    if (result == 0) note_written(plan, fd, false);
    return result;
}

int fault_close(void* state, int fd) {
    FaultPlan& plan = plan_of(state);
    // An injected failure still closes the descriptor, so the caller must not close it again and
    // nothing leaks. The injected errno is saved because the real close may overwrite it.
    const bool fails = intercept(plan, CALL_CLOSE, fd, nullptr);
    const int saved = errno;
    // Forgotten before the real close: afterwards another thread's open could receive the same
    // number, and its new entry would be erased.
    note_closed(plan, fd);
    const int result = ::close(fd);
    if (!fails) return result;
    errno = saved;
    return -1;
}

int fault_dup(void* state, int fd) {
    FaultPlan& plan = plan_of(state);
    if (intercept(plan, CALL_DUP, fd, nullptr)) return -1;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return copy;
    const std::lock_guard<std::mutex> guard(plan.files_mutex);
    const auto found = plan.files.find(fd);
    // The copy starts clean even when the original is dirty, and the two are tracked apart from
    // then on. A copy of an unrecorded descriptor is taken as writable.
    plan.files[copy] = found != plan.files.end() ? FaultPlan::OpenFile{found->second.path, found->second.writable, false}
                                                 : FaultPlan::OpenFile{"fd " + std::to_string(fd), true, false};
    return copy;
}

int fault_rename(void* state, const char* from, const char* to) {
    if (intercept(plan_of(state), CALL_RENAME, -1, from)) return -1;
    return ::rename(from, to);
}

int fault_link(void* state, const char* from, const char* to) {
    // The trace names the new link, whereas rename names the old path.
    if (intercept(plan_of(state), CALL_LINK, -1, to)) return -1;
    return ::link(from, to);
}

int fault_unlink(void* state, const char* path) {
    if (intercept(plan_of(state), CALL_UNLINK, -1, path)) return -1;
    return ::unlink(path);
}

int fault_fchmod(void* state, int fd, mode_t mode) {
    if (intercept(plan_of(state), CALL_FCHMOD, fd, nullptr)) return -1;
    return ::fchmod(fd, mode);
}

int fault_fchown(void* state, int fd, uid_t owner, gid_t group) {
    if (intercept(plan_of(state), CALL_FCHOWN, fd, nullptr)) return -1;
    return ::fchown(fd, owner, group);
}

int fault_fsetxattr(void* state, int fd, const char* name, const void* value, size_t size, int flags) {
    if (intercept(plan_of(state), CALL_FSETXATTR, fd, nullptr)) return -1;
    return ::fsetxattr(fd, name, value, size, flags);
}

bool parse_item(std::string_view item, FaultPlan& plan) {
    const auto eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    // Without "=", eq + 1 would wrap to 0 and make the whole item its own value, hence the test.
    const std::string value(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    // Takes no value: "kill=1" matches no key and is refused.
    if (key == "kill" && eq == std::string_view::npos) {
        plan.action = FaultAction::KILL;
        return true;
    }
    if (key == "trace") {
        // Opened during parsing and owned by the plan from here on; appending lets several runs
        // share one trace.
        plan.trace_fd = ::open(value.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return plan.trace_fd >= 0;
    }
    if (key == "k") {
        char* end = nullptr;
        plan.k = std::strtoll(value.c_str(), &end, 10);
        return !value.empty() && *end == '\0' && plan.k > 0;
    }
    if (key == "call") {
        for (int kind = 0; kind < CALL_KINDS; ++kind)
            if (value == CALL_KIND_NAMES[kind]) plan.kind = kind;
        return plan.kind != CALL_ANY;
    }
    if (key == "errno") {
        for (const ErrorName& error : ERROR_NAMES)
            if (value == error.name) plan.error = error.value;
        if (plan.error == 0) return false;
        // "kill" wins over "errno" in whichever order they stand.
        if (plan.action == FaultAction::NONE) plan.action = FaultAction::FAIL;
        return true;
    }
    return false;
}

}  // namespace

const char* call_kind_name(int kind) { return kind >= 0 && kind < CALL_KINDS ? CALL_KIND_NAMES[kind] : nullptr; }

FaultPlan::~FaultPlan() {
    if (trace_fd >= 0) ::close(trace_fd);
}

// Reads items such as "call=write,k=3,errno=EIO" from left to right. An empty item between two
// commas is refused, a trailing comma is not. On false the plan may be partly filled.
bool parse_fault_plan(const char* text, FaultPlan& plan) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (!parse_item(rest.substr(0, comma), plan)) return false;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // An action needs its call; a trace alone is a counting run.
    return plan.action == FaultAction::NONE ? plan.trace_fd >= 0 : plan.k > 0;
}

// The initializers go by position, and several wrappers share a signature (rename and link; fsync,
// close and dup), so a swapped pair would still compile. The plan must outlive the table, which
// holds its address.
SystemCalls fault_system_calls(FaultPlan& plan) {
    return SystemCalls{&plan,          fault_open,  fault_read,   fault_pread,  fault_write, fault_pwrite,
                       fault_lseek,    fault_ftruncate, fault_fallocate, fault_fsync, fault_close, fault_dup,
                       fault_rename,   fault_link,  fault_unlink, fault_fchmod, fault_fchown, fault_fsetxattr};
}

}  // namespace rpltidy
