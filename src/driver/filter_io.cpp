#include "driver/filter_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpltidy {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;

// Reads the descriptor to its end into `bytes`; false on a read error.
bool read_all(const SystemCalls& calls, int fd, std::string& bytes) {
    char buffer[CHUNK];
    for (;;) {
        const ssize_t n = sys_read(calls, fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

bool hold_all(const SystemCalls& calls, int fd, ByteSource& source, std::string& held, bool& held_source) {
    held.clear();
    if (!read_all(calls, fd, held)) return false;
    held_source = true;
    source.open_memory(held);
    return true;
}

}  // namespace

bool is_standard_stream_name(const char* name) { return name != nullptr && std::strcmp(name, STANDARD_STREAM_NAME) == 0; }

const char* target_of(const RunOptions& options) {
    if (options.target_name != nullptr) return options.target_name;
    if (is_standard_stream_name(options.source_name)) return STANDARD_STREAM_NAME;
    return options.source_name;
}

bool is_standard_output(const char* name) {
    if (is_standard_stream_name(name)) return true;
    struct stat out {};
    struct stat named {};
    if (name == nullptr || ::fstat(STDOUT_FILENO, &out) != 0 || ::stat(name, &named) != 0) return false;
    return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

bool open_source(ByteSource& source, const char* name, std::string& held, bool& held_source,
                 const SystemCalls& calls) {
    held_source = false;
    // Standard input may be a file read part of the way already: it is taken from where it stands.
    if (is_standard_stream_name(name)) return hold_all(calls, STDIN_FILENO, source, held, held_source);
    struct stat info {};
    if (::stat(name, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISBLK(info.st_mode)) {
        int fd;
        do {
            fd = sys_open(calls, name, O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        if (sys_lseek(calls, fd, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
            const bool ok = hold_all(calls, fd, source, held, held_source);
            const int saved = errno;
            (void)sys_close(calls, fd);
            errno = saved;
            return ok;
        }
        // A device that seeks, such as /dev/null, is read as a file is.
        (void)sys_close(calls, fd);
    }
    return source.open_file(name, calls);
}


}  // namespace rpltidy
