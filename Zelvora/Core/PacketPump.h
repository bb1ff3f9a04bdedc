// The engine's packet pump: owns the current part's demuxer, chooses its
// video and audio streams, reads its packets, moves their times onto one
// timeline (rebasing) and hands them to the muxer through PacketWriter.
//
// Timeline (the seam rule): every part moves as a whole, by one offset for
// both of its streams, so the A/V offset inside each part is kept. The first
// part of a timeline starts at 0 (its earliest shown frame); every later part
// starts where the previous one ended: its offset is the smallest that puts
// each stream's first frame at or after that stream's presentation end in the
// previous part (the later of the two streams decides). Presentation times,
// not decode times: a part's start is the earliest presentation time among
// its first packets (read ahead when it is attached), its end the latest
// presentation end among its packets.
//
// Packets the container hides (an edit list, FFmpeg's discard mark) do not
// decide where a part starts, except those ahead of its first shown packets
// that the part before did not carry: a segmenter that cuts in the middle of
// a GOP hides there what the previous part lacks, and they are shown. Hidden
// packets the part before carried (a stream copy cut at a non-key time holds
// again what the previous part showed), hidden packets of a timeline's first
// part and those after a part's end are not shown: pictures that later
// pictures reference are written as decoded but not shown (Matroska's
// invisible flag), the rest is left out. Audio that would overlap the
// previous part's audio is left out too.
//
// Where the later stream decides a part's start, the video gives way to the
// audio only by what the audio cannot give: audio that would overlap the
// part before by up to kAudioGiveWayFrames of its frames is left out, so that
// the video continues without a hole, whatever the audio frame length.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Zelvora/Core/PacketIdentity.h"
#include "Zelvora/Core/PartDemuxer.h"
#include "Zelvora/mux/MuxerPacket.h"
#include "Zelvora/mux/PartCodecs.h"

class IOCallback;
struct AVPacket;

// Why packets of a part were not written.
namespace leftout {
constexpr char kBeforeStart[] = "hidden by the container, before the stream's start";
constexpr char kOverlap[] = "hidden by the container, would overlap the previous part";
constexpr char kAfterEnd[] = "hidden by the container, after the part's end";
constexpr char kAudioOverlap[] = "audio that would overlap the previous part's audio";
constexpr char kRepeat[] = "joined already from the previous part";
constexpr char kCutShort[] = "cut short";
}  // namespace leftout

// What a part's own framing and its container's index say of its end.
struct PartIntegrity {
    uint32_t cutPackets = 0;  ///< packets whose own framing says they are cut short; not written
    uint32_t packetsRead[2] = {0, 0};  ///< of the chosen video and audio streams
    int64_t indexedPackets[2] = {
        -1, -1};                   ///< what the index holds of them (MP4 sample tables); -1: none
    int64_t indexedBytes = -1;     ///< the byte the index says its packets reach; -1: no index
    bool fromStart = true;         ///< packetsRead counts from the part's first packet
    bool transportStream = false;  ///< MPEG-TS: its data is whole transport packets
};

// What one part presented on the joined timeline, as far as it was read.
// Times in milliseconds; NaN where there is nothing to measure.
struct PartSeam {
    static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    double videoHoleMs = kUnknown;  ///< first video time minus the video end of the part before
    double audioHoleMs = kUnknown;  ///< the same for audio
    double avOffsetBeforeMs =
        kUnknown;                       ///< first audio minus first video presentation, in the part
    double avOffsetAfterMs = kUnknown;  ///< the same as written (whole-millisecond block times)
    uint32_t leftOutBeforeStart = 0;
    uint32_t leftOutOverlap = 0;
    uint32_t leftOutAfterEnd = 0;
    uint32_t leftOutAudioOverlap = 0;
    uint32_t leftOutRepeat = 0;
    uint32_t leftOutCutShort = 0;
    uint32_t hiddenShown = 0;      ///< hidden by the container, shown: the part before lacks them
    uint32_t decodedNotShown = 0;  ///< hidden pictures written for the pictures that need them
    uint32_t packetsWritten = 0;
    bool placedBySeek = false;  ///< a time seek put the part on the timeline
};

class PacketPump {
public:
    // Packets a part's start is read ahead by, at most.
    static constexpr int kMaxLookahead = 300;
    // Packets a seek reads to find the keyframe before the time, at most per
    // try, and how far back (seconds) it looks for one.
    static constexpr int kMaxSeekScan = 3000;
    static constexpr double kMaxSeekBack = 64.0;
    // At a seam, audio gives way (is left out where it would overlap the
    // part before) by at most this many of its frames, so that the video
    // continues without a hole.
    static constexpr double kAudioGiveWayFrames = 3.0;

    // output: where the writer's bytes go (measured per packet); writer: the
    // muxer. Neither is owned.
    PacketPump(MuxOutput* output, PacketWriter* writer) : output(output), writer(writer) {}
    ~PacketPump();
    PacketPump(const PacketPump&) = delete;
    PacketPump& operator=(const PacketPump&) = delete;

    // Opens demuxer (unless it is open already) and chooses its streams (the
    // first H.264 video and the first AAC audio stream). Does not keep it: on
    // success the caller hands it to AdoptDemuxer, on failure destroys it. A
    // refused part leaves its reason in RefusalReason.
    bool AttachDemuxer(PartDemuxer* demuxer);
    // Replaces partInput by a new demuxer reading through io, attached and
    // adopted.
    bool ReopenDemuxer();
    // Keeps a demuxer that AttachDemuxer accepted as partInput, reads the
    // part's first packets and describes its codecs. False (the demuxer is
    // kept) when the codec configuration cannot be read.
    bool AdoptDemuxer(std::unique_ptr<PartDemuxer> demuxer);
    // The attached part's streams and codec configuration.
    const PartCodecs& Codecs() const { return codecs; }
    // Reads and writes the next packet of the chosen streams. Returns the
    // bytes it added to the output; 0 at the end of the part (whose ends then
    // become what the next part continues from) or when the write is refused.
    // lastPacketTime, when given, gets the packet's raw time in its part.
    uint32_t ReadAndMuxPacket(double* lastPacketTime);
    // Seeks the attached part to seconds from its start: reading continues
    // from the last keyframe presenting at or before that time, even when
    // the part's end had been reached.
    bool SeekPart(double seconds);
    // After a seek: the part's start lies at base on the joined timeline.
    void PlaceAt(double base);
    // Consumes the packet ReadAndMuxPacket would write next, without writing it.
    void SkipPacket();
    // A new timeline: the next part attached starts it at 0.
    void ClearTiming();
    // The current part ended before its stated length (seconds): the part
    // after it starts where that length ends, as if the part were complete,
    // so that what follows keeps the place the playlist's durations give it.
    void KeepStatedLength(double seconds);
    // The output's stream numbering: packets are handed over with the index
    // the first part's stream of their kind had (the tracks').
    void SetTrackStreams(int32_t video, int32_t audio) {
        trackVideoStream = video;
        trackAudioStream = audio;
    }
    // What the attached part's framing and index say of its end so far.
    const PartIntegrity& Integrity() const { return integrity; }
    // Why the last part was refused; empty when it was not.
    const std::string& RefusalReason() const { return refusalReason; }
    // What the current part presented so far.
    PartSeam Seam() const;

    // The current part, or null. Replace it through ReopenDemuxer or
    // AdoptDemuxer, which reset the part's state.
    std::unique_ptr<PartDemuxer> partInput;
    IOCallback* io = nullptr;        ///< not owned; new demuxers read through it
    MuxOutput* output = nullptr;     ///< not owned
    PacketWriter* writer = nullptr;  ///< not owned

    int32_t audioStreamIndex = -1;
    int32_t videoStreamIndex = -1;
    int32_t audioTicksPerSecond = 0;
    int32_t videoTicksPerSecond = 0;
    double offset = 0.0;        ///< seconds added to the current part's times
    double startTime = 0.0;     ///< container start time of the current part, seconds
    std::string refusalReason;  ///< see RefusalReason
    // How the attached part's packets ran out: 0 while they come; the
    // result of av_read_frame at the part's end (AVERROR_EOF when it ended
    // cleanly, another error when reading failed).
    int readResult = 0;
    bool packetRefused = false;  ///< the writer refused a packet of the attached part
    double reachedSeconds =
        0.0;  ///< latest packet end seen in the attached part, seconds from its start

private:
    enum class Placement { Pending, Placed };
    // One chosen stream: 0 video, 1 audio.
    struct Stream {
        int32_t index = -1;
        double tick = 0.0;          ///< seconds per time-base tick
        double frameSeconds = 0.0;  ///< a frame's duration when packets carry none; 0 unknown
        double start = PartSeam::kUnknown;  ///< earliest shown presentation in the part (own time)
        double visibleStart =
            PartSeam::kUnknown;           ///< earliest presentation the container shows (own time)
        double end = PartSeam::kUnknown;  ///< presentation end of what was shown of the part
        double previousEnd = PartSeam::kUnknown;   ///< the stream's end in the parts before
        double firstWritten = PartSeam::kUnknown;  ///< earliest time shown of the part
        double firstCounted =
            PartSeam::kUnknown;  ///< earliest time shown of a packet that counts for the start
        double firstCountedOwn = PartSeam::kUnknown;            ///< the same packet's own time
        int64_t lastDts = std::numeric_limits<int64_t>::min();  ///< ticks (none: AV_NOPTS_VALUE)
        double lastDuration = 0.0;                              ///< seconds
        double nextTime =
            PartSeam::kUnknown;  ///< own time after the last packet, for packets without one
        double declaredStart = PartSeam::kUnknown;  ///< own time the container starts the stream at
        double declaredEnd = PartSeam::kUnknown;    ///< own time the container ends the stream at
        PacketLog carried;                          ///< the part's packets so far
        PacketLog previous;                         ///< the part before's packets
        // Where the part's packets repeat the part before's end: the index in
        // previous of the packet the next one repeats; PacketLog::kNone when
        // they do not (or no longer) repeat it.
        size_t repeatAt = PacketLog::kNone;
        double repeatOffset =
            PartSeam::kUnknown;  ///< the offset that shows the repeat where it was
    };
    // What becomes of a packet: shown; shown although hidden; written as
    // decoded but not shown; left out (with a reason).
    enum class Use { Show, ShowHidden, DecodeOnly, LeaveOut };

    void ResetPart();
    void DropQueue();
    bool ReadPartStart();
    bool ScanPartTo(double seconds);  ///< SeekPart without FFmpeg's seek; see the .cpp
    bool FindKeyframeBefore(double target);
    void PlaceFromPrevious();
    // The next packet of a chosen stream (queued or read) into raw; false at the end.
    bool NextRaw(AVPacket* raw);
    // Whether a packet's own framing says it is cut short: FFmpeg's mark, an
    // H.264 NAL unit or an ADTS frame that runs past the packet's end.
    bool CutShort(const AVPacket* raw) const;
    // Whether a packet the container hides is a picture later pictures need.
    bool IsNeededPicture(const AVPacket* raw) const;
    uint64_t Identity(const AVPacket* raw) const;
    // How far audio may begin before the previous part's audio ends, seconds.
    double AudioOverlapTolerance() const;
    // Whether a part before on this timeline is continued (its ends are known).
    bool Continuing() const;
    // What becomes of a hidden packet at own time in stream st.
    Use HiddenUse(const AVPacket* raw, const Stream& st, double own, const char** reason) const;
    // Finds, from the packets read ahead, where the part begins by repeating
    // the part before's last packets (the video must, for either stream to),
    // and the offset that shows the first repeat where the part before did.
    void FindRepeats();
    void EndPart();
    // av_read_frame on the part, remembering a failed result for readResult.
    int ReadFrame(AVPacket* packet);
    uint32_t Pump(double* lastPacketTime, bool write);

    Stream streams[2];
    PartCodecs codecs;
    std::deque<AVPacket*> queued;  ///< packets read ahead, owned
    bool queueFromStart = false;   ///< queued holds every packet the part's demuxer has read
    Placement placement = Placement::Pending;
    bool newTimeline = true;  ///< no part has been written on this timeline yet
    double timelineStart =
        PartSeam::kUnknown;  ///< 0 while the part that starts the timeline is read
    bool partEnded = false;  ///< the end of partInput has been read
    bool sawEnd = false;     ///< the read-ahead reached the end of the part
    int endRead = 0;         ///< the failed av_read_frame result that ended the part's reading
    PartSeam seam;
    PartIntegrity integrity;
    int32_t trackVideoStream = -1;
    int32_t trackAudioStream = -1;
};

// Where a part's streams start and end in its own time, seconds (as its
// container states them); NaN where not known.
struct PartExtent {
    double videoStart = PartSeam::kUnknown, videoEnd = PartSeam::kUnknown;
    double audioStart = PartSeam::kUnknown, audioEnd = PartSeam::kUnknown;
    double audioFrame = 0.0;  ///< an audio frame's duration; 0 unknown
};
// The length of the parts joined by the seam rule, from their stated
// extents; NaN when a part's extent is not known.
double JoinedLength(const std::vector<PartExtent>& parts);

// Tick rate of a time base num/den as whole ticks per second.
int32_t TicksPerSecond(int num, int den);
