// The Matroska muxer the join engine drives: runs the track setup, owns the
// segment writer and routes every byte it writes, into headerBuffer while the
// header is written and into the engine's output afterwards. The engine's
// packet pump writes the packets (PacketWriter).
#pragma once

#include <cstdint>
#include <memory>

#include "Zelvora/base/MemoryStream.h"
#include "Zelvora/mux/MuxerPacket.h"
#include "Zelvora/mux/MuxerSink.h"

class MatroskaSegmentWriter;

class MatroskaMuxer final : public PacketWriter {
public:
    explicit MatroskaMuxer(MuxOutput* output);
    ~MatroskaMuxer();
    MatroskaMuxer(const MatroskaMuxer&) = delete;
    MatroskaMuxer& operator=(const MatroskaMuxer&) = delete;

    // The writer from Begin to Finish, else null.
    MatroskaSegmentWriter* SegmentWriter() { return writer.get(); }
    // Adds the tracks of the part's chosen streams, copies their codec
    // configuration and writes the stream header into headerBuffer; duration
    // in seconds. Once per muxer.
    bool Begin(const PartStreams& part, double duration);
    // Closes the open cluster and ends the writer; the Segment keeps its
    // unknown size.
    bool Finish(double duration);
    bool WritePacket(const MuxerPacket& packet) override;
    // Whether the part's chosen streams carry the codec configuration (the
    // extradata) the stream was begun with; false for a part without a
    // container.
    bool IsCodecConfigUnchanged(const PartStreams& part) const;

    MemoryStream headerBuffer;  ///< the stream header, written during Begin
    MuxOutput* output;          ///< not owned; where the bytes go after the header
    // The value last given to Begin or Finish, seconds.
    double duration = 0.0;
    // The codec configuration (extradata) the stream was begun with, copied
    // by the track setup.
    MemoryStream audioConfigCopy;
    MemoryStream videoConfigCopy;

private:
    class Sink : public MuxerSink {
    public:
        explicit Sink(MatroskaMuxer* owner) : owner(owner) {}
        int32_t Write(const void* bytes, uint32_t count) override;
        int64_t Tell() override;
        int64_t Seek(int64_t position) override;

    private:
        MatroskaMuxer* owner;
    };

    Sink sink{this};
    std::unique_ptr<MatroskaSegmentWriter> writer;  ///< exists from Begin to Finish
    bool finishing = false;                         ///< set only while Finish destroys the writer
    MemoryStream* captureTarget = nullptr;          ///< headerBuffer while Begin writes the header
};
