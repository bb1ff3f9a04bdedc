#include <gtest/gtest.h>

#include <thread>

#include "TarnickTestSupport.h"

namespace {

std::vector<std::string> DecodePayloads(const DemuxedStream& s, bool audio) {
    Transform t = NewTransform();
    if (t.transform->SetInputType(s.type.Get()) != S_OK) return {};
    auto outputs = Feed(t, s.packets, 0, s.packets.size());
    if (!audio) {
        auto drained = Drain(t);
        outputs.insert(outputs.end(), drained.begin(), drained.end());
    }
    std::vector<std::string> payloads;
    for (auto& o : outputs) payloads.push_back(std::move(o.payload));
    return payloads;
}

// Transforms on their own threads, two of them per stream, all at once: each
// decodes exactly what it decodes alone (work queues, FFmpeg threads and the
// platform layer shared underneath).
TEST(TarnickConcurrency, TransformsOnSeveralThreadsStayCorrect) {
    struct Job {
        const char* fixture;
        bool audio;
        DemuxedStream stream;
        std::vector<std::string> alone;
        std::vector<std::string> together[2];
    };
    Job jobs[] = {
        {"tarnick-640x360.mp4", false, {}, {}, {}},
        {"tarnick-1280x720.mp4", false, {}, {}, {}},
        {"tarnick-1000x560.mp4", false, {}, {}, {}},
        {"tarnick-aac.mka", true, {}, {}, {}},
    };
    for (Job& j : jobs) {
        j.stream = Demux(j.fixture, j.audio);
        j.alone = DecodePayloads(j.stream, j.audio);
        ASSERT_EQ(j.alone.size(), j.stream.packets.size()) << j.fixture;
    }
    std::vector<std::thread> threads;
    for (Job& j : jobs) {
        for (auto& result : j.together) {
            threads.emplace_back([&j, &result] { result = DecodePayloads(j.stream, j.audio); });
        }
    }
    for (auto& t : threads) t.join();
    for (const Job& j : jobs) {
        for (const auto& result : j.together) {
            ASSERT_EQ(result.size(), j.alone.size()) << j.fixture;
            for (size_t i = 0; i < result.size(); ++i) {
                EXPECT_TRUE(result[i] == j.alone[i]) << j.fixture << " output " << i;
            }
        }
    }
}

// One transform called from two threads: the transform lock keeps every call whole.
TEST(TarnickConcurrency, OneTransformServesTwoThreadsInTurn) {
    DemuxedStream s = Demux("tarnick-1280x720.mp4");
    Transform t = NewTransform();
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    std::vector<Output> outputs[2];
    std::thread feeder([&] { outputs[0] = Feed(t, s.packets, 0, s.packets.size()); });
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            ComPtr<IMFMediaType> type;
            t.transform->GetOutputType(type.GetAddressOf());
            t.processor->SetSampleAllocator(nullptr);
        }
    });
    feeder.join();
    reader.join();
    outputs[1] = Drain(t);
    EXPECT_EQ(outputs[0].size() + outputs[1].size(), s.packets.size());
}

}  // namespace
