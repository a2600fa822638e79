#include "support/program_tokens.h"

#include <cstdint>
#include <memory>

#include "codec/byte_stream.h"
#include "codec/char_io.h"
#include "codec/utf8.h"
#include "base/settings.h"
#include "framing/header_info.h"
#include "framing/source_form.h"
#include "framing/transfer_header.h"
#include "tokens/spellings.h"
#include "tokens/token.h"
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

namespace {

// A polynomial hash over a run of characters, with the power of its length beside it, so that
// the hash of a run followed by another is made from the two alone: a picture's digits can be
// joined after each run was hashed on its own.
struct Run {
    static constexpr std::uint64_t FACTOR = 0x100000001B3ull;
    std::uint64_t hash = 0;
    std::uint64_t power = 1;
    std::uint64_t length = 0;
    void add(unsigned char c) {
        hash = hash * FACTOR + c + 1u;
        power *= FACTOR;
        ++length;
    }
    void append(const Run& next) {
        hash = hash * next.power + next.hash;
        power *= next.power;
        length += next.length;
    }
};

// What the join of picture data needs to know of one token, gathered piece by piece.
struct TokenSummary {
    Run run;
    bool hex = true;
    bool grob = false;         // the text is exactly "GROB"
    std::uint16_t number = 0;  // its leading number, as size_number reads it
};

class DigestBuilder {
public:
    // One piece of the token being read; the first piece of a cut token is a full one.
    void add_piece(std::string_view piece) {
        for (const char ch : piece) add_char(static_cast<unsigned char>(ch));
    }
    [[nodiscard]] bool token_empty() const { return token_.run.length == 0; }
    void end_token() {
        if (!token_empty()) {
            token_.grob = grob_match_ == 4 && token_.run.length == 4;
            token_.number = static_cast<std::uint16_t>(negative_ ? 0u - value_ : value_);
            take(token_);
        }
        token_ = TokenSummary{};
        prefix_ = 0;
        previous_ = 0;
        grob_match_ = 0;
        negative_ = false;
        digits_open_ = true;
        value_ = 0;
    }
    TokenDigest finish() {
        end_token();
        end_data();
        return digest_;
    }

private:
    void add_char(unsigned char c) {
        const std::uint64_t index = prefix_++;
        if (index < 4 && grob_match_ == index && c == static_cast<unsigned char>("GROB"[index])) ++grob_match_;
        // The number as atoi reads it, in 32 bits, over the whole token however long.
        if (index == 0 && (c == '+' || c == '-')) {
            negative_ = c == '-';
        } else if (digits_open_ && c >= '0' && c <= '9') {
            value_ = value_ * 10u + static_cast<std::uint32_t>(c - '0');
        } else {
            digits_open_ = false;
        }
        token_.hex = token_.hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
        token_.run.add(c);
        previous_ = c;
    }

    void emit(const Run& run) {
        if (digest_.count > 0) all_.add(0);
        all_.append(run);
        ++digest_.count;
        digest_.bytes += run.length;
        digest_.hash = all_.hash;
    }
    void end_data() {
        if (data_open_) emit(data_);
        data_open_ = false;
        data_ = Run{};
    }
    // join_picture_data, one token at a time.
    void take(const TokenSummary& token) {
        if (phase_ == 3) {
            if (token.hex && left_ > 0) {
                data_.append(token.run);
                data_open_ = true;
                left_ -= static_cast<long>(token.run.length);
                if (left_ <= 0) {
                    end_data();
                    phase_ = 0;
                }
                return;
            }
            end_data();
            phase_ = 0;
        }
        emit(token.run);
        // A keyword is never a size: a GROB there begins a picture of its own.
        if (token.grob) {
            phase_ = 1;
        } else if (phase_ == 1) {
            row_digits_ = static_cast<std::uint16_t>(2u * ((std::uint32_t{token.number} + 7u) / 8u));
            phase_ = 2;
        } else if (phase_ == 2) {
            left_ = static_cast<long>(row_digits_) * static_cast<long>(token.number);
            phase_ = left_ > 0 ? 3 : 0;
        }
    }

    TokenDigest digest_;
    Run all_;
    TokenSummary token_;
    std::uint64_t prefix_ = 0;  // characters of the token seen
    unsigned char previous_ = 0;
    std::uint64_t grob_match_ = 0;
    bool negative_ = false;
    bool digits_open_ = true;
    std::uint32_t value_ = 0;
    int phase_ = 0;  // 0 program, 1 width, 2 height, 3 data
    std::uint16_t row_digits_ = 0;
    long left_ = 0;
    Run data_;
    bool data_open_ = false;
};

TokenDigest digest_source(ByteSource& source, std::uint32_t flags) {
    const std::uint32_t in = in_tmode_of(flags);
    if (in == MF_TMODE_UTF8) (void)skip_utf8_bom(source);
    if (in != 0 && transfer_header_follows(source)) {
        HeaderInfo header;
        if (read_transfer_header(source, header) == 0 && in == MF_IN_TMODE_FROM_HEADER)
            flags = with_in_tmode(flags, static_cast<std::uint32_t>(header.translate_digit - '0') + 1);
    }
    auto codec = std::make_unique<CodecState>();
    auto state = std::make_unique<TokenizerState>();
    auto token = std::make_unique<Token>();
    choose_codec_forms(*codec, flags);
    DigestBuilder builder;
    for (;;) {
        const bool split = read_token(*state, *codec, source, *token, flags);
        builder.add_piece(token->view());
        if (split) continue;
        if (token->end_of_input && builder.token_empty()) break;
        builder.end_token();
    }
    return builder.finish();
}

}  // namespace

TokenDigest program_token_digest(const std::string& bytes, std::uint32_t flags) {
    ByteSource source;
    source.open_memory(bytes);
    return digest_source(source, flags);
}

TokenDigest program_token_digest_of_file(const std::string& path, std::uint32_t flags) {
    ByteSource source;
    if (!source.open_file(path.c_str())) return {};
    return digest_source(source, flags);
}

TokenDigest token_digest(const std::vector<std::string>& tokens) {
    TokenDigest digest;
    Run all;
    for (const std::string& text : tokens) {
        if (digest.count > 0) all.add(0);
        for (const char ch : text) all.add(static_cast<unsigned char>(ch));
        ++digest.count;
        digest.bytes += text.size();
    }
    digest.hash = all.hash;
    return digest;
}

namespace {

// Cut where a « or » stands in program text outside strings, algebraics and comments, as the
// reading of a whole token marks its bytes (`code`): inside those it belongs to their text.
void push_cut_at_delimiters(std::vector<std::string>& tokens, const std::string& word,
                            const std::vector<std::uint8_t>& code, const SpellingTable& table) {
    const auto* text = reinterpret_cast<const unsigned char*>(word.data());
    std::size_t at = 0;
    while (at < word.size()) {
        const std::size_t cut = delimiter_cut(text + at, word.size() - at, code.data() + at, table);
        tokens.push_back(word.substr(at, cut));
        at += cut;
    }
}

}  // namespace

std::vector<std::string> read_joined_tokens(TokenizerState& state, CodecState& codec, ByteSource& source,
                                            std::uint32_t flags, JoinedWords words) {
    auto token = std::make_unique<Token>();
    std::vector<std::string> tokens;
    std::string joined;
    std::vector<std::uint8_t> joined_code;  // the tokenizer's marks of program text, per byte
    bool continues = false;
    const auto push_joined = [&] {
        if (words == JoinedWords::CUT_AT_DELIMITERS)
            push_cut_at_delimiters(tokens, joined, joined_code, spelling_table(state.spelling));
        else
            tokens.push_back(joined);
    };
    for (;;) {
        const bool split = read_token(state, codec, source, *token, flags);
        if (token->end_of_input) break;
        // A piece of a cut token is always read character by character, which marks its bytes.
        const auto piece_code = state.code.begin();
        if (continues) {
            joined.append(token->view());
            joined_code.insert(joined_code.end(), piece_code, piece_code + token->length);
        } else if (split) {
            joined.assign(token->view());
            joined_code.assign(piece_code, piece_code + token->length);
        } else {
            tokens.emplace_back(token->view());
        }
        if (!split && continues) push_joined();
        continues = split;
    }
    if (continues) push_joined();
    return tokens;
}

std::vector<std::string> program_tokens(const std::string& bytes, JoinedWords words) {
    ByteSource source;
    source.open_memory(bytes);
    CodecState codec;
    TokenizerState state;
    std::vector<std::string> tokens = read_joined_tokens(state, codec, source, MF_DEFAULT, words);
    join_picture_data(tokens);
    return tokens;
}

std::optional<std::vector<std::string>> calculator_tokens(const std::string& bytes, std::uint32_t in) {
    ByteSource source;
    source.open_memory(bytes);
    if (in == MF_TMODE_UTF8) (void)skip_utf8_bom(source);
    HeaderInfo header;
    if (transfer_header_follows(source) && read_transfer_header(source, header) != 0) return std::nullopt;
    const std::uint32_t flags = with_out_tmode(with_in_tmode(MF_DEFAULT, in), 4);
    auto codec = std::make_unique<CodecState>();
    choose_codec_forms(*codec, flags);
    auto state = std::make_unique<TokenizerState>();
    state->spelling = SPELL_CALC;
    return read_joined_tokens(*state, *codec, source, flags);
}

std::vector<std::string> tokens_as_written(const std::string& bytes, std::size_t from) {
    ByteSource source;
    source.open_memory(bytes);
    WrittenForm form;
    if (!detect_source_form(source, form)) return {};
    source.seek(static_cast<std::int64_t>(from));
    TokenizerState state;
    state.spelling = form.spelling;
    CodecState codec;
    // A counted string is read as the run reads it, character by character.
    const bool counts = holds_count_mark(source);
    if (counts) {
        codec.plain.count_spelling = written_count_spelling(source, false, form);
        use_character_path(codec);
    }
    // As a run of /AUTO reads it: in a file whose lines end at CR, a lone CR ends a comment.
    state.lone_cr_ends_lines = program_line_end(source, form.line_end, counts, codec.plain.count_spelling) == LINE_END_CR;
    const std::uint32_t flags = (MF_DEFAULT & ~MF_DROP_COMMENTS) | MF_AS_WRITTEN;
    std::vector<std::string> tokens = read_joined_tokens(state, codec, source, flags);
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
