/*
 * Runs a part remuxer over media held in memory and checks the packets it hands to its writer
 * against what plain libavformat reads from the same file. A Pumped object chains source, I/O
 * callback, remuxer and byte-counting output; a test attaches the part first, then sets offsets or
 * switches, then drains packets until a read returns 0. The video and audio offsets are the state
 * that carries over from one part to the next, so many tests check when they move and by how much.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Zelvora/Core/DsIOCallback.h"
#include "Zelvora/mux/PartRemuxer.h"
#include "tests/join/MemorySource.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Output that counts the bytes written to it.
struct CountingOutput : RemuxOutput {
    // Total bytes written, which TellOutput reports as the position; seeks succeed but leave it
    // unchanged.
    int64_t length = 0;
    uint32_t WriteOutput(const void*, uint32_t count) override {
        length += count;
        return count;
    }
    bool SeekOutput(int64_t) override { return true; }
    int64_t TellOutput() override { return length; }
};

// The pump under test with a writer that keeps every packet it is given.
struct RecordingRemuxer : PartRemuxer {
    explicit RecordingRemuxer(CountingOutput* out) : PartRemuxer(out), out(out) {}
    bool Begin(double) override { return true; }
    bool Finish(double) override { return true; }
    // Records the packet before deciding on refusal, so a refused packet still appears in packets
    // and payloads but adds nothing to the output length. With refuseAfter at 3, the fourth call
    // sees size 4 and returns false.
    bool WritePacket(const MuxerPacket& p) override {
        packets.push_back(p);
        // The packet struct holds only a pointer to its data, so the bytes are copied to stay
        // readable later.
        payloads.emplace_back(reinterpret_cast<const char*>(p.data), p.size);
        if (refuseAfter >= 0 && static_cast<int>(packets.size()) > refuseAfter) return false;
        out->WriteOutput(p.data, static_cast<uint32_t>(p.size));
        return true;
    }
    CountingOutput* out;
    std::vector<MuxerPacket> packets;
    std::vector<std::string> payloads;
    // Number of packets accepted before writes fail; a negative value never refuses.
    int refuseAfter = -1;
};

// One part held in memory, attached to a pump.
struct Pumped {
    // Declaration order matters: io takes the address of source and remuxer that of output, so
    // each must be constructed before its user and is destroyed after it.
    MemorySource source;
    DsIOCallback io{&source};
    CountingOutput output;
    RecordingRemuxer remuxer{&output};

    explicit Pumped(const std::string& file) : source(ReadFileBytes(MediaPath(file))) {
        remuxer.io = &io;
    }
    bool Attach() { return remuxer.ReopenDemuxer(); }
    // Counts the reads that returned more than 0. The loop ends both at the part's end and on a
    // refused write, so the count alone does not tell which happened.
    int Drain() {
        int n = 0;
        while (remuxer.ReadAndMuxPacket(nullptr) > 0) ++n;
        return n;
    }
    // Moves the pump to another part, as the engine does at a part boundary.
    bool MoveTo(const std::string& file) {
        source.data = ReadFileBytes(MediaPath(file));
        // The same source object is reused, so the size and position left by the previous part
        // must be replaced before the demuxer is reopened. The remuxer is kept, and its offsets
        // with it.
        source.reportedSize = static_cast<int64_t>(source.data.size());
        source.position = 0;
        io.Reset(&source);
        return remuxer.ReopenDemuxer();
    }
};

// What plain libavformat reads from a part: packets of streams 0 and 1.
struct RawPacket {
    int stream;
    int64_t pts, dts, duration;
    bool key;
    AVRational tb;
};
// Returns an empty list if the file cannot be opened, leaving startTime and duration untouched.
// Both are converted from libavformat's microseconds to seconds, and an unknown start counts as 0.
// Each packet carries its own time base because the format context is closed before returning.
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

// The rate is a whole number: 1001/30000 gives 29, the truncated 29.97. Where the denominator is
// not larger than the numerator, the numerator is expected, so 5/5 gives 5 and 3/1 gives 3.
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
        // A refused part leaves nothing attached, and reading then reports 0 like an ended part.
        EXPECT_EQ(p.remuxer.partInput, nullptr);
        EXPECT_EQ(p.remuxer.ReadAndMuxPacket(nullptr), 0u);
    }
}

TEST(Pump, RebasesOntoPartStartAndOffset) {
    Pumped p("join-start0.mp4");
    ASSERT_TRUE(p.Attach());
    EXPECT_NEAR(p.remuxer.startTime, 1.376009, 1e-6);
    EXPECT_EQ(p.remuxer.videoTicksPerSecond, 90000);
    // Different offsets per stream reveal a packet shifted by the other stream's offset.
    p.remuxer.videoOffset = 20.0;
    p.remuxer.audioOffset = 30.0;
    p.Drain();
    std::vector<RawPacket> raw = ReadRaw("join-start0.mp4");
    ASSERT_EQ(p.remuxer.packets.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const MuxerPacket& m = p.remuxer.packets[i];
        bool video = raw[i].stream == p.remuxer.videoStreamIndex;
        double offset = video ? 20.0 : 30.0;
        double t = raw[i].pts * av_q2d(raw[i].tb);
        // A time at or after the part's start is rebased, an earlier one only gets the offset:
        // video at 1.476009 becomes 20.1, while audio at 1.3 becomes 31.3. The 1e-9 margin keeps
        // rounding from treating a packet exactly at the start as earlier.
        double expected = (t >= p.remuxer.startTime - 1e-9 ? t - p.remuxer.startTime : t) + offset;
        EXPECT_NEAR(m.ptsTime, expected, 1e-6) << "packet " << i;
        EXPECT_EQ(m.keyframe, video && raw[i].key ? 1 : 0) << "packet " << i << ": audio never key";
    }
}

TEST(Pump, LastPacketTimeIsRawTimeInPart) {
    Pumped p("join-start1.mp4");
    ASSERT_TRUE(p.Attach());
    double last = -1;
    ASSERT_GT(p.remuxer.ReadAndMuxPacket(&last), 0u);
    const MuxerPacket& m = p.remuxer.packets.back();
    double tick = m.streamIndex == p.remuxer.videoStreamIndex ? 1.0 / 90000 : 1.0 / 44100;
    // The reported time is the packet's dts in seconds, with neither start time nor offset
    // applied.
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
        p.remuxer.useContainerDuration = c.containerDuration;
        p.remuxer.videoOffset = 20.0;
        p.remuxer.audioOffset = 20.0;
        p.Drain();
        double videoEnd = 0, audioEnd = 0;
        for (const RawPacket& r : raw) {
            // Each packet overwrites its stream's end, so the last one in read order counts, not
            // the latest time.
            double end = (r.dts + r.duration) * av_q2d(r.tb);
            (r.stream == p.remuxer.videoStreamIndex ? videoEnd : audioEnd) = end;
        }
        // By container duration both streams move by the same amount and stay aligned; by last
        // packets each moves to its own end. A video end of 3.4 with a start of 1.4 moves the
        // offset from 20 to 22.
        if (c.containerDuration) {
            EXPECT_NEAR(p.remuxer.videoOffset, 20.0 + duration, 1e-6);
            EXPECT_NEAR(p.remuxer.audioOffset, 20.0 + duration, 1e-6);
        } else {
            EXPECT_NEAR(p.remuxer.videoOffset, 20.0 + videoEnd - start, 1e-6);
            EXPECT_NEAR(p.remuxer.audioOffset, 20.0 + audioEnd - start, 1e-6);
        }
        // Cleared at the part's end, so the next part does not begin with these values.
        EXPECT_EQ(p.remuxer.videoLastTime, 0);
        EXPECT_EQ(p.remuxer.videoLastDuration, 0);
        EXPECT_EQ(p.remuxer.audioLastDuration, 0);
    }
}

TEST(Pump, NextPartStartsWhereThePreviousEnded) {
    Pumped p("join-part0.flv");
    ASSERT_TRUE(p.Attach());
    p.Drain();
    // Saved before the second drain, which moves the offset again at that part's end.
    double videoOffset = p.remuxer.videoOffset;
    size_t first = p.remuxer.packets.size();
    ASSERT_TRUE(p.MoveTo("join-part1.flv"));
    EXPECT_EQ(p.remuxer.videoOffset, videoOffset) << "attaching does not move the offsets";
    p.Drain();
    double start = 0;
    std::vector<RawPacket> raw = ReadRaw("join-part1.flv", &start);
    ASSERT_EQ(p.remuxer.packets.size() - first, raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const MuxerPacket& m = p.remuxer.packets[first + i];
        if (m.streamIndex != p.remuxer.videoStreamIndex) continue;
        // FLV timestamps are in milliseconds, hence the division by 1000.
        EXPECT_NEAR(m.dtsTime, raw[i].dts / 1000.0 - start + videoOffset, 1e-6);
        EXPECT_EQ(p.remuxer.payloads[first + i].size(), static_cast<size_t>(m.size));
    }
}

TEST(Pump, DropsStreamsBeyondTheFirstTwo) {
    Pumped p("join-subtitled.mkv");
    ASSERT_TRUE(p.Attach());
    EXPECT_EQ(p.remuxer.partInput->streamCount, 3);
    int n = p.Drain();
    // Equal counts show that a packet of the third stream neither ends the drain with a 0 nor
    // counts as a written one.
    EXPECT_EQ(static_cast<size_t>(n), ReadRaw("join-subtitled.mkv").size());
    for (const MuxerPacket& m : p.remuxer.packets) EXPECT_LE(m.streamIndex, 1);
}

TEST(Pump, RefusedWriteEndsWithoutMovingOffsets) {
    Pumped p("join-part0.flv");
    ASSERT_TRUE(p.Attach());
    p.remuxer.refuseAfter = 3;
    p.remuxer.videoOffset = 5.0;
    // The fourth write is refused, so the part's end is not reached and the offset must stay at
    // 5.0.
    EXPECT_EQ(p.Drain(), 3);
    EXPECT_EQ(p.remuxer.videoOffset, 5.0);
}

TEST(Pump, SkipDropsPacketsAndEndAdvancesOffsets) {
    Pumped p("join-part0.flv");
    ASSERT_TRUE(p.Attach());
    std::vector<RawPacket> raw = ReadRaw("join-part0.flv");
    for (int i = 0; i < 3; ++i) p.remuxer.SkipPacket();
    ASSERT_GT(p.remuxer.ReadAndMuxPacket(nullptr), 0u);
    EXPECT_EQ(p.remuxer.packets[0].dts, raw[3].dts);
    EXPECT_EQ(p.remuxer.packets[0].streamIndex, raw[3].stream);
    // Skipping through the end moves the offsets by the last packets even
    // with container durations chosen.
    p.remuxer.useContainerDuration = true;
    double before = p.remuxer.audioOffset;
    // Four packets are already consumed, so this makes nine more calls than there are packets left
    // in streams 0 and 1.
    for (size_t i = 0; i < raw.size() + 5; ++i) p.remuxer.SkipPacket();
    int64_t lastTime = p.remuxer.audioLastTime;
    int32_t lastDuration = p.remuxer.audioLastDuration;
    // ... once, however many skips run into the end.
    EXPECT_NEAR(p.remuxer.audioOffset,
                (lastTime + lastDuration) / 1000.0 + before - p.remuxer.startTime, 1e-9);
}

}  // namespace
