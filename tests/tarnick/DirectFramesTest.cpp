// Decoding straight into NV12 payloads: which pictures land in blocks, and
// that a picture handed out stays intact while the decoder goes on using it
// as a reference, across flushes, host writes and a host allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Tarnick/DirectNv12Frames.h"
#include "Tarnick/FrameQueue.h"
#include "TarnickTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Decodes a fixture with FFmpeg's decoder (frame threads, as the engine
// runs it) and DirectNv12Frames attached; counts the pictures in blocks.
struct BlockCount {
    int pictures = 0;
    int inBlocks = 0;
};

BlockCount CountBlocks(const std::string& fixture) {
    BlockCount count;
    OpenedFixture opened = OpenFixture(fixture);
    if (!opened.format) return count;
    AVFormatContext* format = opened.format.get();
    const int index = opened.index;
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    EXPECT_TRUE(DirectNv12Frames::Suits(codec));
    CodecContextPtr context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), par);
    context->thread_count = 3;
    DirectNv12Frames direct;
    EXPECT_TRUE(direct.Attach(context.get(), Nv12Layout{par->width, par->height}));
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);

    FramePtr frame(av_frame_alloc());
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            ++count.pictures;
            if (direct.BlockOf(frame.get())) ++count.inBlocks;
            av_frame_unref(frame.get());
        }
    };
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(context.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    frame.reset();
    context.reset();  // before the pool is given up, as the engine does
    direct.Detach();
    return count;
}

// Only H.264 and HEVC 4:2:0 whose coded size is the picture size, with a
// line size FFmpeg would give anyway, land in blocks.
TEST(TarnickDirectFrames, PicturesOfTheOutputSizeDecodeIntoBlocks) {
    struct Case {
        const char* fixture;
        bool direct;
    };
    const Case cases[] = {
        {"tarnick-1280x720.mp4", true},
        {"tarnick-direct-h264-refs.mkv", true},
        {"tarnick-direct-hevc.mp4", true},
        {"tarnick-640x360.mp4", false},   // coded 368 rows: the decoder writes below the picture
        {"tarnick-1000x560.mp4", false},  // coded 1008 columns
        {"tarnick-422.mp4", false},       // not 4:2:0
        {"tarnick-ntsc.mp4", false},      // 320 wide: chroma rows of 160 are not 64-byte aligned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        BlockCount n = CountBlocks(c.fixture);
        ASSERT_GT(n.pictures, 0);
        EXPECT_EQ(n.inBlocks, c.direct ? n.pictures : 0);
    }
}

// The bytes a held output sample shows now.
std::string Payload(IMFSample* sample) {
    return ToOutput(sample).payload;
}

// How the host writes into the output samples it holds.
enum class HostWrite {
    CopyIntoTheKeyFrame,   ///< ContiguousCopyFrom into the first output only
    LocksIntoEveryOutput,  ///< Lock, Lock2D and Lock2DSize (read/write) into every output
};

// What output k holds after LocksIntoEveryOutput: each lock fills its own
// third, so that a lock that lost what an earlier one wrote shows too.
std::string LockScribble(size_t k, size_t bytes) {
    const size_t third = bytes / 3;
    std::string s(bytes, static_cast<char>('0' + k % 10));
    std::fill_n(s.begin(), third, static_cast<char>('a' + k % 26));
    std::fill_n(s.begin() + static_cast<long>(third), third, static_cast<char>('A' + k % 26));
    return s;
}

// Writes LockScribble(k) into sample through the three writable locks.
void WriteThroughLocks(IMFSample* sample, size_t k, size_t bytes) {
    const std::string scribble = LockScribble(k, bytes);
    const size_t third = bytes / 3;
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    BYTE* data = nullptr;
    DWORD max = 0;
    ASSERT_EQ(buffer->Lock(&data, &max, nullptr), S_OK);
    ASSERT_GE(max, bytes);
    std::memcpy(data, scribble.data(), third);
    ASSERT_EQ(buffer->Unlock(), S_OK);

    ComPtr<IMF2DBuffer2> image;
    if (FAILED(buffer.As(IID_IMF2DBuffer2, &image))) {
        // A host allocator's plain buffer: the rest through Lock as well.
        ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        std::memcpy(data + third, scribble.data() + third, bytes - third);
        ASSERT_EQ(buffer->Unlock(), S_OK);
        return;
    }
    LONG pitch = 0;
    ASSERT_EQ(image->Lock2D(&data, &pitch), S_OK);
    std::memcpy(data + third, scribble.data() + third, third);
    ASSERT_EQ(image->Unlock2D(), S_OK);
    BYTE* start = nullptr;
    DWORD length = 0;
    ASSERT_EQ(image->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &data, &pitch, &start, &length),
              S_OK);
    ASSERT_GE(length, bytes);
    std::memcpy(start + 2 * third, scribble.data() + 2 * third, bytes - 2 * third);
    ASSERT_EQ(image->Unlock2D(), S_OK);
}

// Every output sample is held until the end and read again then: a block
// reused while a sample still held it would show another picture. The host
// writes into the samples it holds while the decoder goes on using their
// pictures as references: into the key frame's sample through
// ContiguousCopyFrom, or into every sample through each writable lock; each
// sample must keep what was written into it, and every picture decoded after
// a write must still be ffmpeg's. On the way the decoder is flushed and
// rebuilt (its pool is given up while samples hold blocks), and later a host
// allocator takes over (the pictures still in blocks are copied out).
// Pictures that do not decode into blocks are copied into pooled payloads,
// which must not be reused while held either.
TEST(TarnickDirectFrames, HeldSamplesKeepTheirPictures) {
    struct Case {
        const char* fixture;
        int width, height;
        HostWrite write;
    };
    const Case cases[] = {
        {"tarnick-direct-h264-refs.mkv", 1280, 720, HostWrite::CopyIntoTheKeyFrame},
        {"tarnick-direct-h264-refs.mkv", 1280, 720, HostWrite::LocksIntoEveryOutput},
        {"tarnick-direct-hevc.mp4", 1280, 720, HostWrite::CopyIntoTheKeyFrame},
        {"tarnick-direct-hevc.mp4", 1280, 720, HostWrite::LocksIntoEveryOutput},
        // copied into pooled payloads
        {"tarnick-ntsc.mp4", 320, 240, HostWrite::CopyIntoTheKeyFrame},
        {"tarnick-ntsc.mp4", 320, 240, HostWrite::LocksIntoEveryOutput},
    };
    for (const Case& c : cases) {
        const bool everyOutput = c.write == HostWrite::LocksIntoEveryOutput;
        SCOPED_TRACE(testing::Message() << c.fixture << (everyOutput ? ", locks" : ", copy"));
        const char* fixture = c.fixture;
        const size_t frameBytes = Nv12Layout{c.width, c.height}.TotalBytes();
        const std::string theirs =
            FfmpegOutput(fixture, "-fps_mode passthrough -f rawvideo -pix_fmt nv12");
        ASSERT_FALSE(theirs.empty());
        auto frameOf = [&](size_t i) { return theirs.substr(i * frameBytes, frameBytes); };

        DemuxedStream s = Demux(fixture);
        ASSERT_EQ(s.packets.size(), theirs.size() / frameBytes);
        size_t secondKey = 0;
        for (size_t i = 1; i < s.packets.size() && !secondKey; ++i) {
            if (s.packets[i].key) secondKey = i;
        }
        ASSERT_GT(secondKey, 4u);

        Transform t = NewTransform();
        ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
        std::vector<Output> held;
        // Packets one at a time, each output written into as soon as it is out.
        auto feed = [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) {
                for (Output& o : Feed(t, s.packets, i, i + 1)) {
                    if (everyOutput) WriteThroughLocks(o.sample.Get(), held.size(), frameBytes);
                    held.push_back(std::move(o));
                }
            }
        };
        // Up to the key frame's output; the rest of its group refers to it.
        size_t next = 0;
        while (held.empty() && next < secondKey) feed(next, next + 1), ++next;
        ASSERT_EQ(held.size(), 1u);

        // A host's write lands in its own copy, not in the reference picture.
        const std::string scribble(frameBytes, '\x5A');
        if (!everyOutput) {
            ComPtr<IMFMediaBuffer> buffer;
            ASSERT_EQ(held[0].sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
            ComPtr<IMF2DBuffer> image;
            ASSERT_EQ(buffer.As(IID_IMF2DBuffer, &image), S_OK);
            ASSERT_EQ(image->ContiguousCopyFrom(reinterpret_cast<const BYTE*>(scribble.data()),
                                                static_cast<DWORD>(frameBytes)),
                      S_OK);
        }
        feed(next, secondKey);
        ASSERT_GE(held.size(), 3u);

        // A flush, then the stream again from its second key frame.
        ASSERT_EQ(t.processor->Flush(), S_OK);
        feed(secondKey, s.packets.size() - 5);

        // The host supplies the buffers for the rest.
        PoisonAllocator allocator(static_cast<DWORD>(frameBytes), 0xEE);
        ASSERT_EQ(t.processor->SetSampleAllocator(&allocator), S_OK);
        feed(s.packets.size() - 5, s.packets.size());
        for (Output& o : Drain(t)) {
            if (everyOutput) WriteThroughLocks(o.sample.Get(), held.size(), frameBytes);
            held.push_back(std::move(o));
        }

        // The flush dropped what the decoder held: outputs before it are
        // frames 0.., after it frames secondKey.. (in output order).
        const size_t before = held.size() - (s.packets.size() - secondKey);
        for (size_t i = 0; i < held.size(); ++i) {
            size_t frame = i < before ? i : secondKey + (i - before);
            SCOPED_TRACE(testing::Message() << "output " << i << ", frame " << frame);
            EXPECT_TRUE(held[i].payload == frameOf(frame)) << "when handed out";
            const std::string now = Payload(held[i].sample.Get());
            if (everyOutput) {
                EXPECT_TRUE(now == LockScribble(i, frameBytes)) << "what the locks wrote";
            } else if (i == 0) {
                EXPECT_TRUE(now == scribble);
            } else {
                EXPECT_TRUE(now == frameOf(frame)) << "at the end";
            }
        }
    }
}

}  // namespace
