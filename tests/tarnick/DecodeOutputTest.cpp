// What tarnick-decode writes, compared with ffmpeg's decoding of the same file.
#include <gtest/gtest.h>

#include "TarnickTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

std::string Tool() {
    return std::string(TEST_BIN_DIR) + "/tarnick-decode";
}

std::string Decode(const std::string& fixture, const std::string& options) {
    return RunCommand("'" + Tool() + "' " + options + " '" + MediaPath(fixture) + "'");
}

struct Nv12Case {
    const char* fixture;
    const char* options;
    size_t frameBytes;
};

// Below 1280 (copied on the caller's thread), at 1280 (two work items), a padded
// line size (row by row), and each through a host allocator.
TEST(TarnickDecode, Nv12FramesEqualFfmpegs) {
    const Nv12Case cases[] = {
        {"tarnick-640x360.mp4", "", 640 * 360 * 3 / 2},
        {"tarnick-1280x720.mp4", "", 1280 * 720 * 3 / 2},
        {"tarnick-1000x560.mp4", "", 1000 * 560 * 3 / 2},
        {"tarnick-640x360.mp4", "--allocator", 640 * 360 * 3 / 2},
        {"tarnick-1280x720.mp4", "--allocator", 1280 * 720 * 3 / 2},
    };
    for (const Nv12Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.options);
        std::string ours = Decode(c.fixture, c.options);
        std::string theirs =
            FfmpegOutput(c.fixture, "-fps_mode passthrough -f rawvideo -pix_fmt nv12");
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours.size() % c.frameBytes, 0u);
        // Frame by frame, so that a failure names the frame.
        for (size_t at = 0; at < std::min(ours.size(), theirs.size()); at += c.frameBytes) {
            ASSERT_TRUE(ours.compare(at, c.frameBytes, theirs, at, c.frameBytes) == 0)
                << "frame " << at / c.frameBytes;
        }
    }
}

TEST(TarnickDecode, OtherPixelFormatsGoThroughTheScaler) {
    std::string ours = Decode("tarnick-422.mp4", "");
    EXPECT_EQ(ours.size(), 25u * 320 * 240 * 3 / 2);
    // Luma passes the scaler unchanged.
    std::string theirs = FfmpegOutput("tarnick-422.mp4", "-f rawvideo -pix_fmt nv12");
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_EQ(ours.compare(0, 320 * 240, theirs, 0, 320 * 240), 0);
}

TEST(TarnickDecode, AudioEqualsFfmpegs) {
    struct Case {
        const char* fixture;
        const char* format;
    };
    const Case cases[] = {
        {"tarnick-aac.mka", "f32le"},
        {"tarnick-flac.flac", "s16le"},
        {"tarnick-alac.m4a", "s16le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string ours = Decode(c.fixture, "--audio");
        std::string theirs = FfmpegOutput(c.fixture, std::string("-f ") + c.format);
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(ours == theirs) << ours.size() << " vs " << theirs.size();
    }
}

TEST(TarnickDecode, Md5LinesFramesLimitAndErrors) {
    std::string lines = Decode("tarnick-ntsc.mp4", "--md5 --frames 3");
    EXPECT_EQ(lines.substr(0, lines.find('\n')).substr(0, 9), "0 333666 ");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);

    TempDir dir;
    std::string out = dir.File("frames.nv12");
    Decode("tarnick-640x360.mp4", "--frames 2 -o '" + out + "'");
    EXPECT_EQ(ReadFileBytes(out).size(), 2u * 640 * 360 * 3 / 2);

    struct Bad {
        std::string args;
        const char* message;
    };
    const Bad bad[] = {
        {"'" + dir.Write("junk.mp4", "not media") + "'", "cannot open"},
        {"--audio '" + MediaPath("tarnick-640x360.mp4") + "'", "has no audio stream"},
        {"--audio '" + MediaPath("tarnick-aac6.mka") + "'", "cannot open the aac decoder"},
        {"--library /nonexistent.so '" + MediaPath("tarnick-640x360.mp4") + "'", "cannot load"},
        {"--frames x '" + MediaPath("tarnick-640x360.mp4") + "'", "--frames takes a count"},
        {"", "no INPUT given"},
    };
    for (const Bad& b : bad) {
        std::string text =
            RunCommand("'" + Tool() + "' " + b.args + " 2>&1 >/dev/null; echo \"rc=$?\"");
        EXPECT_NE(text.find(b.message), std::string::npos) << text;
        EXPECT_EQ(text.find("rc=0"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n') >= 2, true);
    }
}

}  // namespace
