// The program's tokens as the formatter itself reads them, in a form that formatting must keep:
// comments dropped, the pieces of a cut token joined again, and the digits of one picture
// joined. A string's text counts exactly, its line breaks and the blanks after them included.
// Needs only the library, so that tools outside the test binary can use it too.
#pragma once

#include <string>
#include <vector>

namespace rpltidy::test {

[[nodiscard]] std::vector<std::string> program_tokens(const std::string& bytes);

// The layout cuts a picture's digits into lines of whole bytes and joins a run that the source
// broke: the digits of one picture are joined into one token.
void join_picture_data(std::vector<std::string>& tokens);

// Control characters and the upper half shown as escapes, so that a report stays readable.
[[nodiscard]] std::string shown(const std::string& text);

}  // namespace rpltidy::test
