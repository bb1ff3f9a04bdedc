// The contract between the engine's packet pump and the muxer: where the
// muxed bytes go, and one packet with its times on the joined timeline.
#pragma once

#include <cstdint>

// Where the muxed bytes go after the header: the join engine's output buffer.
class MuxOutput {
public:
    virtual uint32_t WriteOutput(const void* bytes, uint32_t count) = 0;
    // Extends the output when position lies beyond its end.
    virtual bool SeekOutput(int64_t position) = 0;
    virtual int64_t TellOutput() = 0;

protected:
    ~MuxOutput() = default;
};

// One packet of the current part, with its times on the joined timeline.
struct MuxerPacket {
    int32_t streamIndex = 0;  ///< in the first part's numbering: the tracks' source streams
    int64_t dts = 0;          ///< stream time-base ticks
    int64_t pts = 0;          ///< stream time-base ticks; AV_NOPTS_VALUE when absent
    int64_t duration = 0;     ///< ticks
    uint8_t keyframe = 0;
    uint8_t corrupt = 0;
    uint8_t invisible = 0;          ///< decoded but not shown: later pictures need it
    const uint8_t* data = nullptr;  ///< not owned
    int32_t size = 0;
    double dtsTime = 0.0;       ///< seconds on the joined timeline
    double ptsTime = 0.0;       ///< seconds on the joined timeline
    double durationTime = 0.0;  ///< seconds
};

// What the pump writes its packets to.
class PacketWriter {
public:
    // False when the packet is refused (no stream begun, a short write).
    virtual bool WritePacket(const MuxerPacket& packet) = 0;

protected:
    ~PacketWriter() = default;
};
