#include "codec/byte_scan.h"

#include <array>
#include <random>

#include <gtest/gtest.h>

namespace rpltidy {
namespace {

using namespace byte_scan;

// The masks must be exact for every byte, not only at the lowest match: a carry or borrow
// from a neighbouring byte would shift where a word is taken to end.
std::uint64_t expected_mask(const std::array<unsigned char, 8>& bytes, bool (*pred)(unsigned char)) {
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < 8; ++k)
        if (pred(bytes[k])) mask |= std::uint64_t{0x80} << (8 * k);
    return mask;
}

TEST(ByteScan, MasksAreExactForEveryByteInEveryNeighbourhood) {
    if (!ENABLED) GTEST_SKIP() << "the wide scan runs on little-endian machines only";
    std::mt19937 random(7);
    const unsigned char neighbours[] = {0x00, 0x20, 0x21, 0x7F, 0x80, 0xFF, '\n', '@'};
    for (int value = 0; value < 256; ++value) {
        for (const unsigned char around : neighbours) {
            for (std::size_t k = 0; k < 8; ++k) {
                std::array<unsigned char, 8> bytes;
                bytes.fill(around);
                bytes[k] = static_cast<unsigned char>(value);
                if (random() % 2) bytes[(k + 1 + random() % 7) % 8] = static_cast<unsigned char>(random());
                const std::uint64_t x = load8(bytes.data());
                EXPECT_EQ(non_blank_bytes(x), expected_mask(bytes, [](unsigned char c) { return c > 32; }));
                EXPECT_EQ(zero_bytes(x), expected_mask(bytes, [](unsigned char c) { return c == 0; }));
                EXPECT_EQ(bytes_equal(x, '@'), expected_mask(bytes, [](unsigned char c) { return c == '@'; }));
            }
        }
    }
}

TEST(ByteScan, FirstByteIsTheLowestAddress) {
    EXPECT_EQ(first_byte(0x80), 0u);
    EXPECT_EQ(first_byte(0x8000800000000000u), 5u);
    EXPECT_EQ(first_byte(0x8000000000000000u), 7u);
}

}  // namespace
}  // namespace rpltidy
