#include <gtest/gtest.h>

#include <algorithm>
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

// Presentation time of a written packet on the joined timeline.
double Time(const MuxerPacket& p) {
    return p.pts == AV_NOPTS_VALUE ? p.dtsTime : p.ptsTime;
}

// Parts held in memory, attached to a pump one after the other as the engine
// attaches them.
struct Pumped {
    MemorySource source;
    PartSourceIO io{&source};
    CountingOutput output;
    RecordingWriter writer{&output};
    PacketPump pump{&output, &writer};

    explicit Pumped(const std::string& file) : source(ReadFileBytes(MediaPath(file))) {
        pump.io = &io;
        pump.ClearTiming();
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

// What plain libavformat reads of a part's first H.264 and first AAC stream.
struct RawPacket {
    int kind;  ///< 0 video, 1 audio
    double time, duration;
    bool hidden;
    std::string data;
};
std::vector<RawPacket> ReadRaw(const std::string& file) {
    AVFormatContext* fmt = nullptr;
    std::vector<RawPacket> out;
    if (avformat_open_input(&fmt, MediaPath(file).c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    int video = -1, audio = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVCodecID id = fmt->streams[i]->codecpar->codec_id;
        if (id == AV_CODEC_ID_H264 && video < 0) video = static_cast<int>(i);
        if (id == AV_CODEC_ID_AAC && audio < 0) audio = static_cast<int>(i);
    }
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(fmt, p) >= 0) {
        if (p->stream_index == video || p->stream_index == audio) {
            AVRational tb = fmt->streams[p->stream_index]->time_base;
            int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            out.push_back({p->stream_index == video ? 0 : 1, ts * av_q2d(tb), p->duration * av_q2d(tb),
                           (p->flags & AV_PKT_FLAG_DISCARD) != 0,
                           std::string(reinterpret_cast<const char*>(p->data), p->size)});
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&fmt);
    return out;
}

// Per stream, the earliest time and the latest end of the packets written
// from index `from` on; the stream of a packet is told by its index.
struct Extent {
    double first[2] = {INFINITY, INFINITY};
    double end[2] = {-INFINITY, -INFINITY};
};
Extent Measure(const Pumped& p, size_t from, size_t to) {
    Extent e;
    for (size_t i = from; i < to; ++i) {
        const MuxerPacket& m = p.writer.packets[i];
        int s = m.streamIndex == p.pump.Codecs().videoStream ? 0 : 1;
        e.first[s] = std::min(e.first[s], Time(m));
        e.end[s] = std::max(e.end[s], Time(m) + m.durationTime);
    }
    return e;
}

TEST(Pump, TickRates) {
    struct Case {
        int num, den, rate;
    } cases[] = {{1, 1000, 1000},   {1, 90000, 90000}, {1, 44100, 44100},
                 {1001, 30000, 29}, {5, 5, 5},         {3, 1, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(TicksPerSecond(c.num, c.den), c.rate) << c.num << "/" << c.den;
}

TEST(Pump, RefusesPartsWithoutBothStreamsAndSaysWhy) {
    struct Case {
        const char* file;
        const char* reason;  ///< null: not checked
    } cases[] = {
        {"join-videoonly.flv", "no AAC audio stream"},
        {"join-audioonly.flv", "no H.264 video stream"},
        {"join-random.bin", nullptr},  // noise: whatever FFmpeg takes it for, it is no part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Pumped p(c.file);
        EXPECT_FALSE(p.Attach());
        EXPECT_EQ(p.pump.partInput, nullptr);
        if (c.reason) {
            EXPECT_EQ(p.pump.RefusalReason(), c.reason);
        }
        EXPECT_EQ(p.pump.ReadAndMuxPacket(nullptr), 0u);
    }
}

// The first H.264 and the first AAC stream are joined whatever their index;
// their packets are handed over in the first part's numbering, all others
// (a second AAC stream, MP3) are dropped.
TEST(Pump, JoinsTheFirstH264AndAacStreamsWhateverTheirIndex) {
    struct Case {
        const char* file;
        int video, audio;
    } cases[] = {{"seams-order-1.mp4", 2, 0}, {"seams-order-2.mp4", 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Pumped p(c.file);
        ASSERT_TRUE(p.Attach()) << p.pump.RefusalReason();
        EXPECT_EQ(p.pump.videoStreamIndex, c.video);
        EXPECT_EQ(p.pump.audioStreamIndex, c.audio);
        p.pump.SetTrackStreams(0, 1);
        p.Drain();
        // Every packet the part shows (the audio its cut hides lies before
        // the stream's start and is left out).
        size_t i = 0;
        for (const RawPacket& r : ReadRaw(c.file)) {
            if (i < p.writer.packets.size() && p.writer.payloads[i] == r.data) {
                EXPECT_EQ(p.writer.packets[i].streamIndex, r.kind) << "packet " << i;
                ++i;
            } else {
                EXPECT_TRUE(r.hidden) << "packet " << i << " missing";
            }
        }
        EXPECT_EQ(i, p.writer.packets.size());
    }
}

// The first part of a timeline starts at 0 with its earliest frame, whatever
// its own timestamps: a 1.4 s start, and one at 10 h.
TEST(Pump, FirstPartStartsAtZero) {
    for (const char* file : {"join-start0.mp4", "seams-late-1.mp4", "seams-late-2.flv"}) {
        SCOPED_TRACE(file);
        Pumped p(file);
        ASSERT_TRUE(p.Attach());
        p.Drain();
        std::vector<RawPacket> raw = ReadRaw(file);
        double earliest = INFINITY;
        for (const RawPacket& r : raw)
            if (!r.hidden) earliest = std::min(earliest, r.time);
        ASSERT_EQ(p.writer.packets.size(), raw.size());
        for (size_t i = 0; i < raw.size(); ++i)
            EXPECT_NEAR(Time(p.writer.packets[i]), raw[i].time - earliest, 1e-6) << "packet " << i;
        EXPECT_NEAR(p.pump.offset, -earliest, 1e-9);
    }
}

// Each part moves by one offset for both streams, the smallest that puts
// each stream after its own end in the part before: one stream meets its
// end exactly, the other leaves a hole of at most a frame.
TEST(Pump, NextPartStartsWhereThePreviousEnded) {
    struct Case {
        const char* first;
        const char* second;
    } cases[] = {
        {"seams-mp4offset-0.mp4", "seams-mp4offset-1.mp4"},  // container start 2 s
        {"seams-flvreset-0.flv", "seams-flvreset-1.flv"},
        {"seams-ts-0.ts", "seams-ts-1.ts"},
        {"seams-encodes-0.mp4", "seams-encodes-1.mp4"},  // separate encodes
        {"seams-mp4reset-0.mp4", "seams-late-1.mp4"},    // 10 h
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        Pumped p(c.first);
        ASSERT_TRUE(p.Attach());
        p.Drain();
        size_t firstCount = p.writer.packets.size();
        Extent before = Measure(p, 0, firstCount);
        ASSERT_TRUE(p.MoveTo(c.second));
        p.Drain();
        Extent after = Measure(p, firstCount, p.writer.packets.size());
        double holes[2];
        for (int s = 0; s < 2; ++s) {
            holes[s] = after.first[s] - before.end[s];
            EXPECT_GT(holes[s], -0.0006) << (s ? "audio" : "video") << " overlaps";
        }
        EXPECT_LT(std::min(holes[0], holes[1]), 0.0006) << "one stream continues exactly";
        EXPECT_LT(holes[0], 0.041);
        EXPECT_LT(holes[1], 0.0233);
        // One offset for the whole part: its packets keep their distances.
        std::vector<RawPacket> raw = ReadRaw(c.second);
        size_t i = firstCount;
        for (const RawPacket& r : raw) {
            if (i >= p.writer.packets.size()) break;
            if (p.writer.payloads[i] != r.data) continue;  // left out
            // (MPEG-TS audio frames without a timestamp follow the frame
            // before; libavformat with its decoders rounds those times to
            // its ticks.)
            EXPECT_NEAR(Time(p.writer.packets[i]) - r.time, p.pump.offset, 1e-5);
            ++i;
        }
        EXPECT_EQ(i, p.writer.packets.size());
        PartSeam seam = p.pump.Seam();
        EXPECT_NEAR(seam.videoHoleMs, holes[0] * 1000, 1e-3);
        EXPECT_NEAR(seam.audioHoleMs, holes[1] * 1000, 1e-3);
        EXPECT_LE(std::fabs(seam.avOffsetAfterMs - seam.avOffsetBeforeMs), 1.0);
    }
}

// Hidden packets: the first part's (AAC priming) are left out; a later
// part's are written where they fit after the part before and left out where
// they would overlap it; hidden pictures that later pictures need are always
// written.
TEST(Pump, PacketsTheContainerHides) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        uint32_t beforeStart, overlap;  ///< left out, in the last part
        size_t hiddenWritten;           ///< hidden packets written, in the last part
    } cases[] = {
        {"AAC priming of a first part", {"seams-encodes-0.mp4"}, 1, 0, 0},
        {"AAC priming of a later part overlaps", {"seams-encodes-0.mp4", "seams-encodes-1.mp4"}, 0, 1, 0},
        {"the audio a segment cut hides continues the part before",
         {"seams-mp4reset-0.mp4", "seams-mp4reset-1.mp4"}, 0, 0, 3},
        {"an edit list hiding a keyframe and frames", {"seams-mp4reset-0.mp4", "seams-editlist-1.mp4"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pumped p(c.files[0]);
        ASSERT_TRUE(p.Attach());
        p.Drain();
        size_t from = 0;
        for (size_t k = 1; k < c.files.size(); ++k) {
            from = p.writer.packets.size();
            ASSERT_TRUE(p.MoveTo(c.files[k]));
            p.Drain();
        }
        PartSeam seam = p.pump.Seam();
        EXPECT_EQ(seam.leftOutBeforeStart, c.beforeStart);
        EXPECT_EQ(seam.leftOutOverlap, c.overlap);
        std::vector<RawPacket> raw = ReadRaw(c.files.back());
        size_t hidden = 0, hiddenWritten = 0, i = from;
        for (const RawPacket& r : raw) {
            bool written = i < p.writer.packets.size() && p.writer.payloads[i] == r.data;
            if (r.hidden) {
                ++hidden;
                if (written) ++hiddenWritten;
            } else {
                EXPECT_TRUE(written) << "a packet the container shows is missing";
            }
            if (written) ++i;
        }
        EXPECT_EQ(hidden - hiddenWritten, c.beforeStart + c.overlap);
        if (std::string(c.what).find("edit list") != std::string::npos) {
            EXPECT_GT(hiddenWritten, 0u) << "the hidden keyframe is written";
            EXPECT_EQ(hiddenWritten, hidden - seam.leftOutOverlap);
        } else {
            EXPECT_EQ(hiddenWritten, c.hiddenWritten);
        }
        // Nothing reaches back into the part before.
        if (from > 0) {
            Extent before = Measure(p, 0, from), after = Measure(p, from, p.writer.packets.size());
            for (int s = 0; s < 2; ++s) EXPECT_GT(after.first[s] - before.end[s], -0.0006);
        }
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

TEST(Pump, RefusedWriteEndsWithoutEndingThePart) {
    Pumped p("join-part0.flv");
    ASSERT_TRUE(p.Attach());
    p.writer.refuseAfter = 3;
    EXPECT_EQ(p.Drain(), 3);
    p.writer.refuseAfter = -1;
    EXPECT_GT(p.pump.ReadAndMuxPacket(nullptr), 0u) << "the part goes on";
}

// Skipping consumes exactly the packets a read would write.
TEST(Pump, SkipDropsWhatWouldBeWritten) {
    Pumped all("seams-encodes-0.mp4");
    ASSERT_TRUE(all.Attach());
    all.Drain();
    Pumped p("seams-encodes-0.mp4");
    ASSERT_TRUE(p.Attach());
    for (int i = 0; i < 3; ++i) p.pump.SkipPacket();
    p.Drain();
    ASSERT_EQ(p.writer.packets.size(), all.writer.packets.size() - 3);
    for (size_t i = 0; i < p.writer.packets.size(); ++i) {
        EXPECT_EQ(p.writer.payloads[i], all.writer.payloads[i + 3]) << "packet " << i;
        EXPECT_EQ(Time(p.writer.packets[i]), Time(all.writer.packets[i + 3])) << "packet " << i;
    }
    for (int i = 0; i < 5; ++i) p.pump.SkipPacket();  // at the end: nothing more happens
    EXPECT_EQ(p.pump.ReadAndMuxPacket(nullptr), 0u);
}

// After a seek the part's start lies at the base the engine gives: the
// video goes on from the keyframe at or before the time, within a GOP (1 s).
TEST(Pump, SeekPlacesThePartAtItsBase) {
    Pumped p("join-start1.mp4");
    ASSERT_TRUE(p.Attach());
    ASSERT_TRUE(p.pump.SeekPart(1.5));
    p.pump.PlaceAt(20.0);
    const MuxerPacket* video = nullptr;
    while (!video && p.pump.ReadAndMuxPacket(nullptr) > 0) {
        if (p.writer.packets.back().streamIndex == p.pump.videoStreamIndex)
            video = &p.writer.packets.back();
    }
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(video->keyframe);
    EXPECT_LE(Time(*video), 21.5 + 1e-6);
    EXPECT_GT(Time(*video), 20.4);
    PartSeam seam = p.pump.Seam();
    EXPECT_TRUE(seam.placedBySeek);
    EXPECT_TRUE(std::isnan(seam.videoHoleMs));
}

TEST(Pump, JoinedLengthFollowsTheSeamRule) {
    std::vector<PartExtent> parts(2);
    parts[0] = {0.08, 2.08, 0.056, 2.06};  // audio leads by 24 ms
    parts[1] = {0.0, 2.0, -0.003, 1.99};
    // Part 1: video needs 2.08 - 0.056 - 0.0 = 2.024, audio 2.004 + 0.003:
    // video decides; its end is 2.024 + 2.0.
    EXPECT_NEAR(JoinedLength(parts), 4.024, 1e-9);
    parts[1].videoStart = PartSeam::kUnknown;
    // Audio alone decides (2.007); the video's stated end still counts.
    EXPECT_NEAR(JoinedLength(parts), 2.007 + 2.0, 1e-9);
    parts[1].audioStart = PartSeam::kUnknown;
    EXPECT_TRUE(std::isnan(JoinedLength(parts)));
}

}  // namespace
