#include "Zelvora/Core/PacketPump.h"

#include <algorithm>

#include "Zelvora/Core/IOCallback.h"
#include "Zelvora/mux/MatroskaMuxer.h"
#include "Zelvora/mux/TrackSetup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Why a part's streams are refused.
constexpr char kNoVideo[] = "no H.264 video stream";
constexpr char kNoAudio[] = "no AAC audio stream";
constexpr char kNoTimeBase[] = "a stream without a usable time base";
constexpr char kConfigDiffers[] = "codec configuration differs from part 0";

}  // namespace

int32_t TicksPerSecond(int num, int den) {
    if (num <= 0 || den <= 0) return 0;
    if (num == den) return den;
    return den > num ? den / num : num / den;
}

PacketPump::~PacketPump() = default;

PartStreams PacketPump::Streams() const {
    return {.format = partInput ? partInput->format : nullptr,
            .audioStreamIndex = audioStreamIndex,
            .videoStreamIndex = videoStreamIndex};
}

void PacketPump::ClearTiming() {
    audioLastDuration = videoLastDuration = 0;
    audioLastTime = videoLastTime = 0;
    audioOffset = videoOffset = 0.0;
}

bool PacketPump::AttachDemuxer(PartDemuxer* demuxer) {
    refusalReason.clear();
    if (!demuxer || !demuxer->Open()) return false;
    AVFormatContext* format = demuxer->format;
    const AVCodec* decoder = nullptr;
    // Asking for a decoder restricts the choice to streams FFmpeg can decode.
    int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video < 0 || format->streams[video]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        refusalReason = kNoVideo;
        return false;
    }
    if (audio < 0 || format->streams[audio]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        refusalReason = kNoAudio;
        return false;
    }
    const AVStream* a = format->streams[audio];
    const AVStream* v = format->streams[video];
    int32_t audioRate = TicksPerSecond(a->time_base.num, a->time_base.den);
    int32_t videoRate = TicksPerSecond(v->time_base.num, v->time_base.den);
    if (audioRate <= 0 || videoRate <= 0) {
        refusalReason = kNoTimeBase;
        return false;
    }
    audioStreamIndex = audio;
    videoStreamIndex = video;
    audioTicksPerSecond = audioRate;
    videoTicksPerSecond = videoRate;
    audioTickSeconds = av_q2d(a->time_base);
    videoTickSeconds = av_q2d(v->time_base);
    int64_t start = demuxer->StartTime();
    startTime = (start != 0 && start != AV_NOPTS_VALUE) ? start / 1000000.0 : 0.0;
    audioStartTicks = static_cast<int64_t>(startTime / audioTickSeconds);
    videoStartTicks = static_cast<int64_t>(startTime / videoTickSeconds);
    return true;
}

bool PacketPump::ReopenDemuxer() {
    partInput.reset();
    std::unique_ptr<PartDemuxer> next(new (std::nothrow) PartDemuxer(io));
    if (!next || !AttachDemuxer(next.get())) return false;
    partInput = std::move(next);
    partEnded = false;
    ForgetPartEnd();
    return true;
}

bool PacketPump::AcceptCodecs(const MatroskaMuxer& muxer) {
    const PartStreams part = Streams();
    refusalReason = CodecRefusal(part.format, part.audioStreamIndex, part.videoStreamIndex);
    if (refusalReason.empty() && !muxer.IsCodecConfigUnchanged(part)) refusalReason = kConfigDiffers;
    return refusalReason.empty();
}

void PacketPump::AdvanceOffsetsByLastPackets() {
    // Each stream continues where its own last packet ended.
    audioOffset = (audioLastTime + audioLastDuration) * audioTickSeconds + audioOffset - startTime;
    videoOffset = (videoLastTime + videoLastDuration) * videoTickSeconds + videoOffset - startTime;
}

namespace {

// Remembers the last packet of one stream: its time and duration in ticks.
// A packet without a duration takes the distance from the previous packet,
// unless that is 0 or 1 tick (repeated or barely moved timestamps).
void RememberPacket(int64_t t, int64_t duration, int64_t& lastTime, int32_t& lastDuration) {
    if (duration >= 1)
        lastDuration = static_cast<int32_t>(duration);
    else if (t - lastTime > 1)
        lastDuration = static_cast<int32_t>(t - lastTime);
    lastTime = t;
}

}  // namespace

uint32_t PacketPump::ReadAndMuxPacket(double* lastPacketTime) {
    if (!partInput || !output || !writer) return 0;
    AVPacket* raw = partInput->packet;
    int64_t before = 0;
    MuxerPacket packet;
    for (;;) {
        before = output->TellOutput();
        av_packet_unref(raw);
        // The offsets move once per part, however often its end is read.
        if (partEnded) return 0;
        if (int read = av_read_frame(partInput->format, raw); read < 0) {
            partEnded = true;
            readResult = read;
            if (useContainerDuration) {
                audioOffset += partInput->duration;
                videoOffset += partInput->duration;
            } else {
                AdvanceOffsetsByLastPackets();
            }
            videoLastTime = 0;
            audioLastDuration = videoLastDuration = 0;
            return 0;
        }
        // Only streams 0 and 1 are joined, and only the two chosen ones: a
        // packet of any other stream would match no track of the output.
        if (raw->stream_index > 1) continue;
        if (raw->stream_index != videoStreamIndex && raw->stream_index != audioStreamIndex)
            continue;
        break;
    }
    packet.streamIndex = raw->stream_index;
    packet.dts = raw->dts;
    packet.pts = raw->pts;
    packet.duration = raw->duration;
    packet.keyframe = (raw->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    packet.corrupt = (raw->flags & AV_PKT_FLAG_CORRUPT) ? 1 : 0;
    packet.data = raw->data;
    packet.size = raw->size;

    bool isVideo = packet.streamIndex == videoStreamIndex;
    double tick = isVideo ? videoTickSeconds : audioTickSeconds;
    int64_t startTicks = isVideo ? videoStartTicks : audioStartTicks;
    double offset = isVideo ? videoOffset : audioOffset;
    auto onTimeline = [&](int64_t ticks) {
        if (ticks == AV_NOPTS_VALUE) return 0.0;
        double t = ticks * tick;
        // Times before the part's start time keep their raw value.
        if (ticks >= startTicks) t -= startTime;
        return t;
    };
    packet.ptsTime = onTimeline(packet.pts) + offset;
    packet.dtsTime = onTimeline(packet.dts) + offset;
    packet.durationTime = packet.duration >= 1 ? packet.duration * tick : 0.0;

    // A packet without dts is remembered by its pts; one without either
    // leaves the memory alone rather than recording a meaningless time.
    int64_t t = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (t != AV_NOPTS_VALUE) {
        if (isVideo)
            RememberPacket(t, packet.duration, videoLastTime, videoLastDuration);
        else
            RememberPacket(t, packet.duration, audioLastTime, audioLastDuration);
    }
    // Audio packets never carry the key flag.
    if (packet.streamIndex == audioStreamIndex) packet.keyframe = 0;

    if (!writer->WritePacket(packet)) {
        packetRefused = true;
        return 0;
    }
    if (packet.pts != AV_NOPTS_VALUE)
        reachedSeconds = std::max(reachedSeconds, packet.ptsTime - offset + packet.durationTime);
    if (lastPacketTime && t != AV_NOPTS_VALUE) *lastPacketTime = t * tick;
    int64_t produced = output->TellOutput() - before;
    return produced > 0 ? static_cast<uint32_t>(produced) : 0;
}

bool PacketPump::SeekPart(double seconds) {
    if (!partInput || !partInput->SeekTo(seconds)) return false;
    partEnded = false;
    readResult = 0;
    packetRefused = false;
    return true;
}

void PacketPump::SkipPacket() {
    if (!partInput) return;
    av_packet_unref(partInput->packet);
    if (partEnded) return;
    if (int read = av_read_frame(partInput->format, partInput->packet); read < 0) {
        partEnded = true;
        readResult = read;
        AdvanceOffsetsByLastPackets();
    }
}
