// The layout of a decoder fuzz input, shared by the target and the seed
// maker: codec index, flags, two 16-bit stream values (width and height, or
// channels and rate), a 16-bit configuration length and the configuration,
// then packets: flags, a 16-bit length and the bytes. Numbers little-endian.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

namespace decoder_input {

struct Codec {
    AVMediaType type;
    AVCodecID id;
};
// Indexed by the input's first byte (modulo the count).
inline constexpr Codec kCodecs[] = {
    {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},       {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC},
    {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG1VIDEO}, {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO},
    {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4},      {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MJPEG},
    {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_VP8},        {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_VP9},
    {AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H263},       {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC},
    {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP3},        {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_FLAC},
    {AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_ALAC},
};
// Audio: the second stream value picks the rate (modulo the count); the
// first gives 1 + value % 8 channels.
inline constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

enum Flag : uint8_t {
    kFlushMidway = 1,  ///< a Flush after half the packets, as at a seek
    kDrain = 2,        ///< null inputs at the end
};
enum PacketFlag : uint8_t {
    kCleanPoint = 1,
    kDiscontinuity = 2,
    kNoTime = 4,
};

}  // namespace decoder_input
