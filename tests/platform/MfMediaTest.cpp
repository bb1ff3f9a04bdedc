/*
 * Checks media types, samples and memory buffers purely through the MF calls and interfaces, with
 * objects that each test builds for itself. A wave format goes in as one record and is read back
 * attribute by attribute, while samples and image buffers are filled or sized first and then
 * measured. ASSERT_ ends a test at the failed step, before its result is used; EXPECT_ records the
 * failure and lets the remaining checks run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/mf/MfMediaType.h"
#include "platform/mf/MfSample.h"

namespace {

TEST(MfMediaType, WaveFormatBecomesAudioAttributes) {
    struct Case {
        WORD tag;
        GUID subtype;
        WORD channels;
        DWORD rate;
        WORD bits;
    };
    const Case cases[] = {
        {WAVE_FORMAT_IEEE_FLOAT, MFAudioFormat_Float, 2, 44100, 32},
        {WAVE_FORMAT_PCM, MFAudioFormat_PCM, 1, 8000, 16},
    };
    for (const Case& c : cases) {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
        type->SetUINT32(MF_MT_FRAME_SIZE, 5);  // dropped by the initialisation
        WAVEFORMATEX wf{};
        wf.wFormatTag = c.tag;
        wf.nChannels = c.channels;
        wf.nSamplesPerSec = c.rate;
        wf.wBitsPerSample = c.bits;
        // The float case gives 32 / 8 * 2 = 8 bytes per frame and 8 * 44100 = 352800 bytes per
        // second; the PCM case gives 2 and 16000. Dividing first is exact because both bit depths
        // are multiples of 8.
        wf.nBlockAlign = static_cast<WORD>(c.bits / 8 * c.channels);
        wf.nAvgBytesPerSec = wf.nBlockAlign * c.rate;
        ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type.Get(), &wf, sizeof(wf)), S_OK);
        GUID g{};
        ASSERT_EQ(type->GetMajorType(&g), S_OK);
        EXPECT_TRUE(g == MFMediaType_Audio);
        ASSERT_EQ(type->GetGUID(MF_MT_SUBTYPE, &g), S_OK);
        EXPECT_TRUE(g == c.subtype);
        // The last argument is the value returned when the attribute is missing. Every expected
        // value is non-zero, so a missing attribute fails here too.
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0), c.channels);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), c.rate);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0), c.bits);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0), wf.nBlockAlign);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0),
                  wf.nAvgBytesPerSec);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_PREFER_WAVEFORMATEX, 0), 1u);
        EXPECT_EQ(type->GetItem(MF_MT_FRAME_SIZE, nullptr), MF_E_ATTRIBUTENOTFOUND);
        // wf starts zeroed, so cbSize is 0. Without extra bytes the attribute is absent, not an
        // empty blob.
        EXPECT_EQ(type->GetItem(MF_MT_USER_DATA, nullptr), MF_E_ATTRIBUTENOTFOUND);
    }
    // Extra bytes after the record become user data; a size too small for them is refused.
    struct {
        WAVEFORMATEX wf;
        UINT8 extra[2];
    } withExtra{};
    withExtra.wf.wFormatTag = 0x1610;
    withExtra.wf.cbSize = 2;
    withExtra.extra[0] = 0x12;
    withExtra.extra[1] = 0x10;
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    // cbSize announces 2 bytes but the size passed covers only one of them. The same type object
    // is used again below, so a refused call must leave it usable.
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(type.Get(), &withExtra.wf, sizeof(WAVEFORMATEX) + 1),
              E_INVALIDARG);
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type.Get(), &withExtra.wf, sizeof(WAVEFORMATEX) + 2),
              S_OK);
    UINT32 size = 0;
    ASSERT_EQ(type->GetBlobSize(MF_MT_USER_DATA, &size), S_OK);
    EXPECT_EQ(size, 2u);
}

TEST(MfMediaType, FourCCSubtypesUseTheFixedTail) {
    // The first character lands in the lowest byte: 'a' 0x61, 'v' 0x76, 'c' 0x63, '1' 0x31 read as
    // 0x31637661.
    EXPECT_EQ(FourCCGuid("avc1").Data1, 0x31637661u);
    EXPECT_TRUE(FourCCGuid(0x1610) == MFAudioFormat_AAC);
    const GUID tail = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    // Twelve bytes from Data2 on (2 + 2 + 8) cover everything but Data1, the one part that differs
    // between these subtypes.
    EXPECT_EQ(std::memcmp(&MFVideoFormat_NV12.Data2, &tail.Data2, 12), 0);
}

TEST(MfSample, TimesBuffersAndContiguousCopy) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    LONGLONG t = 0;
    // Time and duration are unset in a new sample and reported by separate errors, not as 0.
    EXPECT_EQ(sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
    ComPtr<IMFMediaBuffer> none;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(none.GetAddressOf()), E_UNEXPECTED);
    // Negative times are valid, so no negative value can serve as a mark for "unset".
    sample->SetSampleTime(-5);
    ASSERT_EQ(sample->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, -5);

    // Two buffers of 3 and 4 valid bytes join into one of 7, in order.
    for (int part = 0; part < 2; ++part) {
        ComPtr<IMFMediaBuffer> b;
        ASSERT_EQ(MFCreateMemoryBuffer(16, b.GetAddressOf()), S_OK);
        BYTE* p = nullptr;
        ASSERT_EQ(b->Lock(&p, nullptr, nullptr), S_OK);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        // Four bytes are written each time, but the first buffer declares only 3 valid. Its last
        // byte, 3, must therefore be missing from the joined result.
        for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(part * 10 + i);
        b->Unlock();
        ASSERT_EQ(b->SetCurrentLength(3 + part), S_OK);
        // One past the capacity of 16. The refusal must keep the earlier length, or the total of 7
        // below would be off.
        EXPECT_EQ(b->SetCurrentLength(17), E_INVALIDARG);
        sample->AddBuffer(b.Get());
    }
    DWORD total = 0;
    ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
    EXPECT_EQ(total, 7u);
    ComPtr<IMFMediaBuffer> small;
    // One byte short of the 7 that the sample holds.
    MFCreateMemoryBuffer(6, small.GetAddressOf());
    EXPECT_EQ(sample->CopyToBuffer(small.Get()), MF_E_BUFFERTOOSMALL);
    ComPtr<IMFMediaBuffer> joined;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.GetAddressOf()), S_OK);
    BYTE* p = nullptr;
    DWORD len = 0;
    ASSERT_EQ(joined->Lock(&p, nullptr, &len), S_OK);
    EXPECT_EQ(std::vector<BYTE>(p, p + len), (std::vector<BYTE>{0, 1, 2, 10, 11, 12, 13}));
    joined->Unlock();
    DWORD count = 0;
    sample->GetBufferCount(&count);
    // The conversion also replaces the two buffers in the sample with the joined one.
    EXPECT_EQ(count, 1u);
}

TEST(MfBuffer, Nv12ImageBuffersHaveAPitchOfTheWidth) {
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(MFCreate2DMediaBuffer(1000, 2, MakeFourCC('N', 'V', '1', '2'), 0, b.GetAddressOf()),
              S_OK);
    DWORD max = 0, cur = 0;
    BYTE* p = nullptr;
    ASSERT_EQ(b->Lock(&p, &max, &cur), S_OK);
    // 1000 × 2 luma bytes plus 1000 × 1 chroma bytes. The current length equals the maximum from
    // the start, before anything is written.
    EXPECT_EQ(max, 3000u);
    EXPECT_EQ(cur, 3000u);
    b->Unlock();
    ComPtr<IMF2DBuffer> image;
    ASSERT_EQ(b.As(IID_IMF2DBuffer, &image), S_OK);
    LONG pitch = 0;
    ASSERT_EQ(image->Lock2D(&p, &pitch), S_OK);
    EXPECT_EQ(pitch, 1000);
    image->Unlock2D();

    struct Bad {
        DWORD w, h, fourcc;
        BOOL bottomUp;
        HRESULT hr;
    };
    // One row for each reason to refuse: another pixel format, a bottom-up image, and an empty
    // width.
    const Bad bad[] = {
        {16, 16, MakeFourCC('Y', 'U', 'Y', '2'), 0, MF_E_INVALIDMEDIATYPE},
        {16, 16, MakeFourCC('N', 'V', '1', '2'), 1, MF_E_INVALIDMEDIATYPE},
        {0, 16, MakeFourCC('N', 'V', '1', '2'), 0, E_INVALIDARG},
    };
    for (const Bad& c : bad) {
        ComPtr<IMFMediaBuffer> x;
        EXPECT_EQ(MFCreate2DMediaBuffer(c.w, c.h, c.fourcc, c.bottomUp, x.GetAddressOf()), c.hr);
    }
    // Odd sizes round the chroma plane up: 15 × 3 luma + 8 pairs × 2 rows.
    ASSERT_EQ(
        MFCreate2DMediaBuffer(15, 3, MakeFourCC('N', 'V', '1', '2'), 0, b.ReleaseAndGetAddressOf()),
        S_OK);
    ASSERT_EQ(b->GetMaxLength(&max), S_OK);
    // That is 45 + 32 = 77 bytes.
    EXPECT_EQ(max, 15u * 3 + 16 * 2);
    ComPtr<IMFMediaBuffer> plain;
    MFCreateMemoryBuffer(8, plain.GetAddressOf());
    EXPECT_EQ(plain.As(IID_IMF2DBuffer, &image), E_NOINTERFACE);
}

TEST(MfCopyImage, CopiesRowsBetweenPitches) {
    std::vector<BYTE> src(3 * 8);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i);
    std::vector<BYTE> dst(3 * 5, 0xEE);
    // Rows start at 0, 8 and 16 in the source and at 0, 5 and 10 in the destination. Only 4 bytes
    // of each are copied, so the fifth destination byte keeps its 0xEE.
    ASSERT_EQ(MFCopyImage(dst.data(), 5, src.data(), 8, 4, 3), S_OK);
    EXPECT_EQ(dst, (std::vector<BYTE>{0, 1, 2, 3, 0xEE, 8, 9, 10, 11, 0xEE, 16, 17, 18, 19, 0xEE}));
}

}  // namespace
