// What a host adds to a "not found" message for a relative part path.
#pragma once

#include <string>

// A relative part path is opened from the process's current folder, not
// from the playlist's: " (a relative path is taken from the current folder,
// not the playlist's: FULL PATH)" for such a location, "" for an absolute
// path or a URL.
std::string RelativePathNote(const std::string& location);
