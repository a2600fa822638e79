#include "driver/messages.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

#include "codec/char_tables.h"

namespace rpltidy {
namespace {

// Index = message number; "%s" takes the argument.
constexpr std::array<std::string_view, MSG_COUNT> MESSAGE_TEXTS = {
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
    "Hinweis: Datei %s ist nicht formatiert !",
    "Hinweis: Datei %s enthält kein Programm !",
    "Fehler: Datei %s ist keine Textdatei !",
    "Fehler: Zeichen in Zeile %s hat keine Entsprechung im Zielformat !",
};

// The console is a terminal of today and gets UTF-8, as the texts are written here. The /SHELL
// record goes to a front end that reads code page 437, as the DOS program's parent did, so the
// record is converted. The arguments are file and variable names as the system hands them over:
// the characters U+00A0..U+00FF that code page 437 has (umlauts, accents, "«", "»") become its
// bytes, the same bytes the Windows conversion gives for them. Any other byte passes as it is: a
// UTF-8 character without an equivalent arrives as its bytes, and a name that is not UTF-8 at all
// is handed back unchanged, since no guess at its code page would be safer.

// The code page 437 byte for the UTF-8 character at text[i], or 0; `size` receives its length.
unsigned char cp437_of(std::string_view text, std::size_t i, std::size_t& size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= text.size()) return 0;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return 0;
    const unsigned code = ((lead & 0x1Fu) << 6) | (next & 0x3Fu);
    if (code < 0xA0) return 0;
    size = 2;
    return ANSI_TO_PC[code - 128];
}

}  // namespace

int shell_descriptor() {
    const char* value = std::getenv(SHELL_FD_VARIABLE);
    if (value == nullptr) return -1;
    const std::string_view text(value);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return -1;
    return fd;
}

std::string format_message(MessageNumber number, std::string_view argument) {
    assert(number >= 0 && number < MSG_COUNT);
    const std::string_view text = MESSAGE_TEXTS[static_cast<std::size_t>(number)];
    std::string message = "\n";
    const auto hole = text.find("%s");
    if (number == 0 || hole == std::string_view::npos) {
        message += text;
    } else {
        message += text.substr(0, hole);
        // File and variable names are case-sensitive here: upper-cased, they would name another
        // file. Options are case-insensitive and shown the way the option table spells them.
        if (number == MSG_BAD_OPTION) {
            for (char c : argument) message += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        } else {
            message += argument;
        }
        message += text.substr(hole + 2);
    }
    message += '\n';
    return message;
}

std::string shell_record(std::string_view message) {
    std::string body;
    for (std::size_t i = message.empty() ? 0 : 1; i < message.size();) {
        std::size_t size = 0;
        if (const unsigned char converted = cp437_of(message, i, size)) {
            body += static_cast<char>(converted);
            i += size;
        } else {
            body += message[i++];
        }
    }
    if (body.size() > MAX_SHELL_RECORD) body.resize(MAX_SHELL_RECORD);
    std::string record(1, static_cast<char>(body.size()));
    return record + body;
}

void print_banner(std::FILE* console) {
    std::fputs("HP-28, HP-48 Gliedor  Version 3.10\n", console);
    std::fputs("Formatiert RPL-Programme für HP-28 und HP-48\n", console);
}

std::string format_bad_option(std::string_view option, std::string_view file) {
    std::string message = format_message(MSG_BAD_OPTION, option);
    if (!file.empty()) {
        // Behind the leading line feed, where the option begins.
        const std::size_t hole = 1 + MESSAGE_TEXTS[MSG_BAD_OPTION].find("%s");
        message.insert(hole, std::string(file) + ": ");
    }
    return message;
}

namespace {

int deliver(std::FILE* console, bool shell, MessageNumber number, const std::string& message) {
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

}  // namespace

int fail(std::FILE* console, bool shell, MessageNumber number, std::string_view argument) {
    return deliver(console, shell, number, format_message(number, argument));
}

int fail_bad_option(std::FILE* console, bool shell, std::string_view option, std::string_view file) {
    return deliver(console, shell, MSG_BAD_OPTION, format_bad_option(option, file));
}

}  // namespace rpltidy
