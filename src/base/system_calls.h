// The system calls through which the program touches files: the ones whose failure decides
// whether a target stays whole. They go through this table so that a test can make any one of
// them fail (or end the process at it) and watch what the run leaves behind. The real table is
// the default everywhere; another one reaches a run only from the program's entry or a test.
// A call through the table costs one indirect call: the streams read and write in 64 KiB
// blocks, so that is nothing next to the system call itself.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace rpltidy {

// Every function takes `state` first (the table's own, null for the real one), then the
// arguments of the system call of its name, and returns what it returns, with errno set.
struct SystemCalls {
    void* state = nullptr;
    int (*open)(void* state, const char* path, int flags, mode_t mode);
    ssize_t (*read)(void* state, int fd, void* buffer, size_t n);
    ssize_t (*pread)(void* state, int fd, void* buffer, size_t n, off_t offset);
    ssize_t (*write)(void* state, int fd, const void* buffer, size_t n);
    ssize_t (*pwrite)(void* state, int fd, const void* buffer, size_t n, off_t offset);
    off_t (*lseek)(void* state, int fd, off_t offset, int whence);
    int (*ftruncate)(void* state, int fd, off_t length);
    int (*fallocate)(void* state, int fd, int mode, off_t offset, off_t length);
    int (*fsync)(void* state, int fd);
    int (*close)(void* state, int fd);
    // fcntl(fd, F_DUPFD_CLOEXEC, 0)
    int (*dup)(void* state, int fd);
    int (*rename)(void* state, const char* from, const char* to);
    int (*link)(void* state, const char* from, const char* to);
    int (*unlink)(void* state, const char* path);
    int (*fchmod)(void* state, int fd, mode_t mode);
    int (*fchown)(void* state, int fd, uid_t owner, gid_t group);
    int (*fsetxattr)(void* state, int fd, const char* name, const void* value, size_t size, int flags);
};

inline constexpr SystemCalls REAL_SYSTEM_CALLS{
    nullptr,
    [](void*, const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](void*, int fd, void* buffer, size_t n) { return ::read(fd, buffer, n); },
    [](void*, int fd, void* buffer, size_t n, off_t offset) { return ::pread(fd, buffer, n, offset); },
    [](void*, int fd, const void* buffer, size_t n) { return ::write(fd, buffer, n); },
    [](void*, int fd, const void* buffer, size_t n, off_t offset) { return ::pwrite(fd, buffer, n, offset); },
    [](void*, int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](void*, int fd, off_t length) { return ::ftruncate(fd, length); },
    [](void*, int fd, int mode, off_t offset, off_t length) { return ::fallocate(fd, mode, offset, length); },
    [](void*, int fd) { return ::fsync(fd); },
    [](void*, int fd) { return ::close(fd); },
    [](void*, int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
    [](void*, const char* from, const char* to) { return ::rename(from, to); },
    [](void*, const char* from, const char* to) { return ::link(from, to); },
    [](void*, const char* path) { return ::unlink(path); },
    [](void*, int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](void*, int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](void*, int fd, const char* name, const void* value, size_t size, int flags) {
        return ::fsetxattr(fd, name, value, size, flags);
    },
};

// Short forms, so that a call reads like the system call it stands for: sys_write(calls, fd, ...).
inline int sys_open(const SystemCalls& c, const char* path, int flags, mode_t mode = 0) {
    return c.open(c.state, path, flags, mode);
}
inline ssize_t sys_read(const SystemCalls& c, int fd, void* buffer, size_t n) { return c.read(c.state, fd, buffer, n); }
inline ssize_t sys_pread(const SystemCalls& c, int fd, void* buffer, size_t n, off_t offset) {
    return c.pread(c.state, fd, buffer, n, offset);
}
inline ssize_t sys_write(const SystemCalls& c, int fd, const void* buffer, size_t n) {
    return c.write(c.state, fd, buffer, n);
}
inline ssize_t sys_pwrite(const SystemCalls& c, int fd, const void* buffer, size_t n, off_t offset) {
    return c.pwrite(c.state, fd, buffer, n, offset);
}
inline off_t sys_lseek(const SystemCalls& c, int fd, off_t offset, int whence) {
    return c.lseek(c.state, fd, offset, whence);
}
inline int sys_ftruncate(const SystemCalls& c, int fd, off_t length) { return c.ftruncate(c.state, fd, length); }
inline int sys_fallocate(const SystemCalls& c, int fd, int mode, off_t offset, off_t length) {
    return c.fallocate(c.state, fd, mode, offset, length);
}
inline int sys_fsync(const SystemCalls& c, int fd) { return c.fsync(c.state, fd); }
inline int sys_close(const SystemCalls& c, int fd) { return c.close(c.state, fd); }
inline int sys_dup(const SystemCalls& c, int fd) { return c.dup(c.state, fd); }
inline int sys_rename(const SystemCalls& c, const char* from, const char* to) { return c.rename(c.state, from, to); }
inline int sys_link(const SystemCalls& c, const char* from, const char* to) { return c.link(c.state, from, to); }
inline int sys_unlink(const SystemCalls& c, const char* path) { return c.unlink(c.state, path); }
inline int sys_fchmod(const SystemCalls& c, int fd, mode_t mode) { return c.fchmod(c.state, fd, mode); }
inline int sys_fchown(const SystemCalls& c, int fd, uid_t owner, gid_t group) {
    return c.fchown(c.state, fd, owner, group);
}
inline int sys_fsetxattr(const SystemCalls& c, int fd, const char* name, const void* value, size_t size, int flags) {
    return c.fsetxattr(c.state, fd, name, value, size, flags);
}

}  // namespace rpltidy
