// Carries tokens in source order from the thread that reads and classifies them to the thread
// that lays them out, so that the two halves of a run overlap in time. Exactly one thread
// pushes and one pops.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tokens/token.h"

namespace rpltidy {

// A count that one thread raises and the other waits on. The waiter spins for a moment, then
// sleeps in the kernel until the count is raised. Raising it stays a plain store and a load
// while nobody sleeps; only a raise that finds the waiter asleep pays for waking it, and that
// happens at most once per hand-over of many tokens.
class SharedCount {
public:
    [[nodiscard]] std::uint64_t get() const { return value_.load(std::memory_order_acquire); }
    void set(std::uint64_t value) {
        // Sequentially consistent, as is the waiter's announcement that it sleeps: of the two,
        // the later one sees the other, so either the waiter sees the value or the raise sees
        // the waiter.
        value_.store(value, std::memory_order_seq_cst);
        if (sleeping_.load(std::memory_order_seq_cst) != 0) wake();
    }
    // Returns the count once it is above `seen`. One thread at a time may wait.
    [[nodiscard]] std::uint64_t wait_above(std::uint64_t seen);

private:
    void wake();

    std::atomic<std::uint64_t> value_{0};
    std::atomic<std::uint32_t> sleeping_{0};  // the waiter is about to sleep, or sleeps
    std::atomic<std::uint32_t> wakeups_{0};   // what the waiter sleeps on
};

class TokenQueue {
public:
    TokenQueue();

    // Pushing side. False once the popping side has cancelled: the caller stops reading.
    [[nodiscard]] bool push(const Token& token) {
        static_assert(sizeof token.text % CHUNK_BYTES == 0);
        const auto flags = static_cast<std::uint8_t>(
            (token.split ? SPLIT : 0) | (token.end_of_input ? END_OF_INPUT : 0) |
            (token.continues_algebraic ? CONTINUES_ALGEBRAIC : 0) | (token.ends_in_comment ? ENDS_IN_COMMENT : 0) |
            (token.cut_hex_only ? CUT_HEX_ONLY : 0) | (token.comment_begins_line ? COMMENT_BEGINS_LINE : 0) |
            (token.comment_mark_from_later_line ? MARK_FROM_LATER_LINE : 0));
        return append({token.length, flags, token.comment_flags, static_cast<std::int8_t>(token.keyword),
                       static_cast<std::uint8_t>(token.layout_class), token.count_runs_on},
                      token.text.data());
    }
    // A token that is no more than its classified text (no flag set), copied from `text` in
    // whole 16-byte chunks: its length rounded up to them, at least one, must be readable there.
    [[nodiscard]] bool push_simple(const unsigned char* text, std::uint16_t length, KeywordIndex keyword,
                                 LayoutClass layout_class) {
        if constexpr (std::endian::native == std::endian::little) {
            // The header as one word: assembled field by field it costs more than the copy.
            const std::uint64_t header = std::uint64_t{length} |
                                         std::uint64_t{static_cast<std::uint8_t>(keyword)} << 32 |
                                         std::uint64_t{static_cast<std::uint8_t>(layout_class)} << 40;
            return append_packed(header, length, text);
        } else {
            return append({length, 0, 0, static_cast<std::int8_t>(keyword), static_cast<std::uint8_t>(layout_class), {}},
                          text);
        }
    }
    // Hands everything pushed so far to the popping side; push does this now and then itself.
    void publish();

    // Popping side: the next token, with every field the pushing side gave it. Inline: every
    // token passes here.
    void pop(Token& token) {
        PopSide& side = pop_side_;
        if (side.read >= side.available) wait_for_tokens();
        const unsigned char* record = ring_.get() + side.read % CAPACITY;
        RecordHeader header;
        std::memcpy(&header, record, sizeof header);
        if (header.length == WRAP_LENGTH) {
            side.read += CAPACITY - side.read % CAPACITY;
            pop(token);
            return;
        }
        static_assert(CHUNK_BYTES == 16);
        token.take_chunked_text(record + HEADER_BYTES, header.length);
        token.split = (header.flags & SPLIT) != 0;
        token.end_of_input = (header.flags & END_OF_INPUT) != 0;
        token.continues_algebraic = (header.flags & CONTINUES_ALGEBRAIC) != 0;
        token.ends_in_comment = (header.flags & ENDS_IN_COMMENT) != 0;
        token.cut_hex_only = (header.flags & CUT_HEX_ONLY) != 0;
        token.comment_begins_line = (header.flags & COMMENT_BEGINS_LINE) != 0;
        token.comment_mark_from_later_line = (header.flags & MARK_FROM_LATER_LINE) != 0;
        token.comment_flags = header.comment_flags;
        token.keyword = static_cast<KeywordIndex>(header.keyword);
        token.layout_class = static_cast<LayoutClass>(header.layout_class);
        token.count_runs_on = header.count_runs_on;
        side.read += HEADER_BYTES + text_bytes(header.length);
        if (side.read - side.released >= HAND_OVER_BYTES) release();
    }
    // Looking ahead without taking: runs of ordinary words are laid out straight from the ring.
    // A position is that of the next token to pop (read_position) or one that word_end gave.
    [[nodiscard]] std::uint64_t read_position() const { return pop_side_.read; }
    // The text of the token at `at` (readable in whole 16-byte chunks) when it is a whole
    // ordinary word: no flag, no comment, no keyword, the word class. Null for any other token
    // and where nothing is published at `at` yet: the next pop then waits as usual.
    [[nodiscard]] const unsigned char* plain_word_at(std::uint64_t at, std::uint16_t& length) {
        PopSide& side = pop_side_;
        if (at >= side.available) {
            side.available = published_.get();
            if (at >= side.available) return nullptr;
        }
        const unsigned char* record = ring_.get() + at % CAPACITY;
        RecordHeader header;
        std::memcpy(&header, record, sizeof header);
        if (header.length == WRAP_LENGTH || header.flags != 0 || header.comment_flags != 0 ||
            header.keyword != KW_NONE || header.layout_class != LC_WORD || header.count_runs_on != 0)
            return nullptr;
        length = header.length;
        return record + HEADER_BYTES;
    }
    [[nodiscard]] static std::uint64_t word_end(std::uint64_t at, std::uint16_t length) {
        return at + HEADER_BYTES + text_bytes(length);
    }
    // Takes the tokens before `at` (a position plain_word_at has looked at) as done: their
    // room goes back to the pushing side.
    void pass_to(std::uint64_t at) {
        PopSide& side = pop_side_;
        side.read = at;
        if (side.read - side.released >= HAND_OVER_BYTES) release();
    }
    // Lets a pushing side that waits for room, or will wait, stop.
    void cancel();

private:
    // Tokens travel as packed records: an eight-byte header and the text in whole 16-byte
    // chunks (at least one), most far shorter than a Token. A record never wraps around the end
    // of the ring; a header with WRAP_LENGTH sends the reader back to its start.
    static constexpr std::uint64_t CAPACITY = 512 * 1024;
    static constexpr std::uint64_t HAND_OVER_BYTES = 32 * 1024;
    static constexpr std::uint64_t HEADER_BYTES = 8;
    static constexpr std::uint64_t CHUNK_BYTES = 16;
    static constexpr std::uint64_t PREFETCH_DISTANCE = 4096;
    static constexpr std::uint16_t WRAP_LENGTH = 0xFFFF;

    // RecordHeader::flags
    static constexpr std::uint8_t SPLIT = 1;
    static constexpr std::uint8_t END_OF_INPUT = 2;
    static constexpr std::uint8_t CONTINUES_ALGEBRAIC = 4;
    static constexpr std::uint8_t ENDS_IN_COMMENT = 8;
    static constexpr std::uint8_t CUT_HEX_ONLY = 16;
    static constexpr std::uint8_t COMMENT_BEGINS_LINE = 32;
    static constexpr std::uint8_t MARK_FROM_LATER_LINE = 64;

    struct RecordHeader {
        std::uint16_t length;
        std::uint8_t flags;
        std::uint8_t comment_flags;
        std::int8_t keyword;
        std::uint8_t layout_class;
        std::uint16_t count_runs_on;
    };

    static std::uint64_t text_bytes(std::uint16_t length) {
        return length <= CHUNK_BYTES ? CHUNK_BYTES : (length + CHUNK_BYTES - 1) / CHUNK_BYTES * CHUNK_BYTES;
    }
    [[nodiscard]] bool append(const RecordHeader& header, const unsigned char* text) {
        static_assert(sizeof(RecordHeader) == HEADER_BYTES);
        std::uint64_t packed = 0;
        std::memcpy(&packed, &header, sizeof header);
        return append_packed(packed, header.length, text);
    }
    // Inline: every token passes here. `header` is a RecordHeader's bytes.
    [[nodiscard]] bool append_packed(std::uint64_t header, std::uint16_t length, const unsigned char* text) {
        PushSide& side = push_side_;
        const std::uint64_t text_size = text_bytes(length);
        const std::uint64_t size = HEADER_BYTES + text_size;
        if (side.written % CAPACITY + size > CAPACITY || side.written + size > side.room_until) {
            if (!make_room(size)) return false;
        }
        unsigned char* record = ring_.get() + side.written % CAPACITY;
        // The lines ahead were last read on the other thread: asking for them early, for
        // writing, hides the time they take to come over.
        prefetch_for_writing(ring_.get() + (side.written + PREFETCH_DISTANCE) % CAPACITY);
        std::memcpy(record, &header, sizeof header);
        std::memcpy(record + HEADER_BYTES, text, CHUNK_BYTES);
        for (std::uint64_t i = CHUNK_BYTES; i < text_size; i += CHUNK_BYTES)
            std::memcpy(record + HEADER_BYTES + i, text + i, CHUNK_BYTES);
        side.written += size;
        if (side.written - side.published >= HAND_OVER_BYTES) publish();
        return true;
    }
    // Wraps to the start of the ring where the record does not fit before its end, then waits
    // until the popping side has left room for it. False once cancelled.
    [[nodiscard]] bool make_room(std::uint64_t size);
    [[nodiscard]] bool wait_for_room(std::uint64_t bytes);
    static void prefetch_for_writing(const unsigned char* p) {
#if defined(__x86_64__) || defined(__i386__)
        // PREFETCHW; older processors take it for a no-operation.
        asm volatile("prefetchw %0" : : "m"(*p));
#else
        __builtin_prefetch(p, 1, 3);
#endif
    }
    void release();
    // Until the pushing side has published more than has been read.
    void wait_for_tokens();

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
