// The output primitives that every token passes through, inline: one call each per token
// would cost as much as the work they do.
#pragma once

#include <cstdint>
#include <limits>

#include "layout/layout_context.h"

namespace rpltidy {

// The columns that n characters take on the line: one each, but under MF_UTF8_COLUMNS one for
// a whole UTF-8 sequence, as an editor shows it.
inline std::uint16_t columns_of(const LayoutContext& ctx, const unsigned char* data, std::uint16_t n) {
    if ((ctx.job.settings.mode_flags & MF_UTF8_COLUMNS) == 0) return n;
    std::uint16_t columns = 0;
    for (std::uint16_t i = 0; i < n; ++i) columns = static_cast<std::uint16_t>(columns + ((data[i] & 0xC0u) != 0x80u));
    return columns;
}
inline std::uint16_t columns_of(const LayoutContext& ctx, const Token& token) {
    return columns_of(ctx, token.text.data(), token.length);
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

// The whole text of a token; the same as write_chars, cheaper for short tokens. A token's
// buffer is longer than any short token: the sink may copy past its end.
inline std::uint16_t write_token_text(LayoutContext& ctx, const Token& token) {
    static_assert(sizeof token.text >= ByteSink::PADDED_READ);
    if (!output_unconverted(ctx.job.settings.mode_flags)) {
        if (!write_padded_as_they_stand(ctx.codec, ctx.out, ctx.job.settings.mode_flags, token.text.data(),
                                        token.length))
            return write_chars(ctx, token.text.data(), token.length);
        return static_cast<std::uint16_t>(columns_of(ctx, token) + take_added_columns(ctx));
    }
    ctx.out.write_padded(token.text.data(), token.length);
    return columns_of(ctx, token);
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
