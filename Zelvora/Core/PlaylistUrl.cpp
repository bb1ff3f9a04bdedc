/*
 * Turns the text after a playlist URL's scheme into a file path and decides whether that playlist
 * is to be deleted after opening. ResolvePlaylistPath first bounds the length, then rewrites the
 * drive and dash spellings, and last maps an application data name into a folder obtained through
 * the caller's lookup. A refusal returns early with a fixed sentence in out->refusal and leaves
 * out->path as it was. HasPlaylistScheme is the test to make before skipping the scheme, and
 * PlaylistPathForMessage only formats a path for display.
 */
#include "Zelvora/Core/PlaylistUrl.h"

#include <unistd.h>

#include <climits>
#include <string_view>

#include "platform/file/File.h"
#include "platform/text/Utf.h"
#include "zelvora/Words.h"

namespace {

constexpr char kPathTooLong[] = "the playlist path is 260 UTF-16 units or longer";
constexpr char kFolderPathTooLong[] = "the playlist path is too long";
constexpr char kLeavesFolder[] = "the playlist path leaves its application data folder";
constexpr char kPassesLink[] =
    "the playlist path passes a symbolic link inside its application data folder";

constexpr size_t kMaxPathUnits = 260;  // including the terminator
constexpr std::u16string_view kAppDataPrefix = u"WinRT-";

struct Marker {
    std::u16string_view text;
    AppDataFolder folder;
};
// Tested in this order; the first one found chooses the folder.
constexpr Marker kMarkers[] = {
    {u"-TemporaryFolder_", AppDataFolder::Temporary},
    {u"-RoamingFolder_", AppDataFolder::Roaming},
    {u"-LocalFolder_", AppDataFolder::Local},
};

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
    }
    return true;
}

// Whether any component of a relative path is "." or "..".
bool HasDotComponent(std::u16string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        std::u16string_view part = path.substr(start, end - start);
        if (part == u"." || part == u"..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool LookUpAppDataFolder(AppDataFolder folder, std::u16string* path) {
    return GetAppDataFolderPath(folder, path);
}

bool HasPlaylistScheme(const char16_t* url) {
    // Callers skip kSchemeUnits units to reach the path, so the constant must stay equal to the
    // literal's length without its terminator.
    static_assert(sizeof(kZelvoraScheme) / sizeof(kZelvoraScheme[0]) - 1 == kSchemeUnits);
    if (!url) return false;
    size_t n = 0;
    while (url[n] != 0 && n < kMinUrlUnits) ++n;
    if (n < kMinUrlUnits) return false;
    return StartsWithNoCase(url, kZelvoraScheme);
}

PathRefusal ResolvePlaylistPath(const char16_t* text, AppDataFolderLookup lookup,
                                ResolvedPlaylist* out) {
    // With either pointer null, out is not touched, so no refusal text accompanies this result.
    if (!text || !out) return PathRefusal::TooLong;
    std::u16string path(text);
    // Cleared up front so that a reused out carries neither an earlier deletion flag nor an
    // earlier reason.
    out->deletePlaylist = false;
    out->refusal = "";
    // A path cut to fit could name another file: refuse instead.
    if (path.size() + 1 > kMaxPathUnits) {
        out->refusal = kPathTooLong;
        return PathRefusal::TooLong;
    }

    if (path.size() >= 2 && path[1] == u'_') path[1] = u':';
    // Done before the separator search, so "C:-data-x.plist/" still counts as having no separator.
    if (!path.empty() && IsSeparator(path.back())) path.pop_back();
    bool hasSeparator = path.find_first_of(u"\\/") != std::u16string::npos;
    // For example, "C_-data-x.plist" has become "C:-data-x.plist" by now and turns into
    // "C:\data\x.plist".
    if (!hasSeparator && path.find(u'$') == std::u16string::npos && path.size() >= 3 &&
        path[2] == u'-') {
        for (char16_t& c : path) {
            if (c == u'-') c = u'\\';
        }
    }

    if (StartsWithNoCase(path, kAppDataPrefix)) {
        const Marker* found = nullptr;
        for (const Marker& m : kMarkers) {
            // Unlike the prefix, the marker must match in case.
            if (path.find(m.text) != std::u16string::npos) {
                found = &m;
                break;
            }
        }
        std::u16string folder;
        size_t underscore = path.find(u'_');
        // If any of these conditions fails, the text stays an ordinary path and is not marked for
        // deletion.
        if (found && underscore != std::u16string::npos && lookup &&
            lookup(found->folder, &folder)) {
            // Splitting at the first underscore keeps later ones:
            // "WinRT-App-LocalFolder_a_b.plist" gives "a_b.plist".
            std::u16string_view rest = std::u16string_view(path).substr(underscore + 1);
            if (HasDotComponent(rest)) {
                out->refusal = kLeavesFolder;
                return PathRefusal::LeavesFolder;
            }
            // A link below the folder could lead out of it, and the open
            // deletes the playlist afterwards: links are refused there, as
            // the access-token walk refuses them.
            if (PassesSymbolicLink(ToUtf8(folder), ToUtf8(rest))) {
                out->refusal = kPassesLink;
                return PathRefusal::LeavesFolder;
            }
            std::u16string joined = folder + u"\\" + std::u16string(rest);
            // The text alone would name another file, relative to the
            // current folder: refused rather than opened (and deleted).
            if (joined.size() + 1 > kMaxPathUnits) {
                out->refusal = kFolderPathTooLong;
                return PathRefusal::TooLong;
            }
            path = std::move(joined);
            // Set only here, after the dot, link and length checks have all passed.
            out->deletePlaylist = true;
        }
    }
    out->path = std::move(path);
    return PathRefusal::None;
}

std::string PlaylistPathForMessage(const std::u16string& path) {
    std::string text = NativePath(path);
    if (!text.empty() && text.front() == '/') return text;
    char cwd[PATH_MAX];
    // Without a current folder the relative text is still usable in a message.
    if (!getcwd(cwd, sizeof cwd)) return text;
    std::string folder = cwd;
    // At the root the folder is already "/", and a second slash would double it.
    if (folder.back() != '/') folder += '/';
    return folder + text;
}
