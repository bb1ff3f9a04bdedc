// zelvora-cat --check PLAYLIST: reads a playlist with the library's own
// reader and prints what it understood, line by line, with a warning for
// every lenient reading and for local parts that cannot be found.
#pragma once

#include <cstdio>
#include <string>

#include "PlaylistCheck.h"

// Prints the report to out. 0 when an open would take the playlist (warnings
// or not), 1 when it would refuse it (the reason goes to stderr).
int RunCheck(const PlaylistChecker& checker, const std::string& path, FILE* out);
