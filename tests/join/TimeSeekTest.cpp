#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/Core/PlaylistReader.h"
#include "Zelvora/source/PartSourceTable.h"
#include "tests/join/JoinedStream.h"
#include "tests/support/DebugLines.h"
#include "tests/support/SeamCheck.h"
#include "tests/support/TempDir.h"

namespace {

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

TEST(TimeSeekWalk, FindsThePartHoldingTheTime) {
    auto parts = [](std::vector<std::pair<double, uint32_t>> list) {
        std::vector<PlaylistPart> out;
        for (auto [duration, size] : list) {
            PlaylistPart p;
            p.duration = duration;
            p.size = size;
            out.push_back(p);
        }
        return out;
    };
    const auto tens = parts({{10, 1}, {10, 1}, {10, 1}});
    struct Case {
        const char* name;
        std::vector<PlaylistPart> parts;
        double t;
        int64_t part;
    } cases[] = {
        {"middle of part 1", tens, 15.0, 1},
        {"end of part 0 belongs to part 1", tens, 10.0, 1},
        {"start", tens, 0.05, 0},
        {"last part", tens, 29.7, 2},
        {"end of the stream", tens, 30.0, -1},
        {"beyond the stream", tens, 35.0, -1},
        {"unprobed part stops the walk", parts({{10, 1}, {0, 0}, {10, 1}}), 15.0, -1},
        {"sized part without duration counts 0 s", parts({{10, 1}, {0, 7}, {10, 1}}), 15.0, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(FindPartAt(c.parts, c.t), c.part) << c.name;
}

// Parts measured when the playlist opens (as a local playlist's are), or not
// (as a network playlist's without FULL): then only part 0, which the open
// reads, has a duration and a size, and a seek must measure what it needs.
enum class Measured { AtOpen, No };

struct Seekable {
    TempDir dir;
    MatroskaJoinStream join;
    std::vector<std::string> files;
    explicit Seekable(std::vector<std::string> parts, Measured measured = Measured::AtOpen)
        : files(std::move(parts)) {
        std::string text = "LOCAL\n";
        for (const std::string& f : files) text += MediaPath(f) + "\n";
        std::string path = dir.Write("parts.txt", text);
        if (measured == Measured::AtOpen) {
            EXPECT_TRUE(join.Init(Wide(path).c_str()));
            return;
        }
        PlaylistOptions options;
        std::vector<PlaylistPart> list;
        EXPECT_EQ(ReadPlaylist(Wide(path).c_str(), &options, &list), PlaylistError::None);
        options.full = 0;
        EXPECT_TRUE(join.Init(std::move(options), std::move(list)));
    }
    // The seek with what it printed.
    bool Seek(double t, std::string* printed) {
        testing::internal::CaptureStdout();
        bool ok;
        {
            DebugLines lines;
            ok = join.MatroskaTimeSeek(t);
            *printed = lines.Text();
        }
        // The lines go to the debug sink only.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        return ok;
    }
    std::string ReadRest() {
        std::string all, buffer(65536, '\0');
        while (uint32_t n = join.ReadOutput(buffer.data(), 65536)) all.append(buffer.data(), n);
        return all;
    }
    double Duration(uint32_t i) const { return join.PlaylistParts()[i].duration; }
};

const std::vector<std::string> kMp4Parts = {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"};

// After a seek to t the video starts on a keyframe within one GOP (1 s here)
// before t on the joined timeline, and each stream continues as a run of the
// packets of the parts from the target part on, in order (only packets the
// container hides may be missing).
void ExpectContinuesAt(Seekable& s, double t, uint32_t target) {
    std::string header(s.join.HeaderBytes().begin(), s.join.HeaderBytes().end());
    ReadBack back = ReadJoined(header + s.ReadRest());
    std::vector<SeenPacket> all;
    for (size_t k = target; k < s.files.size(); ++k) {
        std::vector<SeenPacket> part = ReadFilePackets(s.files[k]);
        all.insert(all.end(), part.begin(), part.end());
    }
    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(stream == 0 ? "video" : "audio");
        std::vector<const SeenPacket*> got, want;
        for (const SeenPacket& p : back.packets)
            if (p.stream == stream) got.push_back(&p);
        for (const SeenPacket& p : all)
            if (p.stream == stream) want.push_back(&p);
        ASSERT_FALSE(got.empty());
        // MPEG-TS parts' frames change form on the way (start codes, ADTS).
        auto same = [&](const SeenPacket* a, const SeenPacket* b) {
            return ComparablePayload(a->data, stream == 0) == ComparablePayload(b->data, stream == 0);
        };
        size_t j = 0;
        while (j < want.size() && !same(want[j], got[0])) ++j;
        ASSERT_LT(j, want.size()) << "the first packet after the seek is none of the target part's";
        if (stream == 0) {
            EXPECT_TRUE(got[0]->key);
            EXPECT_LE(got[0]->ptsMs, std::llround(t * 1000.0) + 1) << "at or before the target";
            EXPECT_GT(got[0]->ptsMs, std::llround((t - 1.1) * 1000.0)) << "within one GOP of it";
        }
        for (size_t i = 0; i < got.size(); ++i, ++j) {
            while (j < want.size() && !same(want[j], got[i]) && want[j]->hidden) ++j;
            ASSERT_LT(j, want.size()) << "packet " << i << " is more than the parts hold";
            ASSERT_TRUE(same(want[j], got[i])) << "packet " << i << ": " << got[i]->data.size() << " bytes at " << got[i]->ptsMs << " ms, the part's " << want[j]->data.size() << " bytes at " << want[j]->seconds;
        }
    }
}

TEST(TimeSeek, IntoAnotherPart) {
    Seekable s(kMp4Parts);
    double t = s.Duration(0) + 1.2;
    std::string printed;
    ASSERT_TRUE(s.Seek(t, &printed));
    char expectLine[64];
    std::snprintf(expectLine, sizeof expectLine, "MatroskaJoinStream::MatroskaTimeSeek %.2f\n", t);
    EXPECT_EQ(printed, expectLine);
    EXPECT_EQ(s.join.CurrentPart(), 1u);
    ExpectContinuesAt(s, t, 1);
}

TEST(TimeSeek, InsideTheCurrentPartOpensNothing) {
    Seekable s(kMp4Parts);
    std::string printed;
    ASSERT_TRUE(s.Seek(1.5, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 0u);
    EXPECT_EQ(s.join.Parts()->GetPartState(1), PartState::Closed);
    EXPECT_EQ(s.join.Parts()->GetPartState(2), PartState::Closed);
    ExpectContinuesAt(s, 1.5, 0);
}

TEST(TimeSeek, PrintsTheSinglePrecisionValue) {
    Seekable s(kMp4Parts);
    std::string printed;
    EXPECT_TRUE(s.Seek(0.045, &printed));
    EXPECT_EQ(printed, "MatroskaJoinStream::MatroskaTimeSeek 0.05\n");
}

TEST(TimeSeek, BeyondTheEndFailsQuietly) {
    Seekable s(kMp4Parts);
    std::string printed;
    EXPECT_FALSE(s.Seek(35.0, &printed));
    EXPECT_EQ(printed, "MatroskaJoinStream::MatroskaTimeSeek 35.00\n");
    EXPECT_EQ(s.join.CurrentPart(), 0u);
}

TEST(TimeSeek, LastSecondLandsHalfASecondEarlier) {
    Seekable s(kMp4Parts);
    double total = s.Duration(0) + s.Duration(1) + s.Duration(2);
    // Within the last second of what the header states.
    double t = total - 0.5;
    std::string printed;
    ASSERT_TRUE(s.Seek(t, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 2u);
    ExpectContinuesAt(s, t - 0.5, 2);
}

TEST(TimeSeek, ProbesUnprobedPartsInOrder) {
    std::vector<double> durations;
    {
        Seekable measured(kMp4Parts);
        durations = {measured.Duration(0), measured.Duration(1), measured.Duration(2)};
    }
    Seekable s(kMp4Parts, Measured::No);
    EXPECT_EQ(s.Duration(0), durations[0]);
    EXPECT_EQ(s.Duration(1), 0.0);
    double t = durations[0] + 0.5;
    std::string printed;
    ASSERT_TRUE(s.Seek(t, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 1u);
    EXPECT_EQ(s.Duration(1), durations[1]);
    EXPECT_EQ(s.Duration(2), 0.0) << "probing stops once the time is passed";
    ExpectContinuesAt(s, t, 1);
}

// A part that holds a source when a seek measures it (opened ahead, as the
// look-ahead does) keeps it: the seek lands in it, and reading goes on from
// there.
TEST(TimeSeek, ProbingAPartOpenedAheadKeepsItUsable) {
    Seekable s(kMp4Parts, Measured::No);
    ASSERT_TRUE(s.join.MakePartOpened(1));
    const double t = s.Duration(0) + 0.7;
    std::string printed;
    ASSERT_TRUE(s.Seek(t, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 1u);
    EXPECT_EQ(s.join.Parts()->GetPartState(1), PartState::Opened);
    EXPECT_EQ(s.join.Parts()->GetPartState(0), PartState::Closed);
    ExpectContinuesAt(s, t, 1);
}

// Parts whose timestamps do not start at 0 (an MP4 container start of 2 s,
// 10 h, MPEG-TS's 1.4 s), or whose streams start apart: a seek still lands
// where the playlist's durations put the time.
TEST(TimeSeek, LandsWhereTheDurationsSayWhateverThePartsTimestamps) {
    const std::vector<std::vector<std::string>> sets = {
        {"seams-mp4offset-0.mp4", "seams-mp4offset-1.mp4", "seams-mp4offset-2.mp4"},
        {"seams-mp4reset-0.mp4", "seams-late-1.mp4", "seams-late-2.flv"},
        {"seams-ts-0.ts", "seams-ts-1.ts", "seams-ts-2.ts"},
        {"seams-flvoffset-0.flv", "seams-flvoffset-1.flv", "seams-flvoffset-2.flv"},
    };
    for (const auto& files : sets) {
        for (double t : {0.7, 2.5, 3.96, 5.2}) {
            SCOPED_TRACE(files[1] + " at " + std::to_string(t));
            Seekable s(files);
            std::string printed;
            ASSERT_TRUE(s.Seek(t, &printed)) << printed;
            ExpectContinuesAt(s, t, s.join.CurrentPart());
        }
    }
}

TEST(TimeSeek, PartThatCannotJoinFailsAndRestartRecovers) {
    Seekable s({"join-part0.mp4", "join-part1.mp4", "part_h264_aac_mono22k.mp4"});
    double base = s.Duration(0) + s.Duration(1);
    std::string printed;
    EXPECT_FALSE(s.Seek(base + 0.5, &printed));
    EXPECT_NE(printed.find("MatroskaJoinStream::MatroskaTimeSeek FAILED!\n"), std::string::npos);
    EXPECT_EQ(s.join.LastRefusal(), "audio sample rate differs from part 0");
    // The engine stands on the target part.
    EXPECT_EQ(s.join.CurrentPart(), 2u);
    // What the byte stream does next: restart, then seek again.
    ASSERT_TRUE(s.join.ReInit());
    s.files.pop_back();
    ASSERT_TRUE(s.Seek(s.Duration(0) + 0.5, &printed));
    ExpectContinuesAt(s, s.Duration(0) + 0.5, 1);
}

}  // namespace
