#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Zelvora/Core/PartDemuxer.h"
#include "Zelvora/Core/PartSourceIO.h"
#include "Zelvora/mux/PartCodecs.h"
#include "Zelvora/source/LocalFileDataSource.h"
#include "tests/join/MemorySource.h"
#include "tests/support/FfmpegLogCapture.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

// A network transfer of a 5000-byte part that stops delivering at byte 1000.
struct BrokenTransfer {
    MemorySource source{Pattern(5000)};
    PartSourceIO io{&source};
    std::vector<std::pair<int64_t, int64_t>> told;
    ReconnectNotifier notifier = [this](int64_t pos, int64_t size) {
        told.emplace_back(pos, size);
    };

    BrokenTransfer() {
        source.kind = PartKind::Network;
        source.stopAt = 1000;
        io.reconnect = true;
        io.reconnectNotifier = &notifier;
    }
    uint32_t ReadAt(int64_t at, uint32_t n = 100) {
        EXPECT_TRUE(io.Seek(at, SEEK_SET));
        std::string buf(n, '\0');
        return io.Read(buf.data(), n);
    }
};

TEST(PartSourceIO, ResumesBrokenTransferOnceAtSameOffset) {
    // Anywhere before the size, the very last byte too.
    struct Case {
        int64_t at;
        uint32_t bytes;
    } cases[] = {{1000, 100}, {4999, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        BrokenTransfer t;
        t.source.stopAt = c.at;
        EXPECT_EQ(t.ReadAt(c.at), c.bytes);
        ASSERT_EQ(t.told.size(), 1u);
        EXPECT_EQ(t.told[0].first, c.at);
        EXPECT_EQ(t.told[0].second, 5000);
        EXPECT_EQ(t.source.reopenedAt, std::vector<int64_t>{c.at});
        EXPECT_EQ(t.io.Tell(), c.at + c.bytes);
        EXPECT_EQ(t.source.readCalls, 2);  // the failed read and exactly one retry
    }
}

TEST(PartSourceIO, NoResumeWhenItCannotHelp) {
    struct Case {
        const char* name;
        bool reconnect;
        int64_t reportedSize;
        int32_t kind;
        int64_t at;
    };
    const Case cases[] = {
        {"reconnect off", false, 5000, PartKind::Network, 1000},
        {"size unknown to the transfer", true, INT64_MAX, PartKind::Network, 1000},
        {"size 1", true, 1, PartKind::Network, 1000},
        {"at the size", true, 5000, PartKind::Network, 5000},
        {"local file", true, 5000, PartKind::LocalFile, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrokenTransfer t;
        t.io.reconnect = c.reconnect;
        t.source.reportedSize = c.reportedSize;
        t.source.kind = c.kind;
        t.source.stopAt = c.at;
        EXPECT_EQ(t.ReadAt(c.at), 0u);
        EXPECT_TRUE(t.told.empty());
        EXPECT_TRUE(t.source.reopenedAt.empty());
        EXPECT_EQ(t.io.Tell(), c.at);
    }
}

TEST(PartSourceIO, SeekRules) {
    MemorySource source(Pattern(1000));
    PartSourceIO io(&source);
    ASSERT_TRUE(io.Seek(50, SEEK_SET));
    ASSERT_TRUE(io.Seek(100, SEEK_CUR));
    EXPECT_EQ(source.seeks.back(), 150);
    EXPECT_EQ(io.Tell(), 150);
    // From the end is refused and moves nothing.
    EXPECT_FALSE(io.Seek(-10, SEEK_END));
    EXPECT_EQ(io.Tell(), 150);
    // A seek the source refuses keeps the position.
    EXPECT_FALSE(io.Seek(5000, SEEK_SET));
    EXPECT_EQ(io.Tell(), 150);
    EXPECT_EQ(io.Size(), 1000);
    char byte = 0;
    ASSERT_EQ(io.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, source.data[150]);
}

// Every read of 0 bytes and every refused seek keeps its reason beside it.
TEST(PartSourceIO, RecordsWhyAReadGaveNothing) {
    const PartSourceFailure broken{
        .kind = PartFailure::TransferBroken, .httpStatus = 200, .httpError = HttpError::Network};
    struct Case {
        const char* name;
        bool attached;
        bool reconnect;
        int64_t stopAt;  // the transfer delivers nothing from here on (-1: never stops)
        PartStatus readStatus;
        PartStatus reopenStatus;
        PartSourceFailure failure;  // what the source says of itself
        int64_t at;                 // where the read starts
        PartIoStop stop;
        PartStatus status;
    };
    const Case cases[] = {
        {"the end of the part",
         true,
         true,
         -1,
         PartStatus::Success,
         PartStatus::Success,
         {},
         5000,
         PartIoStop::EndOfPart,
         PartStatus::Success},
        {"a transfer that stopped early", true, false, 1000, PartStatus::Success,
         PartStatus::Success, broken, 1000, PartIoStop::SourceStopped, PartStatus::Success},
        {"a read that failed",
         true,
         true,
         -1,
         PartStatus::Failure,
         PartStatus::Success,
         {},
         0,
         PartIoStop::ReadFailed,
         PartStatus::Failure},
        {"a resume that was refused", true, true, 1000, PartStatus::Success, PartStatus::CannotOpen,
         broken, 1000, PartIoStop::ResumeFailed, PartStatus::CannotOpen},
        {"no source",
         false,
         true,
         -1,
         PartStatus::Success,
         PartStatus::Success,
         {},
         0,
         PartIoStop::NoSource,
         PartStatus::Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrokenTransfer t;
        t.io.reconnect = c.reconnect;
        t.source.stopAt = c.stopAt;
        t.source.readStatus = c.readStatus;
        t.source.reopenStatus = c.reopenStatus;
        t.source.failure = c.failure;
        EXPECT_EQ(t.io.LastStop().stop, PartIoStop::None) << "nothing recorded before a stop";
        if (c.attached)
            ASSERT_TRUE(t.io.Seek(c.at, SEEK_SET));
        else
            t.io.Reset(nullptr);
        std::string buf(100, '\0');
        EXPECT_EQ(t.io.Read(buf.data(), 100), 0u);
        const PartIoStopRecord& stop = t.io.LastStop();
        EXPECT_EQ(stop.stop, c.stop);
        EXPECT_EQ(stop.status, c.status);
        EXPECT_EQ(stop.position, c.at);
        EXPECT_EQ(stop.source.kind, c.failure.kind);
        EXPECT_EQ(stop.source.httpError, c.failure.httpError);
        EXPECT_EQ(stop.source.httpStatus, c.failure.httpStatus);
    }
    // A refused seek is recorded too, and a later read that delivers keeps the record.
    MemorySource source(Pattern(1000));
    PartSourceIO io(&source);
    EXPECT_FALSE(io.Seek(5000, SEEK_SET));
    EXPECT_EQ(io.LastStop().stop, PartIoStop::SeekRefused);
    EXPECT_EQ(io.LastStop().status, PartStatus::InvalidArgument);
    EXPECT_FALSE(io.Seek(-1, SEEK_END));
    EXPECT_EQ(io.LastStop().status, PartStatus::Success) << "from the end never reaches the source";
    char byte = 0;
    ASSERT_EQ(io.Read(&byte, 1), 1u);
    EXPECT_EQ(io.LastStop().stop, PartIoStop::SeekRefused);
    io.Reset(&source);
    EXPECT_EQ(io.LastStop().stop, PartIoStop::None) << "a new part starts with a clean record";
}

struct Opened {
    MemorySource source;
    PartSourceIO io{&source};
    PartDemuxer demuxer{&io};
    explicit Opened(const std::string& file) : source(ReadFileBytes(MediaPath(file))) {}
};

TEST(PartDemuxer, AvioSizeAnswersWithoutMoving) {
    Opened o("join-part0.mp4");
    ASSERT_TRUE(o.demuxer.Open());
    int64_t before = o.io.Tell();
    EXPECT_EQ(avio_size(o.demuxer.avio), static_cast<int64_t>(o.source.data.size()));
    EXPECT_EQ(o.io.Tell(), before);
}

// Every container opens without a word from FFmpeg at its default level
// (the library shares the host's FFmpeg and its log), also where a stream
// starts late or the parts start in the middle of a GOP.
TEST(PartDemuxer, OpensEveryContainerQuietly) {
    struct Case {
        const char* file;
        const char* formatPart;
    };
    const Case cases[] = {
        {"join-part0.flv", "flv"},      {"join-part1.flv", "flv"},
        {"join-part0.mp4", "mov"},      {"join-subtitled.mkv", "matroska"},
        {"join-whole.ts", "mpegts"},    {"join-lateaudio.flv", "flv"},
        {"seams-opengop-1.mp4", "mov"}, {"seams-ts-2.ts", "mpegts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FfmpegLogCapture log;
        Opened o(c.file);
        ASSERT_TRUE(o.demuxer.Open());
        ASSERT_NE(o.demuxer.formatName, nullptr);
        EXPECT_NE(std::string(o.demuxer.formatName).find(c.formatPart), std::string::npos);
        EXPECT_GE(o.demuxer.streamCount, 2);
        EXPECT_GT(o.demuxer.duration, 1.9);
        int32_t video = -1, audio = -1;
        std::string refused;
        ASSERT_TRUE(ChooseStreams(o.demuxer.format, &video, &audio, &refused)) << refused;
        EXPECT_GT(o.demuxer.format->streams[audio]->codecpar->sample_rate, 0);
        while (av_read_frame(o.demuxer.format, o.demuxer.packet) >= 0)
            av_packet_unref(o.demuxer.packet);
        EXPECT_EQ(log.Text(), "");
        EXPECT_FALSE(o.demuxer.Open()) << "a second open must fail";
    }
}

// Packets of a file's first H.264 and AAC streams as FFmpeg reads them
// with options; per packet whether it is marked hidden.
std::vector<bool> FfmpegHidden(const std::string& file, const char* option) {
    std::vector<bool> hidden;
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    if (option) av_dict_set(&options, option, "0", 0);
    const int opened = avformat_open_input(&format, MediaPath(file).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return hidden;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(format, p) >= 0) {
        const AVCodecID id = format->streams[p->stream_index]->codecpar->codec_id;
        if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_AAC)
            hidden.push_back((p->flags & AV_PKT_FLAG_DISCARD) != 0);
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&format);
    return hidden;
}

// MP4 parts are read with every sample their tables hold, and what their
// edit lists hide is marked: from the 'moov' box read at the front or, past
// the media data, at the end. FFmpeg's own edit handling drops the samples
// before an edit it cannot reach from a keyframe (a part cut inside a GOP).
TEST(PartDemuxer, MarksWhatMp4EditListsHide) {
    struct Case {
        const char* file;
        bool ffmpegDrops;  ///< FFmpeg's own edit handling reads fewer samples
    };
    const Case cases[] = {
        {"join-part1.mp4", false},        // 'moov' at the front
        {"seams-editlist-1.mp4", false},  // at the end
        {"cuts-midgop-1.mp4", true},
        {"cuts-editlist-1.mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Opened o(c.file);
        ASSERT_TRUE(o.demuxer.Open());
        std::vector<bool> ours;
        while (o.demuxer.ReadPacket(o.demuxer.packet) >= 0) {
            const AVCodecID id =
                o.demuxer.format->streams[o.demuxer.packet->stream_index]->codecpar->codec_id;
            if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_AAC)
                ours.push_back((o.demuxer.packet->flags & AV_PKT_FLAG_DISCARD) != 0);
            av_packet_unref(o.demuxer.packet);
        }
        const std::vector<bool> all = FfmpegHidden(c.file, "advanced_editlist");
        const std::vector<bool> shown = FfmpegHidden(c.file, nullptr);
        EXPECT_EQ(ours.size(), all.size()) << "every sample is read";
        EXPECT_EQ(ours.size() > shown.size(), c.ffmpegDrops);
        // What FFmpeg shows is shown here too, and per stream at most the
        // frame an edit begins inside (FFmpeg moves the stream's times by
        // the part of it that is cut off and hides it).
        const auto count = [](const std::vector<bool>& v) {
            return static_cast<size_t>(std::count(v.begin(), v.end(), false));
        };
        EXPECT_GE(count(ours), count(shown));
        EXPECT_LE(count(ours), count(shown) + 2);
        EXPECT_GT(ours.size() - count(ours), 0u) << "the edit list hides packets";
    }
}

// A part that holds no media past a container's first bytes is refused
// once the probe has read its bound, not after reading the part through: a
// 4 GiB file of an FLV header followed by zeros (sparse on disk).
TEST(PartDemuxer, ProbeReachIsBounded) {
    TempDir dir;
    const std::string path = dir.File("zeros.flv");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const unsigned char header[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
        ASSERT_EQ(std::fwrite(header, 1, sizeof header, f), sizeof header);
        ASSERT_EQ(std::fclose(f), 0);
        ASSERT_EQ(truncate(path.c_str(), int64_t{4} << 30), 0);
    }
    LocalFileDataSource source(
        FileHandle::Open(std::string_view(path), FileHandle::Mode::ReadExisting));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    PartSourceIO io(&source);
    PartDemuxer demuxer(&io);
    int32_t video = -1, audio = -1;
    std::string refused;
    EXPECT_FALSE(demuxer.Open() && ChooseStreams(demuxer.format, &video, &audio, &refused));
    EXPECT_LE(io.Tell(), PartDemuxer::kProbeReachBytes + PartDemuxer::kIoBufferSize);
}

// The stream probe stops once every stream has shown its first packet:
// FFmpeg would otherwise read up to its probe size (the whole of these 6 s
// parts) before the first packet, and a part whose audio begins later is
// probed on until it comes, to the part's end if need be, rather than refused.
TEST(PartDemuxer, ProbesTheStartAndReachesFurtherForALateStream) {
    struct Case {
        const char* file;
        bool wholeRead;  ///< the probe may read the whole part
    };
    const Case cases[] = {
        {"join-whole.flv", false},
        // MPEG-TS: FFmpeg reads the part's end for its duration.
        {"join-whole.ts", true},
        {"join-lateaudio.flv", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Opened o(c.file);
        ASSERT_TRUE(o.demuxer.Open());
        if (!c.wholeRead) {
            EXPECT_LT(o.source.maxPosition, o.source.data.size() / 2);
        }
        int32_t video = -1, audio = -1;
        std::string refused;
        ASSERT_TRUE(ChooseStreams(o.demuxer.format, &video, &audio, &refused)) << refused;
        EXPECT_GT(o.demuxer.format->streams[video]->codecpar->extradata_size, 0);
        // What was probed is read again as packets: the first one is the
        // part's first, from its first byte on.
        ASSERT_GE(av_read_frame(o.demuxer.format, o.demuxer.packet), 0);
        EXPECT_EQ(o.demuxer.packet->stream_index, video);
        av_packet_unref(o.demuxer.packet);
    }
}

// The format of the part before is taken only where the part's first bytes
// carry its signature: a part in another container is detected as usual.
TEST(PartDemuxer, TakesThePreviousFormatOnlyWhereItsSignatureIs) {
    const char* files[] = {"join-part0.flv", "join-part0.mp4", "join-whole.ts",
                           "join-subtitled.mkv"};
    std::vector<std::string> detected;
    std::vector<const AVInputFormat*> formats;
    for (const char* file : files) {
        Opened o(file);
        ASSERT_TRUE(o.demuxer.Open()) << file;
        detected.emplace_back(o.demuxer.formatName);
        formats.push_back(o.demuxer.format->iformat);
    }
    for (size_t hint = 0; hint < formats.size(); ++hint) {
        for (size_t part = 0; part < formats.size(); ++part) {
            SCOPED_TRACE(std::string(files[part]) + " after " + detected[hint]);
            Opened o(files[part]);
            o.demuxer.formatHint = formats[hint];
            ASSERT_TRUE(o.demuxer.Open());
            EXPECT_EQ(std::string(o.demuxer.formatName), detected[part]);
            int32_t video = -1, audio = -1;
            std::string refused;
            EXPECT_TRUE(ChooseStreams(o.demuxer.format, &video, &audio, &refused)) << refused;
            ASSERT_GE(av_read_frame(o.demuxer.format, o.demuxer.packet), 0);
            av_packet_unref(o.demuxer.packet);
        }
    }
    // A part too short to carry any signature is still refused.
    MemorySource source("FL");
    PartSourceIO io(&source);
    PartDemuxer demuxer(&io);
    demuxer.formatHint = formats[0];
    EXPECT_FALSE(demuxer.Open());
}

TEST(PartDemuxer, RefusesWhatIsNoContainer) {
    for (const char* bytes : {"", "x"}) {
        MemorySource source(bytes);
        PartSourceIO io(&source);
        PartDemuxer demuxer(&io);
        EXPECT_FALSE(demuxer.Open());
    }
}

TEST(PartDemuxer, ReadsTheEndAsEof) {
    Opened o("join-part0.flv");
    ASSERT_TRUE(o.demuxer.Open());
    int packets = 0;
    int rc = 0;
    while ((rc = av_read_frame(o.demuxer.format, o.demuxer.packet)) >= 0) {
        ++packets;
        av_packet_unref(o.demuxer.packet);
    }
    EXPECT_EQ(rc, AVERROR_EOF);
    EXPECT_GT(packets, 100);
}

TEST(PartDemuxer, SeekToStaysInsideThePartAndLandsOnAKeyframe) {
    // An FLV part's probe leaves the picture size unknown; the seek must
    // still go by the video stream, not by audio.
    for (const char* file : {"join-part1.mp4", "join-part1.flv"}) {
        SCOPED_TRACE(file);
        Opened o(file);
        ASSERT_TRUE(o.demuxer.Open());
        size_t seeksBefore = o.source.seeks.size();
        int readsBefore = o.source.readCalls;
        EXPECT_FALSE(o.demuxer.SeekTo(o.demuxer.duration + 0.5));
        EXPECT_EQ(o.source.seeks.size(), seeksBefore);
        EXPECT_EQ(o.source.readCalls, readsBefore);

        ASSERT_TRUE(o.demuxer.SeekTo(1.5));
        // The next video packet is the keyframe at or before 1.5 s (one a second).
        AVStream* video = o.demuxer.format->streams[0];
        ASSERT_EQ(video->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
        while (av_read_frame(o.demuxer.format, o.demuxer.packet) >= 0) {
            if (o.demuxer.packet->stream_index == 0) break;
            av_packet_unref(o.demuxer.packet);
        }
        EXPECT_TRUE(o.demuxer.packet->flags & AV_PKT_FLAG_KEY);
        double t = o.demuxer.packet->pts * av_q2d(video->time_base) - o.demuxer.StartTime() / 1e6;
        EXPECT_LE(t, 1.5);
        EXPECT_GE(t, 0.5);
        av_packet_unref(o.demuxer.packet);
    }
}

TEST(PartDemuxer, TwoThreadsCloseOnce) {
    for (int round = 0; round < 20; ++round) {
        Opened o("join-part0.mp4");
        ASSERT_TRUE(o.demuxer.Open());
        std::atomic<bool> go{false};
        auto close = [&] {
            while (!go) std::this_thread::yield();
            o.demuxer.Close();
        };
        std::thread a(close), b(close);
        go = true;
        a.join();
        b.join();
        // Whichever thread did the work left everything cleared; a third
        // close (the destructor) finds nothing to free.
        EXPECT_EQ(o.demuxer.format, nullptr);
        EXPECT_EQ(o.demuxer.avio, nullptr);
        EXPECT_EQ(o.demuxer.packet, nullptr);
    }
}

}  // namespace
