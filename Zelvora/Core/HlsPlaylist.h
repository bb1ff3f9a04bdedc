// Reading an HLS playlist (RFC 8216): a media playlist becomes the records
// of its segments (HlsSegment, one per part), a master playlist the list of
// its variant streams, of which ChooseHlsVariant picks one. Addresses are
// resolved here: against the playlist's final URL for a playlist fetched over
// HTTP (RFC 3986), against its own folder for a local playlist file.
//
// Only complete, video-on-demand playlists are read: a playlist without
// #EXT-X-ENDLIST (live, or an EVENT playlist still growing) is refused, and
// so are SAMPLE-AES and every other key method than NONE and AES-128, keys
// of a format other than "identity", I-frame-only playlists, and variants
// whose audio is only in a separate rendition. Tags the reader does not know
// are passed over, as the format asks of a reader.
//
// Bounded: kMaxBytes of text, kMaxLineBytes a line, the part table's
// kMaxParts segments, kMaxVariants variants and renditions, and the
// attribute lists' own bound (HlsAttributes::kMaxAttributes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Zelvora/source/HlsSegment.h"
#include "Zelvora/source/PartSourceTable.h"

enum class HlsError : int32_t {
    None = 0,
    NotHls,         ///< the first line is not #EXTM3U
    TooLarge,       ///< more than kMaxBytes of text
    LineTooLong,    ///< a line longer than kMaxLineBytes
    Live,           ///< no #EXT-X-ENDLIST: a live playlist, or an EVENT playlist still growing
    SampleAes,      ///< segments encrypted with SAMPLE-AES
    KeyMethod,      ///< a key method other than NONE, AES-128 and SAMPLE-AES
    KeyFormat,      ///< a KEYFORMAT other than "identity"
    KeyWithoutUri,  ///< an AES-128 key tag without a URI
    InitWithoutIv,  ///< an encrypted initialisation section whose key tag states no IV
    BadAttributes,  ///< a tag's attribute list breaks the syntax or lacks a required attribute
    BadValue,       ///< a malformed duration, byte range or number
    ByteRangeNoPrevious,   ///< a byte range without offset that follows no range of the same
                           ///< resource
    SegmentWithoutInfo,    ///< a segment URI without #EXTINF before it
    TagWithoutUri,         ///< #EXTINF or #EXT-X-STREAM-INF at the end, without a URI after it
    SequenceAfterSegment,  ///< #EXT-X-MEDIA-SEQUENCE after the first segment
    TooManySegments,       ///< more segments than the part table holds
    NoSegments,            ///< a media playlist without a segment
    UriTooLong,            ///< an address of 2048 bytes or more once resolved
    UriScheme,             ///< an address that is neither http nor https (nor a path, locally)
    MixedTags,             ///< master and media playlist tags in one file
    IFramesOnly,           ///< an I-frame-only playlist
    TooManyVariants,       ///< more than kMaxVariants variant streams or renditions
    NoVariant,             ///< a master playlist with no variant that holds video
    AudioRendition,        ///< every variant's audio is only in a separate rendition
    NestedMaster,          ///< a variant's playlist is a master playlist again
};

// A fixed English sentence describing the reason ("" for None).
const char* HlsErrorText(HlsError error);

// Where a playlist came from: relative addresses are resolved against it.
struct HlsBase {
    std::string location;  ///< the final URL of a fetched playlist, or the path of a local one
    bool local = false;    ///< location is a local path: relative addresses are paths in its folder
};

struct HlsVariant {
    std::string uri;         ///< the variant's media playlist, resolved
    uint64_t bandwidth = 0;  ///< bits per second (BANDWIDTH)
    uint32_t width = 0;      ///< RESOLUTION; 0 when not stated
    uint32_t height = 0;
    std::string codecs;             ///< CODECS, "" when not stated
    std::string audioGroup;         ///< AUDIO, "" when none
    bool audioInRendition = false;  ///< its audio is only in a separate rendition of audioGroup
    bool videoless = false;         ///< CODECS names no video codec
    size_t line = 0;                ///< 1-based line of its #EXT-X-STREAM-INF
};

struct HlsPlaylist {
    bool master = false;
    // A media playlist.
    HlsSegmentList segments;      ///< in playing order; mediaSequence numbers them
    uint64_t targetDuration = 0;  ///< seconds (#EXT-X-TARGETDURATION), 0 when not stated
    uint64_t firstSequence = 0;   ///< #EXT-X-MEDIA-SEQUENCE
    std::string playlistType;     ///< "VOD", "EVENT", or "" when not stated
    // A master playlist.
    std::vector<HlsVariant> variants;
};

class HlsPlaylistReader {
public:
    static constexpr size_t kMaxBytes = 32 * 1024 * 1024;
    static constexpr size_t kMaxLineBytes = 64 * 1024;
    static constexpr size_t kMaxParts = PartSourceTable::kMaxParts;
    static constexpr size_t kMaxVariants = 1000;
    static constexpr size_t kMaxUriBytes =
        2047;  ///< without the terminator: what a part's record holds
    static constexpr double kMaxSegmentSeconds = 86400.0;

    // Whether text starts as an HLS playlist does (#EXTM3U, after an optional BOM).
    static bool LooksLikeHls(std::string_view text);

    // Reads text. On failure, ErrorLine() names the 1-based line (0: none).
    HlsError Read(std::string_view text, const HlsBase& base, HlsPlaylist* playlist);
    size_t ErrorLine() const { return errorLine_; }

private:
    HlsError Fail(HlsError error, size_t line) {
        errorLine_ = line;
        return error;
    }
    // A URI line or attribute as an absolute address; error for another scheme or too long.
    HlsError Resolve(const HlsBase& base, std::string_view reference, std::string* target) const;

    size_t errorLine_ = 0;
};

// The variant a master playlist is read for: the highest BANDWIDTH among the
// variants that hold video and carry their audio, or with maxHeight > 0 the
// highest among those of at most maxHeight lines (when none is that small,
// the one of fewest lines; when none states its size, the cap cannot apply).
struct HlsVariantChoice {
    int64_t index = -1;  ///< into the variants; -1 with error set
    HlsError error = HlsError::None;
    std::string
        description;  ///< e.g. "variant 1 of 2: 320x240, 730400 bit/s, the highest bandwidth"
};
HlsVariantChoice ChooseHlsVariant(const std::vector<HlsVariant>& variants, uint32_t maxHeight);
