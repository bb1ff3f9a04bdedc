// The muxer behind PartRemuxer: runs the track setup, owns the segment writer
// and routes every byte it writes, into headerBuffer while the header is
// written and into the join engine's output afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include "Zelvora/mux/MuxerSink.h"
#include "Zelvora/mux/PartRemuxer.h"

class MatroskaSegmentWriter;

class MatroskaMuxer : public PartRemuxer {
public:
    explicit MatroskaMuxer(RemuxOutput* output);
    ~MatroskaMuxer() override;

    MatroskaSegmentWriter* SegmentWriter() override { return writer.get(); }
    // Compares the extradata of the attached part's chosen streams with the
    // copies taken when the stream was begun; the arguments are not needed.
    bool IsCodecConfigUnchanged(IOCallback* previousIo, IOCallback* io) override;
    bool Begin(double duration) override;
    bool Finish(double duration) override;
    bool WritePacket(const MuxerPacket& packet) override;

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
