// The Matroska element IDs this system writes, against the widths the
// Matroska format (RFC 9559) gives them: the marker bit of an ID's first byte
// must say the same width, or readers take the ID for another element.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Zelvora/mux/EbmlWriter.h"
#include "Zelvora/mux/MatroskaIds.h"
#include "tests/mux/MemorySink.h"

namespace {

struct IdWidth {
    uint32_t id;
    int width;  ///< bytes, as RFC 9559 lists the ID
    const char* name;
};

constexpr IdWidth kIds[] = {
    {mkv::kEbml, 4, "EBML"},
    {mkv::kEbmlVersion, 2, "EBMLVersion"},
    {mkv::kEbmlReadVersion, 2, "EBMLReadVersion"},
    {mkv::kEbmlMaxIdLength, 2, "EBMLMaxIDLength"},
    {mkv::kEbmlMaxSizeLength, 2, "EBMLMaxSizeLength"},
    {mkv::kDocType, 2, "DocType"},
    {mkv::kDocTypeVersion, 2, "DocTypeVersion"},
    {mkv::kDocTypeReadVersion, 2, "DocTypeReadVersion"},
    {mkv::kSegment, 4, "Segment"},
    {mkv::kInfo, 4, "Info"},
    {mkv::kTimecodeScale, 3, "TimestampScale"},
    {mkv::kDuration, 2, "Duration"},
    {mkv::kSegmentUid, 2, "SegmentUUID"},
    {mkv::kMuxingApp, 2, "MuxingApp"},
    {mkv::kWritingApp, 2, "WritingApp"},
    {mkv::kTracks, 4, "Tracks"},
    {mkv::kTrackEntry, 1, "TrackEntry"},
    {mkv::kTrackNumber, 1, "TrackNumber"},
    {mkv::kTrackUid, 2, "TrackUID"},
    {mkv::kFlagLacing, 1, "FlagLacing"},
    {mkv::kMinCache, 2, "MinCache"},
    {mkv::kDefaultDuration, 3, "DefaultDuration"},
    {mkv::kTrackType, 1, "TrackType"},
    {mkv::kCodecId, 1, "CodecID"},
    {mkv::kCodecPrivate, 2, "CodecPrivate"},
    {mkv::kCodecDecodeAll, 1, "CodecDecodeAll"},
    {mkv::kVideo, 1, "Video"},
    {mkv::kPixelWidth, 1, "PixelWidth"},
    {mkv::kPixelHeight, 1, "PixelHeight"},
    {mkv::kAudio, 1, "Audio"},
    {mkv::kSamplingFrequency, 1, "SamplingFrequency"},
    {mkv::kChannels, 1, "Channels"},
    {mkv::kBitDepth, 2, "BitDepth"},
    {mkv::kCluster, 4, "Cluster"},
    {mkv::kTimecode, 1, "Timestamp"},
    {mkv::kSimpleBlock, 1, "SimpleBlock"},
};

// Every ID is a valid EBML ID of its listed width.
constexpr bool EveryIdHasItsWidth() {
    for (const IdWidth& e : kIds) {
        if (ebml::IdLength(e.id) != e.width) return false;
    }
    return true;
}
static_assert(EveryIdHasItsWidth());

// No two elements share an ID.
constexpr bool IdsAreDistinct() {
    constexpr size_t n = sizeof(kIds) / sizeof(kIds[0]);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (kIds[i].id == kIds[j].id) return false;
        }
    }
    return true;
}
static_assert(IdsAreDistinct());

// The ones a reader finds first, one by one, so a broken table names them.
static_assert(ebml::IdLength(mkv::kEbml) == 4 && ebml::IdLength(mkv::kSegment) == 4);
static_assert(ebml::IdLength(mkv::kCluster) == 4 && ebml::IdLength(mkv::kSimpleBlock) == 1);
static_assert(ebml::IdLength(mkv::kTimecodeScale) == 3);

// On the wire an ID is its bytes, most significant first, marker included.
TEST(MatroskaIds, WrittenAsTheirBytes) {
    for (const IdWidth& e : kIds) {
        MemorySink sink;
        ASSERT_TRUE(WriteElementId(&sink, e.id)) << e.name;
        std::string want;
        for (int i = e.width - 1; i >= 0; --i) want += static_cast<char>((e.id >> (8 * i)) & 0xFF);
        EXPECT_EQ(ToHex(sink.Bytes()), ToHex(want)) << e.name;
    }
}

}  // namespace
