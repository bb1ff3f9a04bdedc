// For hosts that demultiplex with FFmpeg: the input media type the transform
// expects for one stream, built from the stream's codec parameters.
//
// Video: subtype from the codec ('avc1' / 'hvc1' for length-prefixed H.264 /
// HEVC with their configuration record as user data; the Annex B subtypes with
// profile, level and the parameter sets as sequence header; MPEG-1 / MPEG-2
// with their sequence header, taken from the first packet when the container
// has none), frame size, frame rate, pixel aspect ratio, bit rate.
// Audio: subtype from the codec, channels, rate, bits, block alignment, bit
// rate; AAC user data is the 12 HEAACWAVEINFO bytes followed by the
// AudioSpecificConfig; ALAC user data is the ALACSpecificConfig without its
// atom header; other codecs get their extradata as it is.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/com/ComPtr.h"
#include "platform/mf/MfMediaType.h"

namespace tarnick_host {

inline bool VideoSubtypeFor(AVCodecID id, bool lengthPrefixed, GUID* subtype) {
    switch (id) {
        case AV_CODEC_ID_H264:
            *subtype = lengthPrefixed ? FourCCGuid("avc1") : MFVideoFormat_H264;
            return true;
        case AV_CODEC_ID_HEVC:
            *subtype = lengthPrefixed ? FourCCGuid("hvc1") : MFVideoFormat_HEVC;
            return true;
        case AV_CODEC_ID_H263:
            *subtype = MFVideoFormat_H263;
            return true;
        case AV_CODEC_ID_VP6:
            *subtype = FourCCGuid("VP60");
            return true;
        case AV_CODEC_ID_VP6F:
            *subtype = FourCCGuid("VP6F");
            return true;
        case AV_CODEC_ID_VP8:
            *subtype = MFVideoFormat_VP80;
            return true;
        case AV_CODEC_ID_VP9:
            *subtype = MFVideoFormat_VP90;
            return true;
        case AV_CODEC_ID_RV30:
            *subtype = FourCCGuid("RV30");
            return true;
        case AV_CODEC_ID_RV40:
            *subtype = FourCCGuid("RV40");
            return true;
        case AV_CODEC_ID_MPEG1VIDEO:
            *subtype = MFVideoFormat_MPG1;
            return true;
        case AV_CODEC_ID_MPEG2VIDEO:
            *subtype = MFVideoFormat_MPEG2;
            return true;
        case AV_CODEC_ID_MPEG4:
            *subtype = MFVideoFormat_MP4V;
            return true;
        case AV_CODEC_ID_MSMPEG4V3:
            *subtype = MFVideoFormat_MP43;
            return true;
        case AV_CODEC_ID_MJPEG:
            *subtype = MFVideoFormat_MJPG;
            return true;
        case AV_CODEC_ID_WMV1:
            *subtype = MFVideoFormat_WMV1;
            return true;
        case AV_CODEC_ID_WMV2:
            *subtype = MFVideoFormat_WMV2;
            return true;
        case AV_CODEC_ID_WMV3:
            *subtype = MFVideoFormat_WMV3;
            return true;
        case AV_CODEC_ID_VC1:
            *subtype = MFVideoFormat_WVC1;
            return true;
        default:
            return false;
    }
}

inline bool AudioSubtypeFor(AVCodecID id, GUID* subtype) {
    switch (id) {
        case AV_CODEC_ID_AAC:
            *subtype = MFAudioFormat_AAC;
            return true;
        case AV_CODEC_ID_MP3:
            *subtype = MFAudioFormat_MP3;
            return true;
        case AV_CODEC_ID_FLAC:
            *subtype = MFAudioFormat_FLAC;
            return true;
        case AV_CODEC_ID_ALAC:
            *subtype = MFAudioFormat_ALAC;
            return true;
        default:
            return false;
    }
}

// The MPEG-1/2 sequence header (with its extensions) at the start of an
// elementary stream packet: from 00 00 01 B3 up to the first start code that
// is neither a sequence extension (B5) nor user data (B2).
inline std::vector<uint8_t> MpegSequenceHeader(const uint8_t* data, size_t size) {
    auto startCodeAt = [&](size_t i) {
        return i + 3 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    };
    size_t begin = 0;
    while (begin < size && !(startCodeAt(begin) && data[begin + 3] == 0xB3)) ++begin;
    if (begin >= size) return {};
    size_t end = begin + 4;
    while (end < size && !(startCodeAt(end) && data[end + 3] != 0xB5 && data[end + 3] != 0xB2))
        ++end;
    return std::vector<uint8_t>(data + begin, data + end);
}

// firstPacket: the stream's first packet (for MPEG-1/2 without extradata), or null.
// On failure, *error says why.
inline HRESULT CreateStreamMediaType(const AVCodecParameters* par, AVRational frameRate,
                                     const AVPacket* firstPacket, IMFMediaType** out,
                                     std::string* error) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.GetAddressOf());
    if (FAILED(hr)) return *error = "cannot create a media type", hr;
    const uint8_t* extra = par->extradata;
    const size_t extraSize = par->extradata ? static_cast<size_t>(par->extradata_size) : 0;
    GUID subtype{};
    auto check = [&](HRESULT r) {
        if (SUCCEEDED(hr) && FAILED(r)) hr = r;
    };
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        bool lengthPrefixed = extraSize > 0 && extra[0] == 1;  // avcC / hvcC record
        if (!VideoSubtypeFor(par->codec_id, lengthPrefixed, &subtype)) {
            return *error =
                       std::string("unsupported video codec ") + avcodec_get_name(par->codec_id),
                   E_FAIL;
        }
        check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
        check(type->SetGUID(MF_MT_SUBTYPE, subtype));
        check(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, static_cast<UINT32>(par->width),
                                 static_cast<UINT32>(par->height)));
        if (frameRate.num > 0 && frameRate.den > 0) {
            check(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE,
                                      static_cast<UINT32>(frameRate.num),
                                      static_cast<UINT32>(frameRate.den)));
        }
        if (par->sample_aspect_ratio.num > 0 && par->sample_aspect_ratio.den > 0) {
            check(MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO,
                                      static_cast<UINT32>(par->sample_aspect_ratio.num),
                                      static_cast<UINT32>(par->sample_aspect_ratio.den)));
        }
        if (par->bit_rate > 0 && par->bit_rate <= UINT32_MAX) {
            check(type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(par->bit_rate)));
        }
        bool needsHeader = subtype == MFVideoFormat_H264 || subtype == MFVideoFormat_HEVC ||
                           subtype == MFVideoFormat_MPG1 || subtype == MFVideoFormat_MPEG2;
        if (needsHeader) {
            // Profile and level as the stream states them, at least 1 so that
            // they count as present.
            check(type->SetUINT32(MF_MT_MPEG2_PROFILE,
                                  static_cast<UINT32>(par->profile > 0 ? par->profile : 1)));
            check(type->SetUINT32(MF_MT_MPEG2_LEVEL,
                                  static_cast<UINT32>(par->level > 0 ? par->level : 1)));
            std::vector<uint8_t> header(extra, extra + extraSize);
            if (header.empty() && firstPacket && firstPacket->data) {
                header =
                    MpegSequenceHeader(firstPacket->data, static_cast<size_t>(firstPacket->size));
            }
            if (header.empty()) return *error = "the stream has no sequence header", E_FAIL;
            check(type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(),
                                static_cast<UINT32>(header.size())));
        } else if (extraSize) {
            check(type->SetBlob(MF_MT_USER_DATA, extra, static_cast<UINT32>(extraSize)));
        }
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (!AudioSubtypeFor(par->codec_id, &subtype)) {
            return *error =
                       std::string("unsupported audio codec ") + avcodec_get_name(par->codec_id),
                   E_FAIL;
        }
        check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio));
        check(type->SetGUID(MF_MT_SUBTYPE, subtype));
        check(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS,
                              static_cast<UINT32>(par->ch_layout.nb_channels)));
        check(
            type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(par->sample_rate)));
        int bits =
            par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
        if (bits > 0)
            check(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, static_cast<UINT32>(bits)));
        if (par->block_align > 0)
            check(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT,
                                  static_cast<UINT32>(par->block_align)));
        if (par->bit_rate > 0 && par->bit_rate <= UINT32_MAX) {
            check(type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(par->bit_rate)));
        }
        std::vector<uint8_t> user;
        if (par->codec_id == AV_CODEC_ID_AAC) {
            // HEAACWAVEINFO after its WAVEFORMATEX: payload type 0 (raw), profile
            // and level 0xFE (unspecified), struct type 0, reserved words.
            const uint8_t info[12] = {0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            user.assign(info, info + 12);
            user.insert(user.end(), extra, extra + extraSize);
        } else if (par->codec_id == AV_CODEC_ID_ALAC && extraSize >= 12 &&
                   std::memcmp(extra + 4, "alac", 4) == 0) {
            user.assign(extra + 12, extra + extraSize);
        } else {
            user.assign(extra, extra + extraSize);
        }
        if (!user.empty())
            check(type->SetBlob(MF_MT_USER_DATA, user.data(), static_cast<UINT32>(user.size())));
    } else {
        return *error = "the stream is neither audio nor video", E_FAIL;
    }
    if (FAILED(hr)) return *error = "cannot describe the stream", hr;
    *out = type.Detach();
    return S_OK;
}

}  // namespace tarnick_host
