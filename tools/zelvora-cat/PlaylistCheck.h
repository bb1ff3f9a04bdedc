// The library's playlist reader as zelvora-cat uses it: for --check, to
// make sure a playlist --make-playlist wrote is one an open takes, and to
// tell a playlist named without "plist://" from a media file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelvora/playlist.h"

// What the reader understood of one playlist.
struct PlaylistReading {
    bool accepted = false;
    uint32_t line = 0;                 ///< refused: 1-based line that made it refused, 0 = none
    std::string reason;                ///< refused: the reason an open would give
    zelvora_playlist_header header{};  ///< accepted (its strings copied below)
    std::string cacheDirectory, cookie, referer, userAgent, tag, copyPath;
    struct Part {
        uint32_t line = 0;
        uint64_t size = 0;
        uint32_t durationMs = 0;
        std::string location;
    };
    std::vector<Part> parts;
    struct Note {
        uint32_t line = 0;
        std::string text;
    };
    std::vector<Note> notes;
};

class PlaylistChecker {
public:
    // Looks zelvora_playlist_check up in the libzelvora.so at libraryPath.
    explicit PlaylistChecker(const std::string& libraryPath);
    bool Loaded() const { return check_ != nullptr; }
    const std::string& Error() const { return error_; }  ///< why it is not loaded

    // Reads the playlist file at path with the library's reader.
    PlaylistReading Read(const std::string& path) const;

private:
    using CheckFn = int (*)(const char*, const zelvora_playlist_visitor*, uint32_t*, char*, size_t);
    CheckFn check_ = nullptr;
    std::string error_;
};

// Whether the file at path starts like a playlist (a first line that is a
// playlist keyword or a number): a cheap look before the reader is asked, so
// that media files are never read whole for it.
bool StartsLikeAPlaylist(const std::string& path);
