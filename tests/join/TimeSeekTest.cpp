#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/source/PartSourceTable.h"
#include "tests/join/JoinedStream.h"
#include "tests/support/DebugLines.h"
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

class SeekJoin : public MatroskaJoinStream {
public:
    using MatroskaJoinStream::playlistParts;
};

struct Seekable {
    TempDir dir;
    SeekJoin join;
    std::vector<std::string> files;
    explicit Seekable(std::vector<std::string> parts) : files(std::move(parts)) {
        std::string text = "LOCAL\n";
        for (const std::string& f : files) text += MediaPath(f) + "\n";
        std::string path = dir.Write("parts.txt", text);
        EXPECT_TRUE(join.Init(Wide(path).c_str()));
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

// After a seek each stream continues as a contiguous run of its packets in
// the whole joined stream, with their joined times; video starts on a
// keyframe at or before the target (FFmpeg positions each stream itself).
void ExpectContinuesAt(Seekable& s, double t) {
    std::string header(s.join.HeaderBytes().begin(), s.join.HeaderBytes().end());
    ReadBack back = ReadJoined(header + s.ReadRest());
    std::vector<SeenPacket> all = ExpectedPackets(s.files, OffsetRule::ContainerDuration);
    for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(stream == 0 ? "video" : "audio");
        std::vector<const SeenPacket*> got, want;
        for (const SeenPacket& p : back.packets)
            if (p.stream == stream) got.push_back(&p);
        for (const SeenPacket& p : all)
            if (p.stream == stream) want.push_back(&p);
        ASSERT_FALSE(got.empty());
        // Parts cut at a keyframe may both hold it: take the latest match at
        // or before the target.
        size_t first = want.size();
        for (size_t i = 0; i < want.size(); ++i)
            if (want[i]->data == got[0]->data && want[i]->seconds <= t + 0.05) first = i;
        ASSERT_LT(first, want.size()) << "the first packet after the seek is none of the parts'";
        EXPECT_LE(want[first]->seconds, t + 0.05);
        EXPECT_GT(want[first]->seconds, t - 1.1) << "keyframes are 1 s apart";
        if (stream == 0) {
            EXPECT_TRUE(got[0]->key);
        }
        EXPECT_EQ(got.size(), want.size() - first);
        for (size_t i = 0; i < got.size() && first + i < want.size(); ++i) {
            ASSERT_EQ(got[i]->data, want[first + i]->data) << "packet " << i;
            if (want[first + i]->seconds >= 0) {
                EXPECT_NEAR(got[i]->ptsMs, want[first + i]->seconds * 1000.0, 1.0)
                    << "packet " << i;
            }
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
    EXPECT_EQ(s.join.Pump()->videoOffset, s.Duration(0));
    EXPECT_EQ(s.join.Pump()->audioOffset, s.Duration(0));
    ExpectContinuesAt(s, t);
}

TEST(TimeSeek, InsideTheCurrentPartOpensNothing) {
    Seekable s(kMp4Parts);
    std::string printed;
    ASSERT_TRUE(s.Seek(1.5, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 0u);
    EXPECT_EQ(s.join.Parts()->GetPartState(1), PartState::Closed);
    EXPECT_EQ(s.join.Parts()->GetPartState(2), PartState::Closed);
    ExpectContinuesAt(s, 1.5);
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
    // The header carries the probed total less 0.1 s, so this is within its last second.
    double t = total - 0.5;
    std::string printed;
    ASSERT_TRUE(s.Seek(t, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 2u);
    ExpectContinuesAt(s, t - 0.5);
}

TEST(TimeSeek, ProbesUnprobedPartsInOrder) {
    Seekable s(kMp4Parts);
    std::vector<double> durations = {s.Duration(0), s.Duration(1), s.Duration(2)};
    for (size_t i = 1; i < 3; ++i) {
        s.join.playlistParts[i].duration = 0;
        s.join.playlistParts[i].size = 0;
    }
    double t = durations[0] + 0.5;
    std::string printed;
    ASSERT_TRUE(s.Seek(t, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 1u);
    EXPECT_EQ(s.Duration(1), durations[1]);
    EXPECT_EQ(s.Duration(2), 0.0) << "probing stops once the time is passed";
    ExpectContinuesAt(s, t);
}

TEST(TimeSeek, ProbingThePartBeingReadKeepsItReadable) {
    Seekable s(kMp4Parts);
    for (size_t i = 0; i < 3; ++i) {
        s.join.playlistParts[i].duration = 0;
        s.join.playlistParts[i].size = 0;
    }
    std::string printed;
    ASSERT_TRUE(s.Seek(1.5, &printed));
    EXPECT_EQ(s.join.CurrentPart(), 0u);
    EXPECT_EQ(s.join.Parts()->GetPartState(0), PartState::Opened);
    ExpectContinuesAt(s, 1.5);
}

TEST(TimeSeek, PartThatCannotJoinFailsAndRestartRecovers) {
    Seekable s({"join-part0.mp4", "join-part1.mp4", "join-othersize.flv"});
    double base = s.Duration(0) + s.Duration(1);
    std::string printed;
    EXPECT_FALSE(s.Seek(base + 0.5, &printed));
    EXPECT_NE(printed.find("MatroskaJoinStream::MatroskaTimeSeek FAILED!\n"), std::string::npos);
    // The engine stands on the target part, offsets at its base.
    EXPECT_EQ(s.join.CurrentPart(), 2u);
    EXPECT_EQ(s.join.Pump()->videoOffset, base);
    // What the byte stream does next: restart, then seek again.
    ASSERT_TRUE(s.join.ReInit());
    s.files.pop_back();
    ASSERT_TRUE(s.Seek(s.Duration(0) + 0.5, &printed));
    std::string header(s.join.HeaderBytes().begin(), s.join.HeaderBytes().end());
    ReadBack back = ReadJoined(header + s.ReadRest());
    EXPECT_FALSE(back.packets.empty());
}

}  // namespace
