// Opening a part file through an access token: when a file cannot be opened
// by its path, the folder the user granted under the token is opened and the
// last components of the path are walked below it.
#pragma once

#include "platform/file/File.h"

// path: the part's UTF-16 path; accessToken: UTF-8. isQdx selects the
// folder layout:
//   isQdx:  root\C\B\A\file  (file < 128, A and B < 32, C < 64 units)
//   other:  root[\C]\B\A\file (file < 128, A < 16, B and C < 32 units);
//           C is walked only when it starts with "ss" and its fourth
//           character is a digit.
// Components "." and ".." are refused, so the walk stays in the granted
// folder. Returns an invalid handle on any failure; a token, folder or file
// that cannot be opened also writes a debug message. No state is kept.
FileHandle OpenFileByAccessToken(const char16_t* path, const char* accessToken, bool isQdx);
