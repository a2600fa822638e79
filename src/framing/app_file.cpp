/*
 * Passes an APP file from source to sink in two halves, leaving the caller to lay out one variable
 * in between. The first half writes each line before judging it, so the sink already holds the
 * line that ends the search, found or invalid. Record names go through one normal form before they
 * are compared, with fixed buffers and no allocation. Both halves share only the stream position:
 * the second continues wherever the caller left the source.
 */
#include "framing/app_file.h"

#include <array>
#include <cstddef>

namespace rpltidy {
namespace {

constexpr std::size_t MAX_LINE_CHARS = 255;  // a longer line is taken in pieces

struct Line {
    std::array<char, MAX_LINE_CHARS + 1> text{};
    std::size_t length = 0;
    [[nodiscard]] std::string_view view() const { return {text.data(), length}; }
};

// The next line with its LF, or a piece of MAX_LINE_CHARS of a longer one; false at the end.
bool read_line(ByteSource& source, Line& line) {
    // Only the length is reset; older bytes stay in the buffer behind it. The LF counts towards
    // the limit, so 255 characters and a LF come as two pieces, the second holding just the LF.
    line.length = 0;
    while (line.length < MAX_LINE_CHARS) {
        const int c = source.get();
        if (c < 0) break;
        line.text[line.length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return line.length > 0;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        char p = prefix[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
        if (c != p) return false;
    }
    return true;
}

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// The form in which two names are compared; cut at the line limit, which no name exceeds.
struct NormalName {
    std::array<char, MAX_LINE_CHARS + 1> text{};
    std::size_t length = 0;
};

// "{ A   B }" first becomes "A B }", then the loop at the end strips the brace and the blank
// before it, leaving "A B". A name without an opening brace keeps its trailing blanks.
NormalName normalise_name(std::string_view name) {
    NormalName result;
    std::size_t i = 0;
    while (i < name.size() && is_blank_or_tab(name[i])) ++i;
    const bool list = i < name.size() && name[i] == '{';
    if (!list) {
        for (; i < name.size() && result.length < MAX_LINE_CHARS; ++i) result.text[result.length++] = name[i];
        return result;
    }
    ++i;
    while (i < name.size() && is_blank_or_tab(name[i])) ++i;
    for (; i < name.size() && result.length < MAX_LINE_CHARS; ++i) {
        if (is_blank_or_tab(name[i])) {
            if (result.length > 0 && result.text[result.length - 1] != ' ') result.text[result.length++] = ' ';
        } else {
            result.text[result.length++] = name[i];
        }
    }
    while (result.length > 0 && (result.text[result.length - 1] == '}' || result.text[result.length - 1] == ' '))
        --result.length;
    return result;
}

}  // namespace

AppSelectResult select_app_variable(ByteSource& source, ByteSink& out, std::string_view wanted) {
    Line line;
    while (read_line(source, line)) {
        const std::string_view text = line.view();
        out.write(text);
        if (starts_with_ignoring_case(text, "/Var ")) {
            // The prefix test has assured five characters, so substr cannot throw.
            const VarRecordMatch match = match_var_record(text.substr(5), wanted);
            if (match == VAR_MALFORMED) return APP_INVALID_RECORD;
            if (match == VAR_WANTED) return APP_FOUND;
            continue;
        }
        if (starts_with_ignoring_case(text, "/Angle ") || starts_with_ignoring_case(text, "/FractionMark ") ||
            starts_with_ignoring_case(text, "/InstallDir") || starts_with_ignoring_case(text, "/AutoExec"))
            continue;
        // text[0] exists because read_line returns true only for a line of at least one character.
        if (text[0] != '/') continue;
        if (text.size() > 1 && text[1] == '/') continue;
        return APP_INVALID_RECORD;
    }
    return APP_NOT_FOUND;
}

VarRecordMatch match_var_record(std::string_view name_part, std::string_view wanted) {
    std::size_t i = 0;
    while (i < name_part.size() && is_blank_or_tab(name_part[i])) ++i;
    const std::size_t start = i;
    if (i < name_part.size() && name_part[i] == '{') {
        while (i < name_part.size() && name_part[i] != '}') ++i;
        // The closing brace belongs to the name, so only what follows it is checked as trailing
        // text.
        if (i < name_part.size()) ++i;
    } else {
        // A LF ends no word: in a file of LF-only lines it becomes part of the name.
        while (i < name_part.size() && !is_blank_or_tab(name_part[i]) && name_part[i] != '\r') ++i;
    }
    const std::string_view name = name_part.substr(start, i - start);
    for (; i < name_part.size(); ++i) {
        const char c = name_part[i];
        if (!is_blank_or_tab(c) && c != '\r' && c != '\n') return VAR_MALFORMED;
    }
    // With an open brace the scan above ran to the end and left the trailing check nothing to
    // find, so this case needs its own test.
    if (!name.empty() && name.front() == '{' && name.back() != '}') return VAR_MALFORMED;
    return same_var_name(name, wanted) == 0 ? VAR_WANTED : VAR_OTHER;
}

int same_var_name(std::string_view a, std::string_view b) {
    const NormalName left = normalise_name(a);
    const NormalName right = normalise_name(b);
    return std::string_view(left.text.data(), left.length) == std::string_view(right.text.data(), right.length) ? 0 : 1;
}

void copy_app_rest(ByteSource& source, ByteSink& out) {
    // The "/" has already been consumed by the caller, so it is written rather than read. At the
    // end of the source no "/" was met, and adding one would alter the file.
    if (source.at_end()) return;
    out.put('/');
    for (int c = source.get(); c >= 0; c = source.get()) out.put(static_cast<unsigned char>(c));
}

}  // namespace rpltidy
