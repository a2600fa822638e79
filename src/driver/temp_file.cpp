/*
 * Chooses a place for the temporary output file, creates it there and removes it again. The
 * candidate directories come from the environment, with /tmp and the current directory behind
 * them; creation tries the numbered names of one directory before it moves to the next. A name is
 * compared with the files to avoid twice, by location before the file exists and by identity
 * afterwards. Creating and removing each happen with the cleanup signals blocked, so that the file
 * on disk and its entry in the cleanup registry change together.
 */
#include "driver/temp_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/signal_cleanup.h"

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

// Where a name is or would be: the file's own full path, or for a name that does not exist
// (yet) the full path of its directory with the last part of the name. Empty when neither
// can be formed.
std::string location_of(const char* path) {
    // realpath resolves only what exists; for other names the directory is resolved alone and the
    // last part put back.
    if (char* resolved = ::realpath(path, nullptr)) {
        std::string full = resolved;
        std::free(resolved);
        return full;
    }
    const std::string name = path;
    const auto slash = name.rfind('/');
    // "out.txt" gives ".", "/out.txt" gives "/" and "a/out.txt" gives "a".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    char* resolved = ::realpath(directory.c_str(), nullptr);
    // A name that ends in "/" has no last part and gets no location. Freeing a null pointer does
    // nothing, so both cases share this exit.
    if (resolved == nullptr || last.empty()) {
        std::free(resolved);
        return {};
    }
    std::string full = resolved;
    std::free(resolved);
    return (full == "/" ? "" : full) + "/" + last;
}

// Empty items are dropped: "/a/;;/b" adds "/a" and "/b" when both are directories.
void add_items(std::vector<std::string>& found, std::string_view items) {
    std::size_t start = 0;
    while (start < items.size()) {
        auto end = items.find(';', start);
        if (end == std::string_view::npos) end = items.size();
        std::string item(items.substr(start, end - start));
        // The root keeps its one "/": stripped to nothing it would be passed over.
        while (item.size() > 1 && item.back() == '/') item.pop_back();
        // Room for "/~32767.TMP" must remain.
        if (!item.empty() && item.size() + 12 < MAX_PATH_CHARS && is_directory(item)) found.push_back(item);
        start = end + 1;
    }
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
    // An inode number is unique only within its device, so both must match.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::vector<std::string> temp_directories() {
    std::vector<std::string> found;
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        if (*value == '\0')
            found.push_back(current_directory());
        else
            add_items(found, value);
    }
    if (is_directory("/tmp")) found.emplace_back("/tmp");
    // Added without a test, so the list is never empty; a directory may appear in it more than
    // once.
    found.push_back(current_directory());
    return found;
}

bool TempFile::create(const std::vector<std::string>& directories, ByteSink& sink,
                      std::initializer_list<const char*> avoid, const SystemCalls& calls) {
    // Must come before calls_ is replaced: an earlier file is removed through the calls it was
    // created with.
    remove();
    calls_ = &calls;
    std::vector<std::string> avoided;
    for (const char* name : avoid)
        if (name != nullptr) avoided.push_back(location_of(name));
    for (const std::string& directory : directories) {
        for (unsigned n = 1; n <= MAX_TEMP_NUMBER; ++n) {
            std::string path =
                directory + (directory.ends_with('/') ? "~" : "/~") + std::to_string(n) + ".TMP";
            bool taken = false;
            // Comparing full paths also catches a file to avoid that does not exist yet, such as a
            // target named "./~1.TMP" when the candidate is "~1.TMP" in the same directory.
            for (const std::string& location : avoided) taken = taken || (!location.empty() && location == location_of(path.c_str()));
            if (taken) continue;
            // Lasts to the end of this pass of the loop, and so covers the creation, the second
            // comparison and the entry in the registry.
            const SignalBlock block;
            errno = 0;
            const int fd = sys_open(calls, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                // A name in use only moves on to the next number; any other error gives up the
                // directory.
                if (errno == EEXIST) continue;
                break;  // this directory takes no file: try the next one
            }
            // A name that did not exist may still reach the new file through a link.
            for (const char* name : avoid) taken = taken || (name != nullptr && same_file(name, path.c_str()));
            if (taken) {
                (void)sys_close(calls, fd);
                (void)sys_unlink(calls, path.c_str());
                // The file just made was reached by a name to avoid, for instance a symbolic link
                // that had pointed to nothing; it is deleted and the next number tried.
                continue;
            }
            (void)arm_cleanup(CLEANUP_TEMP, path.c_str());
            // Set only once the file is kept, since remove() takes an empty path to mean that
            // there is nothing to delete.
            path_ = std::move(path);
            sink.attach_fd(fd, calls);
            return true;
        }
    }
    return false;
}

void TempFile::remove() {
    if (path_.empty()) return;
    // Held until the entry is disarmed, so that the handler cannot run between the two and unlink
    // a name that is no longer this file's.
    const SignalBlock block;
    (void)sys_unlink(*calls_, path_.c_str());
    disarm_cleanup(CLEANUP_TEMP);
    path_.clear();
}

}  // namespace rpltidy
