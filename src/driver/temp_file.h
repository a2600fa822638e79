// In-place formatting: the output goes to a temporary file first, and the target is replaced
// only after everything was written.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "codec/byte_stream.h"

namespace rpltidy {

constexpr unsigned MAX_TEMP_NUMBER = 32767;

// True when both names exist and are one file (device and inode): other spellings, symbolic
// and hard links included. A name that does not exist is a different file.
[[nodiscard]] bool same_file(const char* a, const char* b);

// The directories for the temporary file, best first: the items of TEMP, then of TMP, then of
// TMPDIR (separated by ";", trailing "/" removed but for the root's own, non-directories passed
// over; a variable that is defined but empty stands for the current directory), then /tmp, then
// the current directory. The first of them in which the file can be made is used.
[[nodiscard]] std::vector<std::string> temp_directories();

// The directory part of a path: "." for a bare name, "/" for a name in the root.
[[nodiscard]] std::string directory_of(const std::string& path);

// Owns the temporary file "~N.TMP" and removes it when it goes out of scope.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    // Creates the first free "~N.TMP" exclusively (never through a planted link) in the first
    // of the directories where that succeeds, and attaches the sink to it. A name that is, or
    // would become, one of the files in `avoid` is passed over: the run reads or replaces
    // those. False when no directory takes the file. The file is made, written and removed
    // through `calls`, which must outlive it.
    [[nodiscard]] bool create(const std::vector<std::string>& directories, ByteSink& sink,
                              std::initializer_list<const char*> avoid = {},
                              const SystemCalls& calls = REAL_SYSTEM_CALLS);
    [[nodiscard]] bool create(const std::string& directory, ByteSink& sink) {
        return create(std::vector<std::string>{directory}, sink);
    }
    [[nodiscard]] const std::string& path() const { return path_; }
    void remove();

private:
    const SystemCalls* calls_ = &REAL_SYSTEM_CALLS;
    std::string path_;
};

}  // namespace rpltidy
