/*
 * Drives MatroskaSegmentWriter through its working life and compares the bytes it leaves in a
 * MemorySink with hand-laid hex. The calls go in one order: AddTrack, a single WriteHeader, then
 * WriteFrame, with CloseCluster to fill in the size of the open cluster. Header tests check the
 * fixed prefix; most block tests start from BlockFixture, which has already written that prefix,
 * and look at what follows it. The last test sends real H.264 and AAC packets through the same
 * calls and has mkvinfo and libavformat read the file back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "tests/mux/MediaFile.h"
#include "tests/mux/MemorySink.h"
#include "tests/support/TempDir.h"

namespace {

// Copies both inputs into the record, so a caller may pass temporaries. snprintf cuts an ID that
// does not fit codecId and still ends it with a null; V_MPEG4/ISO/AVC needs 16 bytes with its
// null.
TrackEntryRecord Track(int32_t stream, int32_t kind, const char* codecId,
                       const std::string& codecPrivate) {
    TrackEntryRecord t;
    t.sourceStreamIndex = stream;
    t.kind = kind;
    std::snprintf(t.codecId, sizeof t.codecId, "%s", codecId);
    t.codecPrivate.assign(codecPrivate.begin(), codecPrivate.end());
    return t;
}

// The private bytes come out unchanged in kTracks, as 63 A2 84 01 64 00 1F. Changing a value here
// means changing kTracks and perhaps the entry sizes in it.
TrackEntryRecord SmallVideo() {
    TrackEntryRecord t = Track(0, TrackEntryRecord::kVideo, "V_MPEG4/ISO/AVC", Hex("01 64 00 1F"));
    t.pixelWidth = 320;
    t.pixelHeight = 240;
    return t;
}

TrackEntryRecord SmallAudio() {
    TrackEntryRecord t = Track(1, TrackEntryRecord::kAudio, "A_AAC", Hex("12 10"));
    t.samplingFrequency = 44100;
    t.channels = 2;
    t.bitDepth = 16;
    return t;
}

// The EBML header has 0x23 = 35 bytes of content after a 4-byte ID and a 2-byte size, 41 in total.
// The Segment adds 12: its 4-byte ID and an 8-byte size with the value bits all ones, which in
// EBML means unknown. Tests below rely on the 41 and the 12.
const char* const kEbmlAndSegment =
    "1A 45 DF A3 40 23  42 86 81 01  42 F7 81 01  42 F2 81 04  42 F3 81 08"
    "  42 82 88 6D 61 74 72 6F 73 6B 61  42 87 81 04  42 85 81 02"
    "18 53 80 67 01 FF FF FF FF FF FF FF";
// Info for a 10 s duration.
const char* const kInfo =
    "15 49 A9 66 20 00 4D  2A D7 B1 83 0F 42 40  44 89 88 40 C3 88 00 00 00 00 00"
    "  73 A4 90 FA 8F E8 A2 D7 3A 49 88 29 E1 3B 87 43 8E 73 B6"
    "  4D 80 91 56 6F 73 73 69 6D 65 72 20 32 30 31 35 30 38 33 31"
    "  57 41 91 56 6F 73 73 69 6D 65 72 20 32 30 31 35 30 38 33 31";
// The size 0x74 = 116 covers two entries: 6 + 53 (0x35) for video and 6 + 51 (0x33) for audio,
// where 6 is an entry's ID and 5-byte size. A field added to an entry changes that entry's size
// and the total.
const char* const kTracks =
    "16 54 AE 6B 08 00 00 00 74"
    "  AE 08 00 00 00 35  D7 81 01  73 C5 81 01  9C 81 00  6D E7 81 01  83 81 01"
    "    86 8F 56 5F 4D 50 45 47 34 2F 49 53 4F 2F 41 56 43  63 A2 84 01 64 00 1F  AA 81 00"
    "    E0 87 B0 82 01 40 BA 81 F0"
    "  AE 08 00 00 00 33  D7 81 02  73 C5 81 02  9C 81 00  6D E7 81 01  83 81 02"
    "    86 85 41 5F 41 41 43  63 A2 82 12 10  AA 81 00"
    "    E1 91 B5 88 40 E5 88 80 00 00 00 00  9F 81 02  62 64 81 10";

TEST(MatroskaSegmentWriter, HeaderBytesForAVideoAndAnAudioTrack) {
    MemorySink sink;
    MatroskaSegmentWriter writer(&sink);
    ASSERT_TRUE(writer.AddTrack(SmallVideo()));
    ASSERT_TRUE(writer.AddTrack(SmallAudio()));
    // Seconds go in, milliseconds come out: the timestamp scale 0F 42 40 is 1,000,000 ns, so 10.0
    // is stored as the double 10000.0, 40 C3 88 00 00 00 00 00 in kInfo.
    ASSERT_TRUE(writer.WriteHeader(10.0));
    EXPECT_EQ(ToHex(sink.Bytes()), ToHex(Hex(std::string(kEbmlAndSegment) + kInfo + kTracks)));
    EXPECT_EQ(writer.SegmentDataStart(), 41 + 12);
    EXPECT_FALSE(writer.WriteHeader(10.0)) << "a second header is refused";
    EXPECT_EQ(ToHex(sink.Bytes()), ToHex(Hex(std::string(kEbmlAndSegment) + kInfo + kTracks)));
}

// The value is nanoseconds per frame: 1 s / 25 = 40,000,000 = 0x02625A00. Zero stands for an
// unknown rate and must leave the element out, not write a duration of zero.
TEST(MatroskaSegmentWriter, FrameDurationWhenTheRateIsKnown) {
    struct Case {
        uint64_t nanoseconds;
        const char* element;  ///< DefaultDuration as written; "" for none
    } cases[] = {
        {40000000, "23 E3 83 84 02 62 5A 00"},  // 25 fps
        {33366667, "23 E3 83 84 01 FD 22 8B"},  // 30000/1001 fps
        {0, ""},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        MatroskaSegmentWriter writer(&sink);
        TrackEntryRecord video = SmallVideo();
        video.defaultDurationNs = c.nanoseconds;
        ASSERT_TRUE(writer.AddTrack(video));
        ASSERT_TRUE(writer.AddTrack(SmallAudio()));
        ASSERT_TRUE(writer.WriteHeader(10.0));
        const std::string header = sink.Bytes();
        const size_t at = header.find(Hex("23 E3 83"));
        if (c.element[0] == 0) {
            EXPECT_EQ(at, std::string::npos);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.nanoseconds;
        EXPECT_EQ(ToHex(header.substr(at, 8)), ToHex(Hex(c.element)));
        EXPECT_EQ(header.find(Hex("23 E3 83"), at + 1), std::string::npos) << "only the video track";
    }
}

// With no track added, the Tracks element is left out altogether instead of being written empty,
// and WriteHeader still succeeds.
TEST(MatroskaSegmentWriter, HeaderWithoutTracksEndsAfterInfo) {
    MemorySink sink;
    MatroskaSegmentWriter writer(&sink);
    ASSERT_TRUE(writer.WriteHeader(10.0));
    EXPECT_EQ(ToHex(sink.Bytes()), ToHex(Hex(std::string(kEbmlAndSegment) + kInfo)));
}

TEST(MatroskaSegmentWriter, TrackArrayGrowsAndKeepsCopies) {
    MatroskaSegmentWriter writer(nullptr);
    for (int i = 0; i < 9; ++i) {
        TrackEntryRecord t = SmallAudio();
        t.sourceStreamIndex = i;
        // Gives each record its own last byte, so its private data is 12 10 and then i. The local
        // t dies at the end of each pass, so the checks below hold only if the writer has copied
        // the bytes.
        t.codecPrivate.push_back(static_cast<uint8_t>(i));
        ASSERT_TRUE(writer.AddTrack(t));
    }
    ASSERT_EQ(writer.Tracks().size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(writer.Tracks()[i].sourceStreamIndex, i);
        EXPECT_EQ(writer.Tracks()[i].codecPrivate.back(), i);
    }
}

// A writer with the two small tracks and its header, for block tests; the
// returned offset is where the clusters start.
struct BlockFixture {
    // Declared before writer, which is given its address: members are destroyed in reverse order,
    // so the sink outlives the writer.
    MemorySink sink;
    MatroskaSegmentWriter writer{&sink};
    size_t headerSize = 0;
    BlockFixture() {
        writer.AddTrack(SmallVideo());
        writer.AddTrack(SmallAudio());
        writer.WriteHeader(10.0);
        headerSize = sink.Bytes().size();
    }
    std::string Clusters() const { return sink.Bytes().substr(headerSize); }
};

// The record only borrows the bytes of data. With a temporary string, as in Block(0, 1.0, true,
// "x"), WriteFrame has to be called in the same expression; a record kept longer needs a string
// that lives as long.
BlockRecord Block(int32_t stream, double time, bool key, const std::string& data) {
    BlockRecord b;
    b.streamIndex = stream;
    b.time = time;
    b.keyframe = key ? 1 : 0;
    b.data = reinterpret_cast<const uint8_t*>(data.data());
    b.size = static_cast<uint32_t>(data.size());
    return b;
}

// In the first row 12.345 s is 12345 ms = 0x3039, held by the cluster's timestamp, so the block's
// own offset is 00 00. The size 0D = 13 counts 4 bytes of timestamp element and 9 of block: ID,
// size, track 81, two offset bytes, flags 80 and three data bytes.
TEST(MatroskaSegmentWriter, OneBlockClusters) {
    const std::string frame = Hex("AA BB CC");
    struct Case {
        const char* what;
        int32_t stream;
        double time;
        bool key;
        const char* cluster;
    } cases[] = {
        {"keyframe at 12.345 s on track 1", 0, 12.345, true,
         "1F 43 B6 75 08 00 00 00 0D  E7 82 30 39  A3 87 81 00 00 80 AA BB CC"},
        {"audio at 0 s on track 2: every audio block is a keyframe", 1, 0.0, false,
         "1F 43 B6 75 08 00 00 00 0C  E7 81 00  A3 87 82 00 00 80 AA BB CC"},
        {"negative time: cluster at 0, relative -20 ms", 0, -0.020, false,
         "1F 43 B6 75 08 00 00 00 0C  E7 81 00  A3 87 81 FF EC 00 AA BB CC"},
        {"relative time rounded to the nearest millisecond", 1, -0.0209, false,
         "1F 43 B6 75 08 00 00 00 0C  E7 81 00  A3 87 82 FF EB 80 AA BB CC"},
        {"a time a hair below a millisecond is that millisecond, not the one before", 0,
         0.062 - 1e-12, true, "1F 43 B6 75 08 00 00 00 0C  E7 81 3E  A3 87 81 00 00 80 AA BB CC"},
        {"a time just past half a millisecond is the next one", 0, 12.3445001, true,
         "1F 43 B6 75 08 00 00 00 0D  E7 82 30 39  A3 87 81 00 00 80 AA BB CC"},
        {"a minute and a half before zero stays at the 16-bit limit", 1, -90.0, false,
         "1F 43 B6 75 08 00 00 00 0C  E7 81 00  A3 87 82 80 00 80 AA BB CC"},
        {"three hours", 0, 10800.5, true,
         "1F 43 B6 75 08 00 00 00 0E  E7 83 A4 CD 74  A3 87 81 00 00 80 AA BB CC"},
    };
    // A cluster timestamp is unsigned, so a frame before zero gets a cluster at 0 and a negative
    // signed 16-bit offset: -20 ms is FF EC, and -20.9 ms rounds to -21, FF EB. For -90 s the
    // offset would be -90000, so it is held at -32768, 80 00.
    for (const auto& c : cases) {
        BlockFixture f;
        ASSERT_TRUE(f.writer.WriteFrame(Block(c.stream, c.time, c.key, frame))) << c.what;
        f.writer.CloseCluster();
        EXPECT_EQ(ToHex(f.Clusters()), ToHex(Hex(c.cluster))) << c.what;
        // Closing goes back to fill in the size and must then return to the end, or the next
        // cluster would overwrite this one.
        EXPECT_EQ(f.sink.stream.Position(), f.sink.stream.Length()) << c.what;
    }
}

TEST(MatroskaSegmentWriter, CloseClusterOnlyActsOnAnOpenCluster) {
    BlockFixture f;
    f.writer.CloseCluster();
    EXPECT_EQ(f.Clusters(), "");
    ASSERT_TRUE(f.writer.WriteFrame(Block(0, 1.0, true, "x")));
    // 0F FF FF FF FF is the 5-byte form of an unknown size. Closing replaces it with a size of the
    // same width, so nothing after it has to move.
    EXPECT_EQ(ToHex(f.Clusters().substr(0, 9)), "1F 43 B6 75 0F FF FF FF FF")
        << "open: size unknown";
    f.writer.CloseCluster();
    EXPECT_EQ(ToHex(f.Clusters().substr(0, 9)), "1F 43 B6 75 08 00 00 00 0B");
    const std::string closed = f.sink.Bytes();
    f.writer.CloseCluster();
    EXPECT_EQ(f.sink.Bytes(), closed);
}

TEST(MatroskaSegmentWriter, FrameOfAStreamWithoutTrackIsRefused) {
    BlockFixture f;
    // The fixture has tracks for streams 0 and 1 only. The refused frame has already opened a
    // cluster at 2000 ms = 0x07D0, which ends up holding just its 4-byte timestamp element.
    EXPECT_FALSE(f.writer.WriteFrame(Block(5, 2.0, true, "x")));
    f.writer.CloseCluster();
    EXPECT_EQ(ToHex(f.Clusters()), "1F 43 B6 75 08 00 00 00 04 E7 82 07 D0")
        << "the cluster stays, empty";
}

// Where new clusters start: count them, and the relative times of the blocks.
TEST(MatroskaSegmentWriter, ClusterBoundaries) {
    struct Step {
        double time;
        bool key;
        uint32_t size;
    };
    // The rows pin three reasons for a new cluster: a video keyframe, a time more than 10,000 ms
    // after the cluster's start, and a byte limit already passed, where 0 means no limit. In the
    // time row 11.0 s is exactly 10,000 ms after 1.0 s and stays, with offset 27 10; 11.001 s
    // starts a new one.
    struct Case {
        const char* what;
        uint32_t maxClusterBytes;
        std::vector<Step> steps;
        std::vector<std::string> relative;  ///< block header bytes 2-3 per block
        int clusters;
    } cases[] = {
        {"one block per cluster with a 1-byte limit",
         1,
         {{0.0, true, 10}, {0.04, false, 10}, {0.08, false, 10}},
         {"00 00", "00 00", "00 00"},
         3},
        {"no limit: non-keyframes share a cluster",
         0,
         {{0.0, true, 10}, {0.04, false, 10}, {0.08, false, 10}},
         {"00 00", "00 28", "00 50"},
         1},
        {"a keyframe opens a cluster",
         0,
         {{0.0, true, 10}, {0.04, false, 10}, {0.08, true, 10}},
         {"00 00", "00 28", "00 00"},
         2},
        {"more than 10 s after the cluster start",
         0,
         {{1.0, true, 10}, {11.0, false, 10}, {11.001, false, 10}},
         {"00 00", "27 10", "00 00"},
         2},
        {"limit of 20 bytes passed by two blocks",
         20,
         {{0.0, true, 10}, {0.1, false, 10}, {0.2, false, 10}},
         {"00 00", "00 64", "00 00"},
         2},
    };
    for (const auto& c : cases) {
        BlockFixture f;
        f.writer.maxClusterBytes = c.maxClusterBytes;
        std::vector<size_t> blockStarts;
        for (const auto& s : c.steps) {
            // Taken before the write, this marks where the block, or the new cluster around it,
            // begins. Closing a cluster rewrites its size in place, so the offsets stay right.
            blockStarts.push_back(f.sink.Bytes().size());
            ASSERT_TRUE(f.writer.WriteFrame(Block(0, s.time, s.key, std::string(s.size, 'v'))))
                << c.what;
        }
        f.writer.CloseCluster();
        const std::string out = f.sink.Bytes();
        int clusters = 0;
        for (size_t at = out.find(Hex("1F 43 B6 75")); at != std::string::npos;
             at = out.find(Hex("1F 43 B6 75"), at + 1)) {
            ++clusters;
        }
        EXPECT_EQ(clusters, c.clusters) << c.what;
        for (size_t i = 0; i < blockStarts.size(); ++i) {
            // 8E is a size of 14: 4 bytes of block header and the 10 data bytes each step uses. A
            // step of another size would not match. The search also passes over a cluster header
            // if the frame opened one.
            const size_t block = out.find(Hex("A3 8E 81"), blockStarts[i]);
            ASSERT_NE(block, std::string::npos) << c.what;
            EXPECT_EQ(ToHex(out.substr(block + 3, 2)), c.relative[i]) << c.what << " block " << i;
        }
    }
}

TEST(MatroskaSegmentWriter, AudioBlocksAreKeyframesWithoutOpeningClusters) {
    BlockFixture f;
    ASSERT_TRUE(f.writer.WriteFrame(Block(0, 0.0, true, "v")));
    ASSERT_TRUE(f.writer.WriteFrame(Block(1, 0.01, false, "a")));
    ASSERT_TRUE(f.writer.WriteFrame(Block(1, 0.03, false, "a")));
    ASSERT_TRUE(f.writer.WriteFrame(Block(0, 0.04, false, "v")));
    f.writer.CloseCluster();
    // The size 1F = 31 is 3 bytes of timestamp element and four blocks of 7. The offsets 00 0A, 00
    // 1E and 00 28 are 10, 30 and 40 ms.
    EXPECT_EQ(ToHex(f.Clusters()),
              ToHex(Hex("1F 43 B6 75 08 00 00 00 1F  E7 81 00"
                        "  A3 85 81 00 00 80 76  A3 85 82 00 0A 80 61"
                        "  A3 85 82 00 1E 80 61  A3 85 81 00 28 00 76")))
        << "one cluster: the audio key flag opens none; video keeps its own flag";
}

TEST(MatroskaSegmentWriter, DestructionLeavesOpenSizesUnknown) {
    // The bytes before the current position may already have been handed out;
    // a destroyed writer must not go back and patch them.
    MemorySink sink;
    {
        // The inner scope destroys the writer while its cluster is still open, so the checks below
        // see what the destructor left.
        MatroskaSegmentWriter writer(&sink);
        writer.AddTrack(SmallVideo());
        ASSERT_TRUE(writer.WriteHeader(0.0));
        ASSERT_TRUE(writer.WriteFrame(Block(0, 0.5, true, "frame")));
    }
    const std::string out = sink.Bytes();
    EXPECT_EQ(ToHex(out.substr(41, 12)), "18 53 80 67 01 FF FF FF FF FF FF FF");
    const size_t cluster = out.find(Hex("1F 43 B6 75"));
    ASSERT_NE(cluster, std::string::npos);
    EXPECT_EQ(ToHex(out.substr(cluster + 4, 5)), "0F FF FF FF FF");
    EXPECT_EQ(sink.stream.Position(), sink.stream.Length());
}

// A real H.264 + AAC pair: codec configuration and frames from a part made by
// ffmpeg, written as the join writes them, read back by two independent readers.
TEST(MatroskaSegmentWriter, RealFramesReadBackByMkvinfoAndLibavformat) {
    FormatPtr in = OpenMedia(MediaPath("part_h264_aac.mp4"));
    ASSERT_TRUE(in);
    const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    const AVCodecParameters* vp = in->streams[video]->codecpar;
    const AVCodecParameters* ap = in->streams[audio]->codecpar;

    TrackEntryRecord v =
        Track(video, TrackEntryRecord::kVideo, "V_MPEG4/ISO/AVC",
              std::string(reinterpret_cast<const char*>(vp->extradata), vp->extradata_size));
    v.pixelWidth = static_cast<uint32_t>(vp->width);
    v.pixelHeight = static_cast<uint32_t>(vp->height);
    TrackEntryRecord a =
        Track(audio, TrackEntryRecord::kAudio, "A_AAC",
              std::string(reinterpret_cast<const char*>(ap->extradata), ap->extradata_size));
    a.samplingFrequency = static_cast<uint32_t>(ap->sample_rate);
    a.channels = static_cast<uint32_t>(ap->ch_layout.nb_channels);
    a.bitDepth = 16;

    MemorySink sink;
    const auto packets = ReadPackets(in.get(), 60);
    ASSERT_EQ(packets.size(), 60u);
    std::vector<int64_t> expectedMs[2];
    {
        MatroskaSegmentWriter writer(&sink);
        // The one-byte limit and the CloseCluster after each frame give each packet its own
        // cluster. The cluster's timestamp then carries the full time, and only times below zero
        // need a block offset.
        writer.maxClusterBytes = 1;
        ASSERT_TRUE(writer.AddTrack(v));
        ASSERT_TRUE(writer.AddTrack(a));
        ASSERT_TRUE(writer.WriteHeader(2.0));
        for (const auto& p : packets) {
            // Ticks times the time base give seconds: 1024 ticks of 1/44100 are about 0.02322 s,
            // which is expected back as 23 ms.
            const double t = static_cast<double>(p.pts) * av_q2d(p.timeBase);
            BlockRecord b = Block(p.stream, t, p.key && p.stream == video, p.data);
            ASSERT_TRUE(writer.WriteFrame(b));
            expectedMs[p.stream == video ? 0 : 1].push_back(std::llround(t * 1000.0));
            writer.CloseCluster();
        }
    }
    TempDir dir;
    const std::string path = dir.File("joined.mkv");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before mkvinfo opens it.
    std::ofstream(path, std::ios::binary) << sink.Bytes();

    const CommandResult info = RunCommand("mkvinfo -v '" + path + "'");
    EXPECT_EQ(info.status, 0) << info.output;
    for (const char* needle :
         {"Codec ID: V_MPEG4/ISO/AVC", "Codec ID: A_AAC", "Pixel width: 320", "Pixel height: 240",
          "Sampling frequency: 44100", "Channels: 2", "Multiplexing application: Vossimer 20150831",
          "Duration: 00:00:02.000000000"}) {
        EXPECT_NE(info.output.find(needle), std::string::npos) << needle << "\n" << info.output;
    }
    for (const char* bad : {"rror", "arning"}) {
        EXPECT_EQ(info.output.find(bad), std::string::npos) << info.output;
    }

    // The summary lists every block: track, time and size in file order.
    const CommandResult summary = RunCommand("mkvinfo -s '" + path + "'");
    EXPECT_EQ(summary.status, 0) << summary.output;
    {
        size_t line = 0;
        size_t frames = 0;
        size_t next[2] = {0, 0};
        while (line < summary.output.size()) {
            size_t end = summary.output.find('\n', line);
            if (end == std::string::npos) end = summary.output.size();
            const std::string text = summary.output.substr(line, end - line);
            line = end + 1;
            int track = 0, h = 0, m = 0;
            double sec = 0;
            size_t size = 0;
            char kind = 0;
            // Only lines that fill the six fields describe a frame; other output is skipped. The
            // count after the loop catches a format that no longer matches.
            if (std::sscanf(text.c_str(), "%c frame, track %d, timestamp %d:%d:%lf, size %zu",
                            &kind, &track, &h, &m, &sec, &size) != 6) {
                continue;
            }
            ASSERT_LT(frames, packets.size()) << text;
            const auto& w = packets[frames++];
            EXPECT_EQ(track, w.stream == video ? 1 : 2) << text;
            EXPECT_EQ(size, w.data.size()) << text;
            // The sign is looked up in the text because %d reads "-00" as 0 and loses it. A time
            // of -00:00:00.020 gives h = 0 and sec = 0.02, and only this flag turns it into -20
            // ms.
            const bool negative = text.find("timestamp -") != std::string::npos;
            const int64_t ms =
                (negative ? -1 : 1) * std::llround((std::abs(h) * 3600 + m * 60 + sec) * 1000.0);
            EXPECT_EQ(ms, expectedMs[track - 1][next[track - 1]++]) << text;
        }
        EXPECT_EQ(frames, packets.size()) << summary.output;
    }

    FormatPtr back = OpenMedia(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->nb_streams, 2u);
    const AVCodecParameters* bv = back->streams[0]->codecpar;
    const AVCodecParameters* ba = back->streams[1]->codecpar;
    EXPECT_EQ(bv->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(ba->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(bv->width, 320);
    EXPECT_EQ(bv->height, 240);
    EXPECT_EQ(ba->sample_rate, 44100);
    EXPECT_EQ(ba->ch_layout.nb_channels, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bv->extradata), bv->extradata_size),
              std::string(v.codecPrivate.begin(), v.codecPrivate.end()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ba->extradata), ba->extradata_size),
              std::string(a.codecPrivate.begin(), a.codecPrivate.end()));

    const auto readBack = ReadPackets(back.get(), -1);
    ASSERT_EQ(readBack.size(), packets.size());
    size_t next[2] = {0, 0};
    for (size_t i = 0; i < readBack.size(); ++i) {
        const auto& r = readBack[i];
        const auto& w = packets[i];
        const int track = r.stream;
        EXPECT_EQ(track, w.stream == video ? 0 : 1) << "packet " << i;
        EXPECT_EQ(r.data, w.data) << "packet " << i;
        // One tick per millisecond follows from the header's timestamp scale, so pts compares
        // directly with expectedMs.
        EXPECT_EQ(r.timeBase.num, 1);
        EXPECT_EQ(r.timeBase.den, 1000);
        EXPECT_EQ(r.pts, expectedMs[track][next[track]++]) << "packet " << i;
        // Audio flags are not compared, because the writer marks audio blocks as keyframes
        // whatever the record says.
        if (track == 0) {
            EXPECT_EQ(r.key, w.key) << "packet " << i;
        }
    }
}

}  // namespace
