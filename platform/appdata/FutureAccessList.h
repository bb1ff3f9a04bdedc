// The access-token list: folders the user granted to the application, each
// reachable through a text token. Kept in the file FutureAccessList in the
// application data base directory, one "token<TAB>folder" a line; the last
// line of a token wins. Folders are absolute native paths.
#pragma once

#include <string>
#include <string_view>

// Path of the list file, or "" when there is no base directory.
std::string FutureAccessListPath();

// The granted folder of token. False when the list, or the token in it, is
// missing or the folder is not absolute.
bool LookUpAccessToken(std::string_view token, std::string* folder);

// Grants folder (absolute) under token. False for an empty token, a token
// holding a TAB, CR or LF, a folder holding CR or LF or not absolute, or when
// the list cannot be written.
bool AddAccessToken(std::string_view token, std::string_view folder);
