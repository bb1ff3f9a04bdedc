// What a segment of an HLS media playlist needs to be read, as plain data:
// the contract between the HLS playlist reader (Core), which fills these
// records, and the HLS segment source, which reads one. Locations are
// absolute URLs (http, https) or local paths, already resolved against the
// playlist; nothing here refers back to the playlist text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zelvora/source/PartDataSource.h"

// Bytes of a resource: the whole of it, or length bytes from offset.
struct HlsByteRange {
    int64_t offset = 0;   ///< first byte, from the resource's start
    int64_t length = -1;  ///< bytes; < 0: the whole resource (offset 0)

    bool Whole() const { return length < 0; }
    bool operator==(const HlsByteRange&) const = default;
};

enum class HlsKeyMethod : uint8_t {
    None,    ///< the bytes are as they are
    Aes128,  ///< AES-128 in CBC mode with PKCS#7 padding over the whole resource
};

using HlsIv = std::array<uint8_t, 16>;

// How the bytes of a segment (or of its initialisation section) are encrypted.
struct HlsKey {
    HlsKeyMethod method = HlsKeyMethod::None;
    std::string uri;          ///< where the 16-byte key is; empty for None
    bool explicitIv = false;  ///< the tag gave the IV; else it is the media sequence number
    HlsIv iv{};               ///< the tag's IV when explicitIv

    // The IV of a resource of media sequence number sequence: the tag's, or
    // the number big-endian in 16 bytes.
    HlsIv IvFor(uint64_t sequence) const {
        if (explicitIv) return iv;
        HlsIv value{};
        for (int i = 0; i < 8; ++i) value[15 - i] = static_cast<uint8_t>(sequence >> (8 * i));
        return value;
    }
    bool operator==(const HlsKey&) const = default;
};

// The bytes that come before every segment of a fragmented MP4 playlist.
struct HlsInitSection {
    std::string uri;     ///< empty: the segments need none
    HlsByteRange range;  ///< of the resource at uri
    HlsKey key;          ///< the key that applies to the section (AES-128 needs an explicit IV)

    bool Present() const { return !uri.empty(); }
    bool operator==(const HlsInitSection&) const = default;
};

// One media segment: it is read as its initialisation section (if any)
// followed by its own bytes, decrypted.
struct HlsSegment {
    std::string uri;             ///< the segment's resource
    HlsByteRange range;          ///< of that resource
    HlsInitSection init;         ///< read before the segment's bytes
    HlsKey key;                  ///< of the segment's bytes
    uint64_t mediaSequence = 0;  ///< its media sequence number: how a refreshed playlist names it
    bool discontinuity = false;  ///< a discontinuity comes before it
    double duration = 0.0;       ///< seconds, as the playlist states (EXTINF)
};

using HlsSegmentList = std::vector<HlsSegment>;

// The answer to "where is segment N now?", after the media playlist was
// fetched again because an address of the segment stopped working.
struct HlsRefresh {
    enum class Outcome : uint8_t {
        Fresh,      ///< segment holds the segment as the refreshed playlist names it
        Missing,    ///< the refreshed playlist no longer holds the segment
        Failed,     ///< the playlist could not be had again (failure says why)
        Cancelled,  ///< the stream was cancelled meanwhile
    };
    Outcome outcome = Outcome::Failed;
    HlsSegment segment;
    PartSourceFailure failure;
};

// Asked, on the thread reading the segment, for a fresh copy of the segment
// of this media sequence number; staleUri is the address that stopped
// working (a hook that knows a newer one answers without another fetch).
using HlsRefreshHook =
    std::function<HlsRefresh(uint64_t mediaSequence, const std::string& staleUri)>;
