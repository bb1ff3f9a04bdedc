// The head buffer and the byte-seek rules of the stream core, end of stream,
// and the copy file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/mf/StreamFixtures.h"

namespace {

constexpr uint32_t kChunk = 65536;

class ByteSeek : public ::testing::Test {
protected:
    void SetUp() override {
        playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
        // What a fresh open serves, read in one pass.
        TaggedCore reference(playlist, "");
        ASSERT_TRUE(reference.Open({}, false));
        headSize = reference.HeadSize();
        all = ReadAll(reference, kChunk);
        ASSERT_GT(headSize, 200u);
        ASSERT_GT(all.size(), headSize);
    }

    std::string Read(MultipartStreamCore& core, uint32_t n) {
        std::string out(n, '\0');
        out.resize(core.ReadData(out.data(), n));
        return out;
    }

    TempDir dir;
    std::string playlist;
    uint32_t headSize = 0;
    std::string all;
};

TEST_F(ByteSeek, ReadsServeTheHeadFirstAndNeverMoreThanItHoldsInOneRead) {
    TaggedCore core(playlist, "");
    ASSERT_TRUE(core.Open({}, false));
    EXPECT_EQ(Read(core, 1), all.substr(0, 1));
    // A large read stops at the end of the head; the next one reaches the engine.
    EXPECT_EQ(Read(core, 10 * headSize), all.substr(1, headSize - 1));
    EXPECT_EQ(core.Position(), headSize);
    std::string next = Read(core, kChunk);
    EXPECT_EQ(next, all.substr(headSize, next.size()));
    EXPECT_EQ(core.Position(), headSize + next.size());
}

TEST_F(ByteSeek, SeeksInsideTheHeadMoveWithoutRestart) {
    TaggedCore core(playlist, "t");
    ASSERT_TRUE(core.Open(RecordingHost::Install(true, false), false));
    RecordingHost::Current().asked.clear();
    ASSERT_EQ(Read(core, 100), all.substr(0, 100));

    struct Case {
        int32_t origin;
        int64_t offset;
        HRESULT expected;
        uint64_t position;  // afterwards
    };
    const Case cases[] = {
        {msoBegin, 10, S_OK, 10},
        {msoCurrent, 15, S_OK, 25},                           // relative to the head offset
        {msoCurrent, -5, S_OK, 20},                           // backwards inside the head
        {msoBegin, int64_t{headSize}, S_OK, headSize},        // the head's end is reachable
        {msoBegin, int64_t{headSize} + 1, E_FAIL, headSize},  // beyond it, no restart
        {msoBegin, 0x80000000LL, E_FAIL, headSize},
        {msoBegin, 30, S_OK, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin) + " " + std::to_string(c.offset));
        QWORD reported = 12345;
        EXPECT_EQ(core.SeekBytes(c.origin, c.offset, &reported), c.expected);
        EXPECT_EQ(core.Position(), c.position);
        if (c.expected == S_OK) {
            EXPECT_EQ(reported, c.position);
        }
    }
    EXPECT_EQ(Read(core, 20), all.substr(30, 20));
    EXPECT_TRUE(RecordingHost::Current().asked.empty());

    QWORD length = 0;
    EXPECT_EQ(core.SeekBytes(MultipartStreamCore::kSeekOriginLength, 0, &length), S_OK);
    EXPECT_EQ(length, core.Length());
    EXPECT_EQ(core.Position(), 50u);
}

TEST_F(ByteSeek, EndOfStreamIsSetByAnEmptyReadAndClearedByASeek) {
    TaggedCore core(playlist, "");
    ASSERT_TRUE(core.Open({}, false));
    EXPECT_FALSE(core.EndOfStream());
    EXPECT_EQ(ReadAll(core, kChunk), all);
    EXPECT_TRUE(core.EndOfStream());
    std::string byte(1, '\0');
    EXPECT_EQ(core.ReadData(byte.data(), 1), 0u);

    ASSERT_EQ(core.SeekBytes(msoBegin, 0, nullptr), S_OK);  // restarts
    EXPECT_FALSE(core.EndOfStream());
    EXPECT_EQ(core.Position(), 0u);
    EXPECT_EQ(ReadAll(core, kChunk), all);
}

// A restart by a relative seek, or by one beyond the head, leaves the head
// offset where it was; the reads after it must go on with stream bytes, not
// end the stream early.
TEST_F(ByteSeek, RestartsThatLeaveTheHeadSpentStillDeliverBytes) {
    struct Case {
        int32_t origin;
        int64_t offset;
    } cases[] = {{msoCurrent, 0}, {msoBegin, int64_t{headSize} + 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        TaggedCore core(playlist, "");
        ASSERT_TRUE(core.Open({}, false));
        ASSERT_EQ(Read(core, headSize), all.substr(0, headSize));
        ASSERT_FALSE(Read(core, kChunk).empty());  // past the head
        EXPECT_EQ(core.SeekBytes(c.origin, c.offset, nullptr), S_OK);
        EXPECT_EQ(core.State(), StreamState::FromStart);
        std::string after = Read(core, kChunk);
        EXPECT_FALSE(after.empty());
        EXPECT_FALSE(core.EndOfStream());
    }
}

TEST_F(ByteSeek, TheCopyFileHoldsEveryDeliveredByteAndRestartsWithTheStream) {
    std::string copy = dir.File("copy.mkv");
    {
        TaggedCore core(playlist, "", copy);
        ASSERT_TRUE(core.Open({}, false));
        EXPECT_EQ(ReadAll(core, kChunk), all);
        ASSERT_EQ(core.SeekBytes(msoBegin, 0, nullptr), S_OK);  // rewinds the copy
        EXPECT_EQ(Read(core, 100), all.substr(0, 100));
        core.ReleaseResources();  // flushes and closes the copy
        std::string copied = ReadFileBytes(copy);
        ASSERT_EQ(copied.size(), all.size());
        EXPECT_EQ(copied.substr(0, 100), all.substr(0, 100));
        EXPECT_EQ(copied.substr(100), all.substr(100));
    }
    // Without a separator the copy path names no file: nothing is created.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    {
        TaggedCore core(playlist, "", "plain-name.mkv");
        ASSERT_TRUE(core.Open({}, false));
        EXPECT_EQ(ReadAll(core, kChunk), all);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("plain-name.mkv")));
    std::filesystem::current_path(previous);
}

TEST_F(ByteSeek, OpenPublishesLengthAndLocalityAndDeletesOnlyWhenAsked) {
    TaggedCore core(playlist, "");
    ASSERT_TRUE(core.Open({}, false));
    uint64_t sizes = 0;
    for (const std::string& p : ThreeParts()) sizes += std::filesystem::file_size(p);
    EXPECT_EQ(core.Length(), sizes);  // probed part sizes
    EXPECT_FALSE(core.Facts().network);
    // A local playlist states no total: its duration is that of its parts,
    // all probed when it opens.
    uint64_t durations = 0;
    for (const std::string& p : ThreeParts()) durations += ProbedDuration(p);
    EXPECT_NEAR(static_cast<double>(core.Facts().duration), static_cast<double>(durations), 300.0);
    EXPECT_GT(durations, 50000000u);
    EXPECT_TRUE(std::filesystem::exists(playlist));

    std::string doomed = LocalPlaylist(dir, "doomed.plist", ThreeParts());
    TaggedCore deleting(doomed, "");
    ASSERT_TRUE(deleting.Open({}, true));
    EXPECT_FALSE(std::filesystem::exists(doomed));

    // One part: its own size.
    std::string single = LocalPlaylist(dir, "one.plist", {MediaPath("join-part1.flv")});
    TaggedCore one(single, "");
    ASSERT_TRUE(one.Open({}, false));
    EXPECT_EQ(one.Length(), std::filesystem::file_size(MediaPath("join-part1.flv")));

    // Opens that fail leave the playlist alone.
    std::string bad = LocalPlaylist(dir, "bad.plist", {MediaPath("join-random.bin")});
    TaggedCore failing(bad, "");
    EXPECT_FALSE(failing.Open({}, true));
    EXPECT_TRUE(std::filesystem::exists(bad));
}

TEST(LocalPartLocations, DriveLettersAndAbsolutePathsAreLocal) {
    struct Case {
        const char* location;
        bool local;
    } cases[] = {
        {"C:\\parts\\a.flv", true},
        {"/srv/parts/a.flv", true},
        {"c:a.flv", true},
        {"http://host/a.flv", false},
        {"https://host/a.flv", false},
        {"parts/a.flv", false},
        {"", false},
        {"/", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLocalPartLocation(c.location), c.local) << c.location;
    EXPECT_FALSE(IsLocalPartLocation(nullptr));
}

}  // namespace
