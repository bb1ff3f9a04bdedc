// What a host program knows about itself: the version it was built as and
// where the libraries sit relative to its own file.
#pragma once

#include <string>

// The project's version, e.g. "1.0.0".
const char* ProjectVersion();

// The path of fileName (e.g. "libzelvora.so") for this program: in the
// install's library folder, reached from the program's folder as bin/ reaches
// lib/ in the install (when that file exists), else ../lib beside the program
// (the build tree). "" when the program's own path is unknown.
std::string LibraryBesideProgram(const std::string& fileName);
// libzelvora.so in the install's library folder or ../lib beside the
// running program (LibraryBesideProgram); "libzelvora.so" (the loader's
// search) when the program's own path is unknown.
std::string DefaultLibraryPath();
