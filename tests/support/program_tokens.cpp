#include "support/program_tokens.h"

#include <cstdint>

#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "base/settings.h"
#include "tokens/tokenizer.h"

namespace rpltidy::test {
namespace {

bool is_hex_run(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// A picture's size as the layout reads it: the leading number, as atoi reads it, in 16 bits.
std::uint16_t size_number(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    return static_cast<std::uint16_t>(negative ? 0u - value : value);
}

}  // namespace

void join_picture_data(std::vector<std::string>& tokens) {
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        joined.push_back(tokens[i]);
        // A keyword is never a size: a GROB there begins a picture of its own.
        if (tokens[i] != "GROB" || i + 2 >= tokens.size() || tokens[i + 1] == "GROB" || tokens[i + 2] == "GROB")
            continue;
        const std::uint32_t width = size_number(tokens[i + 1]);
        const std::uint32_t height = size_number(tokens[i + 2]);
        joined.push_back(tokens[i + 1]);
        joined.push_back(tokens[i + 2]);
        i += 2;
        const auto row_digits = static_cast<std::uint16_t>(2u * ((width + 7u) / 8u));
        long left = static_cast<long>(row_digits) * static_cast<long>(height);
        std::string data;
        while (left > 0 && i + 1 < tokens.size() && is_hex_run(tokens[i + 1])) {
            data += tokens[++i];
            left -= static_cast<long>(tokens[i].size());
        }
        if (!data.empty()) joined.push_back(std::move(data));
    }
    tokens = std::move(joined);
}

std::vector<std::string> program_tokens(const std::string& bytes) {
    ByteSource source;
    source.open_memory(bytes);
    CodecState codec;
    TokenizerState state;
    Token token;
    std::vector<std::string> tokens;
    std::string whole;
    for (;;) {
        const bool split = read_token(state, codec, source, token, MF_DEFAULT);
        whole.append(token.view());
        if (split) continue;
        if (whole.empty()) break;
        tokens.push_back(std::move(whole));
        whole.clear();
    }
    join_picture_data(tokens);
    return tokens;
}

std::string shown(const std::string& text) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= ' ' && c < 127) {
            out += ch;
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

}  // namespace rpltidy::test
