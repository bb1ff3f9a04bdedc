// zelvora-cat --seek: the head, a time seek, then the rest, written as one
// file that ffprobe and mkvinfo read; a failed seek is one line and a
// non-zero exit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"

namespace {

// Runs the zelvora-cat binary through the shell with --seek and judges it by its exit code, the
// file it writes and its lines on standard error. The test joins three parts into a local playlist
// and seeks into the last one, once per read mode. It then reuses that playlist and output path
// for seeks that must fail.
const std::string kCatProgram = TEST_BIN_DIR "/zelvora-cat";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Decodes the wait status; gives -1 when the shell did not exit normally or could not be started,
// so neither passes for an exit code.
int Exit(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST(ZelvoraCatSeek, WritesTheHeadThenTheStreamFromTheTarget) {
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<MediaPackets> parts;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(MediaPath("seek-part" + std::to_string(i) + ".mp4"));
        parts.push_back(ReadPackets(paths.back()));
    }
    std::string url = "plist://" + WriteLocalPlaylist(dir.Path(), "three.plist", paths);
    const std::string out = dir.File("out.mkv");
    // The target lies 4.5 seconds into the third part, so the seek has to pass over two whole
    // parts.
    const double target = parts[0].duration + parts[1].duration + 4.5;
    for (const char* mode : {"", "--sync "}) {
        SCOPED_TRACE(mode[0] ? "Read" : "BeginRead");
        std::string command = kCatProgram + " " + mode + "--seek " + std::to_string(target) + " -o " + Quoted(out) +
                              " " + Quoted(url) + " 2>/dev/null";
        ASSERT_EQ(Exit(command), 0);
        EXPECT_EQ(Exit("mkvinfo " + Quoted(out) + " >/dev/null 2>&1"), 0);
        // ffprobe sees the head's packet at 0, then the stream from the
        // keyframe before the target on.
        std::string firstKey = Output("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 " +
                                      Quoted(out) + " | sed -n 2p");
        ASSERT_FALSE(firstKey.empty());
        double at = std::atof(firstKey.c_str());
        EXPECT_LE(at, target + 0.001);
        // The packet must be a keyframe at or shortly before the target: for a target of 24.5 it
        // may lie above 23.4 and up to 24.501.
        EXPECT_GT(at, target - 1.1);
        EXPECT_NE(firstKey.find(",K"), std::string::npos) << firstKey;
        double duration = std::atof(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(out)).c_str());
        // The seek does not shorten the file's duration, because packets keep their times on the
        // whole playlist's time line.
        EXPECT_NEAR(duration, parts[0].duration + parts[1].duration + parts[2].duration, 0.5);
    }
    // Failures: one line on standard error, a non-zero exit.
    struct Failing {
        const char* seek;
        int code;
    };
    for (const Failing f : {Failing{"1000", 1}, Failing{"-1", 2}, Failing{"ten", 2}}) {
        SCOPED_TRACE(f.seek);
        std::string command = kCatProgram + " --seek " + f.seek + " -o " + Quoted(out) + " " + Quoted(url);
        EXPECT_EQ(Exit(command + " >/dev/null 2>&1"), f.code);
        // The order of the redirections matters: standard error goes to the pipe first, then
        // standard output is dropped.
        std::string errors = Output(command + " 2>&1 >/dev/null | grep '^zelvora-cat:'");
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}
