// The muxer as the join engine drives it. The base class owns the current
// part's demuxer and turns its packets into packets of the joined stream
// (stream choice, rebasing onto one timeline); the derived muxer writes them.
#pragma once

#include <cstdint>
#include <memory>

#include "Zelvora/Core/PartDemuxer.h"
#include "Zelvora/base/MemoryStream.h"

class IOCallback;
class MatroskaSegmentWriter;

// Where the muxed bytes go after the header: the join engine's output buffer.
class RemuxOutput {
public:
    virtual uint32_t WriteOutput(const void* bytes, uint32_t count) = 0;
    // Extends the output when position lies beyond its end.
    virtual bool SeekOutput(int64_t position) = 0;
    virtual int64_t TellOutput() = 0;

protected:
    ~RemuxOutput() = default;
};

// One packet of the current part, with its times on the joined timeline.
struct MuxerPacket {
    int32_t streamIndex = 0;
    int64_t dts = 0;       ///< stream time-base ticks
    int64_t pts = 0;       ///< stream time-base ticks; AV_NOPTS_VALUE when absent
    int64_t duration = 0;  ///< ticks
    uint8_t keyframe = 0;
    uint8_t corrupt = 0;
    const uint8_t* data = nullptr;  ///< not owned
    int32_t size = 0;
    double dtsTime = 0.0;       ///< seconds on the joined timeline
    double ptsTime = 0.0;       ///< seconds on the joined timeline
    double durationTime = 0.0;  ///< seconds
};

class PartRemuxer {
public:
    explicit PartRemuxer(RemuxOutput* output) : output(output) {}
    virtual ~PartRemuxer();
    PartRemuxer(const PartRemuxer&) = delete;
    PartRemuxer& operator=(const PartRemuxer&) = delete;

    virtual MatroskaSegmentWriter* SegmentWriter() { return nullptr; }
    // Whether the part now attached continues the codec configuration the
    // stream was begun with.
    virtual bool IsCodecConfigUnchanged(IOCallback* /*previousIo*/, IOCallback* /*io*/) {
        return true;
    }
    virtual bool OutputChanged(RemuxOutput* /*previous*/, RemuxOutput* /*next*/) { return true; }
    // Writes the stream header (into headerBuffer); duration in seconds.
    virtual bool Begin(double duration) = 0;
    virtual bool Finish(double duration) = 0;
    virtual bool WritePacket(const MuxerPacket& packet) = 0;

    // Opens demuxer and chooses its video and audio streams. Does not keep it:
    // on success the caller stores it as partInput, on failure destroys it.
    bool AttachDemuxer(PartDemuxer* demuxer);
    // Replaces partInput by a new demuxer reading through io.
    bool ReopenDemuxer();
    // Keeps a demuxer that AttachDemuxer accepted as partInput.
    void AdoptDemuxer(std::unique_ptr<PartDemuxer> demuxer) {
        partInput = std::move(demuxer);
        partEnded = false;
    }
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
    MemoryStream headerBuffer;      ///< the stream header, written during Begin
    IOCallback* io = nullptr;       ///< not owned; new demuxers read through it
    RemuxOutput* output = nullptr;  ///< not owned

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

private:
    // Seconds per tick of each chosen stream: the exact time base, so that
    // time bases such as 1001/30000 are not rounded.
    double audioTickSeconds = 0.0;
    double videoTickSeconds = 0.0;
    bool partEnded = false;  ///< the end of partInput has been read

    void AdvanceOffsetsByLastPackets();
};

// Tick rate of a time base num/den as whole ticks per second.
int32_t TicksPerSecond(int num, int den);
