// Copying text into fixed-size, NUL-terminated fields without ever cutting it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// Copies value into field. False, leaving the field empty, when the value with
// its terminator does not fit; values are refused rather than cut.
template <size_t N>
bool CopyFixedText(char (&field)[N], std::string_view value) {
    if (value.size() >= N) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    return true;
}
