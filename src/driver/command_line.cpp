#include "driver/command_line.h"

#include <cstring>
#include <string_view>

namespace rpltidy {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool has_prefix(std::string_view arg, std::string_view prefix) {
    return arg.size() >= prefix.size() && equal_ignoring_case(arg.substr(0, prefix.size()), prefix);
}

// An absolute path as typed: "/" first and a second "/" before any ":".
bool is_absolute_path(std::string_view arg) {
    if (arg.empty() || arg[0] != '/') return false;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == ':') return false;
        if (arg[i] == '/') return true;
    }
    return false;
}

// The rest of an argument that began with "/48".
bool accept_hp48(std::string_view rest, Settings& settings) {
    std::uint32_t& flags = settings.mode_flags;
    if (rest.empty()) return true;
    if (equal_ignoring_case(rest, ":PRN")) {
        flags = with_printer(flags, 2);
        return true;
    }
    if (rest.size() < 2 || rest[0] != ':') return false;
    const char c = rest[1];
    std::size_t last = 1;
    if ((c >= '0' && c <= '3') || c == 'A' || c == 'a') {
        flags = with_in_tmode(flags, (c == 'A' || c == 'a') ? MF_IN_TMODE_FROM_HEADER
                                                            : static_cast<std::uint32_t>(c - '0' + 1));
        if (rest.size() > 2 && (rest[2] == 'C' || rest[2] == 'c')) {
            flags |= MF_CSTRING;
            last = 2;
        }
        return rest.size() == last + 1;
    }
    if ((c == 'L' || c == 'l') && rest.size() >= 3 && rest[2] >= '0' && rest[2] <= '3') {
        settings.dialect = DIALECT_HP48_CALC;
        flags = with_out_tmode(flags, static_cast<std::uint32_t>(rest[2] - '0' + 1));
        flags = with_in_tmode(flags, MF_IN_TMODE_FROM_HEADER);
        return rest.size() == 3;
    }
    return false;
}

constexpr unsigned MAX16 = 65535;
constexpr unsigned MAX8 = 255;

// Stores the number after an option's colon into `field`, or leaves it and returns false.
template <typename Field>
bool take_number(std::string_view text, unsigned max, Field& field) {
    unsigned value = 0;
    if (!read_option_number(text, max, value)) return false;
    field = static_cast<Field>(value);
    return true;
}

// Rows in the order of testing; the first row that accepts ends the argument's treatment.
bool accept_option(const std::string& argument, RunOptions& options, Settings& settings, bool& shell) {
    const std::string_view arg(argument);
    const char* text = argument.c_str();
    std::uint32_t& flags = settings.mode_flags;
    if (equal_ignoring_case(arg, "/28:PRN")) {
        flags = with_printer(flags, 1) | MF_UNWRAP_PRINTER;
        return true;
    }
    if (arg.substr(0, 3) == "/48") {
        settings.dialect = DIALECT_HP48_PC;
        if (accept_hp48(arg.substr(3), settings)) return true;
    }
    if (equal_ignoring_case(arg, "/A")) {
        options.check_nesting = true;
        return true;
    }
    if (has_prefix(arg, "/APP:")) {
        settings.dialect = DIALECT_HP48_CALC;
        flags = with_out_tmode(with_in_tmode(flags, 4), 4) | MF_APP_IN | MF_APP_OUT;
        options.app_variable = text + 5;
        return true;
    }
    if (equal_ignoring_case(arg, "/BF")) {
        flags |= MF_UNWRAP_PRINTER;
        return true;
    }
    if (has_prefix(arg, "/C:")) {
        const std::string_view conversion = arg.substr(3);
        if (equal_ignoring_case(conversion, "DW")) return (flags |= MF_OUT_ANSI), true;
        if (equal_ignoring_case(conversion, "WD")) return (flags |= MF_IN_ANSI), true;
        if (equal_ignoring_case(conversion, "WW")) return (flags |= MF_OUT_ANSI | MF_IN_ANSI), true;
    }
    if (has_prefix(arg, "/H")) {
        options.preamble_mode = PREAMBLE_SKIP;
        if (arg.size() > 2 && arg[2] == ':') options.header_file = text + 3;
        if (arg.size() == 2 || arg[2] == ':') return true;
    }
    if (has_prefix(arg, "/I:")) return take_number(arg.substr(3), MAX16, settings.indent_step);
    if (has_prefix(arg, "/M:")) return take_number(arg.substr(3), MAX16, settings.left_margin);
    if (has_prefix(arg, "/REM:")) {
        if (!take_number(arg.substr(5), MAX16, settings.comment_column)) return false;
        flags &= ~MF_DROP_COMMENTS;
        return true;
    }
    if (has_prefix(arg, "/RT:")) return take_number(arg.substr(4), MAX16, settings.comment_right_edge);
    if (equal_ignoring_case(arg, "/S")) return (flags |= MF_ALT_STYLE), true;
    if (equal_ignoring_case(arg, "/SHELL")) return (shell = true), true;
    if (has_prefix(arg, "/T:")) return take_number(arg.substr(3), MAX16, settings.width);
    if (has_prefix(arg, "/V")) {
        flags |= MF_JOIN_STRING_LINES;
        if (arg.size() == 2) return true;
        if (arg[2] == ':') return take_number(arg.substr(3), MAX8, settings.join_char);
    }
    if (has_prefix(arg, "/VB")) {
        flags |= MF_SPLIT_STRING_LINES;
        if (arg.size() == 3) return true;
        if (arg[3] == ':') return take_number(arg.substr(4), MAX8, settings.split_char);
    }
    if (equal_ignoring_case(arg, "/VER")) return (options.version_requested = true), true;
    return false;
}

}  // namespace

bool read_option_number(std::string_view text, unsigned max, unsigned& value) {
    if (text.empty()) return false;
    unsigned long long read = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        read = read * 10u + static_cast<unsigned>(c - '0');
        if (read > max) return false;  // also keeps a long run of digits from overflowing
    }
    value = static_cast<unsigned>(read);
    return true;
}

bool parse_command_line(std::vector<std::string>& args, RunOptions& options, Settings& settings) {
    options = RunOptions{};
    settings = Settings{};
    bool shell = false;
    for (std::string& arg : args) {
        const bool typed_slash = !arg.empty() && arg[0] == '/';
        if (!arg.empty() && arg[0] == '-') arg[0] = '/';
        const bool file_name = arg.empty() || arg[0] != '/' || (typed_slash && is_absolute_path(arg));
        if (file_name && options.file_slot <= 2) {
            (options.file_slot == 1 ? options.source_name : options.target_name) = arg.c_str();
            ++options.file_slot;
            continue;
        }
        if (!file_name && accept_option(arg, options, settings, shell)) continue;
        if (options.first_invalid_arg == nullptr) options.first_invalid_arg = arg.c_str();
    }
    return shell;
}

}  // namespace rpltidy
