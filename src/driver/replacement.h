// How a result takes the place of its target, so that no target is ever half old, half new:
// a new file beside the target renamed over it when complete, or, where a rename would lose
// something (other hard links, the owner), the target written over with its old content kept
// in a backup beside it until the new content is whole.
#pragma once

#include <set>
#include <string>
#include <sys/types.h>

#include "base/system_calls.h"

namespace rpltidy {

// The directories whose renames are not yet on the disk. A rename is atomic whether or not its
// directory is synced: after a crash the name holds the old file or the new one, which was synced
// before the rename. The directory's sync only makes the new one stay, so a run of many files
// syncs each directory once, after its last rename and before the run reports success with its
// exit code; until then a crash may bring back an old file, whole, never a half or empty one.
struct DirectorySyncs {
    std::set<std::string> directories;
};

// Syncs each directory of `pending` once and forgets them. Best effort: some file systems
// cannot sync a directory, and the renames are done all the same.
void sync_directories(DirectorySyncs& pending, const SystemCalls& calls = REAL_SYSTEM_CALLS);

// The name of the backup of `target` while it is written over: ".NAME.rpltidy-backup" in the
// directory of the file (the file a symbolic link names). Only a kill leaves it behind.
[[nodiscard]] std::string backup_path_of(const char* target);

// An exclusive advisory lock (flock) on an existing regular file, held for the life of the
// object, so that two runs on one file never mix: the second waits. Waiting through a rename
// of the name, the lock moves on to the file the name then holds. Nothing is locked when the
// name holds no regular file or the file system has no locks.
class TargetLock {
public:
    TargetLock() = default;
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;
    ~TargetLock();
    void acquire(const char* path, const SystemCalls& calls = REAL_SYSTEM_CALLS);
    // A shared lock instead, for a file that is only read: taken at once or not at all, or
    // waited for. False only when another run holds the file exclusively and `wait` is false.
    bool acquire_shared(const char* path, bool wait, const SystemCalls& calls = REAL_SYSTEM_CALLS);
    void release();
    // The locked file, open for reading where it may be read; -1 when nothing is locked.
    [[nodiscard]] int fd() const { return fd_; }

private:
    const SystemCalls* calls_ = &REAL_SYSTEM_CALLS;
    int fd_ = -1;
};

// A new file beside the target, in the directory of the file a symbolic link names, that
// already carries the target's permission bits, owner, group and extended attributes (user.*,
// ACLs); for a target that does not exist, the permission bits a new file gets. It is removed
// when it goes out of scope without having been committed.
class SiblingFile {
public:
    SiblingFile() = default;
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;
    ~SiblingFile() { discard(); }

    // False when the target is not a regular file (or missing), has more than one hard link,
    // or no new file can be made beside it that keeps all of the above. The file is written,
    // renamed and removed through `calls`, which must outlive it.
    [[nodiscard]] bool create(const char* target, const SystemCalls& calls = REAL_SYSTEM_CALLS);
    [[nodiscard]] int fd() const { return fd_; }
    // Syncs the file and renames it over the target, then syncs the directory, or leaves that to
    // `deferred` when one is given. A target whose content equals the new file's is left as it
    // is, and the new file removed; `target_fd`, when not -1, is the target already open (its
    // lock), read for that instead of opening it again.
    [[nodiscard]] bool commit(DirectorySyncs* deferred = nullptr, int target_fd = -1);
    void discard();

private:
    const SystemCalls* calls_ = &REAL_SYSTEM_CALLS;
    int fd_ = -1;
    std::string path_;
    std::string final_path_;
    bool target_exists_ = false;
};

// Replaces `target` with the bytes of the finished file `from`. A target with the same bytes
// is left untouched. A regular file is replaced through a SiblingFile; devices and FIFOs are
// written in place; a regular file that a rename would part from its other names or its owner
// is written over after its old content was copied to the backup, which is copied back when
// the write fails. False when anything failed: the target then holds its old content, but for
// a device or FIFO. The directory's sync after a rename is left to `deferred` when one is given.
[[nodiscard]] bool replace_target(const std::string& from, const char* target,
                                  const SystemCalls& calls = REAL_SYSTEM_CALLS, DirectorySyncs* deferred = nullptr);

}  // namespace rpltidy
