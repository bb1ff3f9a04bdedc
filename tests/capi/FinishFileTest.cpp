// A host of the C API saves the joined stream to a file and finishes it:
// opened with finish_room, the stream is the plain stream with room for an
// index after its segment information; zelvora_finish_file then makes the
// file a complete Matroska file (mkvinfo shows the Segment's size and the
// index, ffprobe's duration is the content's), whether the stream ended
// cleanly, after a loss or was stopped in the middle. Files it cannot
// finish are refused with their status and left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/capi/CapiFixtures.h"
#include "tests/support/TempDir.h"
#include "zelvora/stream.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int code = pclose(pipe);
    if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    return out;
}

// Where the content of a file ends, seconds: its last video or audio
// packet's time and duration.
double ContentEnd(const std::string& path) {
    const std::string out = Shell(
        "ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "'");
    double end = 0.0;
    std::regex line("([0-9.]+),([0-9.]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        end = std::max(end, std::stod((*it)[1]) + std::stod((*it)[2]));
    return end;
}

int VideoKeyframes(const std::string& path) {
    const std::string out = Shell(
        "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path + "'");
    int keyframes = 0;
    for (char c : out) keyframes += c == 'K';
    return keyframes;
}

// The stream of the playlist, read to its end (or stop bytes) with the
// room on or off; *end: what the last read returned.
std::string Stream(const std::string& playlist, bool room, int64_t stop = -1,
                   int64_t* end = nullptr) {
    Handle h;
    zelvora_options options{};
    options.struct_size = sizeof options;
    options.finish_room = room ? 1 : 0;
    EXPECT_EQ(zelvora_open(h.s, Url(playlist).c_str(), &options), 0);
    std::string bytes;
    char buffer[64 * 1024];
    int64_t got = 0;
    while ((stop < 0 || static_cast<int64_t>(bytes.size()) < stop) &&
           (got = zelvora_read(h.s, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(got));
    if (stop >= 0 && static_cast<int64_t>(bytes.size()) > stop)
        bytes.resize(static_cast<size_t>(stop));
    if (end) *end = got;
    return bytes;
}

TEST(FinishFile, TheRoomAddsNinetySixBytesAndChangesNothingElse) {
    TempDir dir;
    const std::string playlist = WriteLocal(dir, LoadMedia(kJoinParts).paths);
    const std::string plain = Stream(playlist, false), roomy = Stream(playlist, true);
    ASSERT_EQ(roomy.size(), plain.size() + 96);
    // The room is one Void (0xEC) right before the Tracks; every byte but
    // it is the plain stream's.
    const size_t tracks = plain.find("\x16\x54\xAE\x6B");
    ASSERT_NE(tracks, std::string::npos);
    EXPECT_EQ(roomy.substr(0, tracks), plain.substr(0, tracks));
    EXPECT_EQ(static_cast<unsigned char>(roomy[tracks]), 0xEC);
    EXPECT_TRUE(roomy.compare(tracks + 96, std::string::npos, plain, tracks) == 0);

    // A host built against the header before finish_room gets the plain stream.
    Handle h;
    zelvora_options older{};
    older.struct_size = offsetof(zelvora_options, finish_room);
    older.finish_room = 1;  // beyond the size the caller states: not read
    ASSERT_EQ(zelvora_open(h.s, Url(playlist).c_str(), &older), 0);
    EXPECT_EQ(ReadToEnd(h.s, 64 * 1024).bytes.size(), plain.size());
}

TEST(FinishFile, MakesTheSavedStreamACompleteFile) {
    TempDir dir;
    const Media media = LoadMedia(kJoinParts);
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        double stopAt;  ///< the share of the stream the host saved before it stopped (1: all)
        bool lost;      ///< the stream ends with a loss
    } cases[] = {
        {"a complete stream", media.paths, 1.0, false},
        // The header promises all three parts; the refused second one
        // leaves the first part's seconds.
        {"after a loss",
         {media.paths[0], MediaPath("part_h264_aac_mono22k.mp4"), media.paths[2]},
         1.0,
         true},
        {"stopped inside a cluster", media.paths, 0.6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string playlist = WriteLocal(dir, c.parts);
        int64_t end = 0;
        std::string bytes = Stream(playlist, true, -1, &end);
        EXPECT_EQ(end < 0, c.lost) << end;
        if (c.stopAt < 1.0) bytes.resize(static_cast<size_t>(bytes.size() * c.stopAt));
        const std::string path = dir.Write("saved.mkv", bytes);

        ASSERT_EQ(zelvora_finish_file(path.c_str()), 0);
        int status = -1;
        const std::string info = Shell("mkvinfo --all '" + path + "'", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("size unknown"), std::string::npos) << info;
        EXPECT_NE(info.find("Seek head"), std::string::npos) << info;
        const std::regex cuePoint("Cue point");
        const auto cuePoints = static_cast<size_t>(std::distance(
            std::sregex_iterator(info.begin(), info.end(), cuePoint), std::sregex_iterator()));
        EXPECT_EQ(cuePoints, static_cast<size_t>(VideoKeyframes(path))) << info;
        const double content = ContentEnd(path);
        EXPECT_NEAR(std::stod(Shell("ffprobe -v error -show_entries format=duration -of "
                                    "csv=p=0 '" +
                                    path + "'")),
                    content, 0.05);
        if (c.lost) {
            EXPECT_LT(content, media.Total() / 2);
        }
        EXPECT_EQ(Shell("ffmpeg -hide_banner -nostdin -v error -i '" + path + "' -f null -"), "");

        // Finished already: left as it is.
        const std::string finished = ReadFileBytes(path);
        EXPECT_EQ(zelvora_finish_file(path.c_str()), 0);
        EXPECT_TRUE(ReadFileBytes(path) == finished);
    }
}

TEST(FinishFile, RefusesWhatItCannotFinishAndLeavesItAsItWas) {
    TempDir dir;
    const std::string playlist = WriteLocal(dir, LoadMedia(kJoinParts).paths);
    const std::string plain = dir.Write("plain.mkv", Stream(playlist, false));
    const std::string text = dir.Write("text.mkv", "not a Matroska file at all");
    ASSERT_EQ(mkdir(dir.File("folder.mkv").c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* path;
        int status;
    } cases[] = {
        {"no path", nullptr, ZELVORA_ERR_INVALID},
        {"an empty path", "", ZELVORA_ERR_INVALID},
        {"a missing file", nullptr, ZELVORA_ERR_NOT_FOUND},
        {"a folder", nullptr, ZELVORA_ERR_NOT_A_FILE},
        {"the stream without finish_room", plain.c_str(), ZELVORA_ERR_UNSUPPORTED},
        {"no Matroska file", text.c_str(), ZELVORA_ERR_UNSUPPORTED},
    };
    const std::string missing = dir.File("none.mkv"), folder = dir.File("folder.mkv");
    cases[2].path = missing.c_str();
    cases[3].path = folder.c_str();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool file = c.path == plain.c_str() || c.path == text.c_str();
        const std::string before = file ? ReadFileBytes(c.path) : "";
        EXPECT_EQ(zelvora_finish_file(c.path), c.status);
        if (file) {
            EXPECT_TRUE(ReadFileBytes(c.path) == before);
        }
    }
}

}  // namespace
