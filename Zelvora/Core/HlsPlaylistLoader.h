// Getting an HLS playlist's segments: the playlist fetched (over HTTP, or a
// local file), a master playlist's variant chosen and its media playlist
// fetched in turn, the whole read into segment records. And, later, the same
// media playlist fetched again when a segment's address has expired
// (HlsRefresher, the segment sources' refresh hook).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zelvora/Core/HlsPlaylist.h"
#include "Zelvora/Core/PlaylistOptions.h"
#include "Zelvora/source/HlsSegment.h"
#include "Zelvora/source/HttpDataSource.h"

struct HlsLoadSettings {
    // Request settings of every playlist fetch (url and window set per fetch):
    // header values, timeout, the stream's transfer thread and cancel.
    HttpSourceSettings http;
    uint32_t maxHeight = 0;  ///< the variant cap; 0: none
};

struct HlsLoaded {
    HlsError error = HlsError::None;  ///< the playlist was refused (errorLine says where)
    size_t errorLine = 0;
    bool fetched = true;  ///< false: a playlist could not be had (fetchFailure says why)
    PartSourceFailure fetchFailure;
    std::string failedLocation;  ///< the playlist that was refused or could not be had
    HlsPlaylist media;           ///< the media playlist read
    HlsBase mediaBase;           ///< where it came from (its final URL, or its path)
    std::string mediaLocation;   ///< what to fetch to read it again: its URL as named, or its path
    std::string variantChoice;   ///< how the variant was chosen; "" without a master playlist
    bool local = false;          ///< a local playlist file: its segments may be local files

    bool Ok() const { return fetched && error == HlsError::None; }
};

// Reads the playlist at location: an http(s) URL, or a local path whose
// relative addresses are paths in its folder. A master playlist's variant
// playlist is read in turn (a variant of a local master may be a local
// path); a master playlist behind a variant is refused.
HlsLoaded LoadHlsPlaylist(const std::string& location, const HlsLoadSettings& settings);

// What the engine takes of a media playlist: the same records a plist
// playlist gives (options, one part per segment) and the segments' own.
struct HlsStreamRecords {
    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
    std::shared_ptr<const HlsSegmentList> segments;
};

// One part per segment: its address, its EXTINF duration, no size (a
// playlist states none). Options: the total of the durations, broken
// transfers resumed, the next segment opened one segment ahead (the target
// duration, else the longest segment, in whole seconds up); everything else
// cleared. False when out of memory.
bool MakeHlsRecords(const HlsPlaylist& media, HlsStreamRecords* records);

// The media playlist fetched again for an expired segment address.
class HlsRefresher {
public:
    // Asked before each fetch for where the playlist is now; may replace
    // *location. Empty: the playlist's own location.
    using LocationQuestion = std::function<void(std::string* location)>;

    HlsRefresher(const HlsLoaded& loaded, HttpSourceSettings http, LocationQuestion ask = {});

    // The segment of media sequence number sequence as the newest copy of
    // the playlist names it. A copy fetched since staleUri was handed out
    // (one that names the segment by other addresses) answers without a
    // fetch. One refresh at a time.
    HlsRefresh Refresh(uint64_t sequence, const std::string& staleUri);
    // A hook for the segment sources; the refresher must outlive them.
    HlsRefreshHook Hook();

    uint32_t Fetches() const;  ///< playlist fetches made so far

private:
    // The segment of sequence in playlist, or null.
    static const HlsSegment* FindSegment(const HlsPlaylist& playlist, uint64_t sequence);

    mutable std::mutex mutex_;  ///< one refresh at a time; guards everything below
    std::string location_;      ///< the media playlist as named
    bool local_ = false;
    HttpSourceSettings http_;
    LocationQuestion ask_;
    HlsPlaylist newest_;
    uint32_t fetches_ = 0;
};
