// The playlist's records: the header options and one record per part.
#pragma once

#include <cstdint>
#include <string>

// Header values of a playlist. A default-constructed record is the cleared
// state (all off, 0, empty).
struct PlaylistOptions {
    uint32_t totalDurationMs = 0;      ///< total duration in ms; 0 = unknown
    uint8_t full = 0;                  ///< probe every part when the playlist is opened
    uint8_t local = 0;                 ///< local playlist
    uint8_t localWithAccessToken = 0;  ///< local playlist whose parts share an access token
    uint8_t nextUseDuration = 0;       ///< line 3 read "NextUseDuration": kept, no effect (seams are measured)
    int32_t lookAheadSeconds = 0;      ///< seconds before a part's end to open the next one
    uint8_t reconnect = 0;             ///< resume broken transfers
    uint32_t httpBlockKiB = 0;         ///< HTTP block size in KiB; 0 unless the playlist set it
    uint32_t httpBlockCount = 0;       ///< number of HTTP blocks; 0 unless the playlist set it
    char cacheDirectory[512] = {};     ///< UTF-8 path, or empty, or "NULL"
    char cookie[1024] = {};            ///< Cookie header value, or empty
    char referer[2048] = {};           ///< Referer header value, or empty
    char userAgent[512] = {};          ///< User-Agent value, or empty
    std::string tag;                   ///< given back to the host callbacks; empty = none
    std::string copyPath;              ///< stream copy file; empty = none

    static constexpr uint32_t kDefaultHttpBlockKiB = 64;
    static constexpr uint32_t kDefaultHttpBlockCount = 80;
    // The block geometry the HTTP table uses: the playlist's values when both
    // are set, else 64 KiB x 80.
    uint32_t EffectiveHttpBlockKiB() const {
        return httpBlockKiB && httpBlockCount ? httpBlockKiB : kDefaultHttpBlockKiB;
    }
    uint32_t EffectiveHttpBlockCount() const {
        return httpBlockKiB && httpBlockCount ? httpBlockCount : kDefaultHttpBlockCount;
    }
};

// One part of the playlist, in playing order.
struct PlaylistPart {
    std::string location;     ///< URL or file path (UTF-8), quotes removed; < 2048 bytes
    std::string accessToken;  ///< shared token of a local part; empty = none; < 128 bytes
    uint32_t size = 0;        ///< bytes; replaced by the real size whenever the part is opened
    double duration = 0.0;    ///< seconds; 0 = unknown; replaced by the container duration
};
