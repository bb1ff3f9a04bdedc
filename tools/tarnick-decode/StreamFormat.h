// What the transform's output type says about the decoded stream, and the
// line tarnick-decode prints about what it writes.
#pragma once

#include <cstdint>
#include <string>

#include "Options.h"
#include "platform/mf/MfMediaType.h"

struct StreamFormat {
    bool video = false;
    // Video: NV12 of width x height.
    int width = 0;
    int height = 0;
    uint32_t rateNumerator = 0;  ///< frames per second as a ratio; 0/0 when unknown
    uint32_t rateDenominator = 0;
    uint32_t aspectNumerator = 1;  ///< pixel aspect ratio
    uint32_t aspectDenominator = 1;
    bool progressive = false;
    // Audio: interleaved samples.
    uint32_t sampleRate = 0;  ///< Hz
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t blockAlign = 0;  ///< bytes per sample frame (all channels)
    bool isFloat = false;     ///< IEEE float, else integer PCM (8-bit unsigned, wider signed)
};

// false when the type is neither NV12 video nor PCM / float audio.
bool ReadStreamFormat(IMFMediaType* type, StreamFormat* format);
// FFmpeg's name of the sample format: u8, s16le, s32le, f32le.
std::string SampleFormatName(const StreamFormat& f);
// e.g. "1280x720 nv12 25/1 fps", "1280x720 yuv420p 25/1 fps, y4m",
// "48000 Hz 2 ch f32le", "48000 Hz 2 ch s16le, wav"; md5 adds ", md5 per output".
std::string DescribeOutput(const StreamFormat& f, OutputFormat container, bool md5);
