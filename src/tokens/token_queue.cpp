#include "tokens/token_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rpltidy {
namespace {

// A hand-over arrives in one stream of work, and the other side is rarely far behind: a short
// spin catches the common case without a trip through the kernel.
constexpr int SPINS = 100;

static_assert(KW_CASE_THEN <= std::numeric_limits<std::int8_t>::max() && LC_COUNT <= 255);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::uint64_t SharedCount::wait_above(std::uint64_t seen) {
    for (int i = 0; i < SPINS; ++i) {
        const std::uint64_t value = get();
        if (value > seen) return value;
        relax();
    }
    for (;;) {
        // The ticket is taken before the announcement: a wake that follows the announcement
        // changes it, so the wait below cannot miss it.
        const std::uint32_t ticket = wakeups_.load(std::memory_order_acquire);
        sleeping_.store(1, std::memory_order_seq_cst);
        const std::uint64_t value = value_.load(std::memory_order_seq_cst);
        if (value > seen) {
            sleeping_.store(0, std::memory_order_relaxed);
            return value;
        }
        wakeups_.wait(ticket, std::memory_order_acquire);
    }
}

void SharedCount::wake() {
    sleeping_.store(0, std::memory_order_relaxed);
    wakeups_.fetch_add(1, std::memory_order_release);
    wakeups_.notify_one();
}

TokenQueue::TokenQueue() : ring_(new unsigned char[CAPACITY]) {}

bool TokenQueue::wait_for_room(std::uint64_t bytes) {
    PushSide& side = push_side_;
    while (side.written + bytes > side.room_until) {
        if (cancelled_.load(std::memory_order_relaxed)) return false;
        std::uint64_t seen = released_.get();
        if (side.written + bytes > seen + CAPACITY) {
            // The popping side may be waiting for what is written already.
            publish();
            seen = released_.wait_above(seen);
        }
        side.room_until = seen + CAPACITY;
    }
    return !cancelled_.load(std::memory_order_relaxed);
}

bool TokenQueue::make_room(std::uint64_t size) {
    PushSide& side = push_side_;
    const std::uint64_t offset = side.written % CAPACITY;
    if (offset + size > CAPACITY) {
        const std::uint64_t rest = CAPACITY - offset;  // a multiple of eight: a header fits
        if (!wait_for_room(rest)) return false;
        const RecordHeader wrap{WRAP_LENGTH, 0, 0, 0, 0, {}};
        std::memcpy(ring_.get() + offset, &wrap, sizeof wrap);
        side.written += rest;
    }
    return wait_for_room(size);
}

void TokenQueue::publish() {
    push_side_.published = push_side_.written;
    published_.set(push_side_.written);
}

void TokenQueue::release() {
    pop_side_.released = pop_side_.read;
    released_.set(pop_side_.read);
}

void TokenQueue::wait_for_tokens() {
    // The pushing side may be waiting for room.
    release();
    pop_side_.available = published_.wait_above(pop_side_.read);
}

void TokenQueue::cancel() {
    cancelled_.store(true, std::memory_order_relaxed);
    released_.set(std::numeric_limits<std::uint64_t>::max() / 2);
}

}  // namespace rpltidy
