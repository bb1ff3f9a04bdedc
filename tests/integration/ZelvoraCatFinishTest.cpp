// zelvora-cat finishes a regular output file as a muxer finishes its file,
// whether the stream ended cleanly or after a loss: mkvinfo shows the
// Segment's size, the SeekHead and a cue for every video keyframe, and
// ffprobe's duration is the content's (after a loss, the part joined, not
// what the header promised). A stream written to standard output is the
// plain live stream.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int code = pclose(pipe);
    if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    return out;
}

size_t Count(const std::string& text, const char* pattern) {
    const std::regex re(pattern);
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(ZelvoraCatFinish, ARegularOutputFileIsFinishedAlsoAfterALoss) {
    struct Case {
        const char* name;
        std::string parts;
        int status;
        double seconds;  ///< what the finished file lasts, about
    } cases[] = {
        {"complete", "join-part0.flv join-part1.flv join-part2.flv", 0, 6.0},
        {"part 2 refused", "join-part0.flv part_h264_aac_mono22k.mp4 join-part2.flv", 1, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string args;
        std::istringstream names(c.parts);
        for (std::string name; names >> name;) args += " '" + MediaPath(name) + "'";
        const std::string out = dir.File("out.mkv");
        int status = -1;
        const std::string said = Shell("'" + kCat + "' -o '" + out + "'" + args, &status);
        EXPECT_EQ(status, c.status) << said;

        const std::string info = Shell("mkvinfo --all '" + out + "'", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("size unknown"), std::string::npos) << info;
        EXPECT_NE(info.find("Seek head"), std::string::npos) << info;
        const std::string flags =
            Shell("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" +
                  out + "'");
        EXPECT_EQ(Count(info, "Cue point"), Count(flags, "K"));
        EXPECT_NEAR(std::stod(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                    out + "'")),
                    c.seconds, 0.4);
    }
}

TEST(ZelvoraCatFinish, StandardOutputGetsThePlainStream) {
    TempDir dir;
    const std::string out = dir.File("piped.mkv");
    int status = -1;
    Shell("'" + kCat + "' '" + MediaPath("join-part0.flv") + "' '" + MediaPath("join-part1.flv") +
              "' > '" + out + "'",
          &status);
    EXPECT_EQ(status, 0);
    const std::string info = Shell("mkvinfo '" + out + "'");
    EXPECT_NE(info.find("size unknown"), std::string::npos) << info;
    EXPECT_EQ(info.find("EBML void"), std::string::npos) << info;
}

}  // namespace
