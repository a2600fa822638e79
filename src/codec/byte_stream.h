// Buffered byte streams over a file descriptor or a memory buffer. The readers ask for the
// position before and after every character, so tell() must cost no more than an addition;
// seeks that stay within the buffer cost no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/system_calls.h"

namespace rpltidy {

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ~ByteSource();

    // Opens a file for reading, to be read through `calls`, which must outlive the stream;
    // false (errno set) when it cannot be opened.
    [[nodiscard]] bool open_file(const char* path, const SystemCalls& calls = REAL_SYSTEM_CALLS);
    // Reads from bytes owned by the caller, which must outlive the stream.
    void open_memory(std::string_view bytes);
    [[nodiscard]] bool is_open() const { return fd_ >= 0 || memory_; }
    void close();

    // The next byte 0..255, or -1 at the end of the input. A read error ends the input too, and
    // sets failed().
    int get() {
        if (index_ < length_) return data_[index_++];
        return refill_and_get();
    }
    [[nodiscard]] std::int64_t tell() const { return start_ + static_cast<std::int64_t>(index_); }
    void seek(std::int64_t position);
    void rewind() { seek(0); }
    // Set by a get() that met the end of the input; cleared by a seek.
    [[nodiscard]] bool at_end() const { return at_end_; }
    // A read or a seek failed since the stream was opened: what was read may be incomplete.
    // A failed seek leaves the position where it was.
    [[nodiscard]] bool failed() const { return failed_; }
    // The bytes already buffered after the position, for readers that take a run at once;
    // skip(n) then moves past n of them (n at most the buffered count).
    [[nodiscard]] std::string_view buffered() const {
        return {reinterpret_cast<const char*>(data_) + index_, length_ - index_};
    }
    void skip(std::size_t n) { index_ += n; }
    // The byte right before the position when it is still buffered, else -1.
    [[nodiscard]] int previous_byte() const { return index_ > 0 ? data_[index_ - 1] : -1; }

private:
    int refill_and_get();

    static constexpr std::size_t BUFFER_SIZE = 64 * 1024;
    const SystemCalls* calls_ = &REAL_SYSTEM_CALLS;
    int fd_ = -1;
    bool memory_ = false;
    bool at_end_ = false;
    bool failed_ = false;
    std::unique_ptr<unsigned char[]> storage_;
    const unsigned char* data_ = nullptr;
    std::size_t length_ = 0;  // valid bytes in data_
    std::size_t index_ = 0;   // next byte in data_
    std::int64_t start_ = 0;  // file offset of data_[0]
};

// Whether the bytes from the stream's position to the end of the input hold `needle` (one to
// four bytes), looked for in the buffered runs without decoding anything. The stream is left
// at the end of the input.
[[nodiscard]] bool bytes_hold(ByteSource& source, std::string_view needle);

// A sink keeps the first write failure and reports it at flush or close, so that a full disk
// never reads as success.
class ByteSink {
public:
    ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    ~ByteSink();

    // Takes ownership of an open descriptor, written and closed through `calls`, which must
    // outlive the sink.
    void attach_fd(int fd, const SystemCalls& calls = REAL_SYSTEM_CALLS);
    // Appends to a string owned by the caller.
    void attach_memory(std::string* out);
    // Writes nothing: compares every byte with the next byte of `against`, which the caller
    // keeps open, so that a result is checked against a file without being held anywhere.
    void attach_comparison(ByteSource& against);
    [[nodiscard]] bool is_open() const { return fd_ >= 0 || memory_ != nullptr || against_ != nullptr; }
    // After close of a comparison: the bytes written were not exactly those of `against`, no
    // more and no fewer. A read error of `against` makes close fail instead.
    [[nodiscard]] bool differs() const { return differs_; }

    void put(unsigned char c) {
        if (used_ < BUFFER_SIZE) {
            buffer_[used_++] = c;
            return;
        }
        flush_and_put(c);
    }
    void write(std::string_view bytes) {
        write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // Most writes are a word of a few characters: they are copied here without a call.
    void write(const unsigned char* data, std::size_t n) {
        if (n <= SMALL_WRITE && BUFFER_SIZE - used_ >= n) {
            copy_small(buffer_.get() + used_, data, n);
            used_ += n;
            return;
        }
        write_block(data, n);
    }
    // For data with at least PADDED_READ readable bytes, such as a token's buffer: a short write
    // copies a fixed PADDED_READ bytes, with no branch on its length; only n of them count.
    static constexpr std::size_t PADDED_READ = 16;
    void write_padded(const unsigned char* data, std::size_t n) {
        if (n <= PADDED_READ && BUFFER_SIZE - used_ >= PADDED_READ) {
            std::memcpy(buffer_.get() + used_, data, PADDED_READ);
            used_ += n;
            return;
        }
        write(data, n);
    }
    // The result must not begin as a calculator object saved in binary form does ("HPHP48-",
    // "HPHP49-"), which the next run would refuse as no text: where its first bytes would, a
    // blank goes in front of them. Looked at when the first bytes go out (the buffer is full,
    // or the sink is closed); attaching the sink again clears it.
    void keep_from_object_header() { head_unchecked_ = true; }
    // Nor may it begin as a transfer file does ("%%HP:" behind blanks, or behind a UTF-8 byte
    // order mark and blanks) where the source did not: a comment dropped ahead of such words
    // would have the next run take them for its header. An empty comment goes in front of them,
    // which every reading passes over; the next run writes it again. Looked at as above.
    void keep_from_transfer_header() { header_unchecked_ = true; }
    // Up to four bytes from data, which has four readable: one fixed-size copy.
    void write_up_to_4(const unsigned char* data, std::size_t n) {
        if (BUFFER_SIZE - used_ >= 4) {
            std::memcpy(buffer_.get() + used_, data, 4);
            used_ += n;
            return;
        }
        write(data, n);
    }
    // Both return false when any write so far failed.
    [[nodiscard]] bool flush();
    [[nodiscard]] bool close();

private:
    // Two fixed-size copies that may overlap: no loop and no library call for n up to 16.
    static void copy_small(unsigned char* to, const unsigned char* from, std::size_t n) {
        if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    void flush_and_put(unsigned char c);
    void write_block(const unsigned char* data, std::size_t n);
    void drain();
    void emit(const unsigned char* data, std::size_t n);

    static constexpr std::size_t BUFFER_SIZE = 64 * 1024;
    static constexpr std::size_t SMALL_WRITE = 16;
    const SystemCalls* calls_ = &REAL_SYSTEM_CALLS;
    int fd_ = -1;
    std::string* memory_ = nullptr;
    ByteSource* against_ = nullptr;
    bool differs_ = false;
    bool failed_ = false;
    bool head_unchecked_ = false;
    bool header_unchecked_ = false;
    // Written before it is read: not cleared, which cost a run more than its small files.
    std::unique_ptr<unsigned char[]> buffer_ = std::make_unique_for_overwrite<unsigned char[]>(BUFFER_SIZE);
    std::size_t used_ = 0;
};

}  // namespace rpltidy
