// The host's part in a time seek: "SEEK" for the part that holds the target
// (part 0 for the start); a new location closes the parts after it so they
// reopen from fresh locations; an unanswered question leaves them alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zelvora/source/PartSourceTable.h"
#include "tests/mf/StreamFixtures.h"

namespace {

std::vector<std::string> SeekParts() {
    return {MediaPath("seek-part0.mp4"), MediaPath("seek-part1.mp4"), MediaPath("seek-part2.mp4")};
}

PartState StateOf(const TaggedCore& core, uint32_t i) {
    return core.Engine().PartStateOf(i);
}

}  // namespace

TEST(TimeSeekQuestions, TheTargetPartIsAskedAndAnAnswerClosesTheLaterParts) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", SeekParts());
    struct Case {
        const char* name;
        double seconds;
        bool answer;
        std::string asked;            ///< the SEEK questions, in order
        std::vector<PartState> after; ///< states of parts 1 and 2 after the seek
    };
    const Case cases[] = {
        {"part 1, answered", 15.0, true, "SEEK 1", {PartState::Opened, PartState::Closed}},
        {"part 1, unanswered", 15.0, false, "SEEK 1", {PartState::Opened, PartState::Opened}},
        // The start: part 0 is asked; the later parts close whatever the answer.
        {"start, unanswered", 0.05, false, "SEEK 0", {PartState::Closed, PartState::Closed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaggedCore core(playlist, "t");
        ASSERT_TRUE(core.Open(RecordingHost::Install(true, false), false));
        const std::vector<std::string> files = SeekParts();
        RecordingHost::Current().plain = [&](const Question& q) -> char* {
            if (c.answer && q.reason == "SEEK") return TaskString(files[static_cast<size_t>(q.index)]);
            return nullptr;
        };
        // Parts 1 and 2 are open before the seek (as after a look-ahead).
        ASSERT_TRUE(core.Engine().OpenPartAhead(1));
        ASSERT_TRUE(core.Engine().OpenPartAhead(2));
        const StreamState stateBefore = core.State();
        const bool endBefore = core.EndOfStream();
        RecordingHost::Current().asked.clear();

        bool moved = core.SeekToTime(c.seconds);
        ASSERT_TRUE(moved);

        std::string asked;
        for (const std::string& r : RecordingHost::Current().Reasons()) asked += (asked.empty() ? "" : ",") + r;
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(StateOf(core, 1), c.after[0]);
        EXPECT_EQ(StateOf(core, 2), c.after[1]);
        if (c.seconds < 0.1) {
            // Back at the start: neither the state nor the end flag moves.
            EXPECT_EQ(core.State(), stateBefore);
            EXPECT_EQ(core.EndOfStream(), endBefore);
        } else {
            EXPECT_EQ(core.State(), StreamState::AfterTimeSeek);
            EXPECT_EQ(core.Engine().CurrentPart(), 1u);
        }
    }
}
