// What the segments of one HLS stream share: the keys, fetched once per key
// URI, and the initialisation sections (decrypted), fetched once while
// consecutive segments name the same one. Shared by the stream's segment
// sources; any thread may ask, a fetch runs on the asking thread outside the
// lock (so two threads asking at once for a new resource may both fetch it).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zelvora/source/HlsSegment.h"
#include "Zelvora/source/HttpDataSource.h"

using HlsKeyBytes = std::array<uint8_t, 16>;
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

class HlsResourceCache {
public:
    // Largest initialisation section taken, bytes (one holds a few track headers).
    static constexpr size_t kMaxInitBytes = 4 * 1024 * 1024;
    // Most keys kept: a playlist rotating keys per segment holds one per segment.
    static constexpr size_t kMaxKeys = 4096;

    // http: the request settings for the stream's keys and sections (url and
    // window are set per fetch). localAllowed: local paths may be read.
    HlsResourceCache(HttpSourceSettings http, bool localAllowed);

    // The 16-byte key at uri; false with *failure (Undecryptable for a key
    // of another size).
    bool Key(const std::string& uri, HlsKeyBytes* key, PartSourceFailure* failure);
    // The section's bytes, decrypted; sequence gives the IV where the tag
    // gives none. False with *failure.
    bool InitSection(const HlsInitSection& init, uint64_t sequence, SharedBytes* bytes,
                     PartSourceFailure* failure);

    // Fetches made so far (for tests): keys and sections.
    uint32_t KeyFetches() const;
    uint32_t InitFetches() const;

private:
    const HttpSourceSettings http_;
    const bool localAllowed_;
    mutable std::mutex mutex_;  ///< guards everything below (a leaf lock)
    std::map<std::string, HlsKeyBytes> keys_;
    HlsInitSection lastInit_;        ///< the section last fetched ...
    SharedBytes lastInitBytes_;      ///< ... and its bytes ...
    uint64_t lastInitSequence_ = 0;  ///< ... for this segment (when the IV is its number)
    uint32_t keyFetches_ = 0;
    uint32_t initFetches_ = 0;
};
