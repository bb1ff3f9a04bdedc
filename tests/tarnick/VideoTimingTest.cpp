// Timestamps, clean points, flush, drain, discontinuity and stream change of
// the video engine, on real encoded samples.
#include <gtest/gtest.h>

#include <algorithm>

#include "TarnickTestSupport.h"

namespace {

Transform Opened(const DemuxedStream& s) {
    Transform t = NewTransform();
    EXPECT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    return t;
}

std::vector<Output> DecodeAll(Transform& t, const DemuxedStream& s) {
    auto outputs = Feed(t, s.packets, 0, s.packets.size());
    auto drained = Drain(t);
    outputs.insert(outputs.end(), drained.begin(), drained.end());
    return outputs;
}

UINT32 InterlaceMode(Transform& t) {
    ComPtr<IMFMediaType> out;
    EXPECT_EQ(t.transform->GetOutputType(out.GetAddressOf()), S_OK);
    return MFGetAttributeUINT32(out.Get(), MF_MT_INTERLACE_MODE, 0);
}

// A fixed 30000/1001 rate in the 'avc1' SPS gives synthesized times; a rate of
// exactly 1 keeps the decoder's times.
TEST(TarnickVideoTiming, FixedRateAvc1StreamsGetSynthesizedTimes) {
    DemuxedStream ntsc = Demux("tarnick-ntsc.mp4");
    // The input type claims another rate: the SPS wins.
    MFSetAttributeRatio(ntsc.type.Get(), MF_MT_FRAME_RATE, 25, 1);
    Transform t = Opened(ntsc);
    EXPECT_EQ(InterlaceMode(t), 2u);
    auto outputs = DecodeAll(t, ntsc);
    ASSERT_EQ(outputs.size(), ntsc.packets.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i].time, static_cast<int64_t>(i) * 333666) << i;
        EXPECT_EQ(outputs[i].duration, 333666);
        EXPECT_EQ(outputs[i].sample->GetItem(MFSampleExtension_Interlaced, nullptr),
                  MF_E_ATTRIBUTENOTFOUND);
    }

    DemuxedStream once = Demux("tarnick-1fps.mp4");
    Transform u = Opened(once);
    auto slow = DecodeAll(u, once);
    ASSERT_EQ(slow.size(), once.packets.size());
    std::vector<int64_t> inputTimes;
    for (const auto& p : once.packets) inputTimes.push_back(*p.time);
    std::sort(inputTimes.begin(), inputTimes.end());
    for (size_t i = 0; i < slow.size(); ++i)
        EXPECT_EQ(slow[i].time, inputTimes[i]) << i;  // presentation order
}

// Without a fixed rate in the SPS, MPEG-1 still synthesizes: after a flush the
// first output carries the first input's time and each next one adds a frame.
TEST(TarnickVideoTiming, Mpeg1CountsFromTheFirstInputAfterAFlush) {
    DemuxedStream s = Demux("tarnick-mpeg1.mpg");
    Transform t = Opened(s);
    auto before = Feed(t, s.packets, 0, 6);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before[0].time, 0);
    ASSERT_EQ(t.processor->Flush(), S_OK);

    size_t key = 0;
    for (size_t i = 8; i < s.packets.size(); ++i) {
        if (s.packets[i].key) {
            key = i;
            break;
        }
    }
    ASSERT_NE(key, 0u);
    InputPacket first = s.packets[key];
    first.time = 123456789;
    std::vector<InputPacket> resumed{first};
    resumed.insert(resumed.end(), s.packets.begin() + static_cast<long>(key) + 1, s.packets.end());
    auto after = Feed(t, resumed, 0, resumed.size());
    auto drained = Drain(t);
    after.insert(after.end(), drained.begin(), drained.end());
    ASSERT_GE(after.size(), 3u);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].time, 123456789 + static_cast<int64_t>(i) * 400000) << i;
        EXPECT_EQ(after[i].duration, 400000);
    }
}

TEST(TarnickVideoTiming, DrainAndFlushResultCodes) {
    DemuxedStream s = Demux("tarnick-640x360.mp4");
    Transform t = Opened(s);
    IMFSample* out = nullptr;
    EXPECT_EQ(t.processor->ProcessSample(nullptr, &out),
              MF_E_TRANSFORM_NEED_MORE_INPUT);  // fresh: nothing held

    Feed(t, s.packets, 0, 5);
    ASSERT_EQ(t.processor->Flush(), S_OK);
    EXPECT_EQ(t.processor->ProcessSample(nullptr, &out),
              MF_E_UNEXPECTED);  // drain right after a flush
    InputPacket untimed = s.packets[0];
    untimed.time.reset();
    EXPECT_EQ(t.processor->ProcessSample(MakeSample(untimed).Get(), &out), MF_E_INVALID_TIMESTAMP);
    // An empty sample gives nothing and does not count as the input after the flush.
    InputPacket empty;
    empty.time = 0;
    EXPECT_EQ(t.processor->ProcessSample(MakeSample(empty).Get(), &out),
              MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(t.processor->ProcessSample(nullptr, &out), MF_E_UNEXPECTED);

    // After the flush the stream decodes completely again, from its start.
    auto outputs = DecodeAll(t, s);
    EXPECT_EQ(outputs.size(), s.packets.size());
    EXPECT_EQ(t.processor->ProcessSample(nullptr, &out), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

// Starting on a packet that is not a clean point: nothing reaches the decoder
// until the next clean point, and from there the pictures are whole.
TEST(TarnickVideoTiming, PacketsBeforeTheFirstCleanPointAreDropped) {
    DemuxedStream s = Demux("tarnick-ntsc.mp4");
    size_t key = 0;
    for (size_t i = 1; i < s.packets.size(); ++i) {
        if (s.packets[i].key) {
            key = i;
            break;
        }
    }
    ASSERT_GT(key, 1u);
    Transform whole = Opened(s);
    auto reference = DecodeAll(whole, s);

    Transform t = Opened(s);
    std::vector<HRESULT> results;
    auto early = Feed(t, s.packets, 1, key, &results);
    EXPECT_TRUE(early.empty());
    for (HRESULT hr : results) EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
    auto late = Feed(t, s.packets, key, s.packets.size());
    auto drained = Drain(t);
    late.insert(late.end(), drained.begin(), drained.end());
    // The GOP from the clean point on decodes as it does in the whole stream.
    size_t tail = s.packets.size() - key;
    ASSERT_EQ(late.size(), tail);
    for (size_t i = 0; i < tail; ++i) {
        EXPECT_TRUE(late[i].payload == reference[key + i].payload) << "frame " << key + i;
    }
}

// A discontinuity flushes the decoder before its sample: the pictures the
// decoder still held are gone, the stream goes on from there intact.
TEST(TarnickVideoTiming, DiscontinuityFlushesTheDecoder) {
    DemuxedStream s = Demux("tarnick-ntsc.mp4");
    size_t key = 0;
    for (size_t i = 1; i < s.packets.size(); ++i) {
        if (s.packets[i].key) key = i;
    }
    ASSERT_GT(key, 0u);
    Transform whole = Opened(s);
    auto reference = DecodeAll(whole, s);

    Transform t = Opened(s);
    auto outputs = Feed(t, s.packets, 0, key);
    IMFSample* out = nullptr;
    HRESULT hr = t.processor->ProcessSample(MakeSample(s.packets[key], true).Get(), &out);
    if (hr == S_OK) {
        outputs.push_back(ToOutput(out));
        out->Release();
    }
    auto rest = Feed(t, s.packets, key + 1, s.packets.size());
    auto drained = Drain(t);
    outputs.insert(outputs.end(), rest.begin(), rest.end());
    outputs.insert(outputs.end(), drained.begin(), drained.end());
    EXPECT_LT(outputs.size(), reference.size());
    size_t tail = s.packets.size() - key;
    ASSERT_GE(outputs.size(), tail);
    for (size_t i = 0; i < tail; ++i) {
        EXPECT_TRUE(outputs[outputs.size() - tail + i].payload == reference[key + i].payload) << i;
    }
}

TEST(TarnickVideoTiming, PictureOfAnotherSizeIsAStreamChange) {
    DemuxedStream s = Demux("tarnick-640x360.mp4");
    MFSetAttributeSize(s.type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    Transform t = Opened(s);
    ComPtr<IMFMediaType> out;
    t.transform->GetOutputType(out.GetAddressOf());
    EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MF_MT_SAMPLE_SIZE, 0), 1280u * 720 * 3 / 2);
    std::vector<HRESULT> results;
    auto outputs = Feed(t, s.packets, 0, s.packets.size(), &results);
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(std::count(results.begin(), results.end(), MF_E_TRANSFORM_STREAM_CHANGE) +
                  std::count(results.begin(), results.end(), MF_E_TRANSFORM_NEED_MORE_INPUT),
              static_cast<long>(results.size()));
    EXPECT_GT(std::count(results.begin(), results.end(), MF_E_TRANSFORM_STREAM_CHANGE), 0);
}

TEST(TarnickVideoTiming, InterlacedFramesCarryFieldAttributes) {
    DemuxedStream s = Demux("tarnick-tff.mp4");
    Transform t = Opened(s);
    EXPECT_EQ(InterlaceMode(t), 7u);
    auto outputs = DecodeAll(t, s);
    ASSERT_EQ(outputs.size(), s.packets.size());
    for (const Output& o : outputs) {
        EXPECT_EQ(MFGetAttributeUINT32(o.sample.Get(), MFSampleExtension_Interlaced, 9), 1u);
        EXPECT_EQ(MFGetAttributeUINT32(o.sample.Get(), MFSampleExtension_BottomFieldFirst, 9), 0u);
        EXPECT_EQ(MFGetAttributeUINT32(o.sample.Get(), MFSampleExtension_RepeatFirstField, 9), 0u);
    }
}

// Durations of outputs whose inputs carry none: the type's rate, else the
// decoder's, else the fallback attribute, else 0.
TEST(TarnickVideoTiming, FrameDurationSources) {
    DemuxedStream s = Demux("tarnick-mjpeg.mkv");
    for (auto& p : s.packets) p.duration = 0;
    struct Case {
        bool typeRate;
        bool fallback;
        int64_t duration;
    };
    const Case cases[] = {
        {true, false, 400000}, {false, false, 0}, {false, true, 1000000}, {true, true, 400000}};
    for (const Case& c : cases) {
        ComPtr<IMFMediaType> type;
        MFCreateMediaType(type.GetAddressOf());
        s.type->CopyAllItems(type.Get());
        type->DeleteItem(MF_MT_FRAME_RATE);
        if (c.typeRate) MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 25, 1);
        if (c.fallback) MFSetAttributeRatio(type.Get(), FallbackFrameRateAttribute, 10, 1);
        Transform t = NewTransform();
        ASSERT_EQ(t.transform->SetInputType(type.Get()), S_OK);
        auto outputs = Feed(t, s.packets, 0, s.packets.size());
        auto drained = Drain(t);
        outputs.insert(outputs.end(), drained.begin(), drained.end());
        ASSERT_EQ(outputs.size(), s.packets.size());
        for (const Output& o : outputs)
            EXPECT_EQ(o.duration, c.duration) << c.typeRate << c.fallback;
    }
}

}  // namespace
