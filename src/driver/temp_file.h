// In-place formatting: the output goes to a temporary file first, and the target is replaced
// only after everything was written.
#pragma once

#include <string>

#include "codec/byte_stream.h"

namespace rpltidy {

constexpr unsigned MAX_TEMP_NUMBER = 32767;

// True when both names exist and are one file (device and inode): other spellings, symbolic
// and hard links included. A name that does not exist is a different file.
[[nodiscard]] bool same_file(const char* a, const char* b);

// The directory for the temporary file: the first usable item of TEMP, else of TMP (items
// separated by ";", trailing "/" removed but for the root's own, non-directories passed over),
// else the current directory. A variable that is defined but empty means the current directory.
[[nodiscard]] std::string temp_directory();

// The directory part of a path: "." for a bare name, "/" for a name in the root.
[[nodiscard]] std::string directory_of(const std::string& path);

// Owns the temporary file "~N.TMP" and removes it when it goes out of scope.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    // Creates the first free "~N.TMP" exclusively (never through a planted link) and attaches
    // the sink to it. False when no name is free or the file cannot be created.
    [[nodiscard]] bool create(const std::string& directory, ByteSink& sink);
    [[nodiscard]] const std::string& path() const { return path_; }
    void remove();

private:
    std::string path_;
};

// Replaces `target` with the bytes of the finished file `from`. A regular file (or the file a
// symbolic link names) is replaced by rename from a new file in its own directory, with its
// permission bits, owner and group, so it is never left half written. Written in place instead:
// devices and FIFOs, a file with more than one hard link, a file in a directory where no new
// file can be made, and a file whose owner and group the new file cannot take. False when
// anything failed; only a failed write in place can leave the target changed.
[[nodiscard]] bool replace_target(const std::string& from, const char* target);

}  // namespace rpltidy
