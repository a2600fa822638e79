// Eight bytes at a time: finding where a word or a run of blanks ends without a branch per
// byte. The byte loops that this replaces mispredicted once per word, at its unpredictable end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rpltidy {

namespace byte_scan {

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;
constexpr std::uint64_t LOWS = 0x7F7F7F7F7F7F7F7Fu;

// The word scan reads the first of eight bytes as the lowest: only little-endian machines
// take the wide path, others the byte loop.
constexpr bool ENABLED = std::endian::native == std::endian::little;

inline std::uint64_t load8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte that is 0. Exact per byte: no carry crosses from one byte into the next.
inline std::uint64_t zero_bytes(std::uint64_t x) {
    return ~(((x & LOWS) + LOWS) | x) & HIGHS;
}

inline std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) {
    return zero_bytes(x ^ (ONES * c));
}

// The high bit of each byte above 32 (not a blank or control character); exact per byte.
inline std::uint64_t non_blank_bytes(std::uint64_t x) {
    return (((x | HIGHS) - ONES * 0x21u) | x) & HIGHS;
}

// Index of the byte whose high bit is the lowest one set in mask (mask not 0).
inline std::size_t first_byte(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the processor compares that many at once; the masks have bit i
// set for byte i.
constexpr bool WIDE = true;

inline __m128i load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i blanks16(__m128i x) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x);
}

inline std::uint32_t mask16(__m128i bytes) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
}

inline std::size_t first16(std::uint32_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }
#else
constexpr bool WIDE = false;
#endif

}  // namespace byte_scan

}  // namespace rpltidy
