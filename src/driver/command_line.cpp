#include "driver/command_line.h"

#include <algorithm>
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

bool is_letter(char c, char letter) { return upper(c) == letter; }

// The input form of a "/48:" option: a translate mode 0..3, "A" (the mode from the header) or
// "U" (UTF-8), as the MF_IN_TMODE value; 0 for any other character.
std::uint32_t input_form(char c) {
    if (c >= '0' && c <= '3') return static_cast<std::uint32_t>(c - '0' + 1);
    if (is_letter(c, 'A')) return MF_IN_TMODE_FROM_HEADER;
    if (is_letter(c, 'U')) return MF_TMODE_UTF8;
    return 0;
}

// The output form after "L": a translate mode 0..3 or "U", as the MF_OUT_TMODE value; 0 else.
std::uint32_t output_form(char c) {
    if (c >= '0' && c <= '3') return static_cast<std::uint32_t>(c - '0' + 1);
    if (is_letter(c, 'U')) return MF_TMODE_UTF8;
    return 0;
}

// The rest of an argument that began with "/48": nothing, ":PRN", or ":" IN ["C"] ["L" OUT],
// where a missing IN before "L" means "A", and "U" without an output means UTF-8 out as well.
// Every form with an output keeps the text in the calculator character set.
bool accept_hp48(std::string_view rest, Settings& settings) {
    std::uint32_t& flags = settings.mode_flags;
    if (rest.empty()) return true;
    if (equal_ignoring_case(rest, ":PRN")) {
        flags = with_printer(flags, 2);
        return true;
    }
    if (rest.size() < 2 || rest[0] != ':') return false;
    std::size_t i = 1;
    std::uint32_t in = input_form(rest[i]);
    if (in != 0) {
        ++i;
        if (i < rest.size() && is_letter(rest[i], 'C')) {
            flags |= MF_CSTRING;
            ++i;
        }
    } else {
        in = MF_IN_TMODE_FROM_HEADER;
    }
    std::uint32_t out = in == MF_TMODE_UTF8 ? MF_TMODE_UTF8 : 0;
    if (i < rest.size() && is_letter(rest[i], 'L')) {
        if (i + 1 >= rest.size() || (out = output_form(rest[i + 1])) == 0) return false;
        i += 2;
    } else if (i == 1) {
        return false;  // neither an input form nor "L"
    }
    flags = with_in_tmode(flags, in);
    if (out != 0) {
        settings.dialect = DIALECT_HP48_CALC;
        flags = with_out_tmode(flags, out);
    }
    return i == rest.size();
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
    if (equal_ignoring_case(arg, "/AUTO")) {
        options.as_written = true;
        settings.dialect = DIALECT_HP48_PC;
        flags = (flags | MF_AS_WRITTEN) & ~MF_DROP_COMMENTS;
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
    if (has_prefix(arg, "/M:")) {
        if (!take_number(arg.substr(3), MAX16, settings.left_margin)) return false;
        settings.left_margin = std::min(settings.left_margin, MAX_LEFT_MARGIN);
        return true;
    }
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
    // Rows of the Linux command line: none of them is a prefix of an older row's argument.
    if (equal_ignoring_case(arg, "/CHECK")) return (options.check_only = true), true;
    if (equal_ignoring_case(arg, "/EACH")) return (options.each = true), true;
    if (equal_ignoring_case(arg, "/NOCONFIG")) return (options.no_config = true), true;
    if (equal_ignoring_case(arg, "/Q")) return (options.quiet = true), true;
    if (equal_ignoring_case(arg, "/-HELP")) return (options.help_requested = true), true;
    if (equal_ignoring_case(arg, "/-VERSION")) return (options.version_line_requested = true), true;
    return false;
}

// Options that say how to run rather than how to lay out: a project's settings file may not
// hold them, since every run of /EACH would read them anew while the loop already runs.
bool is_command_line_only(std::string_view arg) {
    for (std::string_view name : {"/CHECK", "/EACH", "/NOCONFIG", "/Q", "/SHELL", "/VER", "/-HELP", "/-VERSION"})
        if (equal_ignoring_case(arg, name)) return true;
    return false;
}

// /EACH changes what every file name means, wherever it stands among them.
bool asks_for_each(const std::vector<std::string>& args, std::size_t first) {
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        if (!is_file_name_argument(arg) && equal_ignoring_case(arg.substr(1), "EACH")) return true;
    }
    return false;
}

// The options that name the form of the source or the target, which /AUTO takes from the source.
bool names_form(std::string_view arg) {
    return arg.substr(0, 3) == "/48" || equal_ignoring_case(arg, "/28:PRN") || has_prefix(arg, "/C:") ||
           has_prefix(arg, "/APP:");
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

bool is_file_name_argument(std::string_view arg) {
    if (arg.empty() || arg == "-") return true;
    if (arg[0] == '-') return false;
    return arg[0] != '/' || is_absolute_path(arg);
}

bool parse_command_line(std::vector<std::string>& args, RunOptions& options, Settings& settings,
                        std::size_t settings_file_count) {
    options = RunOptions{};
    settings = Settings{};
    options.each = asks_for_each(args, settings_file_count);
    bool shell = false;
    // With /AUTO an option that names a form is unusable; it may stand before or after /AUTO.
    const char* form_arg = nullptr;
    bool form_arg_first = false;  // it stands before any other unusable argument
    bool auto_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string& arg = args[i];
        const bool from_settings_file = i < settings_file_count;
        const bool file_name = is_file_name_argument(arg);
        if (!file_name) arg[0] = '/';
        if (file_name && !from_settings_file) {
            if (options.file_slot <= 2) {
                (options.file_slot == 1 ? options.source_name : options.target_name) = arg.c_str();
                ++options.file_slot;
                continue;
            }
            if (options.each) continue;  // the /EACH loop takes the names one by one
        }
        if (!file_name && equal_ignoring_case(arg, "/AUTO")) auto_given = true;
        if (!file_name && form_arg == nullptr && names_form(arg)) {
            form_arg = arg.c_str();
            form_arg_first = options.first_invalid_arg == nullptr;
        }
        if (!file_name && !(from_settings_file && is_command_line_only(arg)) &&
            accept_option(arg, options, settings, shell))
            continue;
        if (options.first_invalid_arg == nullptr) options.first_invalid_arg = arg.c_str();
    }
    if (auto_given && form_arg != nullptr && form_arg_first) options.first_invalid_arg = form_arg;
    std::uint32_t& flags = settings.mode_flags;
    // UTF-8 on both sides: every character keeps its bytes, as /AUTO keeps them, so that a
    // character the calculator set does not have, or a byte that is not UTF-8, passes as it came.
    // Counted strings made quoted (C) need the calculator set.
    if (in_tmode_of(flags) == MF_TMODE_UTF8 && out_tmode_of(flags) == MF_TMODE_UTF8 && (flags & MF_CSTRING) == 0) {
        options.as_written = true;
        options.utf8_as_written = true;
        settings.dialect = DIALECT_HP48_PC;
        settings.spelling = SPELL_WRITTEN_UTF8;
        flags = with_out_tmode(with_in_tmode(flags, 0), 0) | MF_AS_WRITTEN;
    }
    return shell;
}

}  // namespace rpltidy
