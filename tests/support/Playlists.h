// Playlist texts the tests write: the network form, over parts of given
// sizes and durations.
#pragma once

#include <string>
#include <vector>

struct PlaylistPartLine {
    size_t size = 0;       ///< bytes
    double seconds = 0.0;  ///< the part's duration
    std::string url;
};

// Total duration (the parts' sum), no FULL, NextUseDuration, the look-ahead
// in seconds, no Reconnect unless asked, 64|80 blocks, no cache, no cookie,
// referer or user agent, the tag, no copy path; then the parts.
std::string NetworkPlaylistText(const std::vector<PlaylistPartLine>& parts, const std::string& tag,
                                int lookAheadSeconds, bool reconnect = false);
