#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/Core/PlaylistReader.h"
#include "Zelvora/source/PartSourceTable.h"
#include "tests/join/JoinedStream.h"
#include "tests/support/DebugLines.h"
#include "tests/support/SeamCheck.h"
#include "tests/support/TempDir.h"
#include "zelvora/Words.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The engine with what it tells its listener observed, as an edge hears it.
// The questions of a part failure are asked only where the playlist has a
// tag: InitTagged opens a local playlist with one.
class ObservedJoin final : public JoinListener {
public:
    MatroskaJoinStream engine{this};
    int ends = 0;
    int lossChanges = 0;
    std::vector<std::pair<uint32_t, bool>>
        failures;  ///< (part, reconnect) of each failure question
    std::vector<uint32_t> started;
    std::string errorAnswer;  ///< the location answered to "ERROR"; empty: none
    std::string openAnswer;   ///< the location answered to "OPEN"; empty: none

    bool InitTagged(const std::string& path) {
        PlaylistOptions options;
        std::vector<PlaylistPart> parts;
        if (ReadPlaylist(Wide(path).c_str(), &options, &parts) != PlaylistError::None) return false;
        options.tag = "t";
        return engine.Init(std::move(options), std::move(parts));
    }

    bool AnswerLocation(const LocationQuestion& question, LocationAnswer* answer) override {
        const std::string reason = question.reason;
        if (reason == kReasonError || reason == kReasonReconnect)
            failures.emplace_back(question.partIndex, reason == kReasonReconnect);
        const std::string& given = reason == kReasonError  ? errorAnswer
                                   : reason == kReasonOpen ? openAnswer
                                                           : std::string();
        if (given.empty()) return false;
        answer->location = given;
        return true;
    }
    void OnEnd() override { ++ends; }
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

// The joined bytes as every check reads them: the clusters' structure, and
// the parts as plain libavformat finds them in it (every packet in order,
// each part moved as a whole, nothing running backwards).
void ExpectJoined(const std::string& bytes, const std::vector<std::string>& files,
                  const std::string& label) {
    SCOPED_TRACE(label);
    TempDir dir;
    std::vector<std::string> paths;
    for (const std::string& f : files) paths.push_back(MediaPath(f));
    SeamFindings found = CheckJoinedParts(paths, WriteJoined(dir.Path(), bytes), false);
    for (const std::string& fault : found.faults) ADD_FAILURE() << fault;
    size_t clusters = 0, packets = 0;
    EXPECT_EQ(CheckClusters(bytes, &clusters), "");
    for (const JoinedPart& part : found.parts) packets += part.packets[0] + part.packets[1];
    EXPECT_EQ(clusters, packets) << "one block per cluster";
}

const std::vector<std::string> kFlvParts = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};
const std::vector<std::string> kMp4Parts = {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"};

TEST(JoinStream, JoinsPartsWhateverTheReadSizes) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
    } cases[] = {
        {"flv", kFlvParts},
        {"mp4", kMp4Parts},
        {"mp4 with start time", {"join-start0.mp4", "join-start1.mp4"}},
        {"third stream dropped", {"join-part0.flv", "join-subtitled.mkv"}},
        {"MPEG-TS", {"seams-ts-0.ts", "seams-ts-1.ts"}},
    };
    const std::vector<std::vector<uint32_t>> readSizes = {
        {1}, {4096}, {1u << 20}, {7, 65537, 1, 4093, 300000}};
    for (const Case& c : cases) {
        std::string first;
        for (const auto& sizes : readSizes) {
            std::string label = std::string(c.name) + ", reads of " + std::to_string(sizes[0]) +
                                (sizes.size() > 1 ? " and others" : "");
            LocalPlaylist playlist(c.files);
            ObservedJoin join;
            ASSERT_TRUE(join.InitTagged(playlist.path)) << label;
            std::string bytes = ReadAll(join.engine, sizes);
            if (first.empty()) {
                ExpectJoined(bytes, c.files, label);
                first = bytes;
            } else {
                EXPECT_TRUE(bytes == first) << label << ": the bytes do not depend on the reads";
            }
            EXPECT_EQ(join.ends, 1) << label;
            EXPECT_TRUE(join.failures.empty()) << label;
            EXPECT_EQ(join.engine.ReadOutput(&bytes[0], 1), 0u)
                << label << ": the end stays the end";
            EXPECT_EQ(join.ends, 1) << label;
        }
    }
}

// Parts cut by the segment muxer from one source at its keyframes at 1 s and
// 3 s hold every packet of the source exactly once. What the joined stream
// must hold then follows from the source alone: every packet, in order and
// byte for byte (only what the source hides before its start, the AAC
// priming, may be missing), and the source's own timing, shifted as a whole:
// parts cut from one encode join without a seam.
TEST(JoinStream, GivesBackTheSourceItsPartsWereCutFrom) {
    const std::vector<SeenPacket> source = ReadFilePackets("join-source.mp4");
    ASSERT_EQ(source.size(), 410u);
    for (const char* ext : {"flv", "mp4"}) {
        SCOPED_TRACE(ext);
        std::vector<std::string> parts;
        for (int k = 0; k < 3; ++k) parts.push_back("join-cut" + std::to_string(k) + "." + ext);
        LocalPlaylist playlist(parts);
        ObservedJoin join;
        ASSERT_TRUE(join.InitTagged(playlist.path));
        ReadBack back = ReadJoined(ReadAll(join.engine, {65536}));
        ASSERT_TRUE(back.opened);
        EXPECT_TRUE(join.failures.empty());
        double shift = std::nan("");  // one for both streams: the A/V offset is the source's
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(s == 0 ? "video" : "audio");
            std::vector<const SeenPacket*> joined, want;
            for (const SeenPacket& p : back.packets)
                if (p.stream == s) joined.push_back(&p);
            for (const SeenPacket& p : source)
                if (p.stream == s) want.push_back(&p);
            // FLV has no edit lists: its parts carry the priming as a packet
            // like any other, MP4 parts keep it hidden.
            size_t skip = 0;
            while (skip < want.size() && want[skip]->hidden && !joined.empty() &&
                   joined[0]->data != want[skip]->data)
                ++skip;
            ASSERT_EQ(joined.size(), want.size() - skip);
            if (s == 0) shift = joined[0]->ptsMs / 1000.0 - want[skip]->seconds;
            for (size_t i = 0; i < joined.size(); ++i) {
                ASSERT_TRUE(joined[i]->data == want[skip + i]->data) << "packet " << i;
                EXPECT_NEAR(joined[i]->ptsMs / 1000.0 - want[skip + i]->seconds, shift, 0.002)
                    << "packet " << i;
            }
        }
    }
}

// Parts that hold a source: the files the engine keeps open.
size_t PartsWithSource(const MatroskaJoinStream& join) {
    size_t count = 0;
    for (uint32_t i = 0; i < join.PartCount(); ++i)
        if (join.Parts()->GetPartSource(static_cast<int32_t>(i))) ++count;
    return count;
}

// Lowers the soft limit of open files for its lifetime to a few above what
// is open now: a join that kept a file per part fails under it.
class FewFilesOpen {
public:
    explicit FewFilesOpen(rlim_t spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlim_t open = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++open;
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(saved_.rlim_cur, open + spare);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FewFilesOpen() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// 400 parts of 0.2 s cut from one source at every keyframe: far more parts
// than files a process may hold open here. Every packet of the source comes
// back once, in order; the parts left behind give back their sources as the
// join moves on and when a time seek jumps across the playlist.
TEST(JoinStream, JoinsHundredsOfPartsHoldingFewOpen) {
    std::vector<std::string> files;
    for (int i = 0; i < 400; ++i) files.push_back("long-part" + std::to_string(i) + ".flv");
    const std::vector<SeenPacket> source = ReadFilePackets("long-source.mp4");
    ASSERT_GT(source.size(), 5000u);
    LocalPlaylist playlist(files);
    FewFilesOpen limit(40);
    ObservedJoin join;
    ASSERT_TRUE(join.engine.Init(Wide(playlist.path).c_str())) << join.engine.Refusal().reason;
    ASSERT_EQ(join.engine.PartCount(), 400u);
    EXPECT_EQ(PartsWithSource(join.engine), 1u) << "measuring every part at open keeps none open";

    const std::vector<uint8_t>& header = join.engine.HeaderBytes();
    std::string bytes(header.begin(), header.end());
    std::string buffer(65536, '\0');
    size_t mostWithSource = 0;
    for (size_t reads = 0;; ++reads) {
        uint32_t got = join.engine.ReadOutput(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (got == 0) break;
        bytes.append(buffer.data(), got);
        if (reads % 16 == 0)
            mostWithSource = std::max(mostWithSource, PartsWithSource(join.engine));
    }
    EXPECT_FALSE(join.engine.Loss().Failed()) << join.engine.Loss().reason;
    EXPECT_EQ(join.ends, 1);
    EXPECT_EQ(join.started.size(), 400u);
    EXPECT_LE(mostWithSource, 1u);
    EXPECT_NEAR(join.engine.PlaylistParts()[399].duration, 0.2, 0.05);

    ReadBack back = ReadJoined(bytes);
    ASSERT_TRUE(back.opened);
    std::vector<const SeenPacket*> joinedOf[2], sourceOf[2];
    for (const SeenPacket& p : back.packets) joinedOf[p.stream].push_back(&p);
    for (const SeenPacket& p : source) sourceOf[p.stream].push_back(&p);
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(joinedOf[s].size(), sourceOf[s].size()) << "stream " << s;
        for (size_t i = 0; i < sourceOf[s].size(); ++i)
            ASSERT_TRUE(joinedOf[s][i]->data == sourceOf[s][i]->data)
                << "stream " << s << " packet " << i;
    }

    // Back to the start, then across the playlist and back again.
    ASSERT_TRUE(join.engine.ReInit());
    for (double seconds : {70.1, 3.3, 41.1}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(join.engine.MatroskaTimeSeek(seconds));
        EXPECT_EQ(join.engine.CurrentPart(), FindPartAt(join.engine.PlaylistParts(), seconds));
        EXPECT_GT(join.engine.CurrentPart(), static_cast<uint32_t>(seconds / 0.25));
        EXPECT_EQ(PartsWithSource(join.engine), 1u);
        ASSERT_GT(join.engine.ReadOutput(buffer.data(), static_cast<uint32_t>(buffer.size())), 0u);
    }
}

// The header states the tracks of the first part and, for measured parts,
// how long the joined content runs.
TEST(JoinStream, HeaderDescribesTheParts) {
    const std::vector<std::vector<std::string>> cases = {
        {"join-part0.flv", "join-part1.flv"},
        {"seams-mp4offset-0.mp4", "seams-mp4offset-1.mp4", "seams-mp4offset-2.mp4"},
        {"seams-mp4reset-0.mp4", "seams-late-1.mp4"},
        {"seams-encodes-0.mp4", "seams-encodes-1.mp4"},
        {"join-source.mp4"},  // one part: its own length
    };
    for (const auto& files : cases) {
        SCOPED_TRACE(files[0]);
        LocalPlaylist playlist(files);
        ObservedJoin join;
        // The engine's line goes to the debug sink, nothing to standard output.
        testing::internal::CaptureStdout();
        bool ok;
        {
            DebugLines lines;
            ok = join.engine.Init(Wide(playlist.path).c_str());
            EXPECT_EQ(lines.Text(), "MatroskaJoinStream::Init\n");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(ok);
        ASSERT_FALSE(join.engine.HeaderBytes().empty());
        // After Init the output holds exactly one closed cluster.
        std::string first(join.engine.HeaderBytes().begin(), join.engine.HeaderBytes().end());
        std::string cluster(join.engine.OutputLength(), '\0');
        ASSERT_EQ(join.engine.ReadOutput(cluster.data(), join.engine.OutputLength()),
                  cluster.size());
        size_t clusters = 0;
        EXPECT_EQ(CheckClusters(first + cluster, &clusters), "");
        EXPECT_EQ(clusters, 1u);

        ReadBack back = ReadJoined(first + cluster);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.videoCodec, "h264");
        EXPECT_EQ(back.audioCodec, "aac");
        PartFacts facts = ReadPartFacts(files[0]);
        EXPECT_EQ(back.videoConfig, facts.videoConfig);
        // The AudioSpecificConfig without the extension that only says "no SBR".
        EXPECT_EQ(back.audioConfig, facts.audioConfig.substr(0, 2));

        // The content's end, as the whole joined stream shows it.
        std::string all = first + cluster + ReadAll(join.engine, {65536}).substr(first.size());
        TempDir dir;
        std::vector<std::string> paths;
        for (const std::string& f : files) paths.push_back(MediaPath(f));
        SeamFindings found = CheckJoinedParts(paths, WriteJoined(dir.Path(), all), false);
        ASSERT_TRUE(found.faults.empty()) << found.faults[0];
        const JoinedPart& last = found.parts.back();
        double end = std::max(last.end[0], last.end[1]);
        // Exact for MP4, whose streams state where they start and end; other
        // containers state less (FLV: its last tag's time) and the header
        // is an estimate from it.
        bool mp4 = files[0].find(".mp4") != std::string::npos;
        EXPECT_NEAR(back.duration, end, mp4 ? 0.05 : 0.25);
    }
}

TEST(JoinStream, OneByteReadAfterInit) {
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.engine.Init(Wide(playlist.path).c_str()));
    uint32_t cluster = join.engine.OutputLength();
    ASSERT_GT(cluster, 1u);
    char byte = 0;
    EXPECT_EQ(join.engine.ReadOutput(&byte, 1), 1u);
    EXPECT_EQ(static_cast<uint8_t>(byte), 0x1F) << "a cluster starts the output";
    EXPECT_EQ(join.engine.OutputLength(), cluster)
        << "the rest of the cluster waits for the next read";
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
        FailureKind kind;                 // of the loss; None: nothing is lost
        const char* reason;               // the loss's reason starts so
    } cases[] = {
        // Other parameter sets travel in-band: the part joins.
        {"other H.264 configuration",
         "join-othersize.flv",
         {"join-part0.flv", "join-othersize.flv", "join-part2.flv"},
         false,
         FailureKind::None,
         ""},
        {"other audio sample rate",
         "part_h264_aac_mono22k.mp4",
         {"join-part0.flv"},
         true,
         FailureKind::CodecRefused,
         "audio sample rate differs from part 0"},
        {"HEVC video",
         "join-hevc.mp4",
         {"join-part0.flv"},
         true,
         FailureKind::CodecRefused,
         "unsupported video codec hevc"},
        {"MP3 audio",
         "join-mp3audio.flv",
         {"join-part0.flv"},
         true,
         FailureKind::CodecRefused,
         "unsupported audio codec mp3"},
        // FFmpeg takes this noise for a raw H.263 stream: a part without audio.
        {"random bytes",
         "join-random.bin",
         {"join-part0.flv"},
         true,
         FailureKind::CodecRefused,
         "no AAC audio stream"},
        {"text",
         "join-text.txt",
         {"join-part0.flv"},
         true,
         FailureKind::NotMedia,
         "not a media file FFmpeg can read"},
        {"video only",
         "join-videoonly.flv",
         {"join-part0.flv"},
         true,
         FailureKind::CodecRefused,
         "no AAC audio stream"},
        {"audio only",
         "join-audioonly.flv",
         {"join-part0.flv"},
         true,
         FailureKind::CodecRefused,
         "no H.264 video stream"},
        {"removed",
         nullptr,
         {"join-part0.flv"},
         true,
         FailureKind::NotFound,
         "the part file does not exist"},
        // The packet the end of the data cuts is not written.
        {"truncated FLV",
         "join-truncated.flv",
         {"join-part0.flv", "join-truncated.flv", "join-part2.flv"},
         false,
         FailureKind::EndedEarly,
         "the part's data is cut short inside a packet"},
        {"truncated MP4",
         "join-truncated.mp4",
         {"join-part0.flv", "join-truncated.mp4", "join-part2.flv"},
         false,
         FailureKind::EndedEarly,
         "the part's data is cut short inside a packet"},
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
        ASSERT_TRUE(join.InitTagged(playlist));
        EXPECT_FALSE(join.engine.Loss().Failed());
        if (c.secondPart)
            dir.Write(kFlvParts[1], ReadFileBytes(MediaPath(c.secondPart)));
        else
            std::remove(paths[1].c_str());
        std::string bytes = ReadAll(join.engine, {65536});
        ExpectJoined(bytes, c.joined, c.name);
        EXPECT_EQ(join.ends, 1);
        if (c.fails) {
            ASSERT_EQ(join.failures.size(), 1u);
            EXPECT_EQ(join.failures[0].first, 1u);
            EXPECT_FALSE(join.failures[0].second);
        } else {
            EXPECT_TRUE(join.failures.empty());
        }
        const StreamFailure& loss = join.engine.Loss();
        if (c.kind == FailureKind::None) {
            EXPECT_FALSE(loss.Failed()) << loss.reason;
            EXPECT_EQ(join.lossChanges, 0);
            continue;
        }
        EXPECT_EQ(loss.kind, c.kind) << loss.reason;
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
        ASSERT_TRUE(join.engine.Init(Wide(playlist.path).c_str()));
        ReadAll(join.engine, {65536});
        EXPECT_EQ(join.ends, 1);
        EXPECT_FALSE(join.engine.Loss().Failed()) << join.engine.Loss().reason;
        EXPECT_EQ(join.lossChanges, 0);
    }
}

TEST(JoinStream, NewLocationFromTheHostRescuesAPart) {
    LocalPlaylist playlist({"join-part0.flv", "part_h264_aac_mono22k.mp4", "join-part2.flv"});
    // The host answers the part's failure with a new location for it.
    ObservedJoin join;
    join.errorAnswer = MediaPath("join-part1.flv");
    ASSERT_TRUE(join.InitTagged(playlist.path));
    std::string bytes = ReadAll(join.engine, {65536});
    ExpectJoined(bytes, kFlvParts, "rescued");
    ASSERT_EQ(join.failures.size(), 1u);
    EXPECT_EQ(join.failures[0].first, 1u);
    EXPECT_EQ(join.engine.PlaylistParts()[1].location, join.errorAnswer);
    EXPECT_EQ(join.ends, 1);
    // The seam report counts the host's new location against the part.
    std::vector<SeamRecord> report = join.engine.SeamReport();
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[1].part, 1u);
    EXPECT_EQ(report[1].locationRefreshes, 1u);
    EXPECT_EQ(report[0].locationRefreshes + report[2].locationRefreshes, 0u);
}

TEST(JoinStream, RefusedPlaylists) {
    TempDir dir;
    std::string tooMany = "LOCAL\n";
    for (int i = 0; i <= PartSourceTable::kMaxParts; ++i)
        tooMany += MediaPath("join-part0.flv") + "\n";
    std::string lastOk = "LOCAL\n";
    for (int i = 0; i < 2; ++i) lastOk += MediaPath("join-part0.flv") + "\n";
    // Each refusal says why: the kind, the reason, the part or the line.
    struct Case {
        const char* name;
        std::u16string path;
        FailureKind kind;
        const char* reason;
        int64_t part;   // StreamFailure::kNoPart for the playlist itself
        uint32_t line;  // 0: none
    } cases[] = {
        {"empty path", u"", FailureKind::Other, "the playlist path is empty",
         StreamFailure::kNoPart, 0},
        {"one-character path", u"a", FailureKind::Other, "the playlist path is empty",
         StreamFailure::kNoPart, 0},
        {"no such playlist", Wide(dir.File("missing.txt")), FailureKind::NotFound,
         "the playlist file does not exist", StreamFailure::kNoPart, 0},
        {"100001 parts", Wide(dir.Write("many.txt", tooMany)), FailureKind::Playlist,
         "playlist line 100002: more than 100000 parts", StreamFailure::kNoPart, 100002},
        {"text first part",
         Wide(dir.Write("text.txt", "LOCAL\n" + MediaPath("join-text.txt") + "\n")),
         FailureKind::NotMedia, "not a media file FFmpeg can read", 0, 0},
        {"audio-only first part",
         Wide(dir.Write("audio.txt", "LOCAL\n" + MediaPath("join-audioonly.flv") + "\n")),
         FailureKind::CodecRefused, "no H.264 video stream", 0, 0},
        {"HEVC first part",
         Wide(dir.Write("hevc.txt", "LOCAL\n" + MediaPath("join-hevc.mp4") + "\n")),
         FailureKind::CodecRefused, "unsupported video codec hevc", 0, 0},
        {"missing second part",
         Wide(dir.Write("gone.txt", "LOCAL\n" + MediaPath("join-part0.flv") + "\n" +
                                        dir.File("gone.flv") + "\n")),
         FailureKind::NotFound, "the part file does not exist", 1, 0},
        {"trailing blank line",
         Wide(dir.Write("blank.txt", "LOCAL\n" + MediaPath("join-part0.flv") + "\n\n")),
         FailureKind::Playlist, "playlist line 3: expected a part's location, found an empty line",
         StreamFailure::kNoPart, 3},
        {"ten header lines",
         Wide(dir.Write("ten.txt",
                        "0\n\n\n0\n\n\n\n\n\n\n1000|2000\nhttp://127.0.0.1:1/a.flv\n"
                        "1000|2000\nhttp://127.0.0.1:1/b.flv\n")),
         FailureKind::Playlist,
         "playlist line 12: expected the absolute path of the stream copy file, or an empty line "
         "(a URL or a part's line here means that header lines are missing)",
         StreamFailure::kNoPart, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObservedJoin join;
        testing::internal::CaptureStdout();
        {
            DebugLines lines;
            EXPECT_FALSE(join.engine.Init(c.path.c_str()));
            EXPECT_EQ(lines.Text(), "MatroskaJoinStream::Init\n");
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const StreamFailure& why = join.engine.Refusal();
        EXPECT_EQ(why.kind, c.kind) << why.reason;
        EXPECT_EQ(why.reason, c.reason);
        EXPECT_EQ(why.partIndex, c.part);
        EXPECT_EQ(why.playlistLine, c.line);
        char byte;
        EXPECT_EQ(join.engine.ReadOutput(&byte, 1), 0u);
        join.engine.Release();
    }
    // A second Init needs a Release first.
    ObservedJoin join;
    std::u16string good = Wide(dir.Write("good.txt", lastOk));
    ASSERT_TRUE(join.engine.Init(good.c_str()));
    EXPECT_FALSE(join.engine.Init(good.c_str()));
    join.engine.Release();
    EXPECT_TRUE(join.engine.Init(good.c_str()));
}

TEST(JoinStream, SkipCountDropsPacketsOfTheCurrentPart) {
    std::vector<SeenPacket> all;
    for (const std::string& f : kFlvParts) {
        std::vector<SeenPacket> part = ReadFilePackets(f);
        all.insert(all.end(), part.begin(), part.end());
    }
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.engine.Init(Wide(playlist.path).c_str()));
    std::string first(join.engine.OutputLength(), '\0');
    ASSERT_EQ(join.engine.ReadOutput(first.data(), join.engine.OutputLength()), first.size());
    char byte;
    EXPECT_EQ(join.engine.ReadOutput(&byte, 1, 3), 0u);
    std::string header(join.engine.HeaderBytes().begin(), join.engine.HeaderBytes().end());
    std::string rest = ReadAll(join.engine, {4096}).substr(header.size());
    ReadBack back = ReadJoined(header + first + rest);
    ASSERT_EQ(back.packets.size(), all.size() - 3);
    EXPECT_EQ(back.packets[0].data, all[0].data);
    EXPECT_EQ(back.packets[1].data, all[4].data) << "packets 1 to 3 were dropped";
}

TEST(JoinStream, ReInitStartsOverWithoutHeaderInTheOutput) {
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.engine.Init(Wide(playlist.path).c_str()));
    std::string header(join.engine.HeaderBytes().begin(), join.engine.HeaderBytes().end());
    // Stop in the middle of the stream with unread bytes in the output.
    std::string buffer(1000, '\0');
    for (int i = 0; i < 50; ++i) ASSERT_EQ(join.engine.ReadOutput(buffer.data(), 1000), 1000u);
    ASSERT_GT(join.engine.OutputLength(), 0u);
    testing::internal::CaptureStdout();
    bool ok;
    {
        DebugLines lines;
        ok = join.engine.ReInit();
        EXPECT_EQ(lines.Text(), "MatroskaJoinStream::ReInit\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(ok);
    // The new header alone: nothing of the old stream behind it.
    EXPECT_EQ(std::string(join.engine.HeaderBytes().begin(), join.engine.HeaderBytes().end()),
              header);
    EXPECT_EQ(join.engine.CurrentPart(), 0u);
    std::string again = ReadAll(join.engine, {4096}).substr(header.size());
    ExpectJoined(header + again, kFlvParts, "after ReInit");
}

// A part whose audio starts a second after its video joins with both
// streams, first in the playlist (measured and read by one demuxer) or later.
TEST(JoinStream, JoinsAPartWhoseAudioStartsLate) {
    const std::vector<std::vector<std::string>> sets = {
        {"join-lateaudio.flv", "join-part1.flv", "join-part2.flv"},
        {"join-part0.flv", "join-lateaudio.flv", "join-part2.flv"},
    };
    for (const auto& files : sets) {
        SCOPED_TRACE(files[0]);
        LocalPlaylist playlist(files);
        ObservedJoin join;
        ASSERT_TRUE(join.engine.Init(Wide(playlist.path).c_str()));
        std::string bytes = ReadAll(join.engine, {65536});
        EXPECT_FALSE(join.engine.Loss().Failed());
        ExpectJoined(bytes, files, "late audio");
    }
}

// The host names another location for part 0 while the stream opens, after
// every part was measured: the part is read from the new location, not by
// the demuxer that measured the old one.
TEST(JoinStream, PartZeroMovedAtOpenIsReadFromItsNewPlace) {
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    join.openAnswer = MediaPath("join-cut0.flv");
    ASSERT_TRUE(join.InitTagged(playlist.path));
    std::string bytes = ReadAll(join.engine, {65536});
    ExpectJoined(bytes, {"join-cut0.flv", "join-part1.flv", "join-part2.flv"}, "moved part 0");
}

TEST(JoinStream, UpdatePartSourceDurationRules) {
    LocalPlaylist playlist(kFlvParts);
    ObservedJoin join;
    ASSERT_TRUE(join.engine.Init(Wide(playlist.path).c_str()));
    double probed = join.engine.PlaylistParts()[1].duration;
    struct Case {
        double given, kept;
    } cases[] = {{0.0, probed}, {7.5, 7.5}, {0.05, 7.5}};
    for (const Case& c : cases) {
        join.engine.UpdatePartSource(1, nullptr, nullptr, 0, c.given);
        EXPECT_EQ(join.engine.PlaylistParts()[1].duration, c.kept) << c.given;
    }
    join.engine.UpdatePartSource(7, "x", nullptr, 0, 3.0);  // out of range: ignored
    EXPECT_EQ(join.engine.PartCount(), 3u);
}

}  // namespace
