// What the C API's tests share: the join parts with their packets, playlists
// over them, a handle closed with its scope, reading to the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"
#include "zelvora/stream.h"

// Three parts of 2 s, cut from one source, so they join.
extern const std::vector<std::string> kJoinParts;

struct Media {
    std::vector<std::string> names;
    std::vector<std::string> paths;
    std::vector<std::string> bytes;
    std::vector<MediaPackets> packets;
    double Total() const;  ///< seconds, the parts' container durations
};
Media LoadMedia(const std::vector<std::string>& names);

// A LOCAL playlist of paths in dir.
std::string WriteLocal(const TempDir& dir, const std::vector<std::string>& paths,
                       const std::string& name = "local.plist");
// A network playlist's text: each part's size and duration, the tag, and a
// look-ahead that opens the next part as soon as a part is read.
std::string NetworkPlaylist(const Media& media, const std::vector<std::string>& urls,
                            const std::string& tag);
std::string Url(const std::string& playlistPath);  ///< "plist://" + path

// A stream from zelvora_new, closed with the scope.
struct Handle {
    Handle() : s(zelvora_new()) {}
    ~Handle() { zelvora_close(s); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    zelvora_stream* s;
};

struct Outcome {
    std::string bytes;
    int64_t end = 0;  ///< what the read that found nothing more returned
};
// Reads in chunks until a read returns 0 or a status.
Outcome ReadToEnd(zelvora_stream* s, size_t chunk);
