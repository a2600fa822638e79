/*
 * Refills and empties the stream buffers, and searches a source for a few bytes across block
 * edges. A source points straight into the caller's memory or reloads its own block from a
 * descriptor once get() has used it up. A sink gathers bytes until drain() passes them through
 * emit() to its one target: a string, a source to compare with, or a descriptor. Failures stay in
 * failed_ until the next open or attach. The sink's two keep_from_ requests belong after the
 * attach, which clears them, and before the first drain, which uses them up.
 */
#include "codec/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpltidy {

ByteSource::~ByteSource() { close(); }

bool ByteSource::open_file(const char* path, const SystemCalls& calls) {
    close();
    int fd;
    do {
        fd = sys_open(calls, path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        (void)sys_close(calls, fd);
        // Set after the close, which may change errno itself. A directory opens read-only without
        // complaint and would fail only at the first read.
        errno = EISDIR;
        return false;
    }
    calls_ = &calls;
    fd_ = fd;
    storage_ = std::make_unique<unsigned char[]>(BUFFER_SIZE);
    data_ = storage_.get();
    length_ = index_ = 0;
    start_ = 0;
    at_end_ = false;
    failed_ = false;
    return true;
}

void ByteSource::open_memory(std::string_view bytes) {
    close();
    memory_ = true;
    data_ = reinterpret_cast<const unsigned char*>(bytes.data());
    length_ = bytes.size();
    index_ = 0;
    start_ = 0;
    at_end_ = false;
    failed_ = false;
}

// Leaves failed_ and at_end_ as they are, so failed() can still be asked afterwards; the next open
// resets them.
void ByteSource::close() {
    // Nothing was written through it: a failed close loses nothing.
    if (fd_ >= 0) (void)sys_close(*calls_, fd_);
    fd_ = -1;
    memory_ = false;
    storage_.reset();
    data_ = nullptr;
    length_ = index_ = 0;
    start_ = 0;
}

int ByteSource::refill_and_get() {
    // After a failure nothing more is read: the input ends where the fault was met.
    if (fd_ < 0 || failed_) {
        at_end_ = true;
        return -1;
    }
    // Called with the block used up, so its length moves start_ to the offset of the next read. At
    // the end of the file the block is left empty and tell() still gives the file's length.
    start_ += static_cast<std::int64_t>(length_);
    length_ = index_ = 0;
    ssize_t n;
    do {
        n = sys_read(*calls_, fd_, storage_.get(), BUFFER_SIZE);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        failed_ = n < 0;
        at_end_ = true;
        return -1;
    }
    length_ = static_cast<std::size_t>(n);
    return data_[index_++];
}

void ByteSource::seek(std::int64_t position) {
    at_end_ = false;
    if (position < 0) position = 0;
    // The end of the block counts as inside: with start_ 65536 and 100 bytes, 65636 needs no
    // system call, and the next get() refills from there.
    if (position >= start_ && position <= start_ + static_cast<std::int64_t>(length_)) {
        index_ = static_cast<std::size_t>(position - start_);
        return;
    }
    if (fd_ < 0) {  // memory: past the end stays at the end
        index_ = length_;
        return;
    }
    // The descriptor did not move: the buffer still matches it, so the stream stays where it was.
    if (sys_lseek(*calls_, fd_, position, SEEK_SET) < 0) {
        failed_ = true;
        return;
    }
    // With length_ at 0, the next refill adds nothing to start_ and reads exactly from this
    // position.
    start_ = position;
    length_ = index_ = 0;
}

ByteSink::~ByteSink() { (void)close(); }

void ByteSink::attach_fd(int fd, const SystemCalls& calls) {
    (void)close();
    head_unchecked_ = false;
    header_unchecked_ = false;
    calls_ = &calls;
    fd_ = fd;
    failed_ = false;
}

void ByteSink::attach_memory(std::string* out) {
    (void)close();
    head_unchecked_ = false;
    header_unchecked_ = false;
    memory_ = out;
    failed_ = false;
}

void ByteSink::attach_comparison(ByteSource& against) {
    (void)close();
    head_unchecked_ = false;
    header_unchecked_ = false;
    against_ = &against;
    differs_ = false;
    failed_ = false;
}

// A full buffer is drained only when more bytes follow: with 6 places left, a write of 10 copies
// 6, drains, then copies 4.
void ByteSink::write_block(const unsigned char* data, std::size_t n) {
    while (n > 0) {
        if (used_ == BUFFER_SIZE) drain();
        const std::size_t chunk = std::min(n, BUFFER_SIZE - used_);
        std::memcpy(buffer_.get() + used_, data, chunk);
        used_ += chunk;
        data += chunk;
        n -= chunk;
    }
}

void ByteSink::drain() {
    if (head_unchecked_) {
        head_unchecked_ = false;
        const std::string_view head(reinterpret_cast<const char*>(buffer_.get()), std::min<std::size_t>(used_, 7));
        if (head == "HPHP48-" || head == "HPHP49-") emit(reinterpret_cast<const unsigned char*>(" "), 1);
    }
    std::size_t from = 0;
    if (header_unchecked_) {
        header_unchecked_ = false;
        const std::string_view text(reinterpret_cast<const char*>(buffer_.get()), used_);
        const std::size_t lead = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        std::size_t i = lead;
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        // The comment goes behind a byte order mark, which must stay first, and ahead of any
        // blanks. With a mark, lead is 3: those 3 bytes and "@@ " go out here, and from = 3 keeps
        // the mark from being written twice.
        if (text.substr(i).starts_with("%%HP:")) {
            emit(buffer_.get(), lead);
            emit(reinterpret_cast<const unsigned char*>("@@ "), 3);
            from = lead;
        }
    }
    if (used_ == 0) return;
    emit(buffer_.get() + from, used_ - from);
    used_ = 0;
}

void ByteSink::emit(const unsigned char* data, std::size_t n) {
    if (memory_) {
        memory_->append(reinterpret_cast<const char*>(data), n);
    } else if (against_ != nullptr) {
        // get() gives -1 at the end of the other source, which equals no byte, so a shorter source
        // differs too. Reading stops at the first difference.
        for (std::size_t i = 0; i < n && !differs_; ++i) differs_ = against_->get() != data[i];
    } else if (fd_ >= 0 && !failed_) {
        std::size_t done = 0;
        while (done < n) {
            ssize_t written = sys_write(*calls_, fd_, data + done, n - done);
            if (written < 0 && errno == EINTR) continue;
            // A write that takes nothing counts as a failure, since repeating it could loop
            // forever. Later bytes for this descriptor are then dropped.
            if (written <= 0) {
                failed_ = true;
                break;
            }
            done += static_cast<std::size_t>(written);
        }
    }
}

// drain() empties the buffer even after a failed write, so there is always room for c.
void ByteSink::flush_and_put(unsigned char c) {
    drain();
    buffer_[used_++] = c;
}

bool ByteSink::flush() {
    drain();
    return !failed_;
}

bool ByteSink::close() {
    if (!is_open()) return !failed_;
    drain();
    if (fd_ >= 0) {
        // On Linux the descriptor is released even when close reports EINTR, so it is neither
        // retried nor counted as a failure.
        if (sys_close(*calls_, fd_) != 0 && errno != EINTR) failed_ = true;
    }
    if (against_ != nullptr) {
        // A byte left over means the other source is longer. A read error also looks like an end
        // here, so differs() counts only when close() returned true.
        if (!differs_) differs_ = against_->get() >= 0;
        if (against_->failed()) failed_ = true;
    }
    fd_ = -1;
    memory_ = nullptr;
    against_ = nullptr;
    return !failed_;
}

namespace {

// Whether `run` holds `needle` (not empty). The search is led by the needle's first byte that
// is no letter or digit, found with memchr: of the needles asked ("C$", "\\000", a NUL) that
// is the rare one in program text, where a search led by a letter would stop at every C.
bool run_holds(std::string_view run, std::string_view needle) {
    std::size_t lead = 0;
    const auto alphanumeric = [](unsigned char c) {
        return (c >= '0' && c <= '9') || ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'z');
    };
    while (lead + 1 < needle.size() && alphanumeric(static_cast<unsigned char>(needle[lead]))) ++lead;
    // Starting at lead keeps at - lead from going below 0. For "C$" lead is 1: in "ABC$" memchr
    // finds the $ at 3 and the comparison starts at 2.
    for (std::size_t from = lead; from + needle.size() - lead <= run.size();) {
        const void* hit = std::memchr(run.data() + from, needle[lead], run.size() - from);
        if (hit == nullptr) return false;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - run.data());
        // The rest of the needle no longer fits, and any later hit would leave even less room.
        if (at + needle.size() - lead > run.size()) return false;
        if (run.compare(at - lead, needle.size(), needle) == 0) return true;
        from = at + 1;
    }
    return false;
}

}  // namespace

bool bytes_hold(ByteSource& source, std::string_view needle) {
    // The needle must not be empty, or this would wrap around to a huge count.
    const std::size_t keep = needle.size() - 1;  // bytes a match may have in the run before
    std::string tail;
    for (;;) {
        const std::string_view run = source.buffered();
        if (run.empty()) {
            const int c = source.get();
            if (c < 0) return false;
            // get() refills the block and hands out its first byte, which the next buffered run no
            // longer contains. If "C" ended the last block and "$" opens this one, tail becomes
            // "C$" and matches below.
            tail.push_back(static_cast<char>(c));
        } else {
            // run_holds() sees only the run itself; a match that began in earlier bytes shows up
            // in tail once the run's first bytes are added.
            tail.append(run.substr(0, keep));
            if (run_holds(run, needle)) return true;
        }
        if (tail.find(needle) != std::string::npos) return true;
        if (!run.empty()) {
            tail.assign(run.substr(run.size() - std::min(run.size(), keep)));
            source.skip(run.size());
        } else if (tail.size() > keep) {
            tail.erase(0, tail.size() - keep);
        }
    }
}

}  // namespace rpltidy
