// The muxer behind PartRemuxer: runs the track setup, owns the segment writer
// and routes every byte it writes, into headerBuffer while the header is
// written and into the join engine's output afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Zelvora/mux/MuxerSink.h"
#include "Zelvora/mux/PartRemuxer.h"

class MatroskaSegmentWriter;
class MatroskaMuxer;

// Describes the attached part's video and audio streams as the writer's two
// tracks (video first) and stores their codec configuration in the muxer
// (StoreCodecConfig). Run by Begin before the header is written.
bool TrackSetup(MatroskaMuxer* muxer, MatroskaSegmentWriter* writer);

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

    // Kept by the track setup: the configuration the stream was begun with.
    void StoreCodecConfig(const uint8_t* audio, uint32_t audioSize, const uint8_t* video, uint32_t videoSize);

    // The value last given to Begin or Finish, seconds.
    double duration = 0.0;
    std::vector<uint8_t> audioConfigCopy;
    std::vector<uint8_t> videoConfigCopy;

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
