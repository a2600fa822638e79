/*
 * Holds the German help text and the version line and writes either one to a stream the caller
 * picks. Both functions flush before they return, so the text is handed to the system even if the
 * caller writes through another stream or descriptor next.
 */
#include "driver/usage.h"

namespace rpltidy {
namespace {

// The adjacent literals join into one string, so each line needs its own "\n". Descriptions start
// after 19 characters; an option list too long for that, such as the one for /C, takes a line of
// its own. The defaults in brackets, such as 55 for /T, are plain text and do not follow the
// settings: a changed default has to be changed here as well. Umlauts and "«" are written as the
// bytes stored here, without conversion to another character set.
constexpr const char* HELP_TEXT =
    "Syntax: rpltidy quelldatei [zieldatei] [optionen]\n"
    "        rpltidy /EACH datei... [optionen]\n"
    "\n"
    "Eine Datei allein wird an Ort und Stelle formatiert. \"-\" steht für die Standardeingabe\n"
    "(Quelle) oder die Standardausgabe (Ziel); \"rpltidy -\" liest die Eingabe und schreibt das\n"
    "Ergebnis auf die Standardausgabe. Optionen beginnen mit \"/\" oder \"-\".\n"
    "\n"
    "Optionen:\n"
    "  /T:n             Zeilenbreite nach dem linken Rand (55)\n"
    "  /I:n             Einrückung je offener Struktur (2)\n"
    "  /M:n             linker Rand: Leerzeichen vor jeder Zeile\n"
    "  /S               anderer Stil: « und IF auf eigenen Zeilen\n"
    "  /A               Programm mit fehlerhafter Struktur ablehnen (Meldung 7)\n"
    "  /AUTO            Datei in der Form formatieren, in der sie vorliegt; Kommentare bleiben\n"
    "  /REM:n           Kommentare behalten, nachgestellte in Spalte n\n"
    "  /RT:n            rechter Rand für verschobene Kommentare (78, 0 = keiner)\n"
    "  /V, /V:n         Zeilen eines Strings mit Zeichen n verbinden (249)\n"
    "  /VB, /VB:n       Strings an Zeichen n umbrechen (249); wirkt wie /V\n"
    "  /BF              Zeilenumbrüche des Druckers aus Strings nehmen\n"
    "  /H               Text vor dem Programm weglassen\n"
    "  /H:datei         Text vor dem Programm durch die Datei ersetzen\n"
    "  /C:DW, /C:WD, /C:WW\n"
    "                   Ausgabe, Eingabe oder beide zwischen Codepage 437 und Windows umsetzen\n"
    "  /48              HP-48-Programm als PC-Text\n"
    "  /48:n, /48:nC    HP-48-Übertragungsdatei im Übersetzungsmodus n (0-3)\n"
    "  /48:A, /48:AC    wie /48:n, Modus aus dem Kopf %%HP: der Datei\n"
    "  /48:Ln           HP-48-Übertragungsdatei im Modus n schreiben\n"
    "  /48:nLm, /48:nLU Übertragungsdatei im Modus n in Modus m oder in UTF-8 umschreiben\n"
    "  /48:ULn, /48:U   UTF-8-Programm als Übertragungsdatei im Modus n oder als UTF-8\n"
    "  /48:PRN, /28:PRN Druckerausgabe des HP-48 oder HP-28\n"
    "  /APP:name        Variable name einer APP-Datei formatieren\n"
    "  /CHECK           nichts schreiben; Meldung 11, wenn das Ziel nicht formatiert ist\n"
    "  /EACH            jede Datei ist eine Quelle und wird für sich formatiert\n"
    "  /NOCONFIG        die Projektdatei .rpltidy nicht lesen\n"
    "  /Q               kein Vorspann, Meldungen auf die Standardfehlerausgabe\n"
    "  /SHELL           nichts ausgeben, Meldung an das aufrufende Programm\n"
    "  /VER             Version zeigen\n"
    "  --help           diese Hilfe\n"
    "  --version        Versionszeile\n"
    "\n"
    "Der Exit-Code ist die Nummer der Meldung, 0 ohne Meldung. Handbuch: man rpltidy\n";

}  // namespace

// Written with fputs and not as a printf format: the "%%HP:" in the text must appear with both
// percent signs, and a format would print one. fputs adds no line end; the text brings its own.
void print_help(std::FILE* out) {
    std::fputs(HELP_TEXT, out);
    std::fflush(out);
}

// The version is a literal of its own, so a new release number has to be entered here by hand.
void print_version_line(std::FILE* out) {
    std::fputs("rpltidy 3.10.0\n", out);
    std::fflush(out);
}

}  // namespace rpltidy
