#include <gtest/gtest.h>

#include <string>

#include "Zelvora/Core/PacketPump.h"
#include "Zelvora/Core/PartSourceIO.h"
#include "Zelvora/mux/MatroskaMuxer.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "tests/join/JoinedStream.h"
#include "tests/join/MemorySource.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

// The join engine's side of the muxer: a plain growable output.
struct BufferOutput : MuxOutput {
    MemoryStream bytes;
    uint32_t WriteOutput(const void* b, uint32_t n) override { return bytes.Write(b, n); }
    bool SeekOutput(int64_t p) override { return p >= 0 && bytes.Seek(static_cast<uint32_t>(p)); }
    int64_t TellOutput() override { return bytes.Position(); }
    std::string Text() const {
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Length());
    }
};

// The muxer with a pump that has a part attached, as the engine sets them up.
struct Muxing {
    MemorySource source;
    PartSourceIO io{&source};
    BufferOutput output;
    MatroskaMuxer muxer{&output};
    PacketPump pump{&output, &muxer};
    explicit Muxing(const std::string& file) : source(ReadFileBytes(MediaPath(file))) {
        pump.io = &io;
        EXPECT_TRUE(pump.ReopenDemuxer());
    }
    std::string Header() const {
        return std::string(reinterpret_cast<const char*>(muxer.headerBuffer.Data()),
                           muxer.headerBuffer.Length());
    }
};

MuxerPacket Packet(int stream, double ptsTime, bool noPts = false, double dtsTime = 0) {
    static const uint8_t payload[4] = {1, 2, 3, 4};
    MuxerPacket p;
    p.streamIndex = stream;
    p.pts = noPts ? AV_NOPTS_VALUE : 0;
    p.ptsTime = ptsTime;
    p.dtsTime = dtsTime;
    p.data = payload;
    p.size = 4;
    p.keyframe = 1;
    return p;
}

TEST(MatroskaMuxer, HeaderIsCapturedNotOutput) {
    Muxing m("join-part0.flv");
    EXPECT_FALSE(m.muxer.WritePacket(Packet(0, 1.0))) << "no packet before Begin";
    ASSERT_TRUE(m.muxer.Begin(m.pump.Codecs(), 12.5));
    EXPECT_EQ(m.output.bytes.Length(), 0u);
    std::string header = m.Header();
    ASSERT_GT(header.size(), 40u);
    EXPECT_EQ(header.substr(0, 4), std::string("\x1A\x45\xDF\xA3", 4));
    EXPECT_EQ(m.muxer.duration, 12.5);
    EXPECT_FALSE(m.muxer.Begin(m.pump.Codecs(), 1.0)) << "one Begin per muxer";
    EXPECT_EQ(m.Header(), header);
    EXPECT_EQ(m.output.bytes.Length(), 0u);
    std::string reason;
    EXPECT_TRUE(m.muxer.UsePart(m.pump.Codecs(), &reason));
    EXPECT_FALSE(m.muxer.CarriesParameterSets());
}

TEST(MatroskaMuxer, BlockTimesAndFinish) {
    Muxing m("join-part0.flv");
    ASSERT_TRUE(m.muxer.Begin(m.pump.Codecs(), 10.0));
    // A packet without pts is placed by its dts time.
    ASSERT_TRUE(m.muxer.WritePacket(Packet(m.pump.videoStreamIndex, 9.9, true, 3.2)));
    ASSERT_TRUE(m.muxer.WritePacket(Packet(m.pump.audioStreamIndex, 4.5)));
    ASSERT_TRUE(m.muxer.Finish(0.0));
    EXPECT_EQ(m.muxer.SegmentWriter(), nullptr);
    EXPECT_FALSE(m.muxer.WritePacket(Packet(0, 5.0))) << "no packet after Finish";
    EXPECT_FALSE(m.muxer.Finish(0.0));

    std::string stream = m.Header() + m.output.Text();
    size_t clusters = 0;
    EXPECT_EQ(CheckClusters(stream, &clusters), "")
        << "every cluster closed, the Segment left open";
    EXPECT_EQ(clusters, 2u);
    ReadBack back = ReadJoined(stream);
    ASSERT_EQ(back.packets.size(), 2u);
    EXPECT_EQ(back.packets[0].ptsMs, 3200);
    EXPECT_EQ(back.packets[1].ptsMs, 4500);
}

// Parts that follow the first: the same configuration, other H.264
// parameter sets (carried in-band from then on), or audio the track cannot
// take (refused with the reason).
TEST(MatroskaMuxer, PartsThatFollowTheFirst) {
    Muxing m("join-part0.flv");
    ASSERT_TRUE(m.muxer.Begin(m.pump.Codecs(), 10.0));
    m.pump.SetTrackStreams(m.pump.Codecs().videoStream, m.pump.Codecs().audioStream);
    struct Case {
        const char* file;
        bool joins;
        const char* reason;
        bool setsInBand;  ///< from this part on, keyframes carry their parameter sets
    } cases[] = {
        {"join-part1.flv", true, "", false},
        {"join-part2.mp4", true, "", false},
        {"part_h264_aac_mono22k.mp4", false, "audio sample rate differs from part 0", false},
        {"join-othersize.flv", true, "", true},
        {"join-part1.flv", true, "", true},  // the decoder holds the other part's sets by now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m.source.data = ReadFileBytes(MediaPath(c.file));
        m.source.reportedSize = static_cast<int64_t>(m.source.data.size());
        m.source.position = 0;
        m.io.Reset(&m.source);
        ASSERT_TRUE(m.pump.ReopenDemuxer());
        std::string reason;
        EXPECT_EQ(m.muxer.UsePart(m.pump.Codecs(), &reason), c.joins);
        EXPECT_EQ(reason, c.reason);
        if (!c.joins) continue;
        EXPECT_EQ(m.muxer.CarriesParameterSets(), c.setsInBand);
        // The part's first packets as written: its own SPS in front of the
        // keyframe when the sets travel in-band.
        uint32_t before = m.output.bytes.Length();
        for (int i = 0; i < 10; ++i) ASSERT_GT(m.pump.ReadAndMuxPacket(nullptr), 0u);
        const std::string& sps = std::string(m.pump.Codecs().video.sps[0].begin(),
                                             m.pump.Codecs().video.sps[0].end());
        std::string written = m.output.Text().substr(before);
        EXPECT_EQ(written.find(sps) != std::string::npos, c.setsInBand);
    }
}

}  // namespace
