// How a result takes the place of its target, so that no target is ever half old, half new:
// a new file beside the target renamed over it when complete, or, where a rename would lose
// something (other hard links, the owner), the target written over with its old content kept
// in a backup beside it until the new content is whole.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/system_calls.h"
#include "driver/signal_cleanup.h"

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
    // Hands the descriptor, and with it the lock, to the caller.
    [[nodiscard]] int take() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    const SystemCalls* calls_ = &REAL_SYSTEM_CALLS;
    int fd_ = -1;
};

// A new file beside the target, in the directory of the file a symbolic link names, that
// already carries the target's permission bits, owner, group and extended attributes (user.*,
// ACLs); for a target that does not exist, the permission bits a new file gets. It is removed
// when it goes out of scope without having been committed.
class CommitBatch;

class SiblingFile {
public:
    SiblingFile() = default;
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;
    ~SiblingFile() { discard(); }

    // False when the target is not a regular file (or missing), has more than one hard link,
    // or no new file can be made beside it that keeps all of the above. The file is written,
    // renamed and removed through `calls`, which must outlive it.
    // `first_number` is where the search for a free name begins (see CommitBatch).
    [[nodiscard]] bool create(const char* target, const SystemCalls& calls = REAL_SYSTEM_CALLS,
                              unsigned first_number = 1);
    [[nodiscard]] int fd() const { return fd_; }
    // Syncs the file and renames it over the target, then syncs the directory, or leaves that to
    // `deferred` when one is given. A target whose content equals the new file's is left as it
    // is, and the new file removed; `target_fd`, when not -1, is the target already open (its
    // lock), read for that instead of opening it again.
    [[nodiscard]] bool commit(DirectorySyncs* deferred = nullptr, int target_fd = -1);
    // As commit, but the sync and the rename are left to `batch`, which takes the file and the
    // target's lock; `name` and `shell` are for the message should they fail. Commits at once
    // (its directory's sync left to `deferred`) when the batch cannot take it.
    [[nodiscard]] bool defer(CommitBatch& batch, TargetLock& lock, const char* name, bool shell,
                             DirectorySyncs* deferred);
    void discard();

private:
    const SystemCalls* calls_ = &REAL_SYSTEM_CALLS;
    int fd_ = -1;
    std::string path_;
    std::string final_path_;
    bool target_exists_ = false;
};

// Under /EACH: the new files of the last runs, complete, their writeback begun, synced one after
// another and only then renamed over their targets. A sync of a new file waits for a commit of
// the file system's journal, 0.5 to 1 ms on a disk, ten times the formatting of a small file;
// with the writeback of all of them under way, one commit serves several. Each stays a file of
// the run's own until its rename, and its target stays locked, so a crash finds the target old,
// a later file's run on it (or on its header file) waits for the batch, and another rpltidy
// waits for the lock; a signal makes the handler sync and rename what the batch holds, as the
// runs that made it have reported success.
class CommitBatch {
public:
    // A file whose sync or rename failed: its name as given, and whether its run was /SHELL's.
    struct Failed {
        std::string name;
        bool shell = false;
    };

    explicit CommitBatch(const SystemCalls& calls = REAL_SYSTEM_CALLS);
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;
    // Only a run that ends without flushing leaves files here: they are removed, the targets old.
    ~CommitBatch();

    [[nodiscard]] bool full() const { return pending_.size() >= capacity_; }
    // Where the next new file's name search begins: the pending ones hold the numbers below it,
    // in their directory, and each search would otherwise try all of them first.
    [[nodiscard]] unsigned first_number() const { return static_cast<unsigned>(pending_.size()) + 1; }
    // Flushes when one of the files (any may be null) is a target the batch holds: a run must
    // read what the runs before it wrote.
    void settle(std::initializer_list<const char*> files, DirectorySyncs& syncs);
    // Syncs every file and renames each over its target; the directories are left to `syncs`.
    // What failed waits in take_failed().
    void flush(DirectorySyncs& syncs);
    [[nodiscard]] std::vector<Failed> take_failed() { return std::move(failed_); }

private:
    friend class SiblingFile;
    static constexpr std::size_t PENDING_COMMITS = PENDING_COMMIT_SLOTS;
    struct Pending {
        int fd = -1;
        int lock_fd = -1;
        std::string path;
        std::string final_path;
        dev_t device = 0;
        ino_t inode = 0;
        Failed names;
    };
    // False when the registry of the signal handler cannot name it.
    bool add(Pending&& pending);

    const SystemCalls* calls_;
    std::size_t capacity_ = PENDING_COMMITS;
    std::vector<Pending> pending_;
    std::vector<Failed> failed_;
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
