// A saved copy of the joined stream, written with room for a SeekHead and
// finished as a muxer finishes its file: mkvinfo shows the Segment's size,
// the Duration and the index; ffprobe's duration is the content's; Cues
// name every video keyframe; a copy stopped in the middle of a cluster ends
// with its last whole one. Parts joined by the pump and the muxer, as the
// engine drives them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

#include "Zelvora/Core/PacketPump.h"
#include "Zelvora/Core/PartSourceIO.h"
#include "Zelvora/base/MemoryStream.h"
#include "Zelvora/mux/MatroskaFinish.h"
#include "Zelvora/mux/MatroskaMuxer.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "tests/join/MemorySource.h"
#include "tests/support/TempDir.h"

namespace {

// The pump and the muxer share one instance of this; a negative seek target is refused before the
// cast to unsigned could turn it into a huge position.
struct BufferOutput : MuxOutput {
    MemoryStream bytes;
    uint32_t WriteOutput(const void* b, uint32_t n) override { return bytes.Write(b, n); }
    bool SeekOutput(int64_t p) override { return p >= 0 && bytes.Seek(static_cast<uint32_t>(p)); }
    int64_t TellOutput() override { return bytes.Position(); }
};

// The joined stream of the files, header first, as a file at path.
void Join(const std::vector<std::string>& files, bool room, const std::string& path) {
    MemorySource source(ReadFileBytes(MediaPath(files[0])));
    PartSourceIO io(&source);
    BufferOutput output;
    MatroskaMuxer muxer(&output);
    PacketPump pump(&output, &muxer);
    pump.io = &io;
    pump.ClearTiming();
    // Has to be set before Begin, which composes the header into headerBuffer; the room cannot be
    // added to a header already made.
    muxer.reserveSeekHead = room;
    ASSERT_TRUE(pump.ReopenDemuxer());
    ASSERT_TRUE(muxer.Begin(pump.Codecs(), 99.0));  // a duration the content does not have
    // Fixes the first part's stream numbers as the track numbering, so packets of later parts are
    // handed over under the same numbers even where a part orders its streams differently.
    pump.SetTrackStreams(pump.Codecs().videoStream, pump.Codecs().audioStream);
    // Begin only captures the header and outputs nothing, so it is written here, ahead of the
    // first cluster.
    output.WriteOutput(muxer.headerBuffer.Data(), muxer.headerBuffer.Length());
    for (size_t k = 0; k < files.size(); ++k) {
        if (k > 0) {
            // The same source object is refilled for the next part: the constructor set the size
            // for the first part only, and position still stands where reading that part left it.
            // Reset and ReopenDemuxer come after, so that they meet the new bytes.
            source.data = ReadFileBytes(MediaPath(files[k]));
            source.reportedSize = static_cast<int64_t>(source.data.size());
            source.position = 0;
            io.Reset(&source);
            ASSERT_TRUE(pump.ReopenDemuxer());
            std::string reason;
            // Needs the demuxer reopened first, because Codecs() then describes the new part,
            // which is checked against the tracks Begin laid down.
            ASSERT_TRUE(muxer.UsePart(pump.Codecs(), &reason)) << reason;
        }
        while (pump.ReadAndMuxPacket(nullptr) > 0) {
        }
    }
    // Closes the last cluster but leaves the Segment's size unknown, the state FinishMatroskaFile
    // starts from.
    ASSERT_TRUE(muxer.Finish(0.0));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(output.bytes.Data(), 1, output.bytes.Length(), f);
    std::fclose(f);
}

// Stderr is merged into the result, so a tool run with "-v error" that has nothing to report gives
// an empty string. If the pipe cannot be opened, status stays untouched, which is why callers
// start it at -1.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int code = pclose(pipe);
    // pclose gives a wait status, not an exit code; a command ended by a signal becomes -1.
    if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    return out;
}

// Video keyframes in a file, and where its content ends (seconds).
void Content(const std::string& path, int* keyframes, double* end) {
    *keyframes = 0;
    *end = 0;
    const std::string out =
        Shell("ffprobe -v error -show_entries packet=codec_type,pts_time,flags -of csv=p=0 '" +
              path + "'");
    // Matches lines such as "video,1.200,K__"; a packet whose time is printed as N/A does not
    // match and is passed over.
    std::regex line("(video|audio),([0-9.]+),(K?)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        const double t = std::stod((*it)[2]);
        // The kind picks the length added to the start time: 40 ms for a video frame, 1024 samples
        // at 44100 Hz (about 23.2 ms) for audio. Video at 2.000 ends at 2.040, audio at 2.020 at
        // about 2.043, so audio would set the end.
        const bool video = (*it)[1] == "video";
        *end = std::max(*end, t + (video ? 0.040 : 1024.0 / 44100));
        if (video && (*it)[3] == "K") ++*keyframes;
    }
}

const std::vector<std::string> kParts = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};

TEST(MatroskaFinish, MakesTheSavedCopyACompleteFile) {
    TempDir dir;
    const std::string path = dir.File("copy.mkv");
    Join(kParts, true, path);
    int keyframes = 0;
    double end = 0;
    // Measured before finishing, so the expected values owe nothing to the index or duration
    // written later.
    Content(path, &keyframes, &end);
    // With three parts, more than three keyframes means some part has several, so one cue per part
    // could not pass.
    ASSERT_GT(keyframes, 3);

    const FinishResult result = FinishMatroskaFile(path);
    ASSERT_EQ(result.error, FinishError::None);
    EXPECT_EQ(result.cues, static_cast<uint32_t>(keyframes)) << "a cue for every video keyframe";
    EXPECT_EQ(result.fileSize, static_cast<int64_t>(ReadFileBytes(path).size()));

    int status = -1;
    const std::string info = Shell("mkvinfo --all '" + path + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("size unknown"), std::string::npos) << info;
    // "rror" catches both "Error" and "error".
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_NE(info.find("Seek head"), std::string::npos) << info;
    EXPECT_NE(info.find("Cues"), std::string::npos) << info;
    EXPECT_EQ(std::regex_search(info, std::regex("Cue point")), true) << info;
    // Begin was told 99.0, so this holds only if the Duration was rewritten from the content.
    EXPECT_NEAR(std::stod(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                path + "'")),
                end, 0.05);
    EXPECT_NEAR(result.durationSeconds, end, 0.05);
    // ffmpeg reads it whole, and seeks by its index.
    EXPECT_EQ(Shell("ffmpeg -hide_banner -nostdin -v error -i '" + path + "' -f null -"), "");
    EXPECT_EQ(Shell("ffmpeg -hide_banner -nostdin -v error -ss 3.3 -i '" + path +
                    "' -frames:v 1 -f null -"),
              "");

    // Finishing is not repeated: a second call recognises the completed file.
    EXPECT_EQ(FinishMatroskaFile(path).error, FinishError::AlreadyFinished);
}

TEST(MatroskaFinish, ACopyStoppedInsideAClusterEndsWithItsLastWholeOne) {
    TempDir dir;
    const std::string whole = dir.File("whole.mkv"), cut = dir.File("cut.mkv");
    Join(kParts, true, whole);
    const std::string bytes = ReadFileBytes(whole);
    {
        FILE* f = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size() * 3 / 5, f);
        std::fclose(f);
    }
    const FinishResult result = FinishMatroskaFile(cut);
    ASSERT_EQ(result.error, FinishError::None);
    // The cut tail is dropped and the index added, so the size may pass the cut by less than 4096
    // bytes: a cut at 60000 must end below 64096.
    EXPECT_LT(result.fileSize, static_cast<int64_t>(bytes.size() * 3 / 5) + 4096);
    EXPECT_EQ(Shell("ffmpeg -hide_banner -nostdin -v error -i '" + cut + "' -f null -"), "");
    int status = -1;
    const std::string info = Shell("mkvinfo '" + cut + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("size unknown"), std::string::npos) << info;
    int keyframes = 0;
    double end = 0;
    // Measured after finishing here, since the expected content is what remains once the broken
    // cluster is gone.
    Content(cut, &keyframes, &end);
    EXPECT_EQ(result.cues, static_cast<uint32_t>(keyframes));
    EXPECT_NEAR(result.durationSeconds, end, 0.05);
}

TEST(MatroskaFinish, RefusesWhatItCannotFinish) {
    TempDir dir;
    // The live stream's layout: no room for a SeekHead; left as it was.
    const std::string live = dir.File("live.mkv");
    Join(kParts, false, live);
    const std::string before = ReadFileBytes(live);
    EXPECT_EQ(FinishMatroskaFile(live).error, FinishError::NoRoom);
    // Compared as a bool, so a mismatch does not print two whole binary files.
    EXPECT_TRUE(ReadFileBytes(live) == before);
    EXPECT_EQ(FinishMatroskaFile(dir.File("none.mkv")).error, FinishError::CannotOpen);
    // This file exists and opens, so the refusal comes from its content, unlike the missing file
    // above.
    EXPECT_EQ(FinishMatroskaFile(dir.Write("text.mkv", "not a Matroska file at all")).error,
              FinishError::NotOurs);
}

}  // namespace
