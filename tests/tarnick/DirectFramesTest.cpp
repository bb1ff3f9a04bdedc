// Decoding straight into NV12 payloads: which pictures land in blocks, and
// that a picture handed out stays intact while the decoder goes on using it
// as a reference, across flushes, host writes and a host allocator.
#include <gtest/gtest.h>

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

// Every output sample is held until the end and read again then: a block
// reused while a sample still held it would show another picture. On the
// way: a host writes into the key frame's sample while the rest of its group
// still refers to the picture (the sample gets its own copy; the pictures
// decoded after it stay right), the decoder is flushed and rebuilt (its pool
// is given up while samples hold blocks), and later a host allocator takes
// over (the pictures still in blocks are copied out). Pictures that do not
// decode into blocks are copied into pooled payloads, which must not be
// reused while held either.
TEST(TarnickDirectFrames, HeldSamplesKeepTheirPictures) {
    struct Case {
        const char* fixture;
        int width, height;
    };
    const Case cases[] = {
        {"tarnick-direct-h264-refs.mkv", 1280, 720},
        {"tarnick-direct-hevc.mp4", 1280, 720},
        {"tarnick-ntsc.mp4", 320, 240},  // copied into pooled payloads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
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
        // Up to the key frame's output; the rest of its group refers to it.
        std::vector<Output> held;
        size_t next = 0;
        while (held.empty() && next < secondKey) {
            for (Output& o : Feed(t, s.packets, next, next + 1)) held.push_back(std::move(o));
            ++next;
        }
        ASSERT_EQ(held.size(), 1u);

        // A host's write lands in its own copy, not in the reference picture.
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(held[0].sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
        ComPtr<IMF2DBuffer> image;
        ASSERT_EQ(buffer.As(IID_IMF2DBuffer, &image), S_OK);
        const std::string scribble(frameBytes, '\x5A');
        ASSERT_EQ(image->ContiguousCopyFrom(reinterpret_cast<const BYTE*>(scribble.data()),
                                            static_cast<DWORD>(frameBytes)),
                  S_OK);
        for (Output& o : Feed(t, s.packets, next, secondKey)) held.push_back(std::move(o));
        ASSERT_GE(held.size(), 3u);

        // A flush, then the stream again from its second key frame.
        ASSERT_EQ(t.processor->Flush(), S_OK);
        std::vector<Output> after = Feed(t, s.packets, secondKey, s.packets.size() - 5);
        for (Output& o : after) held.push_back(std::move(o));

        // The host supplies the buffers for the rest.
        PoisonAllocator allocator(static_cast<DWORD>(frameBytes), 0xEE);
        ASSERT_EQ(t.processor->SetSampleAllocator(&allocator), S_OK);
        for (Output& o : Feed(t, s.packets, s.packets.size() - 5, s.packets.size()))
            held.push_back(std::move(o));
        for (Output& o : Drain(t)) held.push_back(std::move(o));

        // The flush dropped what the decoder held: outputs before it are
        // frames 0.., after it frames secondKey.. (in output order).
        const size_t before = held.size() - (s.packets.size() - secondKey);
        for (size_t i = 0; i < held.size(); ++i) {
            size_t frame = i < before ? i : secondKey + (i - before);
            SCOPED_TRACE(testing::Message() << "output " << i << ", frame " << frame);
            EXPECT_TRUE(held[i].payload == frameOf(frame)) << "when handed out";
            if (i == 0) {
                EXPECT_TRUE(Payload(held[i].sample.Get()) == scribble);
            } else {
                EXPECT_TRUE(Payload(held[i].sample.Get()) == frameOf(frame)) << "at the end";
            }
        }
    }
}

}  // namespace
