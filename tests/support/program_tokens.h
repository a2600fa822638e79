// The program's tokens as the formatter itself reads them, in a form that formatting must keep:
// comments dropped, the pieces of a cut token joined again, and the digits of one picture
// joined. A string's text counts exactly, its line breaks and the blanks after them included.
// Needs only the library, so that tools outside the test binary can use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"

namespace rpltidy {
class ByteSource;
struct CodecState;
struct TokenizerState;
}  // namespace rpltidy

namespace rpltidy::test {

// What becomes of a token joined from the pieces of a cut token.
enum class JoinedWords {
    // Cut again at a « or » glued inside its program text (outside strings, algebraics and
    // comments, as the reading marks each byte), as a whole token is cut when it is read: the
    // calculator takes them for delimiters wherever they stand there, and where a reading cuts a
    // long word depends on what stood before it, so two readings of one program compare equal.
    CUT_AT_DELIMITERS,
    AS_READ,  // as the token digest takes it, piece by piece
};

// Every token read from `source` up to the end of the input, the pieces of a token cut at the
// longest token joined again. Nothing else is done to them (the digits of a picture stay as
// they were read).
[[nodiscard]] std::vector<std::string> read_joined_tokens(TokenizerState& state, CodecState& codec,
                                                          ByteSource& source, std::uint32_t flags,
                                                          JoinedWords words = JoinedWords::CUT_AT_DELIMITERS);

[[nodiscard]] std::vector<std::string> program_tokens(const std::string& bytes,
                                                      JoinedWords words = JoinedWords::CUT_AT_DELIMITERS);

// The tokens of the whole file as /AUTO reads them, in the form it detects: comments included,
// a « or » glued to other text standing apart, the pieces of a cut token and the digits of one
// picture joined. Empty when the form cannot be told. The form is told from the whole text, the
// tokens read from the byte `from` on, counted strings as a run reads them.
[[nodiscard]] std::vector<std::string> tokens_as_written(const std::string& bytes, std::size_t from = 0);

// The tokens of calculator text in the form `in` (MF_IN_TMODE: 1..4 a translate mode, or
// UTF-8), read in the calculator set as a run from that form into another reads them: behind a
// UTF-8 byte order mark and a transfer header when there is one, comments dropped, the pieces
// of a cut token joined (a picture's digits not). Nothing when the header is invalid.
[[nodiscard]] std::optional<std::vector<std::string>> calculator_tokens(const std::string& bytes, std::uint32_t in);

// The layout cuts a picture's digits into lines of whole bytes and joins a run that the source
// broke: the digits of one picture are joined into one token.
void join_picture_data(std::vector<std::string>& tokens);

// The same tokens, seen through a fingerprint instead of a list, for inputs far larger than
// memory should hold: the number of tokens and a hash of their sequence. Each token's bytes go
// into the hash as they are read, so that no token or text is ever held whole.
struct TokenDigest {
    std::uint64_t count = 0;  // tokens
    std::uint64_t bytes = 0;  // their characters, separators left out
    std::uint64_t hash = 0;
    bool operator==(const TokenDigest&) const = default;
};

// The digest of the tokens of a text in the form that `flags` name (MF_IN_TMODE for a transfer
// file or UTF-8, MF_IN_ANSI, a printer capture): a transfer header and a UTF-8 byte order
// mark are passed over. Calculator text is read in the calculator set when the flags name a
// target in it (MF_OUT_TMODE), else as PC text, as a run reads it. With MF_DEFAULT it digests
// what program_tokens gives.
[[nodiscard]] TokenDigest program_token_digest(const std::string& bytes, std::uint32_t flags = MF_DEFAULT);
[[nodiscard]] TokenDigest program_token_digest_of_file(const std::string& path, std::uint32_t flags = MF_DEFAULT);
// The digest of a list of tokens, as program_token_digest makes it.
[[nodiscard]] TokenDigest token_digest(const std::vector<std::string>& tokens);

// Control characters and the upper half shown as escapes, so that a report stays readable.
[[nodiscard]] std::string shown(const std::string& text);

}  // namespace rpltidy::test
