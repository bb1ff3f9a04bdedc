// The audio engine: an FFmpeg decoder configured from the input media type,
// one compressed sample in and at most one sample of interleaved PCM or float
// out per call. Output times are counted from the decoded sample counts, in
// units of 100 ns. Runs under the transform lock.
#pragma once

#include <cstdint>

#include "Tarnick/FrameQueue.h"
#include "platform/mf/MfMediaType.h"
#include "platform/mf/MfSample.h"

class AudioDecoder {
public:
    // *output receives the audio output type.
    HRESULT Initialise(AVCodecID codecId, IMFMediaType* input, IMFMediaType** output);
    HRESULT ProcessSample(IMFSample* input, IMFSample** output);
    // The next input's time becomes the next output time.
    void Flush();

    const WAVEFORMATEX& OutputFormat() const { return outputFormat_; }

private:
    // Interleaves (or copies) the frame's samples into size bytes at out.
    void WriteSamples(const AVFrame* frame, uint8_t* out, size_t size) const;

    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    FrameQueue pending_;
    WAVEFORMATEX outputFormat_{};
    int64_t nextTimestamp_ = 0;   ///< 100 ns; -1 after a flush until an input with a time arrives
    int64_t cachedDuration_ = 0;  ///< 100 ns, for cachedSampleCount_ samples
    int32_t cachedSampleCount_ = 0;
    bool planar_ = false;
};
