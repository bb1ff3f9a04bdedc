#include "Zelvora/Core/PacketPump.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Zelvora/Core/IOCallback.h"
#include "Zelvora/mux/AacConfig.h"
#include "Zelvora/mux/AvcNal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// A hidden packet that starts this little before the stream's end still fits:
// times from different time bases rarely meet exactly.
constexpr double kFitTolerance = 0.0005;
// Audio that begins this much before the previous part's audio ends (at
// most half a frame) is written all the same: players take less than that
// for timing jitter (GStreamer's audio sinks, 40 ms).
constexpr double kMaxAudioOverlap = 0.020;
// AAC frames hold 1024 samples.
constexpr double kAacFrameSamples = 1024.0;
// Why a part's streams are refused, besides the codec reasons.
constexpr char kNoTimeBase[] = "a stream without a usable time base";

double Earlier(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

double Later(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// Bytes of the NAL unit lengths of a stream's packets; 0 for start codes.
int NalLengthSize(const AVCodecParameters* par) {
    if (par->extradata && par->extradata_size >= 5 && par->extradata[0] == 1)
        return (par->extradata[4] & 3) + 1;
    return 0;
}

}  // namespace

double JoinedLength(const std::vector<PartExtent>& parts) {
    double end[2] = {kNone, kNone};
    double offset = 0.0;
    for (size_t k = 0; k < parts.size(); ++k) {
        const PartExtent& p = parts[k];
        const double start[2] = {p.videoStart, p.audioStart};
        const double last[2] = {p.videoEnd, p.audioEnd};
        if (k == 0) {
            offset = -Earlier(start[0], start[1]);
        } else {
            // As the pump places a part: the video continues where it
            // ended, unless the audio would give way by more than a few frames.
            const double wants[2] = {end[0] - start[0], end[1] - start[1]};
            offset = Later(wants[0], wants[1]);
            const double giveWay = PacketPump::kAudioGiveWayFrames * (p.audioFrame > 0.0 ? p.audioFrame : 0.0);
            if (!std::isnan(wants[0]) && !std::isnan(wants[1]) && wants[1] - wants[0] <= giveWay)
                offset = wants[0];
        }
        if (std::isnan(offset)) return kNone;
        for (int s = 0; s < 2; ++s) end[s] = Later(end[s], last[s] + offset);
    }
    return Later(end[0], end[1]);
}

int32_t TicksPerSecond(int num, int den) {
    if (num <= 0 || den <= 0) return 0;
    if (num == den) return den;
    return den > num ? den / num : num / den;
}

PacketPump::~PacketPump() {
    DropQueue();
}

void PacketPump::DropQueue() {
    for (AVPacket* p : queued) av_packet_free(&p);
    queued.clear();
    queueFromStart = false;
}

void PacketPump::ClearTiming() {
    for (Stream& s : streams) {
        s.end = kNone;
        s.previousEnd = kNone;
        s.carried.Clear();
        s.previous.Clear();
    }
    offset = 0.0;
    newTimeline = true;
}

void PacketPump::KeepStatedLength(double seconds) {
    const double start = Earlier(streams[0].start, streams[1].start);
    if (std::isnan(start) || !(seconds > 0.0)) return;
    const double end = start + offset + seconds;
    for (Stream& s : streams) s.end = Later(s.end, end);
}

void PacketPump::ResetPart() {
    DropQueue();
    for (Stream& s : streams) {
        // What the part before presented is what this one continues from.
        if (!std::isnan(s.end)) s.previousEnd = s.end;
        s.start = s.visibleStart = s.end = s.firstWritten = s.firstCounted = s.firstCountedOwn =
            kNone;
        std::swap(s.previous, s.carried);
        s.carried.Clear();
        s.repeatAt = PacketLog::kNone;
        s.lastDts = AV_NOPTS_VALUE;
        s.lastDuration = 0.0;
        s.nextTime = kNone;
    }
    placement = Placement::Pending;
    partEnded = false;
    sawEnd = false;
    endRead = 0;
    readResult = 0;
    packetRefused = false;
    reachedSeconds = 0.0;
    seam = PartSeam{};
    integrity = PartIntegrity{};
    if (!partInput || !partInput->format) return;
    // The index a container brings (MP4 sample tables and fragments, an FLV
    // keyframe list) tells how far the part's data must reach; one FFmpeg
    // builds as it reads covers only what was read.
    const AVFormatContext* format = partInput->format;
    integrity.transportStream =
        partInput->formatName && std::strcmp(partInput->formatName, "mpegts") == 0;
    for (int k = 0; k < 2; ++k) {
        const int32_t index = streams[k].index;
        if (index < 0 || static_cast<unsigned>(index) >= format->nb_streams) continue;
        AVStream* st = format->streams[index];
        const int entries = avformat_index_get_entries_count(st);
        if (partInput->IsMp4()) integrity.indexedPackets[k] = entries;
        for (int e = 0; e < entries; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, e);
            if (entry && entry->pos >= 0)
                integrity.indexedBytes = std::max(integrity.indexedBytes, entry->pos + entry->size);
        }
    }
}

bool PacketPump::AttachDemuxer(PartDemuxer* demuxer) {
    refusalReason.clear();
    if (!demuxer || (!demuxer->format && !demuxer->Open())) return false;
    AVFormatContext* format = demuxer->format;
    int32_t video = -1, audio = -1;
    if (!ChooseStreams(format, &video, &audio, &refusalReason)) return false;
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
    streams[0].index = video;
    streams[1].index = audio;
    // The exact time base, so that time bases such as 1001/30000 are not rounded.
    streams[0].tick = av_q2d(v->time_base);
    streams[1].tick = av_q2d(a->time_base);
    streams[0].frameSeconds = v->avg_frame_rate.num > 0 && v->avg_frame_rate.den > 0
                                  ? av_q2d(av_inv_q(v->avg_frame_rate))
                                  : 0.0;
    streams[1].frameSeconds =
        a->codecpar->sample_rate > 0 ? kAacFrameSamples / a->codecpar->sample_rate : 0.0;
    int64_t start = demuxer->StartTime();
    startTime = (start != 0 && start != AV_NOPTS_VALUE) ? start / 1000000.0 : 0.0;
    // MP4 states where each stream ends (its edit list trims the last audio
    // frame's padding); other containers' stream durations are estimates.
    for (Stream& st : streams) {
        double first = 0.0, last = 0.0;
        const bool stated =
            demuxer->StatesStreamEnds() && demuxer->StreamExtent(st.index, &first, &last);
        st.declaredStart = stated ? first : kNone;
        st.declaredEnd = stated ? last : kNone;
    }
    return true;
}

bool PacketPump::ReopenDemuxer() {
    DropQueue();
    const AVInputFormat* previous =
        partInput && partInput->format ? partInput->format->iformat : nullptr;
    partInput.reset();
    std::unique_ptr<PartDemuxer> next(new (std::nothrow) PartDemuxer(io));
    if (next) next->formatHint = previous;
    if (!next || !AttachDemuxer(next.get())) return false;
    return AdoptDemuxer(std::move(next));
}

bool PacketPump::AdoptDemuxer(std::unique_ptr<PartDemuxer> demuxer) {
    partInput = std::move(demuxer);
    ResetPart();
    if (!partInput) return false;
    ReadPartStart();
    FirstPackets first;
    for (const AVPacket* p : queued) {
        if (p->stream_index == videoStreamIndex && !first.video && (p->flags & AV_PKT_FLAG_KEY)) {
            first.video = p->data;
            first.videoSize = static_cast<size_t>(p->size);
        } else if (p->stream_index == audioStreamIndex && !first.audio) {
            first.audio = p->data;
            first.audioSize = static_cast<size_t>(p->size);
        }
    }
    if (!DescribePartCodecs(partInput->format, videoStreamIndex, audioStreamIndex, first, &codecs,
                            &refusalReason))
        return false;
    // A part probed without its decoders (MPEG-TS) may not know its sample
    // rate: the AAC configuration tells how long a frame lasts.
    if (streams[1].frameSeconds <= 0.0 && codecs.samplingFrequency > 0)
        streams[1].frameSeconds = kAacFrameSamples / codecs.samplingFrequency;
    queueFromStart = true;
    return true;
}

// Reads the part's first packets until both streams' earliest shown
// presentation is known: for audio its first shown packet, for video once a
// shown packet decodes no earlier than the earliest presentation seen (no
// later packet can present before it then). Hidden packets ahead of them
// that the part before lacks move the start earlier.
bool PacketPump::ReadPartStart() {
    bool videoSettled = false;
    bool audioSeen = false;
    for (int n = 0; n < kMaxLookahead && !(videoSettled && audioSeen);) {
        AVPacket* p = av_packet_alloc();
        if (!p) return false;
        if (ReadFrame(p) < 0) {
            av_packet_free(&p);
            sawEnd = true;
            break;
        }
        int s = p->stream_index == videoStreamIndex   ? 0
                : p->stream_index == audioStreamIndex ? 1
                                                      : -1;
        if (s < 0) {
            av_packet_free(&p);
            continue;
        }
        queued.push_back(p);
        ++n;
        if (p->flags & AV_PKT_FLAG_DISCARD) continue;
        int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (ts == AV_NOPTS_VALUE) continue;
        Stream& st = streams[s];
        st.visibleStart = Earlier(st.visibleStart, ts * st.tick);
        if (s == 1) {
            audioSeen = true;
        } else {
            int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
            videoSettled = dts * st.tick >= st.visibleStart;
        }
    }
    // A container that states where a stream starts (MP4 edits) tells it
    // when the hidden packets ahead of it outrun the look-ahead.
    for (Stream& st : streams) {
        if (std::isnan(st.visibleStart)) st.visibleStart = st.declaredStart;
        st.start = st.visibleStart;
    }
    FindRepeats();
    for (const AVPacket* p : queued) {
        if (!(p->flags & AV_PKT_FLAG_DISCARD)) continue;
        Stream& st = streams[p->stream_index == videoStreamIndex ? 0 : 1];
        const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (ts == AV_NOPTS_VALUE) continue;
        const char* reason = nullptr;
        if (p->stream_index == videoStreamIndex &&
            HiddenUse(p, st, ts * st.tick, &reason) == Use::ShowHidden)
            st.start = Earlier(st.start, ts * st.tick);
    }
    return true;
}

double PacketPump::AudioOverlapTolerance() const {
    const double frame = streams[1].frameSeconds;
    return frame > 0.0 ? std::min(frame / 2.0, kMaxAudioOverlap) : kFitTolerance;
}

bool PacketPump::Continuing() const {
    return !std::isnan(streams[0].previousEnd) || !std::isnan(streams[1].previousEnd);
}

void PacketPump::FindRepeats() {
    for (int k = 0; k < 2; ++k) {
        Stream& st = streams[k];
        st.repeatAt = PacketLog::kNone;
        st.repeatOffset = kNone;
        const PacketLog& before = st.previous;
        size_t at = PacketLog::kNone;
        bool repeats = false;
        for (const AVPacket* p : queued) {
            if (p->stream_index != st.index) continue;
            const uint64_t id = Identity(p);
            if (at == PacketLog::kNone) {
                // The part's container hides the pictures it begins with:
                // a stream copy that begins before its cut. Parts that show
                // the same pictures twice (the playlist names a part twice,
                // or stream copies that overlap visibly) are joined as
                // their containers present them.
                if (k == 0 && !(p->flags & AV_PKT_FLAG_DISCARD)) break;
                at = before.FindLast(id);
                if (at == PacketLog::kNone) break;
                st.repeatAt = at;
                repeats = true;
                // Where the part before showed this packet puts the part.
                const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
                st.repeatOffset = ts == AV_NOPTS_VALUE ? kNone : before.At(at).time - ts * st.tick;
            } else if (at >= before.Size() || before.At(at).identity != id) {
                // The repeat must run to the end of the part before.
                repeats = at >= before.Size();
                break;
            }
            ++at;
        }
        if (!repeats) st.repeatAt = PacketLog::kNone;
    }
    // A part repeats the one before only where its pictures do.
    if (streams[0].repeatAt == PacketLog::kNone) streams[1].repeatAt = PacketLog::kNone;
}

uint64_t PacketPump::Identity(const AVPacket* raw) const {
    const bool video = raw->stream_index == videoStreamIndex;
    const int lengthSize =
        video ? NalLengthSize(partInput->format->streams[videoStreamIndex]->codecpar) : 0;
    return PacketIdentity(raw->data, static_cast<size_t>(raw->size), video, lengthSize);
}

PacketPump::Use PacketPump::HiddenUse(const AVPacket* raw, const Stream& st, double own,
                                      const char** reason) const {
    // Ahead of what the container shows, on a timeline a part before has
    // begun: a picture that part did not show fills the gap it left (it may
    // hold it hidden at its end); audio fills it where it comes after the
    // part before's audio.
    const bool leading = !std::isnan(st.visibleStart) && own < st.visibleStart - kFitTolerance;
    const bool continuing = Continuing();
    if (leading && continuing) {
        if (raw->stream_index == videoStreamIndex) {
            const size_t at = st.previous.FindLast(Identity(raw));
            if (at == PacketLog::kNone || !st.previous.At(at).shown) return Use::ShowHidden;
        } else if (placement == Placement::Placed && !std::isnan(st.previousEnd) &&
                   own + offset >= st.previousEnd - kFitTolerance) {
            return Use::ShowHidden;
        }
    }
    if (raw->stream_index == videoStreamIndex && IsNeededPicture(raw)) return Use::DecodeOnly;
    *reason = !leading     ? leftout::kAfterEnd
              : continuing ? leftout::kOverlap
                           : leftout::kBeforeStart;
    return Use::LeaveOut;
}

bool PacketPump::IsNeededPicture(const AVPacket* raw) const {
    if (raw->stream_index != videoStreamIndex) return false;
    if (raw->flags & AV_PKT_FLAG_KEY) return true;
    const int lengthSize = NalLengthSize(partInput->format->streams[videoStreamIndex]->codecpar);
    std::vector<avc::NalSpan> units;
    if (lengthSize == 0) {
        units = avc::SplitAnnexB(raw->data, static_cast<size_t>(raw->size));
    } else if (!avc::SplitLengthPrefixed(raw->data, static_cast<size_t>(raw->size), lengthSize,
                                         &units)) {
        return true;  // cannot tell: keep it
    }
    for (const avc::NalSpan& unit : units) {
        const uint8_t type = unit.Type();
        // A slice whose nal_ref_idc is not 0 belongs to a reference picture.
        if (type >= 1 && type <= avc::kNalIdrSlice && (unit.data[0] & 0x60) != 0) return true;
    }
    return false;
}

void PacketPump::PlaceFromPrevious() {
    double earliest = Earlier(streams[0].start, streams[1].start);
    if (std::isnan(earliest)) earliest = startTime;
    timelineStart = kNone;
    if (newTimeline) {
        offset = -earliest;
        timelineStart = 0.0;
    } else if (streams[0].repeatAt != PacketLog::kNone && !std::isnan(streams[0].repeatOffset)) {
        // A part that begins with the part before's last packets continues
        // it where those were shown.
        offset = streams[0].repeatOffset;
    } else {
        // Each stream's first frame at or after its own end in the part
        // before; one offset for both, so the later stream decides, except
        // that the audio gives way by a few of its frames (left out where
        // they would overlap) for the video to continue without a hole.
        double wants[2] = {kNone, kNone};
        for (int k = 0; k < 2; ++k) {
            const Stream& s = streams[k];
            if (!std::isnan(s.previousEnd) && !std::isnan(s.start))
                wants[k] = s.previousEnd - s.start;
        }
        double best = Later(wants[0], wants[1]);
        const double giveWay =
            kAudioGiveWayFrames * (streams[1].frameSeconds > 0.0 ? streams[1].frameSeconds : 0.0);
        if (!std::isnan(wants[0]) && !std::isnan(wants[1]) && wants[1] - wants[0] <= giveWay)
            best = wants[0];
        if (std::isnan(best)) {
            double previous = Later(streams[0].previousEnd, streams[1].previousEnd);
            best = std::isnan(previous) ? offset : previous - earliest;
        }
        offset = best;
    }
    placement = Placement::Placed;
    newTimeline = false;
}

void PacketPump::PlaceAt(double base) {
    offset = base - startTime;
    timelineStart = kNone;
    placement = Placement::Placed;
    newTimeline = false;
    for (Stream& s : streams) {
        s.previousEnd = s.end = s.firstWritten = s.firstCounted = s.firstCountedOwn = s.nextTime =
            kNone;
        s.lastDts = AV_NOPTS_VALUE;
        s.previous.Clear();
        s.repeatAt = PacketLog::kNone;
    }
    seam = PartSeam{};
    seam.placedBySeek = true;
}

bool PacketPump::NextRaw(AVPacket* raw) {
    if (!queued.empty()) {
        AVPacket* front = queued.front();
        queued.pop_front();
        queueFromStart = false;
        av_packet_move_ref(raw, front);
        av_packet_free(&front);
        return true;
    }
    if (sawEnd) return false;
    for (;;) {
        if (ReadFrame(raw) < 0) return false;
        if (raw->stream_index == videoStreamIndex || raw->stream_index == audioStreamIndex)
            return true;
        av_packet_unref(raw);
    }
}

int PacketPump::ReadFrame(AVPacket* packet) {
    const int read = partInput->ReadPacket(packet);
    if (read < 0) {
        endRead = read;
    } else if (packet->stream_index == videoStreamIndex) {
        ++integrity.packetsRead[0];
    } else if (packet->stream_index == audioStreamIndex) {
        ++integrity.packetsRead[1];
    }
    return read;
}

bool PacketPump::CutShort(const AVPacket* raw) const {
    if (raw->flags & AV_PKT_FLAG_CORRUPT) return true;
    const auto size = static_cast<size_t>(raw->size);
    if (raw->stream_index == audioStreamIndex) {
        AdtsHeader adts;
        return ReadAdtsHeader(raw->data, size, &adts) && adts.frameSize > size;
    }
    const int lengthSize = NalLengthSize(partInput->format->streams[videoStreamIndex]->codecpar);
    if (lengthSize == 0) return false;
    // A unit's length that runs past the packet; a few zero bytes of
    // padding after the last unit are no unit at all.
    size_t at = 0;
    while (size - at >= static_cast<size_t>(lengthSize)) {
        size_t length = 0;
        for (int i = 0; i < lengthSize; ++i) length = (length << 8) | raw->data[at + i];
        at += static_cast<size_t>(lengthSize);
        if (length > size - at) return true;
        at += length;
    }
    return false;
}

void PacketPump::EndPart() {
    partEnded = true;
    readResult = endRead < 0 ? endRead : AVERROR_EOF;
}

PartSeam PacketPump::Seam() const {
    PartSeam r = seam;
    // Against the part before's end, or, where the two parts' shown frames
    // interleave (a part that repeats the one before), the end of its frames
    // shown before this part's first.
    for (int k = 0; k < 2; ++k) {
        const Stream& st = streams[k];
        double before = st.previous.ShownEndBefore(st.firstWritten + kFitTolerance);
        if (std::isnan(before) || before > st.previousEnd) before = st.previousEnd;
        (k == 0 ? r.videoHoleMs : r.audioHoleMs) = (st.firstWritten - before) * 1000.0;
    }
    if (seam.placedBySeek) {
        r.avOffsetBeforeMs = r.avOffsetAfterMs = kNone;
    } else {
        // Of the first packets shown of each stream: their distance in the
        // part, and on the joined timeline (whole-millisecond block times).
        r.avOffsetBeforeMs = (streams[1].firstCountedOwn - streams[0].firstCountedOwn) * 1000.0;
        r.avOffsetAfterMs = std::nearbyint(streams[1].firstCounted * 1000.0) -
                            std::nearbyint(streams[0].firstCounted * 1000.0);
    }
    return r;
}

uint32_t PacketPump::Pump(double* lastPacketTime, bool write) {
    if (!partInput || !output || (write && !writer)) return 0;
    AVPacket* raw = partInput->packet;
    for (;;) {
        const int64_t before = output->TellOutput();
        av_packet_unref(raw);
        if (partEnded || !NextRaw(raw)) {
            // The part's ends are kept once, however often its end is read.
            if (!partEnded) EndPart();
            return 0;
        }
        if (placement == Placement::Pending) PlaceFromPrevious();
        const bool isVideo = raw->stream_index == videoStreamIndex;
        Stream& st = streams[isVideo ? 0 : 1];
        const int64_t ts = raw->pts != AV_NOPTS_VALUE ? raw->pts : raw->dts;
        // A packet without a timestamp (frames that share one PES packet in
        // MPEG-TS) follows the one before it.
        const double own = ts != AV_NOPTS_VALUE ? ts * st.tick : st.nextTime;
        const double time = own + offset;
        // A packet whose own framing says it is cut short is never written.
        if (CutShort(raw)) {
            ++integrity.cutPackets;
            ++seam.leftOutCutShort;
            continue;
        }
        const bool hidden = (raw->flags & AV_PKT_FLAG_DISCARD) != 0;
        const uint64_t identity = Identity(raw);
        const char* reason = nullptr;
        CarriedPacket repeated;  // the part before's copy of a repeated packet
        Use use = hidden ? HiddenUse(raw, st, own, &reason) : Use::Show;
        // A packet the part before joined already is not written twice: the
        // decoder holds it, and the timeline shows it once.
        if (st.repeatAt != PacketLog::kNone) {
            if (st.previous.At(st.repeatAt).identity != identity) {
                st.repeatAt = PacketLog::kNone;
            } else {
                if (st.previous.At(st.repeatAt).written) {
                    use = Use::LeaveOut;
                    reason = leftout::kRepeat;
                    repeated = st.previous.At(st.repeatAt);
                }
                if (++st.repeatAt >= st.previous.Size()) st.repeatAt = PacketLog::kNone;
            }
        }
        // Audio is not written over the previous part's audio, beyond what
        // players take for timing jitter.
        if (use != Use::LeaveOut && use != Use::DecodeOnly && !isVideo &&
            !std::isnan(st.previousEnd) && !(time >= st.previousEnd - AudioOverlapTolerance())) {
            use = Use::LeaveOut;
            reason = leftout::kAudioOverlap;
        }
        if (use == Use::LeaveOut) {
            // A repeat is in the stream all the same, as the part before put it.
            st.carried.Add(reason == leftout::kRepeat
                               ? repeated
                               : CarriedPacket{identity, time, kNone, false, false});
            if (reason == leftout::kBeforeStart)
                ++seam.leftOutBeforeStart;
            else if (reason == leftout::kRepeat)
                ++seam.leftOutRepeat;
            else if (reason == leftout::kOverlap)
                ++seam.leftOutOverlap;
            else if (reason == leftout::kAfterEnd)
                ++seam.leftOutAfterEnd;
            else
                ++seam.leftOutAudioOverlap;
            continue;
        }
        const bool shown = use != Use::DecodeOnly;

        const int64_t dts = raw->dts != AV_NOPTS_VALUE ? raw->dts : raw->pts;
        double duration = raw->duration > 0 ? raw->duration * st.tick : 0.0;
        if (duration <= 0.0) {
            if (st.frameSeconds > 0.0)
                duration = st.frameSeconds;
            else if (dts != AV_NOPTS_VALUE && st.lastDts != AV_NOPTS_VALUE && dts - st.lastDts > 1)
                duration = (dts - st.lastDts) * st.tick;
            else
                duration = st.lastDuration;
        }
        st.lastDuration = duration;
        if (dts != AV_NOPTS_VALUE) st.lastDts = dts;
        if (!std::isnan(own)) st.nextTime = Later(st.nextTime, own + duration);

        MuxerPacket packet;
        const int32_t track = isVideo ? trackVideoStream : trackAudioStream;
        packet.streamIndex = track >= 0 ? track : raw->stream_index;
        packet.dts = raw->dts;
        packet.pts = raw->pts;
        packet.duration = raw->duration;
        // Audio packets are handed over without the key flag; the writer
        // marks every audio block itself.
        packet.keyframe = isVideo && (raw->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        packet.corrupt = (raw->flags & AV_PKT_FLAG_CORRUPT) ? 1 : 0;
        packet.data = raw->data;
        packet.size = raw->size;
        packet.ptsTime = raw->pts == AV_NOPTS_VALUE ? 0.0 : raw->pts * st.tick + offset;
        packet.dtsTime = raw->dts == AV_NOPTS_VALUE ? 0.0 : raw->dts * st.tick + offset;
        if (raw->pts == AV_NOPTS_VALUE && raw->dts == AV_NOPTS_VALUE && !std::isnan(time)) {
            packet.pts = packet.dts = 0;  // placed by the time it follows on from
            packet.ptsTime = packet.dtsTime = time;
        }
        packet.durationTime = duration;
        packet.invisible = shown ? 0 : 1;

        if (write && !writer->WritePacket(packet)) {
            packetRefused = true;
            return 0;
        }
        if (!std::isnan(own)) reachedSeconds = std::max(reachedSeconds, own + duration - startTime);
        double end = kNone;
        if (!std::isnan(time) && shown) {
            end = time + duration;
            // Where the container trims the stream, it ends there.
            if (!std::isnan(st.declaredEnd) && st.declaredEnd + offset > time)
                end = std::min(end, st.declaredEnd + offset);
            st.end = Later(st.end, end);
            st.firstWritten = Earlier(st.firstWritten, time);
            if (time < st.firstCounted || std::isnan(st.firstCounted)) {
                st.firstCounted = time;
                st.firstCountedOwn = own;
            }
        }
        st.carried.Add({identity, time, end, true, shown});
        if (use == Use::ShowHidden) ++seam.hiddenShown;
        if (use == Use::DecodeOnly) ++seam.decodedNotShown;
        ++seam.packetsWritten;
        if (lastPacketTime && dts != AV_NOPTS_VALUE) *lastPacketTime = dts * st.tick;
        if (!write) return 0;
        const int64_t produced = output->TellOutput() - before;
        return produced > 0 ? static_cast<uint32_t>(produced) : 0;
    }
}

uint32_t PacketPump::ReadAndMuxPacket(double* lastPacketTime) {
    return Pump(lastPacketTime, true);
}

bool PacketPump::SeekPart(double seconds) {
    if (!partInput) {
        DropQueue();
        return false;
    }
    // After a seek the packets read no longer count from the part's first.
    integrity.fromStart = false;
    if (!partInput->SeekTo(seconds)) return ScanPartTo(seconds);
    DropQueue();
    partEnded = false;
    sawEnd = false;
    endRead = readResult = 0;
    packetRefused = false;
    // Reading goes on from the last keyframe that presents at or before the
    // time. A container's index may hold decode times (the keyframe found
    // then presents after the time), and containers without an index
    // (MPEG-TS) land on any frame: look further back until one is found.
    const double target = seconds + startTime;
    for (double back = 1.0; !FindKeyframeBefore(target); back *= 2.0) {
        DropQueue();
        const double at = std::max(0.0, seconds - back);
        partEnded = sawEnd = false;
        endRead = 0;
        const bool moved = at > 0.0 ? partInput->SeekTo(at) : partInput->Rewind();
        if (!moved || at <= 0.0 || back > kMaxSeekBack) {
            // None before the time: from where a seek to the time lands.
            DropQueue();
            partEnded = sawEnd = false;
            endRead = 0;
            if (at > 0.0 || !moved || !FindKeyframeBefore(target)) {
                DropQueue();
                partInput->SeekTo(seconds);
            }
            break;
        }
    }
    return true;
}

// A part FFmpeg cannot seek by time (MPEG-TS of unknown length, as an HLS
// segment is until its end), attached and not read yet: read from its first
// packet and keep, queued, the packets from the last video keyframe at or
// before the time (from the first packet when none comes before it). Once
// read, the part must be attached afresh first.
bool PacketPump::ScanPartTo(double seconds) {
    if (!queueFromStart) {
        DropQueue();
        return false;
    }
    // The packets read while the part was attached come first; they tell
    // where the part starts, which its container may not state exactly (an
    // MPEG-TS estimate, a fragment's own decode time): the seek places it
    // by them.
    const double earliest = Earlier(streams[0].start, streams[1].start);
    if (!std::isnan(earliest)) startTime = earliest;
    std::deque<AVPacket*> pending;
    pending.swap(queued);
    partEnded = sawEnd = false;
    endRead = readResult = 0;
    packetRefused = false;
    const double target = seconds + startTime;
    const double tolerance = 0.0005;
    for (int n = 0; n < kMaxSeekScan; ++n) {
        AVPacket* p = nullptr;
        if (!pending.empty()) {
            p = pending.front();
            pending.pop_front();
        } else {
            p = av_packet_alloc();
            if (!p) break;
            if (ReadFrame(p) < 0) {
                av_packet_free(&p);
                sawEnd = true;
                break;
            }
        }
        if (p->stream_index != videoStreamIndex && p->stream_index != audioStreamIndex) {
            av_packet_free(&p);
            continue;
        }
        if (p->stream_index == videoStreamIndex) {
            const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            const int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
            if ((p->flags & AV_PKT_FLAG_KEY) && ts != AV_NOPTS_VALUE &&
                ts * streams[0].tick <= target + tolerance) {
                DropQueue();
            } else if (dts != AV_NOPTS_VALUE && dts * streams[0].tick > target + tolerance) {
                // No keyframe presenting before the target can follow.
                queued.push_back(p);
                break;
            }
        }
        queued.push_back(p);
    }
    queued.insert(queued.end(), pending.begin(), pending.end());
    queueFromStart = false;
    return true;
}

// Reads from where the demuxer stands and keeps, queued, the packets from
// the last video keyframe presenting at or before target (own time) on;
// false, with nothing kept, when there is none before the first video packet
// that decodes after target.
bool PacketPump::FindKeyframeBefore(double target) {
    const double tolerance = 0.0005;
    bool found = false;
    for (int n = 0; n < kMaxSeekScan; ++n) {
        AVPacket* p = av_packet_alloc();
        if (!p) return found;
        if (ReadFrame(p) < 0) {
            av_packet_free(&p);
            sawEnd = true;
            break;
        }
        if (p->stream_index != videoStreamIndex && p->stream_index != audioStreamIndex) {
            av_packet_free(&p);
            continue;
        }
        if (p->stream_index == videoStreamIndex) {
            const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            const int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
            if ((p->flags & AV_PKT_FLAG_KEY) && ts != AV_NOPTS_VALUE &&
                ts * streams[0].tick <= target + tolerance) {
                DropQueue();
                found = true;
            } else if (dts != AV_NOPTS_VALUE && dts * streams[0].tick > target + tolerance) {
                // No keyframe presenting before the target can follow.
                queued.push_back(p);
                break;
            }
        }
        if (!found) {
            av_packet_free(&p);
            continue;
        }
        queued.push_back(p);
    }
    if (!found) DropQueue();
    return found;
}

void PacketPump::SkipPacket() {
    Pump(nullptr, false);
}
