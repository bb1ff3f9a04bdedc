#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/source/PartSourceTable.h"
#include "platform/mf/MfError.h"
#include "zelvora/PartLoss.h"
#include "tests/join/JoinedStream.h"
#include "tests/support/DebugLines.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The engine with its hooks observed, as the byte stream would override them.
class ObservedJoin : public MatroskaJoinStream {
public:
    int ends = 0;
    int lossChanges = 0;
    std::vector<std::pair<uint32_t, bool>> failures;
    std::vector<uint32_t> started;
    using MatroskaJoinStream::playlistParts;

protected:
    void OnEnd() override { ++ends; }
    bool OnPartFailure(uint32_t part, bool reconnect) override {
        failures.emplace_back(part, reconnect);
        return false;
    }
    void OnPartStarted(uint32_t part, uint32_t) override { started.push_back(part); }
    void OnLossChanged() override { ++lossChanges; }
};

struct LocalPlaylist {
    TempDir dir;
    std::string path;
    explicit LocalPlaylist(const std::vector<std::string>& files) {
        std::string text = "LOCAL\n";
        for (const std::string& f : files) text += MediaPath(f) + "\n";
        path = dir.Write("parts.txt", text);
    }
};

// Header and every byte ReadOutput delivers, in reads cycling through sizes.
std::string ReadAll(MatroskaJoinStream& join, const std::vector<uint32_t>& sizes) {
    const std::vector<uint8_t>& header = join.HeaderBytes();
    std::string all(header.begin(), header.end());
    std::string buffer;
    for (size_t k = 0;; ++k) {
        uint32_t n = sizes[k % sizes.size()];
        buffer.resize(n);
        uint32_t got = join.ReadOutput(buffer.data(), n);
        if (got == 0) break;
        EXPECT_LE(got, n);
        all.append(buffer.data(), got);
    }
    return all;
}

// Compares the joined stream with what the parts hold; on a mismatch prints
// the invariants around the first packet that breaks them.
void ExpectJoined(const std::string& bytes, const std::vector<SeenPacket>& expected,
                  const std::string& label) {
    SCOPED_TRACE(label);
    ReadBack back = ReadJoined(bytes);
    ASSERT_TRUE(back.opened);
    size_t n = std::min(back.packets.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        const SeenPacket& got = back.packets[i];
        const SeenPacket& want = expected[i];
        // Matroska has no negative block times: a packet before 0 s (AAC
        // priming at the very start) reads back without a timestamp.
        bool timeOk =
            want.seconds < 0
                ? got.ptsMs == AV_NOPTS_VALUE
                : std::llabs(got.ptsMs -
                             static_cast<int64_t>(std::floor(want.seconds * 1000.0 + 1e-6))) <= 1;
        bool same = got.stream == want.stream && got.data == want.data && timeOk;
        if (!same) {
            std::ostringstream dump;
            dump << "packet " << i << " of " << expected.size() << ": stream " << got.stream
                 << " (want " << want.stream << "), size " << got.data.size() << " (want "
                 << want.data.size() << "), bytes " << (got.data == want.data ? "equal" : "differ")
                 << ", time " << got.ptsMs << " ms (want " << want.seconds * 1000.0
                 << " ms); stream length " << bytes.size();
            ADD_FAILURE() << dump.str();
            return;
        }
    }
    EXPECT_EQ(back.packets.size(), expected.size());
    size_t clusters = 0;
    EXPECT_EQ(CheckClusters(bytes, &clusters), "");
    EXPECT_EQ(clusters, expected.size()) << "one block per cluster";
}

const std::vector<std::string> kFlvParts = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};
const std::vector<std::string> kMp4Parts = {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"};

TEST(JoinStream, JoinsPartsWhateverTheReadSizes) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        OffsetRule rule;
    } cases[] = {
        {"flv, container durations", kFlvParts, OffsetRule::ContainerDuration},
        {"flv, last packets", kFlvParts, OffsetRule::LastPackets},
        {"mp4, container durations", kMp4Parts, OffsetRule::ContainerDuration},
        {"mp4 with start time, last packets",
         {"join-start0.mp4", "join-start1.mp4"},
         OffsetRule::LastPackets},
        {"third stream dropped", {"join-part0.flv", "join-subtitled.mkv"}, OffsetRule::LastPackets},
    };
    const std::vector<std::vector<uint32_t>> readSizes = {
        {1}, {4096}, {1u << 20}, {7, 65537, 1, 4093, 300000}};
    for (const Case& c : cases) {
        std::vector<SeenPacket> expected = ExpectedPackets(c.files, c.rule);
        ASSERT_GT(expected.size(), 100u);
        for (const auto& sizes : readSizes) {
            std::string label = std::string(c.name) + ", reads of " + std::to_string(sizes[0]) +
                                (sizes.size() > 1 ? " and others" : "");
            LocalPlaylist playlist(c.files);
            ObservedJoin join;
            ASSERT_TRUE(join.Init(Wide(playlist.path).c_str())) << label;
            // Local playlists move by container durations; the other rule is
            // what network playlists use.
            join.Pump()->useContainerDuration = c.rule == OffsetRule::ContainerDuration;
            std::string bytes = ReadAll(join, sizes);
            ExpectJoined(bytes, expected, label);
            EXPECT_EQ(join.ends, 1) << label;
            EXPECT_TRUE(join.failures.empty()) << label;
            EXPECT_EQ(join.ReadOutput(&bytes[0], 1), 0u) << label << ": the end stays the end";
            EXPECT_EQ(join.ends, 1) << label;
        }
    }
}

// Parts cut by the segment muxer from one source at its keyframes at 1 s and
// 3 s hold every packet of the source exactly once. What the joined stream
// must hold then follows from the source and the parts alone, read by plain
// libavformat, whatever rule moves the parts onto one timeline: every packet,
// in order and byte for byte, and inside each part the source's own timing.
// (Where one part ends and the next begins is not checked here.)
TEST(JoinStream, GivesBackTheSourceItsPartsWereCutFrom) {
    const std::vector<SeenPacket> source = ReadFilePackets("join-source.mp4");
    ASSERT_EQ(source.size(), 410u);
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        bool containerDurations;  // the local rule; otherwise by the last packets
    } cases[] = {
        {"flv, container durations", {"join-cut0.flv", "join-cut1.flv", "join-cut2.flv"}, true},
        {"flv, last packets", {"join-cut0.flv", "join-cut1.flv", "join-cut2.flv"}, false},
        {"mp4, container durations", {"join-cut0.mp4", "join-cut1.mp4", "join-cut2.mp4"}, true},
        {"mp4, last packets", {"join-cut0.mp4", "join-cut1.mp4", "join-cut2.mp4"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<SeenPacket>> parts;
        for (const std::string& f : c.parts) parts.push_back(ReadFilePackets(f));
        LocalPlaylist playlist(c.parts);
        ObservedJoin join;
        ASSERT_TRUE(join.Init(Wide(playlist.path).c_str()));
        join.Pump()->useContainerDuration = c.containerDurations;
        ReadBack back = ReadJoined(ReadAll(join, {65536}));
        ASSERT_TRUE(back.opened);
        EXPECT_TRUE(join.failures.empty());

        // The parts' packets one after the other, in the order each part holds them.
        std::vector<const SeenPacket*> inParts;
        for (const auto& part : parts)
            for (const SeenPacket& p : part) inParts.push_back(&p);
        ASSERT_EQ(back.packets.size(), inParts.size());
        for (size_t i = 0; i < inParts.size(); ++i) {
            ASSERT_EQ(back.packets[i].stream, inParts[i]->stream) << "packet " << i;
            ASSERT_TRUE(back.packets[i].data == inParts[i]->data) << "packet " << i;
        }

        // Per stream, exactly the source's packets; inside each part every
        // packet keeps its distance to the others, so a part moves as a whole.
        // With container durations both streams of a part move by the same
        // amount: the A/V offset of every part is the source's.
        size_t next[2] = {0, 0};  // per stream: index into the joined packets of that stream
        std::vector<const SeenPacket*> joinedOf[2], sourceOf[2];
        for (const SeenPacket& p : back.packets) joinedOf[p.stream].push_back(&p);
        for (const SeenPacket& p : source) sourceOf[p.stream].push_back(&p);
        for (int s = 0; s < 2; ++s) {
            ASSERT_EQ(joinedOf[s].size(), sourceOf[s].size()) << "stream " << s;
            for (size_t i = 0; i < sourceOf[s].size(); ++i)
                ASSERT_TRUE(joinedOf[s][i]->data == sourceOf[s][i]->data) << "stream " << s << " packet " << i;
        }
        for (size_t k = 0; k < parts.size(); ++k) {
            double lowest[2] = {1e9, 1e9}, highest[2] = {-1e9, -1e9};
            for (const SeenPacket& p : parts[k]) {
                size_t i = next[p.stream]++;
                const SeenPacket& got = *joinedOf[p.stream][i];
                if (got.ptsMs == AV_NOPTS_VALUE) continue;  // a time Matroska cannot hold
                double shift = got.ptsMs / 1000.0 - sourceOf[p.stream][i]->seconds;
                int slot = c.containerDurations ? 0 : p.stream;
                lowest[slot] = std::min(lowest[slot], shift);
                highest[slot] = std::max(highest[slot], shift);
            }
            // Block times are whole milliseconds; the parts' own times may be
            // rounded to milliseconds as well.
            for (int slot = 0; slot < (c.containerDurations ? 1 : 2); ++slot) {
                EXPECT_LE(highest[slot] - lowest[slot], 0.002)
                    << "part " << k << (c.containerDurations ? "" : slot ? " audio" : " video")
                    << ": moved by " << lowest[slot] << " to " << highest[slot] << " s";
            }
        }
    }
}

TEST(JoinStream, HeaderDescribesTheParts) {
    struct Case {
        std::vector<std::string> files;
        double duration;  // what the header must say
    };
    PartFacts p0 = ReadPartFacts("join-part0.flv"), p1 = ReadPartFacts("join-part1.flv");
    PartFacts source = ReadPartFacts("join-source.mp4");
    const Case cases[] = {
        // Several local parts are probed: their sum less 0.1 s.
        {{"join-part0.flv", "join-part1.flv"}, p0.duration + p1.duration - 0.1},
        // One part: its own container duration.
        {{"join-source.mp4"}, source.duration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0]);
        LocalPlaylist playlist(c.files);
        ObservedJoin join;
        // The engine's line goes to the debug sink, nothing to standard output.
        testing::internal::CaptureStdout();
        bool ok;
        {
            DebugLines lines;
            ok = join.Init(Wide(playlist.path).c_str());
            EXPECT_EQ(lines.Text(), "MatroskaJoinStream::Init\n");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(ok);
        ASSERT_FALSE(join.HeaderBytes().empty());
        // After Init the output holds exactly one closed cluster.
        std::string first(join.HeaderBytes().begin(), join.HeaderBytes().end());
        std::string cluster(join.OutputLength(), '\0');
        ASSERT_EQ(join.ReadOutput(cluster.data(), join.OutputLength()), cluster.size());
        size_t clusters = 0;
        EXPECT_EQ(CheckClusters(first + cluster, &clusters), "");
        EXPECT_EQ(clusters, 1u);

        ReadBack back = ReadJoined(first + cluster);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.videoCodec, "h264");
        EXPECT_EQ(back.audioCodec, "aac");
        PartFacts facts = ReadPartFacts(c.files[0]);
        EXPECT_EQ(back.videoConfig, facts.videoConfig);
        EXPECT_EQ(back.audioConfig, facts.audioConfig);
        EXPECT_NEAR(back.duration, c.duration, 0.0015);
    }
}

TEST(JoinStream, OneByteReadAfterInit) {
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.Init(Wide(playlist.path).c_str()));
    uint32_t cluster = join.OutputLength();
    ASSERT_GT(cluster, 1u);
    char byte = 0;
    EXPECT_EQ(join.ReadOutput(&byte, 1), 1u);
    EXPECT_EQ(static_cast<uint8_t>(byte), 0x1F) << "a cluster starts the output";
    EXPECT_EQ(join.OutputLength(), cluster) << "the rest of the cluster waits for the next read";
}

TEST(JoinStream, PartsThatTurnBadWhileStreaming) {
    // Every playlist is probed whole when it is opened; a part file that is
    // replaced afterwards shows what the engine does with it while streaming.
    // Whatever happens to part 1, the engine records the loss (the first
    // one, with the part and why) and the joined stream holds every packet
    // it could still give.
    struct Case {
        const char* name;
        const char* secondPart;           // what part 1's file holds by then; null: removed
        std::vector<std::string> joined;  // parts whose packets must all come out, in order
        bool fails;                       // part 1 is refused and the stream ends after part 0
        HRESULT status;                   // of the loss
        const char* reason;               // the loss's reason starts so
    } cases[] = {
        {"other H.264 configuration", "join-othersize.flv", {"join-part0.flv"}, true,
         MF_E_INVALIDMEDIATYPE, "codec configuration differs from part 0"},
        {"HEVC video", "join-hevc.mp4", {"join-part0.flv"}, true, MF_E_INVALIDMEDIATYPE,
         "unsupported video codec hevc"},
        {"MP3 audio", "join-mp3audio.flv", {"join-part0.flv"}, true, MF_E_INVALIDMEDIATYPE,
         "unsupported audio codec mp3"},
        // FFmpeg takes this noise for a raw H.263 stream: a part without audio.
        {"random bytes", "join-random.bin", {"join-part0.flv"}, true, MF_E_INVALIDMEDIATYPE,
         "no AAC audio stream"},
        {"text", "join-text.txt", {"join-part0.flv"}, true, MF_E_INVALID_FILE_FORMAT,
         "not a media file FFmpeg can read"},
        {"video only", "join-videoonly.flv", {"join-part0.flv"}, true, MF_E_INVALIDMEDIATYPE,
         "no AAC audio stream"},
        {"audio only", "join-audioonly.flv", {"join-part0.flv"}, true, MF_E_INVALIDMEDIATYPE,
         "no H.264 video stream"},
        {"removed", nullptr, {"join-part0.flv"}, true, ZELVORA_E_NOT_FOUND,
         "the part file does not exist"},
        {"truncated FLV",
         "join-truncated.flv",
         {"join-part0.flv", "join-truncated.flv", "join-part2.flv"},
         false, ZELVORA_E_ENDED_EARLY, "the part's data ends at "},
        {"truncated MP4",
         "join-truncated.mp4",
         {"join-part0.flv", "join-truncated.mp4", "join-part2.flv"},
         false, ZELVORA_E_ENDED_EARLY, "the part's data ends at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> paths;
        std::string text = "LOCAL\n";
        for (const std::string& f : kFlvParts) {
            paths.push_back(dir.Write(f, ReadFileBytes(MediaPath(f))));
            text += paths.back() + "\n";
        }
        std::string playlist = dir.Write("parts.txt", text);
        ObservedJoin join;
        ASSERT_TRUE(join.Init(Wide(playlist).c_str()));
        EXPECT_FALSE(join.Loss().Lost());
        if (c.secondPart)
            dir.Write(kFlvParts[1], ReadFileBytes(MediaPath(c.secondPart)));
        else
            std::remove(paths[1].c_str());
        std::string bytes = ReadAll(join, {65536});
        ExpectJoined(bytes, ExpectedPackets(c.joined, OffsetRule::ContainerDuration), c.name);
        EXPECT_EQ(join.ends, 1);
        if (c.fails) {
            ASSERT_EQ(join.failures.size(), 1u);
            EXPECT_EQ(join.failures[0].first, 1u);
            EXPECT_FALSE(join.failures[0].second);
        } else {
            EXPECT_TRUE(join.failures.empty());
        }
        const LossRecord& loss = join.Loss();
        EXPECT_EQ(loss.status, c.status) << std::hex << loss.status << " " << loss.reason;
        EXPECT_EQ(loss.reason.rfind(c.reason, 0), 0u) << loss.reason;
        EXPECT_EQ(loss.partIndex, 1);
        EXPECT_EQ(loss.partCount, 3u);
        EXPECT_EQ(loss.location, paths[1]);
        EXPECT_EQ(join.lossChanges, 1) << "recorded once";
        if (c.secondPart) {
            EXPECT_EQ(loss.partSize, ReadFileBytes(MediaPath(c.secondPart)).size());
            EXPECT_GT(loss.bytesReached, 0u);
            EXPECT_LE(loss.bytesReached, loss.partSize);
        }
    }
}

// A complete playlist read to its end records no loss.
TEST(JoinStream, ACompletePlaylistLosesNothing) {
    for (const auto* files : {&kFlvParts, &kMp4Parts}) {
        LocalPlaylist playlist(*files);
        ObservedJoin join;
        ASSERT_TRUE(join.Init(Wide(playlist.path).c_str()));
        ReadAll(join, {65536});
        EXPECT_EQ(join.ends, 1);
        EXPECT_FALSE(join.Loss().Lost()) << join.Loss().reason;
        EXPECT_EQ(join.lossChanges, 0);
    }
}

// A host that answers a part failure with a new location for the part.
class RescuedJoin : public ObservedJoin {
public:
    std::string replacement;

protected:
    bool OnPartFailure(uint32_t part, bool reconnect) override {
        ObservedJoin::OnPartFailure(part, reconnect);
        UpdatePartSource(part, replacement.c_str(), nullptr, 0, 0.0);
        return true;
    }
};

TEST(JoinStream, NewLocationFromTheHostRescuesAPart) {
    LocalPlaylist playlist({"join-part0.flv", "join-othersize.flv", "join-part2.flv"});
    RescuedJoin join;
    join.replacement = MediaPath("join-part1.flv");
    ASSERT_TRUE(join.Init(Wide(playlist.path).c_str()));
    std::string bytes = ReadAll(join, {65536});
    ExpectJoined(bytes, ExpectedPackets(kFlvParts, OffsetRule::ContainerDuration), "rescued");
    ASSERT_EQ(join.failures.size(), 1u);
    EXPECT_EQ(join.failures[0].first, 1u);
    EXPECT_EQ(join.PlaylistParts()[1].location, join.replacement);
    EXPECT_EQ(join.ends, 1);
}

TEST(JoinStream, RefusedPlaylists) {
    TempDir dir;
    std::string tooMany = "LOCAL\n";
    for (int i = 0; i < 129; ++i) tooMany += MediaPath("join-part0.flv") + "\n";
    std::string lastOk = "LOCAL\n";
    for (int i = 0; i < 2; ++i) lastOk += MediaPath("join-part0.flv") + "\n";
    // Each refusal says why: the status, the reason, the part or the line.
    struct Case {
        const char* name;
        std::u16string path;
        HRESULT status;
        const char* reason;
        int64_t part;   // LossRecord::kNoPart for the playlist itself
        uint32_t line;  // 0: none
    } cases[] = {
        {"empty path", u"", E_FAIL, "the playlist path is empty", LossRecord::kNoPart, 0},
        {"one-character path", u"a", E_FAIL, "the playlist path is empty", LossRecord::kNoPart, 0},
        {"no such playlist", Wide(dir.File("missing.txt")), ZELVORA_E_NOT_FOUND,
         "the playlist file does not exist", LossRecord::kNoPart, 0},
        {"129 parts", Wide(dir.Write("many.txt", tooMany)), ZELVORA_E_PLAYLIST,
         "playlist line 130: more than 128 parts", LossRecord::kNoPart, 130},
        {"text first part",
         Wide(dir.Write("text.txt", "LOCAL\n" + MediaPath("join-text.txt") + "\n")),
         MF_E_INVALID_FILE_FORMAT, "not a media file FFmpeg can read", 0, 0},
        {"audio-only first part",
         Wide(dir.Write("audio.txt", "LOCAL\n" + MediaPath("join-audioonly.flv") + "\n")),
         MF_E_INVALIDMEDIATYPE, "no H.264 video stream", 0, 0},
        {"HEVC first part",
         Wide(dir.Write("hevc.txt", "LOCAL\n" + MediaPath("join-hevc.mp4") + "\n")),
         MF_E_INVALIDMEDIATYPE, "unsupported video codec hevc", 0, 0},
        {"missing second part",
         Wide(dir.Write("gone.txt", "LOCAL\n" + MediaPath("join-part0.flv") + "\n" +
                                        dir.File("gone.flv") + "\n")),
         ZELVORA_E_NOT_FOUND, "the part file does not exist", 1, 0},
        {"trailing blank line",
         Wide(dir.Write("blank.txt", "LOCAL\n" + MediaPath("join-part0.flv") + "\n\n")),
         ZELVORA_E_PLAYLIST, "playlist line 3: a location line is shorter than 2 bytes",
         LossRecord::kNoPart, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObservedJoin join;
        testing::internal::CaptureStdout();
        {
            DebugLines lines;
            EXPECT_FALSE(join.Init(c.path.c_str()));
            EXPECT_EQ(lines.Text(), "MatroskaJoinStream::Init\n");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const LossRecord& why = join.Refusal();
        EXPECT_EQ(why.status, c.status) << std::hex << why.status;
        EXPECT_EQ(why.reason, c.reason);
        EXPECT_EQ(why.partIndex, c.part);
        EXPECT_EQ(why.playlistLine, c.line);
        char byte;
        EXPECT_EQ(join.ReadOutput(&byte, 1), 0u);
        join.Release();
    }
    // A second Init needs a Release first.
    ObservedJoin join;
    std::u16string good = Wide(dir.Write("good.txt", lastOk));
    ASSERT_TRUE(join.Init(good.c_str()));
    EXPECT_FALSE(join.Init(good.c_str()));
    join.Release();
    EXPECT_TRUE(join.Init(good.c_str()));
}

TEST(JoinStream, SkipCountDropsPacketsOfTheCurrentPart) {
    std::vector<SeenPacket> all = ExpectedPackets(kFlvParts, OffsetRule::ContainerDuration);
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.Init(Wide(playlist.path).c_str()));
    std::string first(join.OutputLength(), '\0');
    ASSERT_EQ(join.ReadOutput(first.data(), join.OutputLength()), first.size());
    char byte;
    EXPECT_EQ(join.ReadOutput(&byte, 1, 3), 0u);
    std::string header(join.HeaderBytes().begin(), join.HeaderBytes().end());
    std::string rest = ReadAll(join, {4096}).substr(header.size());
    ReadBack back = ReadJoined(header + first + rest);
    ASSERT_EQ(back.packets.size(), all.size() - 3);
    EXPECT_EQ(back.packets[0].data, all[0].data);
    EXPECT_EQ(back.packets[1].data, all[4].data) << "packets 1 to 3 were dropped";
}

TEST(JoinStream, ReInitStartsOverWithoutHeaderInTheOutput) {
    std::vector<SeenPacket> all = ExpectedPackets(kFlvParts, OffsetRule::ContainerDuration);
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.Init(Wide(playlist.path).c_str()));
    std::string header(join.HeaderBytes().begin(), join.HeaderBytes().end());
    // Stop in the middle of the stream with unread bytes in the output.
    std::string buffer(1000, '\0');
    for (int i = 0; i < 50; ++i) ASSERT_EQ(join.ReadOutput(buffer.data(), 1000), 1000u);
    ASSERT_GT(join.OutputLength(), 0u);
    testing::internal::CaptureStdout();
    bool ok;
    {
        DebugLines lines;
        ok = join.ReInit();
        EXPECT_EQ(lines.Text(), "MatroskaJoinStream::ReInit\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(ok);
    // The new header alone: nothing of the old stream behind it.
    EXPECT_EQ(std::string(join.HeaderBytes().begin(), join.HeaderBytes().end()), header);
    EXPECT_EQ(join.CurrentPart(), 0u);
    std::string again = ReadAll(join, {4096}).substr(header.size());
    ExpectJoined(header + again, all, "after ReInit");
}

TEST(JoinStream, UpdatePartSourceDurationRules) {
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.Init(Wide(playlist.path).c_str()));
    double probed = join.PlaylistParts()[1].duration;
    struct Case {
        double given, kept;
    } cases[] = {{0.0, probed}, {7.5, 7.5}, {0.05, 7.5}};
    for (const Case& c : cases) {
        join.UpdatePartSource(1, nullptr, nullptr, 0, c.given);
        EXPECT_EQ(join.PlaylistParts()[1].duration, c.kept) << c.given;
    }
    join.UpdatePartSource(7, "x", nullptr, 0, 3.0);  // out of range: ignored
    EXPECT_EQ(join.PartCount(), 3u);
}

}  // namespace
