#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Zelvora/Core/PacketPump.h"
#include "Zelvora/Core/PartSourceIO.h"
#include "tests/join/MemorySource.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Output that counts the bytes written to it.
struct CountingOutput : MuxOutput {
    int64_t length = 0;
    uint32_t WriteOutput(const void*, uint32_t count) override {
        length += count;
        return count;
    }
    bool SeekOutput(int64_t) override { return true; }
    int64_t TellOutput() override { return length; }
};

// A writer that keeps every packet the pump gives it.
struct RecordingWriter : PacketWriter {
    explicit RecordingWriter(CountingOutput* out) : out(out) {}
    bool WritePacket(const MuxerPacket& p) override {
        packets.push_back(p);
        payloads.emplace_back(reinterpret_cast<const char*>(p.data), p.size);
        if (refuseAfter >= 0 && static_cast<int>(packets.size()) > refuseAfter) return false;
        out->WriteOutput(p.data, static_cast<uint32_t>(p.size));
        return true;
    }
    CountingOutput* out;
    std::vector<MuxerPacket> packets;
    std::vector<std::string> payloads;
    int refuseAfter = -1;
};

// One part held in memory, attached to a pump.
struct Pumped {
    MemorySource source;
    PartSourceIO io{&source};
    CountingOutput output;
    RecordingWriter writer{&output};
    PacketPump pump{&output, &writer};

    explicit Pumped(const std::string& file) : source(ReadFileBytes(MediaPath(file))) {
        pump.io = &io;
    }
    bool Attach() { return pump.ReopenDemuxer(); }
    int Drain() {
        int n = 0;
        while (pump.ReadAndMuxPacket(nullptr) > 0) ++n;
        return n;
    }
    // Moves the pump to another part, as the engine does at a part boundary.
    bool MoveTo(const std::string& file) {
        source.data = ReadFileBytes(MediaPath(file));
        source.reportedSize = static_cast<int64_t>(source.data.size());
        source.position = 0;
        io.Reset(&source);
        return pump.ReopenDemuxer();
    }
};

// What plain libavformat reads from a part: packets of streams 0 and 1.
struct RawPacket {
    int stream;
    int64_t pts, dts, duration;
    bool key;
    AVRational tb;
};
std::vector<RawPacket> ReadRaw(const std::string& file, double* startTime = nullptr,
                               double* duration = nullptr) {
    AVFormatContext* fmt = nullptr;
    std::vector<RawPacket> out;
    if (avformat_open_input(&fmt, MediaPath(file).c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    if (startTime) *startTime = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time / 1e6;
    if (duration) *duration = fmt->duration / 1e6;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(fmt, p) >= 0) {
        if (p->stream_index <= 1)
            out.push_back({p->stream_index, p->pts, p->dts, p->duration,
                           (p->flags & AV_PKT_FLAG_KEY) != 0,
                           fmt->streams[p->stream_index]->time_base});
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&fmt);
    return out;
}

TEST(Pump, TickRates) {
    struct Case {
        int num, den, rate;
    } cases[] = {{1, 1000, 1000},   {1, 90000, 90000}, {1, 44100, 44100},
                 {1001, 30000, 29}, {5, 5, 5},         {3, 1, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(TicksPerSecond(c.num, c.den), c.rate) << c.num << "/" << c.den;
}

TEST(Pump, RefusesPartsWithoutBothStreams) {
    for (const char* file : {"join-videoonly.flv", "join-audioonly.flv", "join-random.bin"}) {
        SCOPED_TRACE(file);
        Pumped p(file);
        EXPECT_FALSE(p.Attach());
        EXPECT_EQ(p.pump.partInput, nullptr);
        EXPECT_EQ(p.pump.ReadAndMuxPacket(nullptr), 0u);
    }
}

TEST(Pump, RebasesOntoPartStartAndOffset) {
    Pumped p("join-start0.mp4");
    ASSERT_TRUE(p.Attach());
    EXPECT_NEAR(p.pump.startTime, 1.376009, 1e-6);
    EXPECT_EQ(p.pump.videoTicksPerSecond, 90000);
    p.pump.videoOffset = 20.0;
    p.pump.audioOffset = 30.0;
    p.Drain();
    std::vector<RawPacket> raw = ReadRaw("join-start0.mp4");
    ASSERT_EQ(p.writer.packets.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const MuxerPacket& m = p.writer.packets[i];
        bool video = raw[i].stream == p.pump.videoStreamIndex;
        double offset = video ? 20.0 : 30.0;
        double t = raw[i].pts * av_q2d(raw[i].tb);
        double expected = (t >= p.pump.startTime - 1e-9 ? t - p.pump.startTime : t) + offset;
        EXPECT_NEAR(m.ptsTime, expected, 1e-6) << "packet " << i;
        EXPECT_EQ(m.keyframe, video && raw[i].key ? 1 : 0) << "packet " << i << ": audio never key";
    }
}

TEST(Pump, LastPacketTimeIsRawTimeInPart) {
    Pumped p("join-start1.mp4");
    ASSERT_TRUE(p.Attach());
    double last = -1;
    ASSERT_GT(p.pump.ReadAndMuxPacket(&last), 0u);
    const MuxerPacket& m = p.writer.packets.back();
    double tick = m.streamIndex == p.pump.videoStreamIndex ? 1.0 / 90000 : 1.0 / 44100;
    EXPECT_NEAR(last, m.dts * tick, 1e-9);
    EXPECT_GT(last, 1.0) << "start time is not taken off";
}

TEST(Pump, PartEndMovesOffsets) {
    struct Case {
        const char* file;
        bool containerDuration;
    } cases[] = {{"join-part0.flv", false},
                 {"join-part0.flv", true},
                 {"join-start0.mp4", false},
                 {"join-part1.mp4", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) +
                     (c.containerDuration ? " by container duration" : " by last packets"));
        double start = 0, duration = 0;
        std::vector<RawPacket> raw = ReadRaw(c.file, &start, &duration);
        Pumped p(c.file);
        ASSERT_TRUE(p.Attach());
        p.pump.useContainerDuration = c.containerDuration;
        p.pump.videoOffset = 20.0;
        p.pump.audioOffset = 20.0;
        p.Drain();
        double videoEnd = 0, audioEnd = 0;
        for (const RawPacket& r : raw) {
            double end = (r.dts + r.duration) * av_q2d(r.tb);
            (r.stream == p.pump.videoStreamIndex ? videoEnd : audioEnd) = end;
        }
        if (c.containerDuration) {
            EXPECT_NEAR(p.pump.videoOffset, 20.0 + duration, 1e-6);
            EXPECT_NEAR(p.pump.audioOffset, 20.0 + duration, 1e-6);
        } else {
            EXPECT_NEAR(p.pump.videoOffset, 20.0 + videoEnd - start, 1e-6);
            EXPECT_NEAR(p.pump.audioOffset, 20.0 + audioEnd - start, 1e-6);
        }
        EXPECT_EQ(p.pump.videoLastTime, 0);
        EXPECT_EQ(p.pump.videoLastDuration, 0);
        EXPECT_EQ(p.pump.audioLastDuration, 0);
    }
}

TEST(Pump, NextPartStartsWhereThePreviousEnded) {
    Pumped p("join-part0.flv");
    ASSERT_TRUE(p.Attach());
    p.Drain();
    double videoOffset = p.pump.videoOffset;
    size_t first = p.writer.packets.size();
    ASSERT_TRUE(p.MoveTo("join-part1.flv"));
    EXPECT_EQ(p.pump.videoOffset, videoOffset) << "attaching does not move the offsets";
    p.Drain();
    double start = 0;
    std::vector<RawPacket> raw = ReadRaw("join-part1.flv", &start);
    ASSERT_EQ(p.writer.packets.size() - first, raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const MuxerPacket& m = p.writer.packets[first + i];
        if (m.streamIndex != p.pump.videoStreamIndex) continue;
        EXPECT_NEAR(m.dtsTime, raw[i].dts / 1000.0 - start + videoOffset, 1e-6);
        EXPECT_EQ(p.writer.payloads[first + i].size(), static_cast<size_t>(m.size));
    }
}

TEST(Pump, DropsStreamsBeyondTheFirstTwo) {
    Pumped p("join-subtitled.mkv");
    ASSERT_TRUE(p.Attach());
    EXPECT_EQ(p.pump.partInput->streamCount, 3);
    int n = p.Drain();
    EXPECT_EQ(static_cast<size_t>(n), ReadRaw("join-subtitled.mkv").size());
    for (const MuxerPacket& m : p.writer.packets) EXPECT_LE(m.streamIndex, 1);
}

TEST(Pump, RefusedWriteEndsWithoutMovingOffsets) {
    Pumped p("join-part0.flv");
    ASSERT_TRUE(p.Attach());
    p.writer.refuseAfter = 3;
    p.pump.videoOffset = 5.0;
    EXPECT_EQ(p.Drain(), 3);
    EXPECT_EQ(p.pump.videoOffset, 5.0);
}

TEST(Pump, SkipDropsPacketsAndEndAdvancesOffsets) {
    Pumped p("join-part0.flv");
    ASSERT_TRUE(p.Attach());
    std::vector<RawPacket> raw = ReadRaw("join-part0.flv");
    for (int i = 0; i < 3; ++i) p.pump.SkipPacket();
    ASSERT_GT(p.pump.ReadAndMuxPacket(nullptr), 0u);
    EXPECT_EQ(p.writer.packets[0].dts, raw[3].dts);
    EXPECT_EQ(p.writer.packets[0].streamIndex, raw[3].stream);
    // Skipping through the end moves the offsets by the last packets even
    // with container durations chosen.
    p.pump.useContainerDuration = true;
    double before = p.pump.audioOffset;
    for (size_t i = 0; i < raw.size() + 5; ++i) p.pump.SkipPacket();
    int64_t lastTime = p.pump.audioLastTime;
    int32_t lastDuration = p.pump.audioLastDuration;
    // ... once, however many skips run into the end.
    EXPECT_NEAR(p.pump.audioOffset,
                (lastTime + lastDuration) / 1000.0 + before - p.pump.startTime, 1e-9);
}

}  // namespace
