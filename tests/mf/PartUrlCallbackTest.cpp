// The host's part-location callbacks: which reason is asked at which moment,
// how the two callbacks combine, and what an answer changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "Zelvora/source/PartSourceTable.h"
#include "tests/mf/StreamFixtures.h"

namespace {

constexpr uint32_t kSmallRead = 4096;  // small reads let the look-ahead see every part's end

TEST(PartUrlCallbacks, EachReasonIsAskedAtItsMoment) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
    TaggedCore core(playlist, "show-7");
    ASSERT_TRUE(core.Open(RecordingHost::Install(false, true), false));
    RecordingHost& host = RecordingHost::Current();
    ASSERT_EQ(host.Reasons(), std::vector<std::string>{"OPEN 0"});
    EXPECT_EQ(host.asked[0].tag, "show-7");
    EXPECT_EQ(host.asked[0].count, 3u);
    EXPECT_EQ(host.asked[0].location, MediaPath("join-part0.flv"));

    // Byte seeks inside the head never ask.
    std::string head(core.HeadSize(), '\0');
    ASSERT_EQ(core.ReadData(head.data(), 100), 100u);
    ASSERT_EQ(core.SeekBytes(msoBegin, 0, nullptr), S_OK);
    EXPECT_EQ(host.asked.size(), 1u);

    // Reading through: the next part is asked about once, before it is opened ahead.
    std::string first = ReadAll(core, kSmallRead);
    EXPECT_EQ(host.Reasons(), (std::vector<std::string>{"OPEN 0", "NEXT 1", "NEXT 2"}));
    EXPECT_EQ(host.asked[1].location, MediaPath("join-part1.flv"));

    // A seek after the head restarts the join: asked about part 0 first.
    ASSERT_EQ(core.SeekBytes(msoBegin, 0, nullptr), S_OK);
    EXPECT_EQ(host.Reasons().back(), "SEEK 0");
    EXPECT_EQ(ReadAll(core, kSmallRead), first);

    // The engine's failure hook maps to the two failure reasons.
    host.asked.clear();
    EXPECT_FALSE(core.Engine().AskLocation(1, kReasonReconnect));
    EXPECT_FALSE(core.Engine().AskLocation(2, kReasonError));
    EXPECT_EQ(host.Reasons(), (std::vector<std::string>{"RECONNECT 1", "ERROR 2"}));
}

TEST(PartUrlCallbacks, APlaylistWithoutTagAsksNothing) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
    TaggedCore core(playlist, "");
    ASSERT_TRUE(core.Open(RecordingHost::Install(true, true), false));
    std::string all = ReadAll(core, kSmallRead);
    ASSERT_EQ(core.SeekBytes(msoBegin, 0, nullptr), S_OK);
    EXPECT_FALSE(core.Engine().AskLocation(1, kReasonNext));
    EXPECT_FALSE(all.empty());
    EXPECT_TRUE(RecordingHost::Current().asked.empty());
}

// How the plain and the Ex callback combine, and what reaches the part.
TEST(PartUrlCallbacks, AnswersCombineAsDocumented) {
    struct Case {
        const char* name;
        bool plain, ex;
        int32_t exResult;
        const char* exLocation;  // null: none
        const char* plainLocation;
        bool expectApplied;
        const char* expectLocation;            // part 1's location afterwards
        std::vector<std::string> expectAsked;  // "plain"/"ex" in call order
    };
    const std::string part1 = MediaPath("join-part1.flv");
    const std::string part2 = MediaPath("join-part2.flv");
    const Case cases[] = {
        {"none installed", false, false, 0, nullptr, nullptr, false, nullptr, {}},
        {"plain keeps", true, false, 0, nullptr, nullptr, false, nullptr, {"plain"}},
        {"plain moves", true, false, 0, nullptr, "P", true, "P", {"plain"}},
        {"ex moves, plain not asked", true, true, 1, "E", "P", true, "E", {"ex"}},
        {"ex ok without location, plain moves",
         true,
         true,
         1,
         nullptr,
         "P",
         true,
         "P",
         {"ex", "plain"}},
        {"ex refuses, plain moves", true, true, 0, nullptr, "P", true, "P", {"ex", "plain"}},
        {"ex ok without location, no plain",
         false,
         true,
         1,
         nullptr,
         nullptr,
         false,
         nullptr,
         {"ex"}},
        {"ex only moves", false, true, 1, "E", nullptr, true, "E", {"ex"}},
    };
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaggedCore core(playlist, "t");
        ASSERT_TRUE(core.Open(RecordingHost::Install(c.plain, c.ex), false));
        RecordingHost& host = RecordingHost::Current();
        std::vector<std::string> order;
        host.plain = [&](const Question&) {
            order.push_back("plain");
            return c.plainLocation ? TaskString(part2 + c.plainLocation) : nullptr;
        };
        host.ex = [&](const Question&, PartUrlReply* reply) {
            order.push_back("ex");
            EXPECT_EQ(reply->location, nullptr);  // zeroed before the call
            EXPECT_EQ(reply->extraHeaders, nullptr);
            if (c.exResult == 0) return 0;  // a refusal hands nothing over
            if (c.exLocation) reply->location = TaskString(part2 + c.exLocation);
            reply->extraHeaders = TaskString("X-Part: 1\r\n");
            reply->timeoutSeconds = 9;
            return c.exResult;
        };
        order.clear();
        EXPECT_EQ(core.Engine().AskLocation(1, kReasonNext), c.expectApplied);
        EXPECT_EQ(order, c.expectAsked);
        std::string expected = c.expectLocation ? part2 + c.expectLocation : part1;
        EXPECT_EQ(core.Engine().PartLocation(1), expected);
    }
}

// "ERROR": the second part cannot join (another audio sample rate). Without an
// answer the stream ends after part 0; a new location lets it go on. An
// answer the part's record cannot hold (2048 bytes or more) is a failed
// answer: nothing changes and the part is not reopened as if it had.
TEST(PartUrlCallbacks, AnErrorAnswerWithANewLocationReopensThePart) {
    TempDir dir;
    const std::string refused = MediaPath("part_h264_aac_mono22k.mp4");
    std::string playlist =
        LocalPlaylist(dir, "broken.plist",
                      {MediaPath("join-part0.flv"), refused, MediaPath("join-part2.flv")});
    const PacketCounts part0 = CountPackets(MediaPath("join-part0.flv"));
    const PacketCounts part1 = CountPackets(MediaPath("join-part1.flv"));
    const PacketCounts part2 = CountPackets(MediaPath("join-part2.flv"));
    ASSERT_GT(part0.video, 0);

    struct Case {
        const char* name;
        std::string answer;  // "" for none
        bool repaired;
    } cases[] = {
        {"unanswered", "", false},
        {"answered", MediaPath("join-part1.flv"), true},
        {"answered too long", "/" + std::string(2047, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaggedCore core(playlist, "t");
        ASSERT_TRUE(core.Open(RecordingHost::Install(true, false), false));
        RecordingHost::Current().plain = [&](const Question& q) -> char* {
            if (!c.answer.empty() && q.reason == "ERROR") return TaskString(c.answer);
            return nullptr;
        };
        std::string out = dir.Write("out.mkv", ReadAll(core, kSmallRead));
        std::vector<std::string> reasons = RecordingHost::Current().Reasons();
        EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "ERROR 1"), 1);
        PacketCounts joined = CountPackets(out);
        const StreamFailure& loss = core.Engine().Loss();
        if (c.repaired) {
            EXPECT_EQ(joined.video, part0.video + part1.video + part2.video);
            EXPECT_EQ(joined.audio, part0.audio + part1.audio + part2.audio);
            EXPECT_FALSE(loss.Failed()) << loss.reason;
            EXPECT_EQ(core.Engine().PartLocation(1), c.answer);
        } else {
            EXPECT_EQ(joined.video, part0.video);
            EXPECT_EQ(joined.audio, part0.audio);
            EXPECT_EQ(core.Engine().PartLocation(1), refused);
            // The loss is the part's own refusal, not a reopen under another name.
            EXPECT_EQ(loss.reason, "audio sample rate differs from part 0");
            EXPECT_EQ(loss.location, refused);
        }
    }
}

// A millisecond clock the test moves by hand.
std::atomic<uint64_t> gClock{1000};
uint64_t TestClock() {
    return gClock.load();
}

// "GAP": asked only when more than 60000 ms passed since the last engine
// read; an answer closes a next part that was already opened ahead.
TEST(PartUrlCallbacks, AGapIsAskedAfterMoreThanSixtySecondsOfPause) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
    struct Case {
        uint64_t pauseMs;
        bool asked;
    } cases[] = {{59999, false}, {60000, false}, {60001, true}, {3600000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pauseMs);
        TaggedCore core(playlist, "t");
        core.Engine().SetTickSource(TestClock);
        ASSERT_TRUE(core.Open(RecordingHost::Install(true, false), false));
        RecordingHost& host = RecordingHost::Current();
        host.plain = [&](const Question& q) -> char* {
            return q.reason == "GAP" ? TaskString(q.location) : nullptr;
        };
        // Past the head and up to the moment part 1 was opened ahead.
        std::string buffer(kSmallRead, '\0');
        while (host.asked.size() < 2) ASSERT_GT(core.ReadData(buffer.data(), kSmallRead), 0u);
        ASSERT_EQ(host.Reasons().back(), "NEXT 1");
        ASSERT_EQ(core.Engine().PartStateOf(1), PartState::Opened);

        gClock += c.pauseMs;
        size_t before = host.asked.size();
        ASSERT_GT(core.ReadData(buffer.data(), kSmallRead), 0u);
        std::vector<std::string> reasons = host.Reasons();
        std::vector<std::string> during(reasons.begin() + static_cast<long>(before), reasons.end());
        if (c.asked) {
            // The answer closed part 1, so the same read asks about it again
            // before opening it ahead once more.
            EXPECT_EQ(during, (std::vector<std::string>{"GAP 0", "NEXT 1"}));
            EXPECT_EQ(host.asked[before].location, MediaPath("join-part0.flv"));
        } else {
            EXPECT_TRUE(during.empty());
        }
        // Asked or not, the stream reads on to its end.
        EXPECT_FALSE(ReadAll(core, kSmallRead).empty());
    }
}

}  // namespace
