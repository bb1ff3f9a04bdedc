// What tarnick-decode writes, compared with ffmpeg's decoding of the same
// file, and how it behaves as a command: what it says, where it writes, its
// exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "Tarnick/Nv12Layout.h"
#include "TarnickTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Commands are built by appending, never as "literal" + temporary: GCC 12
// at -O3 warns falsely (-Wrestrict) inside such a string operator+.
std::string Quoted(const std::string& text) {
    std::string q(1, '\'');
    q.append(text);
    q.push_back('\'');
    return q;
}

std::string Tool() {
    std::string path(TEST_BIN_DIR);
    path.append("/tarnick-decode");
    return path;
}

struct Result {
    int status = -1;  ///< exit status; -1 when it did not exit normally
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

// Runs tarnick-decode with args (already quoted) in dir; stdout and stderr
// are kept apart.
Result RunTool(const std::string& args, const TempDir& dir) {
    std::string command = "cd ";
    command.append(Quoted(dir.Path()));
    command.append(" && ");
    command.append(Quoted(Tool()));
    command.push_back(' ');
    command.append(args);
    command.append(" >");
    command.append(Quoted(dir.File("stdout")));
    command.append(" 2>");
    command.append(Quoted(dir.File("stderr")));
    Result r;
    int raw = std::system(command.c_str());
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = ReadFileBytes(dir.File("stdout"));
    r.err = ReadFileBytes(dir.File("stderr"));
    return r;
}

std::string Args(const std::string& options, const std::string& fixture) {
    std::string args = options;
    args.push_back(' ');
    args.append(Quoted(MediaPath(fixture)));
    return args;
}

std::string FfmpegNv12(const std::string& fixture) {
    return FfmpegOutput(fixture, "-fps_mode passthrough -f rawvideo -pix_fmt nv12");
}

// ffmpeg reading what path holds (a file or, with "-", stdin from a pipe).
std::string FfmpegRead(const std::string& producer, const std::string& args) {
    std::string command = producer;
    command.append(" | ffmpeg -hide_banner -loglevel error -nostdin -i - ");
    command.append(args);
    command.append(" -");
    return RunCommand(command);
}

size_t CountLines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Nv12Case {
    const char* fixture;
    const char* options;
    int width, height;
};

// Below 1280 (copied on the caller's thread), at 1280 (decoded into the
// payload, or two work items with a host allocator), padded line sizes (row
// by row), HEVC, and odd sizes whose chroma rounds up.
TEST(TarnickDecode, Nv12FramesEqualFfmpegs) {
    const Nv12Case cases[] = {
        {"tarnick-640x360.mp4", "", 640, 360},
        {"tarnick-1280x720.mp4", "", 1280, 720},
        {"tarnick-1000x560.mp4", "-o -", 1000, 560},
        {"tarnick-640x360.mp4", "--allocator", 640, 360},
        {"tarnick-1280x720.mp4", "--allocator", 1280, 720},
        {"tarnick-direct-hevc.mp4", "", 1280, 720},
        {"tarnick-odd-853x479-mpeg4.mp4", "", 853, 479},
        {"tarnick-odd-853x479-vp8.webm", "--allocator", 853, 479},
        {"tarnick-odd-1921x1081-mpeg4.mp4", "-o -", 1921, 1081},
    };
    TempDir dir;
    for (const Nv12Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << " " << c.options);
        const size_t frameBytes = Nv12Layout{c.width, c.height}.TotalBytes();
        Result ours = RunTool(Args(c.options, c.fixture), dir);
        ASSERT_EQ(ours.status, 0) << ours.err;
        std::string theirs = FfmpegNv12(c.fixture);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.out.size(), theirs.size());
        EXPECT_EQ(ours.out.size() % frameBytes, 0u);
        // Frame by frame, so that a failure names the frame.
        for (size_t at = 0; at < std::min(ours.out.size(), theirs.size()); at += frameBytes) {
            ASSERT_TRUE(ours.out.compare(at, frameBytes, theirs, at, frameBytes) == 0)
                << "frame " << at / frameBytes;
        }
    }
}

TEST(TarnickDecode, OtherPixelFormatsGoThroughTheScaler) {
    TempDir dir;
    std::string ours = RunTool(Args("", "tarnick-422.mp4"), dir).out;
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
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string ours = RunTool(Args("--audio", c.fixture), dir).out;
        std::string format = "-f ";
        format.append(c.format);
        std::string theirs = FfmpegOutput(c.fixture, format);
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(ours == theirs) << ours.size() << " vs " << theirs.size();
    }
}

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// -f y4m and -f wav, to a file and through a pipe, as a player's demuxer
// (ffmpeg's) reads them: the same pictures and samples as ffmpeg decoding
// the source.
TEST(TarnickDecode, ContainersOpenInPlayers) {
    TempDir dir;
    for (const char* fixture : {"tarnick-640x360.mp4", "tarnick-odd-853x479-vp9.webm"}) {
        SCOPED_TRACE(fixture);
        std::string theirs = FfmpegNv12(fixture);
        ASSERT_FALSE(theirs.empty());
        std::string file = dir.File("out.y4m");
        Result r = RunTool(Args("-f y4m -o " + Quoted(file), fixture), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string cat = "cat ";
        cat.append(Quoted(file));
        EXPECT_TRUE(FfmpegRead(cat, "-f rawvideo -pix_fmt nv12") == theirs) << "from a file";
        std::string header = ReadFileBytes(file).substr(0, 64);
        EXPECT_EQ(header.rfind("YUV4MPEG2 W", 0), 0u) << header;
        EXPECT_NE(header.find(" F25:1 "), std::string::npos) << header;

        std::string pipe = Quoted(Tool());
        pipe.append(" -q -f y4m ");
        pipe.append(Quoted(MediaPath(fixture)));
        EXPECT_TRUE(FfmpegRead(pipe, "-f rawvideo -pix_fmt nv12") == theirs) << "through a pipe";
    }

    struct Audio {
        const char* fixture;
        const char* format;  ///< of the samples in the WAVE data
    };
    for (const Audio& a : {Audio{"tarnick-aac.mka", "f32le"}, Audio{"tarnick-flac.flac", "s16le"},
                           Audio{"tarnick-alac.m4a", "s16le"}}) {
        SCOPED_TRACE(a.fixture);
        std::string format = "-f ";
        format.append(a.format);
        std::string theirs = FfmpegOutput(a.fixture, format);
        ASSERT_FALSE(theirs.empty());
        std::string file = dir.File("out.wav");
        Result r = RunTool(Args("--audio -f wav -o " + Quoted(file), a.fixture), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string wav = ReadFileBytes(file);
        ASSERT_GT(wav.size(), 44u);
        // A file gets its sizes at the end.
        EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
        size_t data = wav.find("data");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(Le32(wav, data + 4), wav.size() - data - 8);
        std::string cat = "cat ";
        cat.append(Quoted(file));
        EXPECT_TRUE(FfmpegRead(cat, format) == theirs) << "from a file";

        std::string pipe = Quoted(Tool());
        pipe.append(" -q --audio -f wav ");
        pipe.append(Quoted(MediaPath(a.fixture)));
        EXPECT_TRUE(FfmpegRead(pipe, format) == theirs) << "through a pipe";
    }
}

// A shell command's exit status; -1 when it did not exit normally.
int Shell(const std::string& command) {
    int raw = std::system(command.c_str());
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The WAVE header's sizes are known where the output can be written again
// (a file, also standard output redirected into the middle of one) and say
// "unknown" where it cannot (a pipe, a file opened for appending): then
// readers see no length at all, not a wrong one, since float audio then
// has no "fact" count either. The samples are ffmpeg's in every case.
TEST(TarnickDecode, WaveSizesAreKnownInAFileAndUnknownOnAPipe) {
    struct Destination {
        const char* name;
        const char* before;  ///< shell text before the tool
        const char* after;   ///< shell text after it; FILE is replaced
        size_t prefix;       ///< bytes in FILE ahead of the tool's output
        bool known;
    };
    const Destination destinations[] = {
        {"-o FILE", "", " -o FILE", 0, true},
        {"standard output into a file after 2 bytes", "{ printf xy; ", "; } >FILE", 2, true},
        {"a file opened for appending", "printf xyz >FILE; ", " >>FILE", 3, false},
        {"a pipe", "", " | cat >FILE", 0, false},
    };
    struct Audio {
        const char* fixture;
        const char* format;
        bool isFloat;
    };
    const Audio audios[] = {{"tarnick-aac.mka", "f32le", true},
                            {"tarnick-flac.flac", "s16le", false}};
    TempDir dir;
    for (const Audio& a : audios) {
        std::string format = "-f ";
        format.append(a.format);
        const std::string theirs = FfmpegOutput(a.fixture, format);
        ASSERT_FALSE(theirs.empty());
        for (const Destination& d : destinations) {
            SCOPED_TRACE(testing::Message() << a.fixture << " to " << d.name);
            const std::string file = dir.File("out.wav");
            std::remove(file.c_str());
            // FILE in the shell text is the output file.
            auto place = [&](std::string text) {
                size_t at = text.find("FILE");
                if (at != std::string::npos) text.replace(at, 4, Quoted(file));
                return text;
            };
            std::string command = place(d.before);
            command.append(Quoted(Tool()));
            command.append(" -q --audio -f wav ");
            command.append(Quoted(MediaPath(a.fixture)));
            command.append(place(d.after));
            ASSERT_EQ(Shell(command), 0) << command;
            const std::string wav = ReadFileBytes(file).substr(d.prefix);
            ASSERT_GT(wav.size(), 44u);
            ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
            const size_t data = wav.find("data");
            ASSERT_NE(data, std::string::npos);
            EXPECT_TRUE(wav.substr(data + 8) == theirs) << "the samples";
            const size_t fact = wav.find("fact");
            const uint32_t unknown = 0xFFFFFFFF;
            EXPECT_EQ(Le32(wav, 4), d.known ? wav.size() - 8 : unknown);
            EXPECT_EQ(Le32(wav, data + 4), d.known ? wav.size() - data - 8 : unknown);
            if (a.isFloat && d.known) {
                ASSERT_LT(fact, data);
                EXPECT_EQ(Le32(wav, fact + 8), theirs.size() / 8) << "stereo float frames";
            } else {
                EXPECT_EQ(fact, std::string::npos) << "no count of frames that nobody knows";
            }
            // What a reader makes of it: the length from the file, or none
            // through a pipe (from a file it would guess one from the size).
            std::string probe = d.known ? "ffprobe" : "cat";
            probe.push_back(' ');
            probe.append(Quoted(dir.Write("alone.wav", wav)));
            probe.append(d.known ? " " : " | ffprobe - ");
            probe.append("-v error -show_entries format=duration -of csv=p=0");
            std::string duration = RunCommand(probe);
            if (d.known) {
                const double seconds = theirs.size() / 2.0 / (a.isFloat ? 4 : 2) / 44100;
                EXPECT_NEAR(std::atof(duration.c_str()), seconds, 0.001) << duration;
            } else {
                EXPECT_EQ(duration, "N/A\n");
            }
        }
    }
}

// Elementary streams carry no times: the outputs count them from 0 by the
// frame duration (25 fps: 400000 x 100 ns), and hold ffmpeg's pictures.
TEST(TarnickDecode, ElementaryStreamsGetSynthesizedTimes) {
    TempDir dir;
    for (const char* fixture : {"tarnick-tool-raw.h264", "tarnick-tool-raw.hevc"}) {
        SCOPED_TRACE(fixture);
        Result r = RunTool(Args("-q --md5", fixture), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string theirs = FfmpegNv12(fixture);
        const size_t frameBytes = 320 * 240 * 3 / 2;
        ASSERT_EQ(theirs.size(), 25 * frameBytes);
        std::istringstream lines(r.out);
        std::string line;
        size_t i = 0;
        for (; std::getline(lines, line); ++i) {
            SCOPED_TRACE(line);
            long long time = -1, duration = -1;
            char md5[33] = {};
            ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %32s", &time, &duration, md5), 3);
            EXPECT_EQ(time, static_cast<long long>(i) * 400000);
            EXPECT_EQ(duration, 400000);
            ASSERT_LT(i, 25u);
            std::string frame = dir.Write("frame", theirs.substr(i * frameBytes, frameBytes));
            std::string sum = "md5sum ";
            sum.append(Quoted(frame));
            EXPECT_EQ(RunCommand(sum).substr(0, 32), md5);
        }
        EXPECT_EQ(i, 25u);
    }
}

// One line on stderr says what is written; -q leaves it out.
TEST(TarnickDecode, SaysWhatItWrites) {
    struct Case {
        std::string args;
        const char* line;
    };
    const Case cases[] = {
        {Args("-o /dev/null", "tarnick-640x360.mp4"), "640x360 nv12 25/1 fps\n"},
        {Args("-o /dev/null -f y4m", "tarnick-640x360.mp4"), "640x360 yuv420p 25/1 fps, y4m\n"},
        {Args("--md5", "tarnick-ntsc.mp4"), "320x240 nv12 30000/1001 fps, md5 per output\n"},
        {Args("--audio -o /dev/null", "tarnick-aac.mka"), "44100 Hz 2 ch f32le\n"},
        {Args("--audio -f wav -o /dev/null", "tarnick-flac.flac"), "44100 Hz 2 ch s16le, wav\n"},
        {Args("-q -o /dev/null", "tarnick-640x360.mp4"), ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunTool(c.args, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.line);
    }
}

// "-" is standard output, not a file of that name; FILE is written; --frames stops.
TEST(TarnickDecode, OutputsAndFrameLimit) {
    TempDir dir;
    const size_t frameBytes = 640 * 360 * 3 / 2;
    Result r = RunTool(Args("-q -o - --frames 3", "tarnick-640x360.mp4"), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 3 * frameBytes);
    EXPECT_FALSE(std::ifstream(dir.File("-")).good()) << "a file named - was written";

    std::string out = dir.File("frames.nv12");
    r = RunTool(Args("-q --frames 2 -o " + Quoted(out), "tarnick-640x360.mp4"), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(ReadFileBytes(out).size(), 2 * frameBytes);

    std::string lines = RunTool(Args("-q --md5 --frames 3", "tarnick-ntsc.mp4"), dir).out;
    EXPECT_EQ(lines.substr(0, 9), "0 333666 ");
    EXPECT_EQ(CountLines(lines), 3u);
}

TEST(TarnickDecode, VersionAndHelp) {
    TempDir dir;
    Result version = RunTool("--version", dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tarnick-decode ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("libavcodec "), std::string::npos) << version.out;
    EXPECT_EQ(CountLines(version.out), 1u);
    EXPECT_TRUE(version.err.empty());

    Result help = RunTool("--help", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tarnick-decode", 0), 0u);
    for (const char* option : {"-o FILE", "-f FORMAT", "--audio", "--md5", "--frames", "-q",
                               "--version", "--allocator", "--library"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_TRUE(help.err.empty());
}

// Every failure is one line on stderr and a non-zero exit: 2 for a wrong
// command line, 1 otherwise. Samples that could not be decoded, and pictures
// dropped because their size left the stream's, fail the run too, after
// everything that could be decoded was written.
TEST(TarnickDecode, FailuresAreOneLineAndNonZero) {
    TempDir dir;
    struct Bad {
        std::string args;
        int status;
        const char* message;
        size_t outputs;  ///< md5 lines still written
    };
    const std::string junk = Quoted(dir.Write("junk.mp4", "not media"));
    const Bad bad[] = {
        {"-q " + junk, 1, "cannot open", 0},
        {Args("-q --audio", "tarnick-640x360.mp4"), 1,
         "has no audio stream; leave out --audio to decode its video", 0},
        {Args("-q", "tarnick-aac.mka"), 1, "has no video stream; add --audio to decode its audio",
         0},
        {"-q - <" + junk, 1, "cannot open standard input", 0},
        // Its index is at its end, which a pipe cannot reach back from.
        {"-q - <" + Quoted(MediaPath("tarnick-640x360.mp4")), 1, "must be given by its name", 0},
        {Args("-q --audio", "tarnick-aac6.mka"), 1, "cannot open the aac decoder", 0},
        {Args("-q --library /nonexistent.so", "tarnick-640x360.mp4"), 1, "cannot load", 0},
        {Args("-q -o /nonexistent/dir/out.nv12", "tarnick-640x360.mp4"), 1, "cannot write", 0},
        {Args("-q --md5", "tarnick-tool-damaged.mkv"), 1, "1 sample could not be decoded", 8},
        {Args("-q --md5", "tarnick-tool-sizechange.h264"), 1,
         "10 pictures dropped: their format left the stream's", 10},
        {Args("--frames x", "tarnick-640x360.mp4"), 2, "--frames takes a count", 0},
        {Args("-f mp4", "tarnick-640x360.mp4"), 2, "-f takes raw, y4m or wav", 0},
        {Args("-f wav", "tarnick-640x360.mp4"), 2, "-f wav holds audio", 0},
        {Args("--audio -f y4m", "tarnick-aac.mka"), 2, "-f y4m holds video", 0},
        {Args("--md5 -f y4m", "tarnick-640x360.mp4"), 2, "--md5 writes checksum lines", 0},
        {Args("--bogus", "tarnick-640x360.mp4"), 2, "unknown option --bogus", 0},
        {"", 2, "no INPUT given", 0},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args);
        Result r = RunTool(b.args, dir);
        EXPECT_EQ(r.status, b.status);
        // FFmpeg's own error lines may come first; ours is the last, alone.
        ASSERT_FALSE(r.err.empty());
        ASSERT_EQ(r.err.back(), '\n');
        std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind("tarnick-decode: ", 0), 0u) << r.err;
        EXPECT_NE(last.find(b.message), std::string::npos) << r.err;
        EXPECT_EQ(CountLines(r.out), b.outputs);
    }
}

// A file cut short inside its last packet: that sample cannot be decoded.
// Every picture before it is still written, as ffmpeg decodes the same
// file, and the run fails saying so; the file whole succeeds.
TEST(TarnickDecode, ACutFileFailsAfterWritingWhatItDecoded) {
    struct Case {
        const char* fixture;
        int status;
    };
    const Case cases[] = {
        {"tarnick-tool-cut-end.flv", 1},   // the last picture cut by 100 bytes
        {"tarnick-tool-cut-half.flv", 1},  // cut half way, inside a picture
        {"tarnick-tool-whole.flv", 0},
    };
    const size_t frameBytes = 320 * 240 * 3 / 2;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Result r = RunTool(Args("-q", c.fixture), dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status) {
            ASSERT_FALSE(r.err.empty());
            std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
            EXPECT_EQ(last, "tarnick-decode: 1 sample could not be decoded\n") << r.err;
        }
        const std::string theirs = FfmpegNv12(c.fixture);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(r.out.size(), theirs.size());
        EXPECT_TRUE(r.out == theirs) << "the pictures ffmpeg decodes";
        // The cut sample is the one picture missing.
        EXPECT_EQ(r.out.size() / frameBytes + (c.status ? 1 : 0), Demux(c.fixture).packets.size());
    }
}

}  // namespace
