// The one place that makes part source tables: the engine asks here for the
// table a playlist needs. A new kind of part source is registered in the
// table of kinds in the .cpp and nowhere else.
#pragma once

#include <cstdint>
#include <memory>

#include "Zelvora/source/HlsSegment.h"
#include "Zelvora/source/PartSourceTable.h"

class CancelSignal;

enum class PartSourceKind {
    LocalFile,  ///< files on this machine (LocalPartSourceTable)
    Http,       ///< resources on an HTTP server (HttpPartSourceTable)
    Hls,        ///< segments of an HLS media playlist (HlsPartSourceTable)
};

// What a playlist says about the sources of its parts.
struct PartSourceTableSettings {
    PartSourceKind kind = PartSourceKind::LocalFile;
    uint32_t httpBlockKiB = 64;            ///< one ring slot of every HTTP source, KiB
    uint32_t httpBlockCount = 80;          ///< ring slots of every HTTP source
    const char* cacheDirectory = nullptr;  ///< the playlist's cache directory value, or null
    // The stream's cancel, or null (never cancelled). Not owned: the engine
    // that owns it outlives the table. Every wait of every source of the
    // table ends with PartFailure::Cancelled once it is raised.
    const CancelSignal* cancel = nullptr;
    // Hls: the segments' records (one per part), the hook that refreshes an
    // expired segment's addresses (may be empty), whether segments may be
    // local files (a local playlist's) and whether broken transfers resume.
    std::shared_ptr<const HlsSegmentList> hlsSegments;
    HlsRefreshHook hlsRefresh;
    bool hlsLocalAllowed = false;
    bool reconnect = true;
};

// A table of the kind asked for, initialised with the cache directory
// (CreateCacheDirectory decides whether there is one). Null when out of
// memory or when the table refuses to initialise.
std::unique_ptr<PartSourceTable> CreatePartSourceTable(const PartSourceTableSettings& settings);
