// What a run leaves behind when SIGINT, SIGTERM or SIGHUP ends it: nothing. The files the run
// creates beside its output are named here while they exist, and a handler removes them (and
// puts a backup back over a file that was being written over) before the signal takes its usual
// course. Also the process's first steps: standard descriptors that are closed at the start.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "base/system_calls.h"

namespace rpltidy {

enum CleanupSlot : int {
    CLEANUP_TEMP,     // the temporary file "~N.TMP"
    CLEANUP_SIBLING,  // the new file beside the target, renamed over it at the end
    CLEANUP_BACKUP,   // the old content of a file that is written over in place
    CLEANUP_SLOTS
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP (a signal the process was started with
// ignored stays ignored). Once per process, before the first file is created.
void install_signal_cleanup();

// Names the file of `slot`, which the handler then removes. Call it with the signals blocked,
// right after the file was created, so that no signal falls between the two. False (nothing
// named) when the path does not fit the registry's buffer.
bool arm_cleanup(CleanupSlot slot, const char* path);
void disarm_cleanup(CleanupSlot slot);

// Under /EACH the new files of several finished runs wait, complete, to be synced together and
// renamed over their targets (see CommitBatch). Those runs have reported success, so a signal
// finishes their renames instead of undoing them: the handler syncs the new file open on `fd`
// and renames `path` over `final_path`, or removes it when the sync fails. Call with the
// signals blocked; false (nothing named) when a path does not fit the registry's buffer.
constexpr int PENDING_COMMIT_SLOTS = 32;
bool arm_pending_commit(int slot, int fd, const char* path, const char* final_path);
void disarm_pending_commit(int slot);

// While `target` is written over: the handler first copies the `size` bytes of `backup` back
// over it, and removes the backup only when that succeeded.
void arm_restore(int target, int backup, off_t size);
void disarm_restore();

// Copies the first `size` bytes of `backup` over `target` and cuts it there, with nothing but
// system calls (the handler uses it too, through the real ones); false on any error.
bool restore_from_backup(int target, int backup, off_t size, const SystemCalls& calls = REAL_SYSTEM_CALLS);

// Holds SIGINT, SIGTERM and SIGHUP back on this thread for one scope, so that a file is never
// created or removed without the registry knowing. A thread started inside the scope inherits
// the block for its whole life, so that the handler always runs on the run's own thread.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_mask_;
};

// A descriptor 0, 1 or 2 that is closed at the start would be taken by the first file the run
// opens, and the banner and messages would land in it: each is opened on /dev/null. The same
// for the descriptor RPLTIDY_SHELL_FD names when it is not open at the start: the record is then
// dropped instead of landing in the target. Returns false when descriptor 1 was one of them.
[[nodiscard]] bool open_missing_descriptors();

}  // namespace rpltidy
