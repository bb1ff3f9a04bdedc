/*
 * Builds the hint that shows where a relative location leads, using the working directory at the
 * time of the call.
 */
#include "tools/common/PathNote.h"

#include <limits.h>
#include <unistd.h>

std::string RelativePathNote(const std::string& location) {
    if (location.empty() || location.front() == '/' || location.front() == '\\' ||
        location.find("://") != std::string::npos)
        return "";
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return "";
    std::string path = location;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    // In the root folder cwd is already "/", so no second slash is added: "a.ts" gives "/a.ts",
    // not "//a.ts".
    return " (a relative path is taken from the current folder, not the playlist's: " +
           std::string(cwd) + (cwd[1] ? "/" : "") + path + ")";
}
