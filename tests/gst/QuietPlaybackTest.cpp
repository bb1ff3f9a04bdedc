// A player built on GStreamer leaves FFmpeg's log where it is, at its
// default level: playing valid playlists through the plugin (FLV, MP4,
// MPEG-TS, fragmented MP4, a part whose audio starts late, parts cut in the
// middle of a GOP) writes nothing to its standard error.
#include <gtest/gtest.h>

#include "tests/gst/GstTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

TEST(QuietPlayback, PlaybinPlaysValidPlaylistsWithoutAWord) {
    const std::vector<std::vector<std::string>> playlists = {
        {"join-part0.flv", "join-part1.flv", "join-part2.flv"},
        {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"},
        {"seams-ts-0.ts", "seams-ts-1.ts", "seams-ts-2.ts"},
        {"cuts-frag-0.mp4", "cuts-frag-1.mp4", "cuts-frag-2.mp4"},
        {"join-lateaudio.flv", "join-part1.flv"},
        {"cuts-midgop-0.mp4", "cuts-midgop-1.mp4", "cuts-midgop-2.mp4"},
    };
    for (const std::vector<std::string>& parts : playlists) {
        SCOPED_TRACE(parts[0]);
        TempDir dir;
        std::string text = "LOCAL\n";
        for (const std::string& part : parts) text += MediaPath(part) + "\n";
        const std::string uri = "plist://" + dir.Write("list.plist", text);
        const std::string err = dir.File("stderr.txt");
        const std::string status =
            Capture("gst-launch-1.0 -q playbin uri=" + Quote(uri) +
                    " video-sink='fakesink sync=false' audio-sink='fakesink sync=false' 2> " +
                    Quote(err) + "; echo $?");
        EXPECT_EQ(status, "0\n");
        EXPECT_EQ(ReadFileBytes(err), "");
    }
}

}  // namespace
