// zelvora-cat, run as a user runs it: its output against the join engine's
// own bytes, read back by ffprobe, mkvinfo and ffmpeg, and its errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "tests/integration/EngineReference.h"
#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uint32_t kCatReadSize = 256 * 1024;  // what zelvora-cat asks per read
const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

// Gives -1 instead of an exit code when the shell was ended by a signal or could not be started.
int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects standard output only and drops the exit status. Callers that need more add it to the
// command, as with "2>&1" or "; echo exit=$?".
std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Per stream, the (size, hash) of every packet, in order, from ffmpeg's framemd5.
std::map<int, std::vector<std::string>> PacketHashes(const std::string& path) {
    std::map<int, std::vector<std::string>> streams;
    std::istringstream lines(
        Capture("ffmpeg -v error -i " + Quote(path) + " -c copy -f framemd5 - 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // The lines framemd5 marks with '#' are its header and carry no packet.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, ','))
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() < 6) continue;
        // The fields are stream, dts, pts, duration, size and hash, so "0, 40, 40, 40, 1234, ab12"
        // adds "1234/ab12" to stream 0. The times are left out, so a packet still matches after
        // the join has moved it to a later time.
        streams[std::stoi(fields[0])].push_back(fields[4] + "/" + fields[5]);
    }
    return streams;
}

class ZelvoraCat : public ::testing::Test {
protected:
    // Runs before each test, when dir has already been constructed. The playlist has to be written
    // before the URL, which is built from its path.
    void SetUp() override {
        parts = {MediaPath("join-part0.flv"), MediaPath("join-part1.flv"),
                 MediaPath("join-part2.flv")};
        playlist = WriteLocalPlaylist(dir.Path(), "three.plist", parts);
        url = "plist://" + playlist;
    }
    TempDir dir;
    std::vector<std::string> parts;
    std::string playlist;
    std::string url;
};

TEST_F(ZelvoraCat, WritesExactlyWhatTheJoinEngineProduces) {
    // The reference is read with the request size the tool uses, so both sides ask the engine for
    // the same chunks.
    EngineBytes reference = EngineReference(playlist, kCatReadSize);
    ASSERT_FALSE(reference.all.empty());
    struct Case {
        const char* name;
        std::string arguments;  // output to out.mkv
        // When set, the shell redirects standard output to out.mkv, so one comparison serves both
        // kinds of case.
        bool toStdout;
    } cases[] = {
        {"asynchronous reads to a file", "-o " + Quote(dir.File("out.mkv")), false},
        {"synchronous reads to a file", "--sync -o " + Quote(dir.File("out.mkv")), false},
        {"to standard output", "", true},
        {"to standard output by name", "-o -", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a case that wrote nothing could pass on the file left by the case before
        // it.
        std::remove(dir.File("out.mkv").c_str());
        std::string command = Quote(kCat) + " " + c.arguments + " " + Quote(url);
        if (c.toStdout) command += " > " + Quote(dir.File("out.mkv"));
        command += " 2> " + Quote(dir.File("err.txt"));
        ASSERT_EQ(RunShell(command), 0) << ReadFileBytes(dir.File("err.txt"));
        std::string out = ReadFileBytes(dir.File("out.mkv"));
        EXPECT_EQ(out.size(), reference.all.size());
        // Compared as a bool, so a mismatch does not print whole media files; the size check above
        // gives a readable hint.
        EXPECT_TRUE(out == reference.all);
        // A complete playlist: exit 0 and not a word on stderr (the library
        // writes nothing there, the engine's lines go to its debug sink).
        EXPECT_EQ(ReadFileBytes(dir.File("err.txt")), "");
    }
}

TEST_F(ZelvoraCat, TheOutputReadsBackWithEveryPacketOfTheParts) {
    std::string out = dir.File("out.mkv");
    ASSERT_EQ(RunShell(Quote(kCat) + " -o " + Quote(out) + " " + Quote(url) + " 2>/dev/null"), 0);

    EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + Quote(out)),
              "h264\naac\n");
    // Capture drops the exit status, so the shell prints it after mkvinfo's text, where the next
    // check finds it.
    std::string info = Capture("mkvinfo " + Quote(out) + " 2>&1; echo exit=$?");
    EXPECT_NE(info.find("exit=0"), std::string::npos) << info;
    EXPECT_NE(info.find("Track type: video"), std::string::npos);
    EXPECT_NE(info.find("Track type: audio"), std::string::npos);

    std::map<int, std::vector<std::string>> joined = PacketHashes(out);
    std::map<int, std::vector<std::string>> expected;
    for (const std::string& part : parts) {
        for (auto& [stream, hashes] : PacketHashes(part)) {
            // Appending part by part gives the order the joined file must have: all packets of
            // part 0, then part 1, then part 2, separately for each stream.
            expected[stream].insert(expected[stream].end(), hashes.begin(), hashes.end());
        }
    }
    ASSERT_EQ(joined.size(), 2u);
    // Guards the comparisons below: if ffmpeg gave nothing for the files, two empty lists would
    // compare equal.
    ASSERT_GT(expected[0].size(), 100u);
    EXPECT_EQ(joined[0], expected[0]);
    EXPECT_EQ(joined[1], expected[1]);
}

// Players other than FFmpeg: GStreamer's demuxer refuses a TrackUID of 0, and
// players flag audio blocks without the keyframe flag as damaged.
TEST_F(ZelvoraCat, GStreamerAndMkvinfoAcceptTheOutput) {
    std::string out = dir.File("out.mkv");
    ASSERT_EQ(RunShell(Quote(kCat) + " -o " + Quote(out) + " " + Quote(url) + " 2>/dev/null"), 0);

    std::string discovered = Capture("gst-discoverer-1.0 " + Quote(out) + " 2>&1; echo exit=$?");
    EXPECT_NE(discovered.find("exit=0"), std::string::npos) << discovered;
    EXPECT_EQ(discovered.find("error"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find(": H.264"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find(": MPEG-4 AAC"), std::string::npos) << discovered;

    // The doubled -v makes mkvinfo list the single blocks, which the count below needs.
    std::string info = Capture("mkvinfo -v -v " + Quote(out) + " 2>&1");
    EXPECT_NE(info.find("Track UID: 1 at"), std::string::npos) << "video track";
    EXPECT_NE(info.find("Track UID: 2 at"), std::string::npos) << "audio track";
    EXPECT_EQ(info.find("Track UID: 0 at"), std::string::npos);
    size_t keyAudio = 0, plainAudio = 0;
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line)) {
        // A keyframe block has "key, " before the track number and a plain one does not, so a line
        // matches at most one of the two patterns.
        if (line.find("Simple block: key, track number 2,") != std::string::npos) ++keyAudio;
        if (line.find("Simple block: track number 2,") != std::string::npos) ++plainAudio;
    }
    size_t audioPackets = 0;
    // Index 1 is the audio stream in each part. The sum is the number of audio blocks the joined
    // file must hold, all of them with the keyframe flag.
    for (const std::string& part : parts) audioPackets += PacketHashes(part)[1].size();
    EXPECT_EQ(keyAudio, audioPackets);
    EXPECT_EQ(plainAudio, 0u);
}

TEST_F(ZelvoraCat, InfoShowsAttributesAndStatistics) {
    const std::string out = dir.File("out.mkv");
    std::string err =
        Capture(Quote(kCat) + " --info -o " + Quote(out) + " " + Quote(url) + " 2>&1");
    // Taken from the file just written, so the written, length and received lines must all agree
    // with its real size.
    const std::string length = std::to_string(ReadFileBytes(out).size());
    // In words, from the stream's statistics: the length is known once the
    // stream was read to its end, the last part is the one read.
    for (const std::string& expected :
         {std::string("content type: video/x-matroska\n"), std::string("duration:     "),
          "origin:       " + url + "\n",
          std::string("length:       known once the stream is read to its end\n"),
          "written:      " + length + " bytes\n", "length:       " + length + " bytes\n",
          std::string("part:         3 of 3\n"), "received:     " + length + " bytes\n",
          std::string("buffering:    100%\n"), std::string("reconnects:   0\n")}) {
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "\n" << err;
    }
}

TEST_F(ZelvoraCat, ErrorsGiveOneClearLineAndAFailingExit) {
    // This playlist can be read and has the LOCAL line; what fails is its only entry, unlike the
    // missing.plist case, where the playlist itself is absent.
    std::string broken = dir.Write("broken.plist", "LOCAL\n" + MediaPath("join-random.bin") + "\n");
    struct Case {
        std::string arguments;
        // 2 stands for a command line that is refused, 1 for a well-formed one whose work fails.
        int exitCode;
        const char* message;
    } cases[] = {
        {"plist://x", 1, "zelvora-cat: not a plist:// URL: plist://x"},
        {Quote("plist://" + dir.File("missing.plist")), 1,
         "zelvora-cat: cannot read the playlist named by"},
        {Quote("plist://" + broken), 1, "zelvora-cat: the playlist could not be opened"},
        {"--library /nonexistent/libzelvora.so " + Quote(url), 1,
         "zelvora-cat: cannot load the library"},
        {"-o " + Quote(dir.File("no/such/dir/out.mkv")) + " " + Quote(url), 1,
         "zelvora-cat: cannot open output"},
        {"", 2, "usage: zelvora-cat"},
        {"--bogus " + Quote(url), 2, "zelvora-cat: unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string command = Quote(kCat) + " " + c.arguments + " > " + Quote(dir.File("out.bin")) +
                              " 2> " + Quote(dir.File("err.txt"));
        EXPECT_EQ(RunShell(command), c.exitCode);
        std::string err = ReadFileBytes(dir.File("err.txt"));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The message is one line among the engine's own diagnostics at most.
        size_t ours = 0;
        // Counts the prefix with its colon. The usage case may have none, hence the check for at
        // most one.
        for (size_t at = err.find("zelvora-cat:"); at != std::string::npos;
             at = err.find("zelvora-cat:", at + 1))
            ++ours;
        EXPECT_LE(ours, 1u) << err;
        // A failing run must leave standard output empty, so a program reading from a pipe gets no
        // partial stream.
        EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), "");
    }
}

}  // namespace
