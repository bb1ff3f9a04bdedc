// Turning a "plist://" URL into a playlist file path: the same rules for
// every surface.
//
//   C_...            drive letter: the '_' becomes ':'
//   trailing / or \  one is removed
//   C:-data-x.plist  with no separator and no '$' and a '-' third: every '-'
//                    becomes '\'
//   WinRT-<marker>_rest
//                    rest inside an application data folder (temporary,
//                    roaming or local, by marker); such a playlist is
//                    deleted after the open
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/appdata/AppData.h"

// Gives the folder's path; false when it cannot be had.
using AppDataFolderLookup = bool (*)(AppDataFolder folder, std::u16string* path);

// The system's folders (per-user TempState, RoamingState, LocalState),
// created when missing.
bool LookUpAppDataFolder(AppDataFolder folder, std::u16string* path);

struct ResolvedPlaylist {
    std::u16string path;
    bool deletePlaylist = false;
    const char* refusal = "";  ///< why the path was refused, one line; "" when it was not
};

// Why a playlist path was refused.
enum class PathRefusal : uint8_t {
    None = 0,      ///< resolved
    TooLong,       ///< the text does not fit the 260-unit path limit
    LeavesFolder,  ///< an application-data path would leave its folder
};

// The resolved path in out, or why it was refused: TooLong when the text,
// or the path it names inside an application data folder, does not fit the
// 260-unit path limit; LeavesFolder when an
// application-data path would leave its folder: a "." or ".." component, or
// a symbolic link anywhere below the folder (such a playlist is read and
// then deleted, so it must lie inside the folder, and its link must not be
// followed out of it). out->refusal says why a path was refused.
PathRefusal ResolvePlaylistPath(const char16_t* text, AppDataFolderLookup lookup,
                                ResolvedPlaylist* out);

// The resolved path as a message names it: UTF-8 with '/' separators, and a
// relative path behind the current folder, from which it is opened.
std::string PlaylistPathForMessage(const std::u16string& path);

// Whether url starts with "plist://" (without regard to case) and has at
// least kMinUrlUnits units; the path then starts at url + kSchemeUnits.
bool HasPlaylistScheme(const char16_t* url);
inline constexpr size_t kMinUrlUnits = 10;
inline constexpr size_t kSchemeUnits = 8;

// Why a URL whose scheme is not "plist://" is refused.
inline constexpr char kNotAPlaylistUrl[] = "not a plist:// URL";
