/*
 * Runs the decoder transform under several threads and checks that the output does not change. The
 * first test decodes each stream alone and then in parallel transforms, the second calls one
 * transform from two threads, and the third has a host overwrite handed-out samples while decoding
 * goes on. Threads are joined before their results are compared, so the comparisons themselves
 * need no lock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Tarnick/Nv12Layout.h"
#include "TarnickTestSupport.h"

namespace {

// Decodes a whole stream with a transform of its own. A refused input type gives an empty list,
// which the caller's size check then reports. Only video is drained, since audio has no drain.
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
        // The reference run ends before a thread is started, and must give one output for each
        // packet.
        j.alone = DecodePayloads(j.stream, j.audio);
        ASSERT_EQ(j.alone.size(), j.stream.packets.size()) << j.fixture;
    }
    std::vector<std::thread> threads;
    for (Job& j : jobs) {
        for (auto& result : j.together) {
            // Four jobs with two results each make eight threads. Capturing by reference works
            // because jobs is a fixed array that outlives the threads; each thread writes its own
            // result, and the two threads of a job only read the shared stream.
            threads.emplace_back([&j, &result] { result = DecodePayloads(j.stream, j.audio); });
        }
    }
    for (auto& t : threads) t.join();
    for (const Job& j : jobs) {
        for (const auto& result : j.together) {
            // Also keeps the index into alone below in range.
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
        // These calls fall between the feeder's at changing points. Their return values are not
        // looked at; the test is whether decoding loses or adds an output.
        for (int i = 0; i < 200; ++i) {
            ComPtr<IMFMediaType> type;
            t.transform->GetOutputType(type.GetAddressOf());
            t.processor->SetSampleAllocator(nullptr);
        }
    });
    feeder.join();
    reader.join();
    // Drained only after both threads have ended, so the pictures still held back are counted once
    // and after the fed ones.
    outputs[1] = Drain(t);
    EXPECT_EQ(outputs[0].size() + outputs[1].size(), s.packets.size());
}

// A host that writes into each output sample on a thread of its own (a
// renderer drawing over the pictures) while the decoder goes on decoding the
// pictures that refer to them: every picture handed out is still ffmpeg's,
// and each sample keeps what the host wrote.
TEST(TarnickConcurrency, AHostWritingOnItsOwnThreadLeavesLaterPicturesAlone) {
    const char* fixture = "tarnick-direct-h264-refs.mkv";
    const size_t frameBytes = Nv12Layout{1280, 720}.TotalBytes();
    // Passthrough keeps ffmpeg from repeating or dropping frames to hold a rate, so frame i of its
    // output belongs to output i here.
    const std::string theirs =
        FfmpegOutput(fixture, "-fps_mode passthrough -f rawvideo -pix_fmt nv12");
    DemuxedStream s = Demux(fixture);
    // Also shows that frameBytes has no padding: 1280 x 720 x 3 / 2 is 1382400 bytes for each
    // picture.
    ASSERT_EQ(theirs.size(), s.packets.size() * frameBytes);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ComPtr<IMFSample>> toWrite;
    bool finished = false;
    std::thread host([&] {
        for (;;) {
            ComPtr<IMFSample> sample;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return finished || !toWrite.empty(); });
                // After the wait an empty queue can only mean finished. Samples still queued at
                // that point are written first, so none is skipped at the end.
                if (toWrite.empty()) return;
                // The ComPtr keeps the sample alive outside the lock, and the slow write below
                // does not hold up the decoding thread.
                sample = toWrite.front();
                toWrite.pop_front();
            }
            ComPtr<IMFMediaBuffer> buffer;
            BYTE* data = nullptr;
            if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.GetAddressOf())) &&
                SUCCEEDED(buffer->Lock(&data, nullptr, nullptr))) {
                std::memset(data, 0x5A, frameBytes);
                buffer->Unlock();
            }
        }
    });

    Transform t = NewTransform();
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    std::vector<Output> outputs;
    auto handOut = [&](std::vector<Output> more) {
        for (Output& o : more) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The payload in o was taken before the sample is queued, so it shows the picture
                // as handed out, while the sample itself goes on to be overwritten.
                toWrite.push_back(o.sample);
            }
            wake.notify_one();
            outputs.push_back(std::move(o));
        }
    };
    // One packet at a time, so the host gets pictures while later ones that refer to them are
    // still to be decoded.
    for (size_t i = 0; i < s.packets.size(); ++i) handOut(Feed(t, s.packets, i, i + 1));
    handOut(Drain(t));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock, so the host cannot miss it between testing the predicate and going
        // to sleep.
        finished = true;
    }
    wake.notify_one();
    // The samples are read again below, so the host's writes must be complete first.
    host.join();

    ASSERT_EQ(outputs.size(), s.packets.size());
    const std::string scribble(frameBytes, '\x5A');
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Output 2, for example, is compared with the 1382400 bytes from offset 2764800.
        EXPECT_TRUE(outputs[i].payload == theirs.substr(i * frameBytes, frameBytes))
            << "output " << i << " when handed out";
        // Reads the sample anew: a decoder still writing into a handed-out buffer would have
        // spoiled the host's bytes.
        EXPECT_TRUE(ToOutput(outputs[i].sample.Get()).payload == scribble) << "output " << i;
    }
}

}  // namespace
