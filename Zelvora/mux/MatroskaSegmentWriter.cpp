#include "Zelvora/mux/MatroskaSegmentWriter.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Zelvora/mux/MatroskaIds.h"

namespace {

// A new cluster starts once the open one holds this many block bytes.
constexpr uint32_t kClusterByteLimit = 0x700000;
// ... or once a block lies this many seconds after the cluster's start.
constexpr double kClusterSpanSeconds = 10.0;
// A Void element (room kept free) and its header with an 8-byte size field.
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kVoidHeader = 9;
// SimpleBlock flags: a keyframe; a frame to decode but not to show.
constexpr uint8_t kKeyFlag = 0x80;
constexpr uint8_t kInvisibleFlag = 0x08;

// Milliseconds (the timestamp tick) of a time, rounded to the nearest tick:
// truncation would write times that sit a hair below a tick one tick early.
int64_t Ticks(double seconds) {
    const double ms = std::nearbyint(seconds * 1000.0);
    if (!(ms > -9.0e18 && ms < 9.0e18)) {  // also NaN
        return 0;
    }
    return static_cast<int64_t>(ms);
}

// A block's tick relative to its cluster's, kept in the 16 bits of the block
// header (a time outside it would wrap).
int16_t RelativeTimecode(int64_t ticks) {
    if (ticks < -32768) {
        return -32768;
    }
    if (ticks > 32767) {
        return 32767;
    }
    return static_cast<int16_t>(ticks);
}

}  // namespace

MatroskaSegmentWriter::MatroskaSegmentWriter(MuxerSink* sink) : sink(sink) {
    tracks.reserve(2);
}

MatroskaSegmentWriter::~MatroskaSegmentWriter() {
    if (cluster) {
        cluster->sink = nullptr;
    }
    if (segment) {
        segment->sink = nullptr;
    }
}

bool MatroskaSegmentWriter::AddTrack(const TrackEntryRecord& record) {
    try {
        if (tracks.size() == tracks.capacity()) {
            tracks.reserve(2 * tracks.size() + 1);
        }
        tracks.push_back(record);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MatroskaSegmentWriter::WriteHeader(double duration) {
    if (segment || sink == nullptr) {
        return false;
    }
    {
        EbmlMaster ebml;
        StartMaster(&ebml, sink, mkv::kEbml, mkv::kHintTwoBytes);
        WriteUInt(ebml, mkv::kEbmlVersion, 1);
        WriteUInt(ebml, mkv::kEbmlReadVersion, 1);
        WriteUInt(ebml, mkv::kEbmlMaxIdLength, 4);
        WriteUInt(ebml, mkv::kEbmlMaxSizeLength, 8);
        WriteBinary(ebml, mkv::kDocType, mkv::kDocTypeName, sizeof mkv::kDocTypeName - 1);
        WriteUInt(ebml, mkv::kDocTypeVersion, 4);
        WriteUInt(ebml, mkv::kDocTypeReadVersion, 2);
    }

    segment.emplace();
    StartMaster(&*segment, sink, mkv::kSegment, 0);
    segmentDataStart = sink->Tell();
    if (segmentDataStart <= 0) {
        return false;
    }
    {
        EbmlMaster info;
        StartMaster(&info, sink, mkv::kInfo, mkv::kHintThreeBytes);
        WriteUInt(info, mkv::kTimecodeScale, mkv::kMillisecondScale);
        WriteFloat(info, mkv::kDuration, duration * 1000.0);
        WriteBinary(info, mkv::kSegmentUid, mkv::kSegmentUidBytes, sizeof mkv::kSegmentUidBytes);
        WriteBinary(info, mkv::kMuxingApp, mkv::kAppName, sizeof mkv::kAppName - 1);
        WriteBinary(info, mkv::kWritingApp, mkv::kAppName, sizeof mkv::kAppName - 1);
    }
    if (seekHeadRoom >= kVoidHeader) {
        // A Void with an 8-byte size field: the room is seekHeadRoom bytes whole.
        const std::vector<uint8_t> zeros(seekHeadRoom - kVoidHeader, 0);
        WriteElementId(sink, kVoid);
        WriteVint(sink, zeros.size(), 8);
        if (!zeros.empty()) sink->Write(zeros.data(), static_cast<uint32_t>(zeros.size()));
    }
    if (!tracks.empty()) {
        EbmlMaster tracksMaster;
        StartMaster(&tracksMaster, sink, mkv::kTracks, mkv::kHintFiveBytes);
        for (size_t i = 0; i < tracks.size() && i < kMaxTracks; ++i) {
            WriteTrackEntry(tracksMaster, i);
        }
    }
    return true;
}

void MatroskaSegmentWriter::WriteTrackEntry(EbmlMaster& tracksMaster, size_t index) {
    const TrackEntryRecord& t = tracks[index];
    EbmlMaster entry;
    StartMaster(&entry, tracksMaster.sink, mkv::kTrackEntry, mkv::kHintFiveBytes);
    WriteUInt(entry, mkv::kTrackNumber, index + 1);
    // Matroska demuxers refuse a TrackUID of 0 and expect each track's to differ:
    // the track number is both.
    WriteUInt(entry, mkv::kTrackUid, index + 1);
    WriteUInt(entry, mkv::kFlagLacing, 0);
    WriteUInt(entry, mkv::kMinCache, 1);
    if (t.kind == TrackEntryRecord::kVideo) {
        WriteUInt(entry, mkv::kTrackType, 1);
    } else if (t.kind == TrackEntryRecord::kAudio) {
        WriteUInt(entry, mkv::kTrackType, 2);
    }
    if (t.defaultDurationNs != 0) {
        WriteUInt(entry, mkv::kDefaultDuration, t.defaultDurationNs);
    }
    const size_t idLength = strnlen(t.codecId, sizeof t.codecId);
    if (idLength != 0) {
        WriteBinary(entry, mkv::kCodecId, t.codecId, static_cast<uint32_t>(idLength));
    }
    if (!t.codecPrivate.empty()) {
        WriteBinary(entry, mkv::kCodecPrivate, t.codecPrivate.data(),
                    static_cast<uint32_t>(t.codecPrivate.size()));
    }
    WriteUInt(entry, mkv::kCodecDecodeAll, 0);
    if (t.kind == TrackEntryRecord::kVideo) {
        EbmlMaster video;
        StartMaster(&video, entry.sink, mkv::kVideo, mkv::kHintOneByte);
        WriteUInt(video, mkv::kPixelWidth, t.pixelWidth);
        WriteUInt(video, mkv::kPixelHeight, t.pixelHeight);
    } else if (t.kind == TrackEntryRecord::kAudio) {
        EbmlMaster audio;
        StartMaster(&audio, entry.sink, mkv::kAudio, mkv::kHintOneByte);
        WriteFloat(audio, mkv::kSamplingFrequency, static_cast<double>(t.samplingFrequency));
        if (t.channels != 0) {
            WriteUInt(audio, mkv::kChannels, t.channels);
        }
        if (t.bitDepth != 0) {
            WriteUInt(audio, mkv::kBitDepth, t.bitDepth);
        }
    }
}

bool MatroskaSegmentWriter::OpenCluster(double time) {
    CloseCluster();
    cluster.emplace();
    StartMaster(&*cluster, sink, mkv::kCluster, mkv::kHintFiveBytes);
    clusterStartTime = time > 0.0 ? time : 0.0;
    clusterTicks = Ticks(clusterStartTime);
    WriteUInt(*cluster, mkv::kTimecode, static_cast<uint64_t>(clusterTicks));
    return true;
}

bool MatroskaSegmentWriter::WriteFrame(const BlockRecord& block) {
    if (sink == nullptr || (block.size != 0 && block.data == nullptr)) {
        return false;
    }
    const bool newCluster = !cluster || (maxClusterBytes != 0 && clusterBytes > maxClusterBytes) ||
                            clusterBytes >= kClusterByteLimit ||
                            block.time - clusterStartTime > kClusterSpanSeconds ||
                            block.keyframe != 0;
    if (newCluster && !OpenCluster(block.time)) {
        return false;
    }
    size_t index = 0;
    while (index < tracks.size() && tracks[index].sourceStreamIndex != block.streamIndex) {
        ++index;
    }
    if (index >= tracks.size() || index >= kMaxTracks) {
        return false;  // no track in the header takes this stream
    }
    const uint16_t relative =
        static_cast<uint16_t>(RelativeTimecode(Ticks(block.time) - clusterTicks));
    // Every AAC frame decodes on its own: audio blocks carry the keyframe flag
    // (players report blocks without it as damaged), while only video
    // keyframes open clusters.
    const bool keyFlag = block.keyframe != 0 || tracks[index].kind == TrackEntryRecord::kAudio;
    const uint8_t flags =
        static_cast<uint8_t>((keyFlag ? kKeyFlag : 0) | (block.invisible ? kInvisibleFlag : 0));
    const uint8_t header[4] = {
        static_cast<uint8_t>((index + 1) | 0x80),
        static_cast<uint8_t>(relative >> 8),
        static_cast<uint8_t>(relative),
        flags,
    };
    const void* parts[2] = {header, block.data};
    const uint32_t lengths[2] = {sizeof header, block.size};
    if (!WriteBlock(sink, mkv::kSimpleBlock, parts, lengths)) {
        return false;
    }
    clusterBytes += block.size + 6;
    return true;
}

void MatroskaSegmentWriter::CloseCluster() {
    if (!cluster) {
        return;
    }
    EndMaster(&*cluster);
    cluster.reset();
    clusterBytes = 0;
    clusterStartTime = 0.0;
    clusterTicks = 0;
}
