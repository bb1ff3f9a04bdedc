// The Matroska muxer the join engine drives: runs the track setup, owns the
// segment writer and routes every byte it writes, into headerBuffer while the
// header is written and into the engine's output afterwards. The engine's
// packet pump writes the packets (PacketWriter).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Zelvora/base/MemoryStream.h"
#include "Zelvora/mux/MuxerPacket.h"
#include "Zelvora/mux/MuxerSink.h"
#include "Zelvora/mux/PacketShaper.h"
#include "Zelvora/mux/PartCodecs.h"

class MatroskaSegmentWriter;

class MatroskaMuxer final : public PacketWriter {
public:
    explicit MatroskaMuxer(MuxOutput* output);
    ~MatroskaMuxer();
    MatroskaMuxer(const MatroskaMuxer&) = delete;
    MatroskaMuxer& operator=(const MatroskaMuxer&) = delete;

    // The writer from Begin to Finish, else null.
    MatroskaSegmentWriter* SegmentWriter() { return writer.get(); }
    // Adds the tracks described by the first part's codecs, keeps them as
    // the tracks' configuration and writes the stream header into
    // headerBuffer; duration in seconds. Once per muxer.
    bool Begin(const PartCodecs& part, double duration);
    // Closes the open cluster and ends the writer; the Segment keeps its
    // unknown size.
    bool Finish(double duration);
    // Writes one frame, in the form its track expects (see PacketShaper).
    bool WritePacket(const MuxerPacket& packet) override;
    // The frames that follow are the part's. False, with the reason, when
    // the tracks cannot carry its streams (another audio sample rate, channel
    // count or object type). H.264 parameter sets that differ from the track
    // header's travel in-band with the part's keyframes, and from then on
    // every part's keyframes carry their sets: the decoder holds whichever
    // sets came last.
    bool UsePart(const PartCodecs& part, std::string* reason);
    // Whether a part's H.264 parameter sets have differed from the track
    // header's in this stream.
    bool CarriesParameterSets() const { return setsChanged; }

    MemoryStream headerBuffer;  ///< the stream header, written during Begin
    MuxOutput* output;          ///< not owned; where the bytes go after the header
    // The value last given to Begin or Finish, seconds.
    double duration = 0.0;
    // The codec configuration the stream was begun with (the track headers').
    PartCodecs trackCodecs;
    // Keep room for a SeekHead after the segment information (a copy to be
    // finished as a file); set before Begin.
    bool reserveSeekHead = false;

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
    PacketShaper shaper;
    bool setsChanged = false;
};
