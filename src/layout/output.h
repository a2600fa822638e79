// The output primitives that every token passes through, inline: one call each per token
// would cost as much as the work they do.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "layout/layout_context.h"

namespace rpltidy {

// The columns that n characters take on the line: one each, but under MF_UTF8_COLUMNS one for
// a whole UTF-8 sequence, as an editor shows it.
// How many of the eight bytes in x are UTF-8 continuation bytes (10xxxxxx): shifted left by
// one, each byte's bit 6 stands under its bit 7, and the multiply adds the bytes' marks up in
// the top byte (a popcount is no instruction of every x86-64).
inline std::uint16_t continuation_bytes(std::uint64_t x) {
    const std::uint64_t marks = (x & ~(x << 1) & std::uint64_t{0x8080808080808080u}) >> 7;
    return static_cast<std::uint16_t>((marks * std::uint64_t{0x0101010101010101u}) >> 56);
}

inline std::uint16_t columns_of(const LayoutContext& ctx, const unsigned char* data, std::uint16_t n) {
    if ((ctx.job.settings.mode_flags & MF_UTF8_COLUMNS) == 0) return n;
    std::uint16_t continuations = 0;
    std::uint16_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, data + i, sizeof x);
        continuations = static_cast<std::uint16_t>(continuations + continuation_bytes(x));
    }
    for (; i < n; ++i) continuations = static_cast<std::uint16_t>(continuations + ((data[i] & 0xC0u) == 0x80u));
    return static_cast<std::uint16_t>(n - continuations);
}
// The same for text readable in whole 16-byte chunks, as a token's is: the last word is read
// whole and the bytes past the text left out.
inline std::uint16_t columns_of_padded(const LayoutContext& ctx, const unsigned char* data, std::uint16_t n) {
    if ((ctx.job.settings.mode_flags & MF_UTF8_COLUMNS) == 0) return n;
    if constexpr (std::endian::native != std::endian::little) return columns_of(ctx, data, n);
    std::uint16_t continuations = 0;
    for (std::uint16_t i = 0; i < n; i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, data + i, sizeof x);
        if (n - i < 8) x &= (std::uint64_t{1} << (8 * (n - i))) - 1;
        continuations = static_cast<std::uint16_t>(continuations + continuation_bytes(x));
    }
    return static_cast<std::uint16_t>(n - continuations);
}
inline std::uint16_t columns_of(const LayoutContext& ctx, const Token& token) {
    static_assert(sizeof token.text % 8 == 0 && sizeof token.text > MAX_TOKEN_CHARS);
    return columns_of_padded(ctx, token.text.data(), token.length);
}

// The columns that the writer put in of its own in front of the text just written.
inline std::uint16_t take_added_columns(LayoutContext& ctx) {
    const std::uint16_t added = ctx.codec.columns_added;
    ctx.codec.columns_added = 0;
    return added;
}

// Any number of characters through the character sink; returns the columns they take.
inline std::uint16_t write_chars(LayoutContext& ctx, const unsigned char* data, std::uint16_t n) {
    write_output_chars(ctx.codec, ctx.out, ctx.job.settings.mode_flags, data, n);
    return static_cast<std::uint16_t>(columns_of(ctx, data, n) + take_added_columns(ctx));
}

// The whole text of a token; the same as write_chars, cheaper for short tokens. The text must
// be readable in whole 16-byte chunks, as a token's buffer is: the sink may copy past its end.
// `columns` are the text's own (columns_of); returned with those the writer put in of its own.
inline std::uint16_t write_token_text(LayoutContext& ctx, const unsigned char* text, std::uint16_t length,
                                      std::uint16_t columns) {
    if (!output_unconverted(ctx.job.settings.mode_flags)) {
        if (!write_padded_as_they_stand(ctx.codec, ctx.out, ctx.job.settings.mode_flags, text, length))
            write_output_chars(ctx.codec, ctx.out, ctx.job.settings.mode_flags, text, length);
        return static_cast<std::uint16_t>(columns + take_added_columns(ctx));
    }
    ctx.out.write_padded(text, length);
    return columns;
}
inline std::uint16_t write_token_text(LayoutContext& ctx, const Token& token) {
    static_assert(sizeof token.text >= ByteSink::PADDED_READ);
    return write_token_text(ctx, token.text.data(), token.length, columns_of(ctx, token));
}

// Saturates instead of wrapping, so that a line of 64 K characters stays too long.
inline void advance_column(LayoutState& layout, std::uint16_t n) {
    const std::uint32_t column = std::uint32_t{layout.column} + n;
    layout.column = column > std::numeric_limits<std::uint16_t>::max()
                        ? std::numeric_limits<std::uint16_t>::max()
                        : static_cast<std::uint16_t>(column);
}

// One space between tokens. The space itself never raises the overflow: a comment moved right
// may pass the width.
inline void write_separator(LayoutContext& ctx) {
    write_output_char(ctx.codec, ctx.out, ctx.job.settings.mode_flags, ' ');
    advance_column(ctx.layout, 1);
}

// Adds n written characters to the column and records a line that passed the width.
inline void count_written(LayoutContext& ctx, std::uint16_t n) {
    advance_column(ctx.layout, n);
    if (ctx.layout.column > ctx.job.settings.width) ctx.job.run_result = RESULT_MARGIN_OVERFLOW;
}

}  // namespace rpltidy
