/*
 * Finds the project settings file that applies to a source and splits its text into options. The
 * search starts in the source's resolved directory and climbs parent by parent until a regular
 * file of the right name turns up or the root has been tried. Reading takes the whole file into
 * memory first and cuts it into words afterwards, so a failed read leaves the caller's option list
 * as it was.
 */
#include "driver/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/filter_io.h"
#include "driver/temp_file.h"

namespace rpltidy {
namespace {

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The directory a source lives in, resolved (links and "..") so that its parents are the real ones.
std::string resolved_directory_of(const char* source_name) {
    const std::string directory = is_standard_stream_name(source_name) ? std::string(".") : directory_of(source_name);
    char* resolved = ::realpath(directory.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Tested by hand instead of with isspace, so the result depends neither on the locale nor on the
// sign of a char: bytes of UTF-8 text are never blanks.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string find_settings_file(const char* source_name) {
    std::string directory = resolved_directory_of(source_name);
    // An empty directory means that realpath failed, and the search then ends with "" at once.
    while (!directory.empty()) {
        const std::string candidate = directory + (directory == "/" ? "" : "/") + SETTINGS_FILE_NAME;
        if (is_regular_file(candidate)) return candidate;
        // directory_of("/") is "/" again, so without this exit the loop would never end. From
        // "/home/a" the steps are "/home/a", "/home", "/".
        if (directory == "/") break;
        directory = directory_of(directory);
    }
    return "";
}

bool read_settings_file(const std::string& path, std::vector<std::string>& options, const SystemCalls& calls) {
    int fd;
    do {
        fd = sys_open(calls, path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = sys_read(calls, fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Closing may change errno, and the caller is promised the error of the read.
            const int saved = errno;
            (void)sys_close(calls, fd);
            errno = saved;
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    (void)sys_close(calls, fd);
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        // Only a "#" at the start of a word opens a comment: "/T:60 #x y" gives "/T:60", while
        // "/T:60#x" stays one word.
        if (text[start] == '#') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
            continue;
        }
        options.emplace_back(text, start, i - start);
    }
    return true;
}

}  // namespace rpltidy
