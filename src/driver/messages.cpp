#include "driver/messages.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace rpltidy {
namespace {

// Index = message number; "%s" takes the argument.
constexpr std::array<std::string_view, 11> MESSAGE_TEXTS = {
    "3.10.0",
    "Warnung: Randüberlauf !",
    "Fehler: Datei %s kann nicht überschrieben werden !",
    "Fehler: Datei %s kann nicht geöffnet werden !",
    "Fehler: APP-Variable %s existiert nicht !",
    "Fehler: Optionale Datei %s !",
    "Fehler: Ungültiger Header der Quelldatei !",
    "Fehler: Programmstruktur fehlerhaft !",
    "Fehler: Ungültige Option %s !",
    "Fehler: Temporäre Datei kann nicht geöffnet werden !",
    "Syntax: rpltidy quelldatei [zieldatei] [optionen]",
};

struct Cp437Letter {
    std::string_view utf8;
    char cp437;
};
constexpr std::array<Cp437Letter, 7> CP437_LETTERS = {{
    {"ü", '\x81'}, {"ö", '\x94'}, {"ä", '\x84'}, {"Ü", '\x9A'}, {"Ö", '\x99'}, {"Ä", '\x8E'},
    {"ß", '\xE1'},
}};

// The shell descriptor, or -1 when the variable is unset or names no open descriptor.
int shell_descriptor() {
    const char* value = std::getenv(SHELL_FD_VARIABLE);
    if (value == nullptr) return -1;
    const std::string_view text(value);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return -1;
    return fd;
}

}  // namespace

std::string format_message(int number, std::string_view argument) {
    const std::string_view text = MESSAGE_TEXTS[static_cast<std::size_t>(number)];
    std::string message = "\n";
    const auto hole = text.find("%s");
    if (number == 0 || hole == std::string_view::npos) {
        message += text;
    } else {
        message += text.substr(0, hole);
        for (char c : argument) message += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        message += text.substr(hole + 2);
    }
    message += '\n';
    return message;
}

std::string shell_record(std::string_view message) {
    std::string body;
    for (std::size_t i = message.empty() ? 0 : 1; i < message.size();) {
        bool converted = false;
        for (const auto& letter : CP437_LETTERS) {
            if (message.substr(i, letter.utf8.size()) == letter.utf8) {
                body += letter.cp437;
                i += letter.utf8.size();
                converted = true;
                break;
            }
        }
        if (!converted) body += message[i++];
    }
    if (body.size() > MAX_SHELL_RECORD) body.resize(MAX_SHELL_RECORD);
    std::string record(1, static_cast<char>(body.size()));
    return record + body;
}

void print_banner(std::FILE* console) {
    std::fputs("HP-28, HP-48 Gliedor  Version 3.10\n", console);
    std::fputs("Formatiert RPL-Programme für HP-28 und HP-48\n", console);
}

int fail(std::FILE* console, bool shell, int number, std::string_view argument) {
    const std::string message = format_message(number, argument);
    if (!shell) {
        std::fwrite(message.data(), 1, message.size(), console);
        std::fflush(console);
        return number;
    }
    const int fd = shell_descriptor();
    if (fd < 0) return number;
    const std::string record = shell_record(message);
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // an unusable descriptor drops the record
        done += static_cast<std::size_t>(n);
    }
    return number;
}

}  // namespace rpltidy
