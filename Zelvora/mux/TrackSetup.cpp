/*
 * Fills one video and one audio record from a PartCodecs and hands them to the writer. This has to
 * happen before WriteHeader, which needs the tracks added. All checks come first, so incomplete
 * codecs add nothing.
 */
#include "Zelvora/mux/TrackSetup.h"

#include <cmath>
#include <cstdio>

#include "Zelvora/mux/MatroskaIds.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"

namespace {

constexpr uint32_t kBitDepth = 16;
constexpr double kNanosecondsPerSecond = 1e9;

void SetCodecId(TrackEntryRecord* record, const char* id) {
    std::snprintf(record->codecId, sizeof record->codecId, "%s", id);
}

}  // namespace

bool TrackSetup(const PartCodecs& codecs, MatroskaSegmentWriter* writer) {
    if (writer == nullptr || codecs.videoRecord.empty() || codecs.audioConfig.size() < 2 ||
        codecs.width == 0 || codecs.height == 0 || codecs.channels == 0 ||
        codecs.samplingFrequency == 0) {
        return false;
    }
    TrackEntryRecord videoTrack;
    videoTrack.sourceStreamIndex = codecs.videoStream;
    videoTrack.kind = TrackEntryRecord::kVideo;
    SetCodecId(&videoTrack, mkv::kCodecH264);
    videoTrack.codecPrivate = codecs.videoRecord;
    videoTrack.pixelWidth = codecs.width;
    videoTrack.pixelHeight = codecs.height;
    if (codecs.frameRateNum > 0 && codecs.frameRateDen > 0) {
        // Rounded once, to the nearest nanosecond: 30000/1001 gives 33366667 and 25/1 gives
        // 40000000. Without a known rate the field stays 0.
        videoTrack.defaultDurationNs = static_cast<uint64_t>(
            std::llround(kNanosecondsPerSecond * codecs.frameRateDen / codecs.frameRateNum));
    }

    TrackEntryRecord audioTrack;
    audioTrack.sourceStreamIndex = codecs.audioStream;
    audioTrack.kind = TrackEntryRecord::kAudio;
    SetCodecId(&audioTrack, mkv::kCodecAac);
    audioTrack.codecPrivate = codecs.audioConfig;
    audioTrack.samplingFrequency = codecs.samplingFrequency;
    audioTrack.channels = codecs.channels;
    audioTrack.bitDepth = kBitDepth;

    // The order sets the track numbers: in an empty writer video becomes 1 and audio 2. Audio is
    // not tried when video is refused.
    return writer->AddTrack(videoTrack) && writer->AddTrack(audioTrack);
}
