// Carries tokens in source order from the thread that reads and classifies them to the thread
// that lays them out, so that the two halves of a run overlap in time. Exactly one thread
// pushes and one pops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tokens/token.h"

namespace rpltidy {

// A count that one thread raises and the other waits on. The waiter spins for a moment, then
// naps for growing spans and looks again: raising the count stays a plain store, where waking
// a sleeping thread through the kernel would cost the raising side more than the tokens it hands
// over, and the ring holds enough for either side to go on through a nap.
class SharedCount {
public:
    [[nodiscard]] std::uint64_t get() const { return value_.load(std::memory_order_acquire); }
    void set(std::uint64_t value) { value_.store(value, std::memory_order_release); }
    // Returns the count once it is above `seen`.
    [[nodiscard]] std::uint64_t wait_above(std::uint64_t seen);

private:
    std::atomic<std::uint64_t> value_{0};
};

class TokenQueue {
public:
    TokenQueue();

    // Pushing side. False once the popping side has cancelled: the caller stops reading.
    [[nodiscard]] bool push(const Token& token);
    // A token that is no more than a classified word, copied from `text` in whole 16-byte
    // chunks: its length rounded up to them, at least one, must be readable there.
    [[nodiscard]] bool push_word(const unsigned char* text, std::uint16_t length, KeywordIndex keyword,
                                 LayoutClass layout_class);
    // Hands everything pushed so far to the popping side; push does this now and then itself.
    void publish();

    // Popping side: the next token, with every field the pushing side gave it.
    void pop(Token& token);
    // Lets a pushing side that waits for room, or will wait, stop.
    void cancel();

private:
    // Tokens travel as packed records: an eight-byte header and the text in whole 16-byte
    // chunks, most far shorter than a Token. A record never wraps around the end of the ring;
    // a header with WRAP_LENGTH sends the reader back to its start.
    static constexpr std::uint64_t CAPACITY = 512 * 1024;
    static constexpr std::uint64_t HAND_OVER_BYTES = 32 * 1024;

    struct RecordHeader {
        std::uint16_t length;
        std::uint8_t split;
        std::uint8_t end_of_input;
        std::uint8_t comment_flags;
        std::int8_t keyword;
        std::uint8_t layout_class;
        std::uint8_t unused;
    };

    [[nodiscard]] bool append(const RecordHeader& header, const unsigned char* text);
    [[nodiscard]] bool wait_for_room(std::uint64_t bytes);
    void release();

    std::unique_ptr<unsigned char[]> ring_;
    std::atomic<bool> cancelled_{false};

    // Each side's own positions on a cache line of their own: they are written all the time.
    struct alignas(64) PushSide {
        std::uint64_t written = 0;
        std::uint64_t published = 0;
        std::uint64_t room_until = CAPACITY;  // the last release seen, plus CAPACITY
    } push_side_;
    struct alignas(64) PopSide {
        std::uint64_t read = 0;
        std::uint64_t released = 0;
        std::uint64_t available = 0;  // the last publication seen
    } pop_side_;
    alignas(64) SharedCount published_;
    alignas(64) SharedCount released_;
};

}  // namespace rpltidy
