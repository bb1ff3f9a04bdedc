// Which input subtypes the transform takes, which FFmpeg decoder each selects,
// and the acceptance test of an input media type.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/mf/MfMediaType.h"

struct SubtypeCodecEntry {
    GUID subtype;
    AVCodecID codecId;
};

// The rows in search order; the first row whose subtype matches wins.
const SubtypeCodecEntry* SubtypeCodecTableRows(size_t* count);

// The codec for a type whose major type is audio or video and whose subtype
// is in the table; AV_CODEC_ID_NONE otherwise. Missing attributes read as GUID_NULL.
AVCodecID LookupCodec(IMFMediaType* type);

// The attribute checks for a type whose codec was found: audio needs a channel
// count, a rate of at least 8000 and at most 32 bits per sample; video needs a
// frame size, and H.264, HEVC, MPEG-1 and MPEG-2 need a sequence header.
bool AcceptsInputType(IMFMediaType* type);
