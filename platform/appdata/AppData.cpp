/*
 * Picks the per-user base directory from environment variables and, on request, creates it or one
 * of the state folders under it. The environment is read again on each call and nothing is cached,
 * so a changed variable moves later results. The creating functions judge success by a final stat
 * of the path and write their output only when that succeeds.
 */
#include "platform/appdata/AppData.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/text/Utf.h"

namespace {

constexpr char kBaseVariable[] = "ZELVORA_APPDATA";
constexpr char kXdgDataHome[] = "XDG_DATA_HOME";
constexpr char kAppName[] = "zelvora";

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The size test keeps the root: "/data//" becomes "/data", while "///" stops at "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates path and its missing parents (mode 0700: the data is the user's).
void CreateDirectories(const std::string& path) {
    // Starting at index 1 skips the leading '/'. "/a/b" makes "/a" first, then "/a/b" when no
    // further slash is found.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        // The result is ignored because mkdir also fails for parents that already exist; callers
        // check the finished path with IsDirectory.
        if (!prefix.empty()) ::mkdir(prefix.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

const char* FolderName(AppDataFolder folder) {
    switch (folder) {
        case AppDataFolder::Temporary:
            return "TempState";
        case AppDataFolder::Local:
            return "LocalState";
        case AppDataFolder::Roaming:
            return "RoamingState";
    }
    return "LocalState";
}

}  // namespace

std::string AppDataBaseDirectory() {
    // Relative values are ignored, as the XDG rules ask: the folders must not
    // move with the working directory.
    std::string base = FromEnvironment(kBaseVariable);
    if (!base.empty() && base.front() == '/') return WithoutTrailingSlashes(base);
    std::string dataHome = FromEnvironment(kXdgDataHome);
    if (!dataHome.empty() && dataHome.front() == '/')
        return WithoutTrailingSlashes(dataHome) + "/" + kAppName;
    std::string home = FromEnvironment("HOME");
    if (!home.empty() && home.front() == '/')
        return WithoutTrailingSlashes(home) + "/.local/share/" + kAppName;
    return std::string();
}

bool CreateAppDataBaseDirectory(std::string* base) {
    std::string path = AppDataBaseDirectory();
    if (path.empty()) return false;
    CreateDirectories(path);
    if (!IsDirectory(path)) return false;
    *base = std::move(path);
    return true;
}

bool GetAppDataFolderPath(AppDataFolder folder, std::string* path) {
    std::string base = AppDataBaseDirectory();
    if (base.empty()) return false;
    // A base of "/" is the one case that ends in a slash, so it is dropped to give "/LocalState"
    // rather than "//LocalState".
    std::string full = (base == "/" ? std::string() : base) + "/" + FolderName(folder);
    CreateDirectories(full);
    if (!IsDirectory(full)) return false;
    *path = std::move(full);
    return true;
}

bool GetAppDataFolderPath(AppDataFolder folder, std::u16string* path) {
    std::string native;
    if (!GetAppDataFolderPath(folder, &native)) return false;
    *path = ToUtf16(native);
    return true;
}
