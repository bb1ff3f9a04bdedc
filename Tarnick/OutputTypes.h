// The one output media type the transform offers for a stream.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/mf/MfMediaType.h"

// NV12 at width × height with sampleSize bytes per sample (the Nv12Layout of
// that size; MF_MT_DEFAULT_STRIDE is the luma pitch, width); frame rate and
// pixel aspect ratio come from input (1:1 when it has none).
HRESULT BuildVideoOutputType(int width, int height, int sampleSize, bool progressive,
                             IMFMediaType* input, IMFMediaType** output);

// The packed PCM or float format of an opened audio decoder (planar formats
// are described by their interleaved equivalent).
WAVEFORMATEX AudioFormatOf(const AVCodecContext* context);
// The audio type for format, without MF_MT_AUDIO_PREFER_WAVEFORMATEX.
HRESULT BuildAudioOutputType(const WAVEFORMATEX& format, IMFMediaType** output);
