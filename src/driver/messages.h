// The numbered messages of a run: shown on the console, or handed back to the program that
// started the run under /SHELL.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace rpltidy {

enum MessageNumber : int {
    MSG_VERSION = 0,
    MSG_MARGIN_OVERFLOW = 1,
    MSG_CANNOT_WRITE = 2,
    MSG_CANNOT_OPEN = 3,
    MSG_NO_APP_VARIABLE = 4,
    MSG_HEADER_FILE = 5,
    MSG_BAD_HEADER = 6,
    MSG_STRUCTURE = 7,
    MSG_BAD_OPTION = 8,
    MSG_NO_TEMP_FILE = 9,
    MSG_SYNTAX = 10,
    MSG_NOT_FORMATTED = 11,  // /CHECK: the target differs from the result
    MSG_NO_PROGRAM = 12,
    MSG_NOT_TEXT = 13,
    MSG_NO_EQUIVALENT = 14,  // a character of the source that the target's form cannot hold
    MSG_COUNT
};

constexpr std::size_t MAX_SHELL_RECORD = 127;  // bytes after the length byte
constexpr const char* SHELL_FD_VARIABLE = "RPLTIDY_SHELL_FD";

// The descriptor SHELL_FD_VARIABLE names, or -1 when it is unset or not a plain number.
[[nodiscard]] int shell_descriptor();

// The whole message in UTF-8, both line feeds included. The argument stands as given, except
// for the invalid option of message 8, which is upper-cased (a-z only).
[[nodiscard]] std::string format_message(MessageNumber number, std::string_view argument);

// The /SHELL record: one length byte, then the message without its leading line feed in code
// page 437, cut to MAX_SHELL_RECORD bytes. Characters of U+00A0..U+00FF that the code page has
// are converted; all other bytes pass as they are.
[[nodiscard]] std::string shell_record(std::string_view message);

void print_banner(std::FILE* console);

// Shows or hands back message `number` and returns it, for the run to end with as exit code.
[[nodiscard]] int fail(std::FILE* console, bool shell, MessageNumber number, std::string_view argument = {});

// Message 8 for an option of the settings file `file` (empty: of the command line), shown as
// "file: OPTION": the option upper-cased, the file's name as it is, since another case would
// name another file.
[[nodiscard]] std::string format_bad_option(std::string_view option, std::string_view file);
[[nodiscard]] int fail_bad_option(std::FILE* console, bool shell, std::string_view option, std::string_view file);

}  // namespace rpltidy
