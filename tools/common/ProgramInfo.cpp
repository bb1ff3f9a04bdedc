/*
 * Finds libraries from the running executable's own location, so the folder the program was
 * started from does not matter.
 */
#include "tools/common/ProgramInfo.h"

#include <limits.h>
#include <unistd.h>

const char* ProjectVersion() {
    return ZELVORA_VERSION;
}

std::string LibraryBesideProgram(const std::string& fileName) {
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for the 0 set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = 0;
    std::string dir(self);
    dir.resize(dir.rfind('/'));
    std::string installed = dir + "/" ZELVORA_BIN_TO_LIBDIR "/" + fileName;
    if (access(installed.c_str(), F_OK) == 0) return installed;
    // Returned without a check that the file exists; a wrong path shows up only when it is loaded.
    return dir + "/../lib/" + fileName;
}

std::string DefaultLibraryPath() {
    std::string path = LibraryBesideProgram("libzelvora.so");
    return path.empty() ? "libzelvora.so" : path;
}
