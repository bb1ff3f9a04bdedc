// The engine's packet pump: owns the current part's demuxer, chooses its
// video and audio streams, reads its packets, moves their times onto one
// timeline (rebasing) and hands them to the muxer through PacketWriter.
//
// Timeline: each part starts where the previous one ended, measured either
// from the last packets of the previous part (per stream) or from its
// container duration (useContainerDuration).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Zelvora/Core/PartDemuxer.h"
#include "Zelvora/mux/MuxerPacket.h"

class IOCallback;
class MatroskaMuxer;

class PacketPump {
public:
    // output: where the writer's bytes go (measured per packet); writer: the
    // muxer. Neither is owned.
    PacketPump(MuxOutput* output, PacketWriter* writer) : output(output), writer(writer) {}
    ~PacketPump();
    PacketPump(const PacketPump&) = delete;
    PacketPump& operator=(const PacketPump&) = delete;

    // Opens demuxer and chooses its video and audio streams. Does not keep it:
    // on success the caller stores it as partInput, on failure destroys it.
    // A refused choice of streams sets refusalReason; a demuxer that cannot
    // be opened leaves it empty.
    bool AttachDemuxer(PartDemuxer* demuxer);
    // Whether muxer can take the attached part's streams: codecs the track
    // setup takes, with the codec configuration the stream was begun with.
    // Sets refusalReason when it cannot.
    bool AcceptCodecs(const MatroskaMuxer& muxer);
    // Why the last part's streams or codec configuration were refused, in
    // one line; empty when nothing was refused since the part was attached.
    const std::string& RefusalReason() const { return refusalReason; }
    // Replaces partInput by a new demuxer reading through io.
    bool ReopenDemuxer();
    // Keeps a demuxer that AttachDemuxer accepted as partInput.
    void AdoptDemuxer(std::unique_ptr<PartDemuxer> demuxer) {
        partInput = std::move(demuxer);
        partEnded = false;
        ForgetPartEnd();
    }
    // The attached part's container and chosen streams (format null when no
    // part is attached).
    PartStreams Streams() const;
    // Reads and writes one packet of streams 0 and 1. Returns the bytes it
    // added to the output; 0 at the end of the part (the offsets then move to
    // where this part ended) or when the write is refused (they do not).
    // lastPacketTime, when given, gets the packet's raw time in its part.
    uint32_t ReadAndMuxPacket(double* lastPacketTime);
    // Seeks the attached part to seconds from its start; reading continues
    // there even when the part's end had been reached.
    bool SeekPart(double seconds);
    // Reads and drops one packet of the current part.
    void SkipPacket();
    // Forgets the last packets and sets both offsets to 0.
    void ClearTiming();

    // The current part, or null. Replace it through ReopenDemuxer or
    // AdoptDemuxer, which reset the end-of-part state.
    std::unique_ptr<PartDemuxer> partInput;
    IOCallback* io = nullptr;        ///< not owned; new demuxers read through it
    MuxOutput* output = nullptr;     ///< not owned
    PacketWriter* writer = nullptr;  ///< not owned

    int32_t audioStreamIndex = -1;
    int32_t videoStreamIndex = -1;
    int32_t audioTicksPerSecond = 0;
    int32_t videoTicksPerSecond = 0;
    int32_t audioLastDuration = 0;      ///< ticks
    int32_t videoLastDuration = 0;      ///< ticks
    int64_t audioLastTime = 0;          ///< ticks
    int64_t videoLastTime = 0;          ///< ticks
    double audioOffset = 0.0;           ///< seconds added to the current part's audio times
    double videoOffset = 0.0;           ///< seconds added to the current part's video times
    double startTime = 0.0;             ///< container start time of the current part, seconds
    int64_t audioStartTicks = 0;        ///< startTime in audio ticks
    int64_t videoStartTicks = 0;        ///< startTime in video ticks
    bool useContainerDuration = false;  ///< advance offsets by the container duration

    std::string refusalReason;  ///< see RefusalReason
    // How the attached part's packets ran out: 0 while they come; the
    // result of av_read_frame at the part's end (AVERROR_EOF when it ended
    // cleanly, another error when reading failed).
    int readResult = 0;
    bool packetRefused = false;   ///< the writer refused a packet of the attached part
    double reachedSeconds = 0.0;  ///< latest packet end seen in the attached part, seconds from its start

private:
    // Seconds per tick of each chosen stream: the exact time base, so that
    // time bases such as 1001/30000 are not rounded.
    double audioTickSeconds = 0.0;
    double videoTickSeconds = 0.0;
    bool partEnded = false;  ///< the end of partInput has been read

    void AdvanceOffsetsByLastPackets();
    // A new part is attached: nothing read or refused yet.
    void ForgetPartEnd() {
        readResult = 0;
        packetRefused = false;
        reachedSeconds = 0.0;
    }
};

// Tick rate of a time base num/den as whole ticks per second.
int32_t TicksPerSecond(int num, int den);
