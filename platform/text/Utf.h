// UTF-8 <-> UTF-16 conversion. Wide strings are char16_t, as the system's
// platform calls take them. Invalid input sequences become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Converts text to UTF-16. Returns false, leaving out empty, when the result
// would need more than maxUnits code units (terminator not counted).
bool Utf8ToUtf16(std::string_view text, std::u16string* out, size_t maxUnits = std::u16string::npos);
bool Utf16ToUtf8(std::u16string_view text, std::string* out, size_t maxBytes = std::string::npos);

// Fixed-buffer form: writes a NUL-terminated result into dest (capacity in units,
// terminator included). Returns the units written without the terminator, or -1
// when the text does not fit (dest is then an empty string).
int Utf8ToUtf16(std::string_view text, char16_t* dest, size_t capacity);

// Convenience for code that just needs the other encoding.
std::u16string ToUtf16(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 string.
size_t WideLength(const char16_t* text);
