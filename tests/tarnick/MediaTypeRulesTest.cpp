/*
 * Checks how the transform judges input media types and which output types it derives from those
 * it takes. The CheckInputType cases use types built by hand, without a media file. The output
 * tests demultiplex real streams, call SetInputType and read back what GetOutputType gives, so the
 * set has to succeed first. The last test separates the two steps, since a type can pass the check
 * and still fail when it is set. One further test pins the length of the codec table and a few of
 * its rows.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Tarnick/SubtypeCodecTable.h"
#include "TarnickTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// GUID_NULL leaves the attribute out altogether, so the cases without a major type or subtype test
// a missing key, not a key that holds a null GUID.
ComPtr<IMFMediaType> NewType(REFGUID major, REFGUID subtype) {
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.GetAddressOf());
    if (!(major == GUID_NULL)) t->SetGUID(MF_MT_MAJOR_TYPE, major);
    if (!(subtype == GUID_NULL)) t->SetGUID(MF_MT_SUBTYPE, subtype);
    return t;
}

const UINT8 kHeader[] = {0, 0, 1, 0xB3, 1, 2, 3, 4};

struct TypeCase {
    const char* name;
    GUID major;
    GUID subtype;
    // Runs after NewType has set the two GUIDs. The setters are lambdas with different captures,
    // hence of different types, and std::function lets one table hold them all.
    std::function<void(IMFMediaType*)> fill;
    HRESULT expected;
};

TEST(TarnickMediaTypes, CheckInputTypeFollowsTheTableAndTheAcceptanceTest) {
    // Returns a setter. The inner lambda captures w and h by value because it is called after this
    // one has returned.
    auto size = [](UINT32 w, UINT32 h) {
        return [=](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, w, h); };
    };
    // Profile and level are set either way, so the H264 case without a header differs from the
    // accepted one in the blob alone.
    auto profiled = [](bool header) {
        return [=](IMFMediaType* t) {
            MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1920, 1080);
            t->SetUINT32(MF_MT_MPEG2_PROFILE, 100);
            t->SetUINT32(MF_MT_MPEG2_LEVEL, 40);
            if (header) t->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, kHeader, sizeof(kHeader));
        };
    };
    // Zero channels or negative bits leave that attribute out. With -1 the FLAC type states no bit
    // depth and is accepted, while a stated 64 is refused.
    auto audio = [](UINT32 channels, UINT32 rate, int bits) {
        return [=](IMFMediaType* t) {
            if (channels) t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
            t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
            if (bits >= 0) t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, static_cast<UINT32>(bits));
        };
    };
    const TypeCase cases[] = {
        {"avc1 without profile or header", MFMediaType_Video, FourCCGuid("avc1"), size(1920, 1080),
         S_OK},
        {"avc1 without frame size", MFMediaType_Video, FourCCGuid("avc1"), [](IMFMediaType*) {},
         MF_E_INVALIDMEDIATYPE},
        {"avc1 of zero height", MFMediaType_Video, FourCCGuid("avc1"), size(1920, 0),
         MF_E_INVALIDMEDIATYPE},
        {"H264 with profile, level and header", MFMediaType_Video, MFVideoFormat_H264,
         profiled(true), S_OK},
        {"H264 without header", MFMediaType_Video, MFVideoFormat_H264, profiled(false),
         MF_E_INVALIDMEDIATYPE},
        {"H264 with header, no profile", MFMediaType_Video, MFVideoFormat_H264,
         [&](IMFMediaType* t) {
             size(64, 64)(t);
             t->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, kHeader, sizeof(kHeader));
         },
         MF_E_INVALIDMEDIATYPE},
        {"MPG1 with header only", MFMediaType_Video, MFVideoFormat_MPG1,
         [&](IMFMediaType* t) {
             size(320, 240)(t);
             t->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, kHeader, sizeof(kHeader));
         },
         S_OK},
        {"MPG1 with an empty header", MFMediaType_Video, MFVideoFormat_MPG1,
         [&](IMFMediaType* t) {
             size(320, 240)(t);
             // The key exists but its blob has length 0, so the refusal shows that presence alone
             // is not enough.
             t->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, kHeader, 0);
         },
         MF_E_INVALIDMEDIATYPE},
        {"MPEG2 with profile, level and header", MFMediaType_Video, MFVideoFormat_MPEG2,
         profiled(true), S_OK},
        {"H264_ES", MFMediaType_Video, MFVideoFormat_H264_ES, profiled(true),
         MF_E_INVALIDMEDIATYPE},
        {"HEVC_ES", MFMediaType_Video, MFVideoFormat_HEVC_ES, profiled(true),
         MF_E_INVALIDMEDIATYPE},
        {"NV12 is no input", MFMediaType_Video, MFVideoFormat_NV12, size(64, 64),
         MF_E_INVALIDMEDIATYPE},
        {"VP90", MFMediaType_Video, MFVideoFormat_VP90, size(64, 64), S_OK},
        {"no major type", GUID_NULL, FourCCGuid("avc1"), size(64, 64), MF_E_INVALIDMEDIATYPE},
        {"no subtype", MFMediaType_Video, GUID_NULL, size(64, 64), MF_E_INVALIDMEDIATYPE},
        {"AAC at 8000 Hz", MFMediaType_Audio, MFAudioFormat_AAC, audio(2, 8000, 16), S_OK},
        {"AAC at 7999 Hz", MFMediaType_Audio, MFAudioFormat_AAC, audio(2, 7999, 16),
         MF_E_INVALIDMEDIATYPE},
        {"AAC without channels", MFMediaType_Audio, MFAudioFormat_AAC, audio(0, 44100, 16),
         MF_E_INVALIDMEDIATYPE},
        {"FLAC at 64 bits", MFMediaType_Audio, MFAudioFormat_FLAC, audio(2, 44100, 64),
         MF_E_INVALIDMEDIATYPE},
        {"FLAC without bits", MFMediaType_Audio, MFAudioFormat_FLAC, audio(2, 44100, -1), S_OK},
        // The lookup does not match kinds: the major type alone decides.
        {"audio subtype on a video type", MFMediaType_Video, MFAudioFormat_MP3, size(64, 64), S_OK},
        {"video subtype on an audio type", MFMediaType_Audio, FourCCGuid("avc1"),
         audio(2, 44100, 16), S_OK},
    };
    // One transform serves all rows and has no type set on it, so the result of a row must not
    // depend on the rows before it.
    Transform t = NewTransform();
    for (const TypeCase& c : cases) {
        auto type = NewType(c.major, c.subtype);
        c.fill(type.Get());
        EXPECT_EQ(t.transform->CheckInputType(type.Get()), c.expected) << c.name;
    }
}

TEST(TarnickMediaTypes, EveryTableRowHasAnFfmpegDecoder) {
    size_t count = 0;
    const SubtypeCodecEntry* rows = SubtypeCodecTableRows(&count);
    // Stops the test on any other count, which keeps the fixed indexes 12 and 25 below inside the
    // table; 25 is its last row. Adding a row means changing this number, and the indexes if rows
    // move.
    ASSERT_EQ(count, 26u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_NE(avcodec_find_decoder(rows[i].codecId), nullptr)
            << avcodec_get_name(rows[i].codecId);
    }
    // Data1 holds the four characters with the first in the lowest byte: 0x61 'a', 0x76 'v', 0x63
    // 'c', 0x31 '1'.
    EXPECT_EQ(rows[0].subtype.Data1, 0x31637661u);  // 'avc1' first: it shadows nothing
    EXPECT_TRUE(rows[12].subtype == MFVideoFormat_MPEG2);
    EXPECT_EQ(rows[25].codecId, AV_CODEC_ID_ALAC);
}

// The NV12 type built from a real stream, with and without a pixel aspect ratio.
TEST(TarnickMediaTypes, VideoOutputTypeDescribesNv12) {
    DemuxedStream s = Demux("tarnick-640x360.mp4");
    for (bool withAspect : {false, true}) {
        ComPtr<IMFMediaType> input;
        MFCreateMediaType(input.GetAddressOf());
        s.type->CopyAllItems(input.Get());
        // The stream's type may carry a ratio already; without this the first pass could run with
        // one. Only the copy is changed, as s.type is needed again for the second pass.
        input->DeleteItem(MF_MT_PIXEL_ASPECT_RATIO);
        if (withAspect) MFSetAttributeRatio(input.Get(), MF_MT_PIXEL_ASPECT_RATIO, 4, 3);
        Transform t = NewTransform();
        ASSERT_EQ(t.transform->SetInputType(input.Get()), S_OK);
        ComPtr<IMFMediaType> out;
        ASSERT_EQ(t.transform->GetOutputType(out.GetAddressOf()), S_OK);
        GUID g{};
        out->GetGUID(MF_MT_MAJOR_TYPE, &g);
        EXPECT_TRUE(g == MFMediaType_Video);
        out->GetGUID(MF_MT_SUBTYPE, &g);
        EXPECT_TRUE(g == MFVideoFormat_NV12);
        struct Expect32 {
            GUID key;
            UINT32 value;
        };
        // The stride equals the width, so rows have no padding. The sample size is 640 * 360 =
        // 230400 luma bytes plus half as many for chroma, 345600 in all.
        const Expect32 values[] = {
            {MF_MT_COMPRESSED, 0},         {MF_MT_AVG_BIT_ERROR_RATE, 0},
            {MF_MT_DEFAULT_STRIDE, 640},   {MF_MT_ALL_SAMPLES_INDEPENDENT, 1},
            {MF_MT_FIXED_SIZE_SAMPLES, 1}, {MF_MT_SAMPLE_SIZE, 640 * 360 * 3 / 2},
        };
        // The default of 99 is none of the expected values, so a missing attribute fails even
        // where 0 is expected.
        for (const auto& v : values) EXPECT_EQ(MFGetAttributeUINT32(out.Get(), v.key, 99), v.value);
        UINT32 a = 0, b = 0;
        ASSERT_EQ(MFGetAttributeSize(out.Get(), MF_MT_FRAME_SIZE, &a, &b), S_OK);
        EXPECT_EQ(a, 640u);
        EXPECT_EQ(b, 360u);
        ASSERT_EQ(MFGetAttributeRatio(out.Get(), MF_MT_FRAME_RATE, &a, &b), S_OK);
        // Integer division accepts 25/1 and 25000/1000 alike, and also any rate from 25 to just
        // under 26.
        EXPECT_EQ(a / b, 25u);
        ASSERT_EQ(MFGetAttributeRatio(out.Get(), MF_MT_PIXEL_ASPECT_RATIO, &a, &b), S_OK);
        // An input without a ratio must give an explicit 1:1, not an output type that lacks the
        // attribute.
        EXPECT_EQ(a, withAspect ? 4u : 1u);
        EXPECT_EQ(b, withAspect ? 3u : 1u);
    }
}

// For these stereo fixtures blockAlign is channels * bits / 8: 2 * 32 / 8 = 8 for float and 2 * 16
// / 8 = 4 for 16-bit samples.
struct AudioCase {
    const char* fixture;
    WORD formatTag;
    UINT32 bits;
    UINT32 blockAlign;
};

// Output types of real audio streams: float AAC, packed 16-bit FLAC, planar 16-bit ALAC.
TEST(TarnickMediaTypes, AudioOutputTypeFollowsTheDecodersSampleFormat) {
    const AudioCase cases[] = {
        {"tarnick-aac.mka", 3, 32, 8},
        {"tarnick-flac.flac", 1, 16, 4},
        {"tarnick-alac.m4a", 1, 16, 4},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        DemuxedStream s = Demux(c.fixture, true);
        Transform t = NewTransform();
        ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
        ComPtr<IMFMediaType> out;
        ASSERT_EQ(t.transform->GetOutputType(out.GetAddressOf()), S_OK);
        GUID subtype{};
        out->GetGUID(MF_MT_SUBTYPE, &subtype);
        // The wave format tag, 3 for IEEE float and 1 for PCM, takes the place of a FourCC in the
        // subtype GUID.
        EXPECT_TRUE(subtype == FourCCGuid(c.formatTag));
        EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0), c.bits);
        EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0), 2u);
        EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 44100u);
        EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0), c.blockAlign);
        EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0),
                  c.blockAlign * 44100);
        // A null value pointer asks only whether the key exists, and it must not.
        EXPECT_EQ(out->GetItem(MF_MT_AUDIO_PREFER_WAVEFORMATEX, nullptr), MF_E_ATTRIBUTENOTFOUND);
    }
}

TEST(TarnickMediaTypes, AudioOpenFailuresAreEFail) {
    // Six channels are more than the engine takes.
    DemuxedStream six = Demux("tarnick-aac6.mka", true);
    Transform t = NewTransform();
    EXPECT_EQ(t.transform->CheckInputType(six.type.Get()), S_OK);
    EXPECT_EQ(t.transform->SetInputType(six.type.Get()), E_FAIL);
    ComPtr<IMFMediaType> none;
    // The refused type must not linger: after the failed set the transform still counts as having
    // no type.
    EXPECT_EQ(t.transform->GetOutputType(none.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);

    // ALAC without its configuration cannot open; with it (header added by the engine) it does.
    DemuxedStream alac = Demux("tarnick-alac.m4a", true);
    UINT32 size = 0;
    ASSERT_EQ(alac.type->GetBlobSize(MF_MT_USER_DATA, &size), S_OK);
    EXPECT_EQ(size, 24u);  // the ALACSpecificConfig alone
    ComPtr<IMFMediaType> bare;
    // The configuration is removed from a copy, because alac.type must keep it for the attempt
    // that succeeds.
    MFCreateMediaType(bare.GetAddressOf());
    alac.type->CopyAllItems(bare.Get());
    bare->DeleteItem(MF_MT_USER_DATA);
    EXPECT_EQ(t.transform->SetInputType(bare.Get()), E_FAIL);
    // The same transform has refused two types by now, so this also shows that a failed
    // SetInputType leaves it usable.
    EXPECT_EQ(t.transform->SetInputType(alac.type.Get()), S_OK);

    // AAC whose user data is only the 12 HEAACWAVEINFO bytes opens without extradata.
    DemuxedStream aac = Demux("tarnick-aac.mka", true);
    // The nine bytes not listed are zero, and sizeof gives 12, not 3.
    const UINT8 info[12] = {0, 0, 0xFE};
    aac.type->SetBlob(MF_MT_USER_DATA, info, sizeof(info));
    EXPECT_EQ(t.transform->SetInputType(aac.type.Get()), S_OK);
}

}  // namespace
