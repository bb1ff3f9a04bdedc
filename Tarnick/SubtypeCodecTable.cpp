/*
 * Decides in two separate tests whether an input media type can be decoded. LookupCodec maps the
 * major type and subtype to an FFmpeg codec by a linear search of a constant table;
 * AcceptsInputType checks the attributes that the major type calls for and does not look at the
 * table, so a caller needs both. Small helpers turn a missing attribute into GUID_NULL, 0 or
 * false.
 */
#include "Tarnick/SubtypeCodecTable.h"

namespace {

// Several subtypes may share a codec: MP4V, MP4S and M4S2 all select MPEG-4. A new row must not
// repeat a subtype, as the later one would never be found.
const SubtypeCodecEntry kRows[] = {
    {FourCCGuid("avc1"), AV_CODEC_ID_H264},        {FourCCGuid("hvc1"), AV_CODEC_ID_HEVC},
    {MFVideoFormat_H264, AV_CODEC_ID_H264},        {MFVideoFormat_HEVC, AV_CODEC_ID_HEVC},
    {MFVideoFormat_H263, AV_CODEC_ID_H263},        {FourCCGuid("VP60"), AV_CODEC_ID_VP6},
    {FourCCGuid("VP6F"), AV_CODEC_ID_VP6F},        {MFVideoFormat_VP80, AV_CODEC_ID_VP8},
    {MFVideoFormat_VP90, AV_CODEC_ID_VP9},         {FourCCGuid("RV30"), AV_CODEC_ID_RV30},
    {FourCCGuid("RV40"), AV_CODEC_ID_RV40},        {MFVideoFormat_MPG1, AV_CODEC_ID_MPEG1VIDEO},
    {MFVideoFormat_MPEG2, AV_CODEC_ID_MPEG2VIDEO}, {MFVideoFormat_MP4V, AV_CODEC_ID_MPEG4},
    {MFVideoFormat_MP4S, AV_CODEC_ID_MPEG4},       {MFVideoFormat_M4S2, AV_CODEC_ID_MPEG4},
    {MFVideoFormat_MP43, AV_CODEC_ID_MSMPEG4V3},   {MFVideoFormat_MJPG, AV_CODEC_ID_MJPEG},
    {MFVideoFormat_WMV1, AV_CODEC_ID_WMV1},        {MFVideoFormat_WMV2, AV_CODEC_ID_WMV2},
    {MFVideoFormat_WMV3, AV_CODEC_ID_WMV3},        {MFVideoFormat_WVC1, AV_CODEC_ID_VC1},
    {MFAudioFormat_AAC, AV_CODEC_ID_AAC},          {MFAudioFormat_MP3, AV_CODEC_ID_MP3},
    {MFAudioFormat_FLAC, AV_CODEC_ID_FLAC},        {MFAudioFormat_ALAC, AV_CODEC_ID_ALAC},
};

GUID ReadGuid(IMFMediaType* type, REFGUID key) {
    GUID g = GUID_NULL;
    if (FAILED(type->GetGUID(key, &g))) g = GUID_NULL;
    return g;
}

// A missing or mistyped numeric attribute counts as 0.
UINT32 Read32(IMFMediaType* type, REFGUID key) {
    return MFGetAttributeUINT32(type, key, 0);
}

bool Has32(IMFMediaType* type, REFGUID key, UINT32* value) {
    return SUCCEEDED(type->GetUINT32(key, value));
}

bool AcceptsAudio(IMFMediaType* type) {
    UINT32 channels = 0, rate = 0, bits = 0;
    if (!Has32(type, MF_MT_AUDIO_NUM_CHANNELS, &channels) || channels == 0) return false;
    if (!Has32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate) || rate < 8000) return false;
    // A missing bit depth is accepted, unlike a missing channel count or rate; 32 passes and 33
    // does not.
    return !Has32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, &bits) || bits <= 32;
}

bool AcceptsVideo(IMFMediaType* type) {
    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 ||
        height == 0) {
        return false;
    }
    GUID subtype = ReadGuid(type, MF_MT_SUBTYPE);
    bool isMpg1 = subtype == MFVideoFormat_MPG1;
    if (!(subtype == MFVideoFormat_H264 || subtype == MFVideoFormat_HEVC || isMpg1 ||
          subtype == MFVideoFormat_MPEG2)) {
        // 'avc1' and 'hvc1' are different GUIDs from H264 and HEVC, so they end here with only the
        // frame size checked.
        return true;
    }
    // MPEG-1 needs just a non-empty sequence header. H264, HEVC and MPEG2 must also have a
    // non-zero profile and level, or they fall through to false.
    if ((Read32(type, MF_MT_MPEG2_PROFILE) != 0 && Read32(type, MF_MT_MPEG2_LEVEL) != 0) ||
        isMpg1) {
        UINT32 size = 0;
        return SUCCEEDED(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) && size != 0;
    }
    return false;
}

}  // namespace

const SubtypeCodecEntry* SubtypeCodecTableRows(size_t* count) {
    *count = sizeof(kRows) / sizeof(kRows[0]);
    return kRows;
}

AVCodecID LookupCodec(IMFMediaType* type) {
    if (!type) return AV_CODEC_ID_NONE;
    GUID major = ReadGuid(type, MF_MT_MAJOR_TYPE);
    if (!(major == MFMediaType_Audio || major == MFMediaType_Video)) return AV_CODEC_ID_NONE;
    GUID subtype = ReadGuid(type, MF_MT_SUBTYPE);
    for (const SubtypeCodecEntry& row : kRows) {
        if (row.subtype == subtype) return row.codecId;
    }
    return AV_CODEC_ID_NONE;
}

// Unlike LookupCodec this does not test for null, so type must point to a media type.
bool AcceptsInputType(IMFMediaType* type) {
    GUID major = ReadGuid(type, MF_MT_MAJOR_TYPE);
    if (major == MFMediaType_Audio) return AcceptsAudio(type);
    if (major == MFMediaType_Video) return AcceptsVideo(type);
    return false;
}
