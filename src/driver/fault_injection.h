// A test aid, not a feature: system calls that number themselves, write one line per call to a
// trace file, and make the k-th of them fail with a chosen errno or end the process with
// SIGKILL right before it, so that a test can walk a fault over every call of a real run of the
// binary. The program's entry reads it from the environment variable FAULT_VARIABLE; unset,
// nothing of it is used and every call goes straight to the system.
//
//   RPLTIDY_FAULT="trace=/tmp/calls"              number and trace every call, fail none
//   RPLTIDY_FAULT="k=7,errno=ENOSPC"              the 7th call fails with ENOSPC, undone
//   RPLTIDY_FAULT="call=write,k=2,errno=EIO"      the 2nd write fails with EIO
//   RPLTIDY_FAULT="k=7,kill"                      SIGKILL instead of the 7th call
//
// A failed call is not made, but for close, which releases the descriptor all the same, as
// Linux does when close reports an error. A trace line is "N KIND STATE PATH": N counts every
// call from 1; STATE is "r" for a descriptor open only for reading, "w" for one open for
// writing and not written since it was opened or last synced, "d" for one written since, and
// "-" for a call on a name; PATH is the name the call or its descriptor was opened with ("fd N"
// for a descriptor opened elsewhere, such as standard output).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "base/system_calls.h"

namespace rpltidy {

inline constexpr const char* FAULT_VARIABLE = "RPLTIDY_FAULT";

enum CallKind : int {
    CALL_OPEN,
    CALL_READ,
    CALL_PREAD,
    CALL_WRITE,
    CALL_PWRITE,
    CALL_LSEEK,
    CALL_FTRUNCATE,
    CALL_FALLOCATE,
    CALL_FSYNC,
    CALL_CLOSE,
    CALL_DUP,
    CALL_RENAME,
    CALL_LINK,
    CALL_UNLINK,
    CALL_FCHMOD,
    CALL_FCHOWN,
    CALL_FSETXATTR,
    CALL_KINDS,
    CALL_ANY = -1,
};

// The name of a kind as the variable and the trace spell it ("write"); null past the table.
[[nodiscard]] const char* call_kind_name(int kind);

enum class FaultAction { NONE, FAIL, KILL };

struct FaultPlan {
    FaultAction action = FaultAction::NONE;
    int kind = CALL_ANY;  // the kind whose calls k counts
    long long k = 0;      // the call acted on, from 1
    int error = 0;        // errno of a failed call
    int trace_fd = -1;

    std::atomic<long long> calls_seen{0};  // every call, for the trace
    std::atomic<long long> kind_seen{0};   // calls of `kind`, for k
    struct OpenFile {
        std::string path;
        bool writable = false;
        bool dirty = false;
    };
    std::mutex files_mutex;  // the reader thread reads while the run's thread writes
    std::map<int, OpenFile> files;

    FaultPlan() = default;
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;
    ~FaultPlan();
};

// Reads the variable's value into `plan` (opening its trace file). False for a value it
// cannot read: the run then uses the real calls.
[[nodiscard]] bool parse_fault_plan(const char* text, FaultPlan& plan);

// The table that acts on `plan`, which must outlive every use of it.
[[nodiscard]] SystemCalls fault_system_calls(FaultPlan& plan);

}  // namespace rpltidy
