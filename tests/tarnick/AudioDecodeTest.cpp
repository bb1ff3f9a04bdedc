/*
 * Feeds demuxed AAC and FLAC packets to the decoder transform and checks payloads and output
 * times. Times are counted, not copied from each input: they start at 0, or after a flush at the
 * next input's time, and advance by the duration of each output. Each test makes its own transform
 * and sets the input type before feeding.
 */
#include <gtest/gtest.h>

#include "TarnickTestSupport.h"

namespace {

TEST(TarnickAudio, AacStereoGivesInterleavedFloatWithCountedTimes) {
    DemuxedStream s = Demux("tarnick-aac.mka", true);
    ASSERT_GT(s.packets.size(), 4u);
    // The first input's own time does not matter: output times start at 0.
    s.packets[0].time = 5000000;
    Transform t = NewTransform();
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    ComPtr<IMFMediaType> out;
    ASSERT_EQ(t.transform->GetOutputType(out.GetAddressOf()), S_OK);
    // 44100 samples a second times 2 channels times 4 bytes is 352800.
    EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0), 352800u);

    auto outputs = Feed(t, s.packets, 0, s.packets.size());
    ASSERT_EQ(outputs.size(), s.packets.size());
    int64_t expected = 0;
    for (const Output& o : outputs) {
        ASSERT_EQ(o.payload.size(), 8192u);  // 1024 stereo float samples
        // 1024 samples at 44100 Hz last 232199.5 units of 100 ns, cut to 232199. The cut value is
        // what adds up, so the third output is at 464398.
        EXPECT_EQ(o.duration, 232199);
        EXPECT_EQ(o.time, expected);
        expected += 232199;
        ComPtr<IMFMediaBuffer> buffer;
        o.sample->GetBufferByIndex(0, buffer.GetAddressOf());
        DWORD max = 0;
        buffer->GetMaxLength(&max);
        // The buffer's capacity is twice the 8192 bytes in use.
        EXPECT_EQ(max, 16384u);
        // Starts at a value other than 0, so a GetCount that wrote nothing would not pass.
        UINT32 attributes = 9;
        o.sample->GetCount(&attributes);
        EXPECT_EQ(attributes, 0u);
    }
    // Interleaved left, right: the payloads concatenated are ffmpeg's f32le output.
    std::string all;
    for (const Output& o : outputs) all += o.payload;
    EXPECT_TRUE(all == FfmpegOutput("tarnick-aac.mka", "-f f32le"));

    // Audio has no drain.
    IMFSample* none = nullptr;
    EXPECT_EQ(t.processor->ProcessSample(nullptr, &none), E_INVALIDARG);
}

TEST(TarnickAudio, FlushTakesTheNextInputsTime) {
    DemuxedStream s = Demux("tarnick-aac.mka", true);
    Transform t = NewTransform();
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    // Gets the count running, so that the times after the flush show it was given up.
    Feed(t, s.packets, 0, 5);
    ASSERT_EQ(t.processor->Flush(), S_OK);

    IMFSample* out = nullptr;
    InputPacket untimed = s.packets[10];
    untimed.time.reset();
    // With the count gone, the first input must bring a time. The refusal does no lasting harm:
    // the same packet with a time is accepted below.
    EXPECT_EQ(t.processor->ProcessSample(MakeSample(untimed).Get(), &out), MF_E_INVALID_TIMESTAMP);
    InputPacket timed = s.packets[10];
    timed.time = 70000000;
    std::vector<InputPacket> resumed{timed, s.packets[11], s.packets[12]};
    resumed[1].time.reset();  // later inputs need no time
    auto outputs = Feed(t, resumed, 0, resumed.size());
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].time, 70000000);
    EXPECT_EQ(outputs[1].time, 70000000 + 232199);
    EXPECT_EQ(outputs[2].time, 70000000 + 2 * 232199);
}

TEST(TarnickAudio, BadInputIsAnErrorOfThatSampleOnly) {
    DemuxedStream s = Demux("tarnick-flac.flac", true);
    Transform t = NewTransform();
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    auto good = Feed(t, s.packets, 0, 2);
    ASSERT_EQ(good.size(), 2u);
    InputPacket junk = s.packets[2];
    // The size stays the same; only the content stops being a FLAC frame.
    for (auto& b : junk.data) b = 0x5A;
    IMFSample* out = nullptr;
    HRESULT hr = t.processor->ProcessSample(MakeSample(junk).Get(), &out);
    EXPECT_TRUE(hr == E_FAIL || hr == MF_E_TRANSFORM_NEED_MORE_INPUT) << std::hex << hr;
    // The end index is exclusive: packets 3, 4 and 5 give the three outputs expected.
    auto more = Feed(t, s.packets, 3, 6);
    EXPECT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0].time, good[1].time + good[1].duration);  // the junk sample added no time
}

}  // namespace
