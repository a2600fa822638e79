#include "driver/temp_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace rpltidy {
namespace {

constexpr std::size_t MAX_PATH_CHARS = PATH_MAX;

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string current_directory() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return ".";
    return buffer;
}

// Copies all bytes from one descriptor to another; false on any read or write error.
bool copy_bytes(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Writes the finished result over the target itself: for devices and FIFOs, which have nothing
// to rename over, and for files that a rename would part from their other names or their owner.
bool write_in_place(int from, const char* target) {
    struct stat result {};
    if (::fstat(from, &result) != 0) return false;
    const int to = ::open(target, O_WRONLY | O_CLOEXEC);
    if (to < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(to, &info) == 0 && S_ISREG(info.st_mode);
    // A full disk must be found before the first byte of the old text is overwritten: the
    // space for the whole result is reserved first. File systems without the call go on
    // without the reservation.
    if (regular && result.st_size > 0 && ::fallocate(to, 0, 0, result.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        ::close(to);
        return false;
    }
    bool ok = copy_bytes(from, to);
    if (regular) ok = ok && ::ftruncate(to, result.st_size) == 0 && ::fsync(to) == 0;
    return (::close(to) == 0) && ok;
}

}  // namespace

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a, &first) != 0 || ::stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string temp_directory() {
    for (const char* name : {"TEMP", "TMP"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        const std::string_view items(value);
        std::size_t start = 0;
        while (start < items.size()) {
            auto end = items.find(';', start);
            if (end == std::string_view::npos) end = items.size();
            std::string item(items.substr(start, end - start));
            // The root keeps its one "/": stripped to nothing it would be passed over.
            while (item.size() > 1 && item.back() == '/') item.pop_back();
            // Room for "/~32767.TMP" must remain.
            if (!item.empty() && item.size() + 12 < MAX_PATH_CHARS && is_directory(item)) return item;
            start = end + 1;
        }
        break;  // the first variable that is defined ends the search, even when empty
    }
    return current_directory();
}

bool TempFile::create(const std::string& directory, ByteSink& sink) {
    for (unsigned n = 1; n <= MAX_TEMP_NUMBER; ++n) {
        std::string path = directory + (directory.ends_with('/') ? "~" : "/~") + std::to_string(n) + ".TMP";
        errno = 0;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path_ = std::move(path);
            sink.attach_fd(fd);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void TempFile::remove() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
}

bool replace_target(const std::string& from, const char* target) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } source_closer{source};

    struct stat info {};
    std::string final_path = target;
    mode_t mode = 0666;
    bool use_umask = true;
    const bool exists = ::stat(target, &info) == 0;
    if (exists) {
        // A new file renamed over one name of a hard-linked file leaves the old text under the others.
        if (!S_ISREG(info.st_mode) || info.st_nlink > 1) return write_in_place(source, target);
        // Replace the file a link names, so that the link stays a link.
        if (char* resolved = ::realpath(target, nullptr)) {
            final_path = resolved;
            std::free(resolved);
        }
        mode = info.st_mode & 07777;
        use_umask = false;
    }

    const std::string directory = directory_of(final_path);
    std::string fresh;
    int fd = -1;
    for (unsigned n = 1; n <= MAX_TEMP_NUMBER && fd < 0; ++n) {
        fresh = directory + "/.rpltidy-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".new";
        fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A directory we may not write to can still hold a file we may write.
        if (fd < 0 && errno != EEXIST) return exists && write_in_place(source, target);
    }
    if (fd < 0) return exists && write_in_place(source, target);
    // Only the owner's file keeps its owner and group through a rename; anyone else's is written over.
    if (exists && ::fchown(fd, info.st_uid, info.st_gid) != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return write_in_place(source, target);
    }

    if (use_umask) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = copy_bytes(source, fd);
    ok = (::fchmod(fd, mode) == 0) && ok;
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(fresh.c_str(), final_path.c_str()) == 0) return true;
    ::unlink(fresh.c_str());
    return false;
}

}  // namespace rpltidy
