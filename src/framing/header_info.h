// The items of a "%%HP:" transfer header.
#pragma once

namespace rpltidy {

struct HeaderInfo {
    char translate_digit = '1';
    char angle_letter = 'D';
    char fraction_mark = '.';
};

}  // namespace rpltidy
