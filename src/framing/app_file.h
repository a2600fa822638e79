// One variable of an APP file: the record lines up to it are copied unchanged, the variable
// is laid out afresh, and the rest of the file is appended as it stands.
#pragma once

#include <string_view>

#include "codec/byte_stream.h"

namespace rpltidy {

enum AppSelectResult : int {
    APP_FOUND = 0,           // the source stands at the variable's first content line
    APP_INVALID_RECORD = 1,  // a record line that is none of the known kinds
    APP_NOT_FOUND = 2,       // the whole file has been copied
};

// Copies every line up to and including the "/Var " line of the wanted variable.
[[nodiscard]] AppSelectResult select_app_variable(ByteSource& source, ByteSink& out, std::string_view wanted);

enum VarRecordMatch : int {
    VAR_OTHER = 0,
    VAR_MALFORMED = 1,  // more than one word outside braces, text after "}", an open "{"
    VAR_WANTED = 2,
};

// name_part is the text of a "/Var " line after those five characters, line end included.
[[nodiscard]] VarRecordMatch match_var_record(std::string_view name_part, std::string_view wanted);

// 0 when the names are equal once a list in braces is reduced to its words with single blanks
// ("{ A   B }" equals "{A B}", "{A}" equals "A"); letter case counts.
[[nodiscard]] int same_var_name(std::string_view a, std::string_view b);

// Writes the "/" that ended the variable and every byte after it; nothing when the variable
// ran to the end of the source.
void copy_app_rest(ByteSource& source, ByteSink& out);

}  // namespace rpltidy
