#include "driver/replacement.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "driver/signal_cleanup.h"
#include "driver/temp_file.h"

namespace rpltidy {
namespace {

struct Descriptor {
    const SystemCalls& calls;
    int fd = -1;
    explicit Descriptor(const SystemCalls& c, int value = -1) : calls(c), fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) (void)sys_close(calls, fd);
    }
    // Closes now and tells whether the close succeeded.
    bool close() {
        const int value = fd;
        fd = -1;
        return value < 0 || sys_close(calls, value) == 0;
    }
};

bool write_all(const SystemCalls& calls, int to, const char* data, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = sys_write(calls, to, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Copies all bytes from one descriptor's position to the other's; false on any error.
bool copy_bytes(const SystemCalls& calls, int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = sys_read(calls, from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(calls, to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

// Whether two open files hold the same bytes; reads from the start, leaves the positions alone.
// A read that fails counts as a difference: the result is then written as if it were one.
bool same_content(const SystemCalls& calls, int a, int b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0 || first.st_size != second.st_size) return false;
    static constexpr std::size_t CHUNK = 64 * 1024;
    std::vector<char> left(CHUNK);
    std::vector<char> right(CHUNK);
    for (off_t done = 0; done < first.st_size;) {
        const ssize_t n = sys_pread(calls, a, left.data(), CHUNK, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t got = 0; got < n;) {
            const ssize_t m = sys_pread(calls, b, right.data() + got, static_cast<std::size_t>(n - got), done + got);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) return false;
            got += m;
        }
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0) return false;
        done += n;
    }
    return true;
}

bool same_content(const SystemCalls& calls, int fd, const char* path) {
    const Descriptor other(calls, sys_open(calls, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return other.fd >= 0 && same_content(calls, fd, other.fd);
}

// The file a name ends at, through symbolic links; the name itself when that cannot be formed.
std::string resolved(const char* path) {
    char* full = ::realpath(path, nullptr);
    if (full == nullptr) return path;
    std::string result = full;
    std::free(full);
    return result;
}

// The extended attributes a rename would lose: the user's own and the access lists. Others
// (security labels, the system's own) belong to whoever made the file and are left to it.
bool kept_attribute(std::string_view name) {
    return name.starts_with("user.") || name.starts_with("system.posix_acl_");
}

bool copy_attributes(const SystemCalls& calls, const std::string& from, int to) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // a file system without them has none to keep
        if (size == 0) return true;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return false;
    }
    std::vector<char> value;
    for (std::size_t start = 0; start < names.size();) {
        const char* name = names.data() + start;
        start += std::strlen(name) + 1;
        if (!kept_attribute(name)) continue;
        ssize_t size = 0;
        for (;;) {
            size = ::getxattr(from.c_str(), name, nullptr, 0);
            if (size < 0) return false;
            value.resize(static_cast<std::size_t>(size));
            size = ::getxattr(from.c_str(), name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0 || sys_fsetxattr(calls, to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) return false;
    }
    return true;
}

// A rename is kept through a crash only once the directory that holds it is on the disk. Some
// file systems cannot sync a directory; the rename is done all the same.
void sync_directory(const SystemCalls& calls, const std::string& directory) {
    const Descriptor dir(calls, sys_open(calls, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) (void)sys_fsync(calls, dir.fd);
}

// Devices and FIFOs have nothing to rename over and nothing to restore: written as they are.
bool write_device(const SystemCalls& calls, int from, const char* target) {
    Descriptor to(calls, sys_open(calls, target, O_WRONLY | O_CLOEXEC));
    if (to.fd < 0) return false;
    const bool ok = copy_bytes(calls, from, to.fd);
    return to.close() && ok;
}

// A file of the run's own in `directory`: ".rpltidy-PID-N" and `suffix`, made exclusively (never
// through a planted link) with mode 0600 and named to the signal handler in `slot` before a
// signal can fall in between. -1 when none can be made there.
int create_fresh_file(const SystemCalls& calls, const std::string& directory, const char* suffix, CleanupSlot slot,
                      std::string& path, unsigned first_number = 1) {
    for (unsigned n = first_number; n <= MAX_TEMP_NUMBER; ++n) {
        std::string fresh = directory + "/.rpltidy-" + std::to_string(::getpid()) + "-" + std::to_string(n) + suffix;
        const SignalBlock block;
        const int fd = sys_open(calls, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;  // a directory we may not write to, or a full one
        (void)arm_cleanup(slot, fresh.c_str());
        path = std::move(fresh);
        return fd;
    }
    return -1;
}

void remove_file(const SystemCalls& calls, const std::string& path, CleanupSlot slot) {
    const SignalBlock block;
    (void)sys_unlink(calls, path.c_str());
    disarm_cleanup(slot);
}

// Copies the old content of `file` (from its start) to the backup beside it. The backup's name
// never holds less than the whole old content, as the user is told to take it back from there:
// the copy is written under a fresh name of the run, synced, and only then linked to the
// backup's name. The link fails when a backup is there already, one a killed run left and the
// only whole copy there may be. The directory is synced after it, so that a crash during the
// write over finds the backup under its name. From then on the backup's name is the one the
// signal handler removes. False, with nothing left behind, when it cannot be made.
bool make_backup(const SystemCalls& calls, int file, const std::string& backup_path, Descriptor& backup) {
    const std::string directory = directory_of(backup_path);
    std::string fresh;
    backup.fd = create_fresh_file(calls, directory, ".old", CLEANUP_BACKUP, fresh);
    if (backup.fd < 0) return false;
    if (!copy_bytes(calls, file, backup.fd) || sys_fsync(calls, backup.fd) != 0) {
        remove_file(calls, fresh, CLEANUP_BACKUP);
        return false;
    }
    {
        const SignalBlock block;
        if (sys_link(calls, fresh.c_str(), backup_path.c_str()) != 0) {
            (void)sys_unlink(calls, fresh.c_str());
            disarm_cleanup(CLEANUP_BACKUP);
            return false;
        }
        (void)arm_cleanup(CLEANUP_BACKUP, backup_path.c_str());
        // Should this fail, the fresh name stays as a second name of the whole backup.
        (void)sys_unlink(calls, fresh.c_str());
    }
    sync_directory(calls, directory);
    return true;
}

// Writes the finished result over the regular file `target` itself, for a file that a rename
// would part from its other names or its owner. Its old content goes to the backup first;
// every failure from then on copies it back. Where the file system can reserve space, a full
// disk is found before the first byte of the old text is overwritten, and the reservation
// leaves the size alone, so that the file holds its old text until the copy starts; elsewhere
// the backup covers it.
bool write_over(const SystemCalls& calls, int from, const char* target) {
    struct stat result {};
    if (::fstat(from, &result) != 0) return false;
    Descriptor to(calls, sys_open(calls, target, O_RDWR | O_CLOEXEC));
    struct stat old {};
    if (to.fd < 0 || ::fstat(to.fd, &old) != 0 || !S_ISREG(old.st_mode)) return false;

    const std::string backup_path = backup_path_of(target);
    Descriptor backup(calls);
    if (!make_backup(calls, to.fd, backup_path, backup)) return false;
    if (result.st_size > 0 && sys_fallocate(calls, to.fd, FALLOC_FL_KEEP_SIZE, 0, result.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        remove_file(calls, backup_path, CLEANUP_BACKUP);
        return false;
    }
    arm_restore(to.fd, backup.fd, old.st_size);
    bool ok = sys_lseek(calls, to.fd, 0, SEEK_SET) == 0 && copy_bytes(calls, from, to.fd);
    ok = ok && sys_ftruncate(calls, to.fd, result.st_size) == 0 && sys_fsync(calls, to.fd) == 0;
    if (!ok && !restore_from_backup(to.fd, backup.fd, old.st_size, calls)) {
        // The old content survives in the backup only: it stays for the user to take back.
        disarm_restore();
        disarm_cleanup(CLEANUP_BACKUP);
        return false;
    }
    disarm_restore();
    remove_file(calls, backup_path, CLEANUP_BACKUP);
    return to.close() && ok;
}

}  // namespace

std::string backup_path_of(const char* target) {
    const std::string file = resolved(target);
    const auto slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::string directory = directory_of(file);
    return (directory == "/" ? "" : directory) + "/." + name + ".rpltidy-backup";
}

TargetLock::~TargetLock() { release(); }

void TargetLock::release() {
    if (fd_ >= 0) (void)sys_close(*calls_, fd_);
    fd_ = -1;
}

namespace {

enum class LockResult { HELD, NONE, BUSY };

// Locks the file `path` holds with `operation` (flock's). Each turn locks the file the name
// holds; a file renamed away while this run waited for it is let go, and the new one locked.
LockResult lock_file(const char* path, int operation, const SystemCalls& calls, int& locked_fd) {
    for (int turn = 0; turn < 64; ++turn) {
        struct stat named {};
        if (::stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return LockResult::NONE;
        int fd = sys_open(calls, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) fd = sys_open(calls, path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return LockResult::NONE;
        Descriptor file(calls, fd);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return LockResult::NONE;
        int locked;
        do {
            locked = ::flock(fd, operation);
        } while (locked != 0 && errno == EINTR);
        // No locks here: the run goes on without.
        if (locked != 0) return errno == EWOULDBLOCK ? LockResult::BUSY : LockResult::NONE;
        struct stat now {};
        if (::stat(path, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
            locked_fd = file.fd;
            file.fd = -1;
            return LockResult::HELD;
        }
    }
    return LockResult::NONE;
}

}  // namespace

void TargetLock::acquire(const char* path, const SystemCalls& calls) {
    release();
    calls_ = &calls;
    (void)lock_file(path, LOCK_EX, calls, fd_);
}

bool TargetLock::acquire_shared(const char* path, bool wait, const SystemCalls& calls) {
    release();
    calls_ = &calls;
    return lock_file(path, LOCK_SH | (wait ? 0 : LOCK_NB), calls, fd_) != LockResult::BUSY;
}

bool SiblingFile::create(const char* target, const SystemCalls& calls, unsigned first_number) {
    discard();
    calls_ = &calls;
    // Only a name that is itself a link needs resolving (and a second look, at what it names):
    // through linked directories the name as given reaches the same directory.
    struct stat info {};
    const bool named = ::lstat(target, &info) == 0;
    const bool is_link = named && S_ISLNK(info.st_mode);
    target_exists_ = is_link ? ::stat(target, &info) == 0 : named;
    mode_t mode = 0;
    if (target_exists_) {
        // A new file renamed over one name of a hard-linked file leaves the old text under the others.
        if (!S_ISREG(info.st_mode) || info.st_nlink > 1) return false;
        // Replace the file a link names, so that the link stays a link.
        final_path_ = is_link ? resolved(target) : std::string(target);
        mode = info.st_mode & 07777;
    } else {
        final_path_ = target;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    fd_ = create_fresh_file(calls, directory_of(final_path_), ".new", CLEANUP_SIBLING, path_, first_number);
    if (fd_ < 0) return false;
    // Only the owner's file keeps its owner and group through a rename; the mode comes after
    // the owner, whose change clears the set-user-ID bits.
    const bool kept = (!target_exists_ || sys_fchown(calls, fd_, info.st_uid, info.st_gid) == 0) &&
                      sys_fchmod(calls, fd_, mode) == 0 &&
                      (!target_exists_ || copy_attributes(calls, final_path_, fd_));
    if (!kept) discard();
    return kept;
}

bool SiblingFile::commit(DirectorySyncs* deferred, int target_fd) {
    if (fd_ < 0) return false;
    const SystemCalls& calls = *calls_;
    const bool same = target_exists_ && (target_fd >= 0 ? same_content(calls, fd_, target_fd)
                                                        : same_content(calls, fd_, final_path_.c_str()));
    if (same) {
        discard();
        return true;
    }
    bool ok = sys_fsync(calls, fd_) == 0;
    ok = (sys_close(calls, fd_) == 0) && ok;
    fd_ = -1;
    if (!ok) {
        discard();
        return false;
    }
    {
        const SignalBlock block;
        if (sys_rename(calls, path_.c_str(), final_path_.c_str()) != 0) ok = false;
        else {
            disarm_cleanup(CLEANUP_SIBLING);
            path_.clear();
        }
    }
    if (!ok) {
        discard();
        return false;
    }
    if (deferred != nullptr)
        deferred->directories.insert(directory_of(final_path_));
    else
        sync_directory(calls, directory_of(final_path_));
    return true;
}

bool SiblingFile::defer(CommitBatch& batch, TargetLock& lock, const char* name, bool shell, DirectorySyncs* deferred) {
    if (fd_ < 0) return false;
    const int target_fd = lock.fd();
    struct stat target {};
    if (batch.full() || !target_exists_ || target_fd < 0 || ::fstat(target_fd, &target) != 0)
        return commit(deferred, target_fd);
    if (same_content(*calls_, fd_, target_fd)) {
        discard();
        return true;
    }
    // Only a hint: the writeback starts now, while the next files are formatted. Its failure
    // changes nothing; the sync that the rename waits for still reports every error.
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    {
        const SignalBlock block;
        if (batch.add({fd_, target_fd, path_, final_path_, target.st_dev, target.st_ino, {name, shell}})) {
            (void)lock.take();
            disarm_cleanup(CLEANUP_SIBLING);
            fd_ = -1;
            path_.clear();
            return true;
        }
    }
    return commit(deferred, target_fd);
}

void SiblingFile::discard() {
    if (fd_ >= 0) (void)sys_close(*calls_, fd_);
    fd_ = -1;
    if (path_.empty()) return;
    remove_file(*calls_, path_, CLEANUP_SIBLING);
    path_.clear();
}

CommitBatch::CommitBatch(const SystemCalls& calls) : calls_(&calls) {
    // Each waiting file holds two descriptors, the new file and the lock: under a low limit of
    // open files fewer wait (or none), and the runs keep the descriptors they need.
    constexpr rlim_t KEPT_FOR_A_RUN = 64;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        capacity_ = limit.rlim_cur <= KEPT_FOR_A_RUN
                        ? 0
                        : std::min<std::size_t>(PENDING_COMMITS, (limit.rlim_cur - KEPT_FOR_A_RUN) / 2);
}

bool CommitBatch::add(Pending&& pending) {
    const int slot = static_cast<int>(pending_.size());
    if (!arm_pending_commit(slot, pending.fd, pending.path.c_str(), pending.final_path.c_str())) return false;
    pending_.push_back(std::move(pending));
    return true;
}

void CommitBatch::settle(std::initializer_list<const char*> files, DirectorySyncs& syncs) {
    if (pending_.empty()) return;
    for (const char* file : files) {
        struct stat info {};
        if (file == nullptr || ::stat(file, &info) != 0) continue;
        for (const Pending& pending : pending_) {
            if (pending.device == info.st_dev && pending.inode == info.st_ino) {
                flush(syncs);
                return;
            }
        }
    }
}

void CommitBatch::flush(DirectorySyncs& syncs) {
    const SystemCalls& calls = *calls_;
    // All syncs first: a rename between two of them would make the next one wait for a journal
    // commit of its own.
    std::vector<char> synced(pending_.size());
    for (std::size_t i = 0; i < pending_.size(); ++i) synced[i] = sys_fsync(calls, pending_[i].fd) == 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& pending = pending_[i];
        bool ok = synced[i] != 0;
        {
            // The handler syncs and renames what is still named to it: never a closed descriptor.
            const SignalBlock block;
            ok = sys_close(calls, pending.fd) == 0 && ok;
            ok = ok && sys_rename(calls, pending.path.c_str(), pending.final_path.c_str()) == 0;
            if (!ok) (void)sys_unlink(calls, pending.path.c_str());
            disarm_pending_commit(static_cast<int>(i));
        }
        if (ok) syncs.directories.insert(directory_of(pending.final_path));
        else failed_.push_back(std::move(pending.names));
        if (pending.lock_fd >= 0) (void)sys_close(calls, pending.lock_fd);
    }
    pending_.clear();
}

CommitBatch::~CommitBatch() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& pending = pending_[i];
        const SignalBlock block;
        (void)sys_close(*calls_, pending.fd);
        (void)sys_unlink(*calls_, pending.path.c_str());
        disarm_pending_commit(static_cast<int>(i));
        if (pending.lock_fd >= 0) (void)sys_close(*calls_, pending.lock_fd);
    }
}

void sync_directories(DirectorySyncs& pending, const SystemCalls& calls) {
    for (const std::string& directory : pending.directories) sync_directory(calls, directory);
    pending.directories.clear();
}

bool replace_target(const std::string& from, const char* target, const SystemCalls& calls, DirectorySyncs* deferred) {
    const Descriptor source(calls, sys_open(calls, from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.fd < 0) return false;
    struct stat info {};
    const bool exists = ::stat(target, &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) return write_device(calls, source.fd, target);
    // A result that equals the file keeps the file as it is: its time, its inode, its links.
    if (exists && same_content(calls, source.fd, target)) return true;
    SiblingFile fresh;
    if (fresh.create(target, calls)) return copy_bytes(calls, source.fd, fresh.fd()) && fresh.commit(deferred);
    return exists && write_over(calls, source.fd, target);
}

}  // namespace rpltidy
