// Finding one variable of an APP file by its name.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "framing/app_file.h"

namespace rpltidy::test {
namespace {

// Runs the handling of a file made of slash records on strings in memory: telling whether a name
// line is the wanted variable, copying up to that variable, and copying what stands behind it.
// Tables pair each input with its expected answer, and the two copying tests also compare every
// byte written.
TEST(AppFile, NameMatching) {
    struct Row {
        const char* name_part;
        const char* wanted;
        VarRecordMatch expected;
    };
    // Braces around either name and blanks at its ends do not count, and a run of blanks inside
    // counts as one, so { A   B } is the same name as {A B}.
    const std::vector<Row> rows = {
        {"PRG\r\n", "PRG", VAR_WANTED},
        {"prg\r\n", "PRG", VAR_OTHER},
        {"  PRG \t \r\n", "PRG", VAR_WANTED},
        {"{A}\r\n", "A", VAR_WANTED},
        {"A\r\n", "{A}", VAR_WANTED},
        {"{ A   B }\r\n", "{A B}", VAR_WANTED},
        {"{A\tB}}\r\n", "{A B", VAR_MALFORMED},
        {"PRG X\r\n", "PRG", VAR_MALFORMED},
        {"{A B\r\n", "A", VAR_MALFORMED},
        {"{A B} X\r\n", "A", VAR_MALFORMED},
        // Without the CR the LF ends no word and stays in the name.
        {"PRG\n", "PRG", VAR_OTHER},
        {"OTHER\r\n", "PRG", VAR_OTHER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name_part);
        EXPECT_EQ(match_var_record(row.name_part, row.wanted), row.expected);
    }
}

struct SelectRow {
    const char* name;
    std::string file;
    const char* wanted;
    AppSelectResult result;
    std::string copied;
};

TEST(AppFile, Selection) {
    const std::string head = "//note\r\n/InstallDir C:\\X\r\n/Angle Deg\r\n";
    // The copy ends with the line that settled the answer: the wanted name line for APP_FOUND, the
    // offending line for APP_INVALID_RECORD. So the 1 2 behind /var PRG is not in the output.
    const std::vector<SelectRow> rows = {
        {"found after known records", head + "/var PRG\r\n1 2\r\n", "PRG", APP_FOUND, head + "/var PRG\r\n"},
        {"other variables are passed over", "/Var A\r\nx\r\n/Var B\r\ny\r\n", "B", APP_FOUND,
         "/Var A\r\nx\r\n/Var B\r\n"},
        {"not found copies everything", "/Var A\r\nx\r\n", "B", APP_NOT_FOUND, "/Var A\r\nx\r\n"},
        {"unknown record", "/Var A\r\n/Other\r\n/Var B\r\n", "B", APP_INVALID_RECORD, "/Var A\r\n/Other\r\n"},
        {"malformed name before the wanted one", "/Var A X\r\n/Var B\r\n", "B", APP_INVALID_RECORD,
         "/Var A X\r\n"},
        {"unknown record after the variable is not looked at", "/Var B\r\n/Other\r\n", "B", APP_FOUND,
         "/Var B\r\n"},
    };
    for (const SelectRow& row : rows) {
        SCOPED_TRACE(row.name);
        ByteSource source;
        source.open_memory(row.file);
        std::string out;
        {
            ByteSink sink;
            sink.attach_memory(&out);
            EXPECT_EQ(select_app_variable(source, sink, row.wanted), row.result);
            (void)sink.close();
        }
        EXPECT_EQ(out, row.copied);
    }
}

TEST(AppFile, RestIsCopiedBehindTheSlash) {
    ByteSource source;
    const std::string bytes = "Var NEXT\r\nx\r\n";
    source.open_memory(bytes);
    std::string out;
    {
        ByteSink sink;
        sink.attach_memory(&out);
        // The input begins behind the slash, which is written back: 13 bytes read, 14 written.
        copy_app_rest(source, sink);
        (void)source.get();  // now at the end: nothing more is appended
        // Writing the slash before looking for a byte to follow it would leave a stray one here.
        copy_app_rest(source, sink);
        (void)sink.close();
    }
    EXPECT_EQ(out, "/Var NEXT\r\nx\r\n");
}

}  // namespace
}  // namespace rpltidy::test
