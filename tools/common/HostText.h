// Text conversions a host needs around the library: the library takes and
// gives UTF-16, hosts speak UTF-8; and HRESULTs as short readable text.
#pragma once

#include <string>
#include <string_view>

#include "zelvora/Zelvora.h"

// UTF-8 (as given on a command line or in a file name) to UTF-16. Bytes that
// are no valid UTF-8 come out as U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
// UTF-16 to UTF-8; null gives "". An unpaired surrogate comes out as U+FFFD.
std::string WideToUtf8(const char16_t* text);
// "invalid argument (0x80070057)" for the codes a host meets, else "0x8XXXXXXX".
std::string HresultText(HRESULT hr);
