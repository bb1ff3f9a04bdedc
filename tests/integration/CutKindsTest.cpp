// Parts cut where joining is hard (each set cut from one encode, or
// separate encodes), joined by zelvora-cat and played by the clients users
// have: the pictures ffmpeg, GStreamer and mpv decode from the joined stream
// are the source encode's (or each part's in turn),
// in order, none shown twice and none missing; no decoder error and no
// complaint about timestamps; no audio hole over one audio frame; every
// seam within one video frame, also with 8 kHz AAC (128 ms frames); and
// the joined content lasts as long as the source's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

struct ToolRun {
    int status = -1;
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

ToolRun RunTool(const std::string& command, const TempDir& dir) {
    ToolRun r;
    const std::string out = dir.File("tool.out"), err = dir.File("tool.err");
    const int status = std::system((command + " > '" + out + "' 2> '" + err + "'").c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFileBytes(out);
    r.err = ReadFileBytes(err);
    return r;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The decoded pictures' checksums as ffmpeg gives them, in order.
std::vector<std::string> FfmpegPictures(const std::string& file, const TempDir& dir) {
    ToolRun r = RunTool(
        "ffmpeg -hide_banner -nostdin -v error -i " + Quote(file) + " -map 0:v -f framemd5 -", dir);
    std::vector<std::string> sums;
    for (const std::string& line : Lines(r.out)) {
        if (line.empty() || line[0] == '#') continue;
        std::string sum = line.substr(line.rfind(',') + 1);
        sum.erase(0, sum.find_first_not_of(' '));
        sums.push_back(sum);
    }
    return sums;
}

// The pictures GStreamer decodes (their checksums), and its warnings and errors.
std::vector<std::string> GstPictures(const std::string& file, const std::string& demuxer,
                                     const TempDir& dir, std::string* complaints) {
    ToolRun r = RunTool("GST_DEBUG=2 gst-launch-1.0 -q filesrc location=" + Quote(file) + " ! " +
                            demuxer + " ! h264parse ! avdec_h264 ! checksumsink",
                        dir);
    std::vector<std::string> sums;
    for (const std::string& line : Lines(r.out)) {
        const size_t space = line.rfind(' ');
        if (space != std::string::npos) sums.push_back(line.substr(space + 1));
    }
    for (const std::string& line : Lines(r.err)) {
        const bool flagged =
            line.find("WARN") != std::string::npos || line.find("ERROR") != std::string::npos;
        if (flagged && line.find("pad not activated yet") == std::string::npos)
            *complaints += line + "\n";
    }
    return sums;
}

// The pictures mpv decodes (encoding what it would show), and what it says
// while it plays the file.
std::vector<std::string> MpvPictures(const std::string& file, const TempDir& dir,
                                     std::string* said) {
    const std::string sums = dir.File("mpv.framemd5");
    RunTool("mpv --no-config --no-audio --really-quiet " + Quote(file) + " --o=" + Quote(sums) +
                " --of=framemd5 --ovc=rawvideo",
            dir);
    ToolRun play = RunTool(
        "mpv --no-config --untimed --vo=null --ao=null --msg-level=all=warn " + Quote(file), dir);
    *said = play.out + play.err;
    std::vector<std::string> pictures;
    for (const std::string& line : Lines(ReadFileBytes(sums))) {
        if (line.empty() || line[0] == '#') continue;
        std::string sum = line.substr(line.rfind(',') + 1);
        sum.erase(0, sum.find_first_not_of(' '));
        pictures.push_back(sum);
    }
    return pictures;
}

// Audio packet times and durations of a file, seconds, in order.
std::vector<std::pair<double, double>> AudioTimes(const std::string& file, const TempDir& dir) {
    ToolRun r = RunTool(
        "ffprobe -v error -select_streams a -show_entries packet=pts_time,duration_time -of "
        "csv=p=0 " +
            Quote(file),
        dir);
    std::vector<std::pair<double, double>> times;
    for (const std::string& line : Lines(r.out)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string d = line.substr(comma + 1);
        times.emplace_back(std::stod(line.substr(0, comma)),
                           d.empty() || d[0] == 'N' ? 0.0 : std::stod(d));
    }
    return times;
}

double Duration(const std::string& file, const TempDir& dir) {
    ToolRun r =
        RunTool("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(file), dir);
    return r.out.empty() ? NAN : std::stod(r.out);
}

// Where the last picture and the last audio frame a file shows end,
// seconds from its first.
double ContentLength(const std::string& file, double frameMs, double audioFrameMs,
                     const TempDir& dir) {
    ToolRun r =
        RunTool("ffprobe -v error -show_entries packet=codec_type,pts_time,flags -of csv=p=0 " +
                    Quote(file),
                dir);
    double first = INFINITY, end = -INFINITY;
    for (const std::string& line : Lines(r.out)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
        if (fields.size() < 3 || fields[1].empty() || fields[1][0] == 'N') continue;
        if (fields[2].find('D') != std::string::npos) continue;  // hidden by the container
        const double t = std::stod(fields[1]);
        first = std::min(first, t);
        end = std::max(end, t + (fields[0] == "video" ? frameMs : audioFrameMs) / 1000.0);
    }
    return end - first;
}

// The longest step between consecutive audio frames of a file, ms.
double LongestAudioStep(const std::string& file, const TempDir& dir) {
    double longest = 0.0;
    const std::vector<std::pair<double, double>> audio = AudioTimes(file, dir);
    for (size_t k = 1; k < audio.size(); ++k)
        longest = std::max(longest, (audio[k].first - audio[k - 1].first) * 1000.0);
    return longest;
}

std::vector<double> ReportValues(const std::string& json, const std::string& key) {
    std::vector<double> values;
    std::regex pattern("\"" + key + "\":(null|-?[0-9.]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        std::string v = (*it)[1];
        values.push_back(v == "null" ? NAN : std::stod(v));
    }
    return values;
}

struct CutSet {
    const char* name;
    const char* source;  ///< the encode the parts were cut from; null: separate encodes
    std::vector<std::string> parts;
    double frameMs;       ///< one video frame
    double audioFrameMs;  ///< one audio frame
    // What the seam report must show for the parts after the first (a pattern).
    const char* handled;
    // FFmpeg's stream probe decodes the first picture of an FLV part to
    // describe it; one that begins inside a GOP makes its H.264 decoder
    // report the missing reference pictures (at error level).
    bool quietProbe = true;
    // How much longer than the source the parts present by themselves, ms.
    double ownSlackMs = 0.0;
};

std::vector<CutSet> Sets() {
    auto three = [](const std::string& stem, const std::string& ext) {
        return std::vector<std::string>{stem + "-0." + ext, stem + "-1." + ext, stem + "-2." + ext};
    };
    const double aac44 = 1024.0 / 44.1, aac8 = 1024.0 / 8.0;
    return {
        // The pictures hidden before each cut are the ones the part before
        // lacks: shown.
        {"segmented mid-GOP, MP4", "cuts-longgop.mp4", three("cuts-midgop", "mp4"), 40, aac44,
         "\"hiddenShown\":[1-9]"},
        {"segmented mid-GOP, FLV", "cuts-longgop.mp4", three("cuts-midgop", "flv"), 40, aac44,
         nullptr, false},
        {"open GOP segmented at keyframes", "cuts-opengop.mp4", three("cuts-opengop", "mp4"), 40,
         aac44, "\"hiddenShown\":[1-9]"},
        // Each part holds the pictures from the keyframe on, the part before's
        // again, hidden by its edit list: not written twice.
        {"stream copies at non-key times, MP4 edit lists", "cuts-longgop.mp4",
         three("cuts-editlist", "mp4"), 40, aac44,
         "\"reason\":\"joined already from the previous part\""},
        // Fragments carry no edit list: the first shows the encoder's
        // delays (video from 80 ms, the AAC priming frame before it).
        {"fragmented MP4", "cuts-short.mp4", three("cuts-frag", "mp4"), 40, aac44, nullptr, true,
         80.0},
        // FLV and MPEG-TS cannot hide the AAC priming frame the source's
        // edit list hides: the first part shows it.
        {"8 kHz AAC segmented, FLV", "cuts-8k.mp4", three("cuts-8k", "flv"), 40, aac8, nullptr,
         true, aac8},
        {"8 kHz AAC segmented, MPEG-TS", "cuts-8k.mp4", three("cuts-8k", "ts"), 40, aac8, nullptr,
         true, aac8},
        // Each part's audio begins a frame before its video: the video goes on
        // without a hole, the priming frame gives way.
        {"8 kHz AAC, separate encodes, MPEG-TS", nullptr, three("cuts-8kenc", "ts"), 40, aac8,
         "\"reason\":\"audio that would overlap the previous part's audio\""},
        {"8 kHz AAC cut by time, MP4 edit lists", "cuts-8k.mp4", three("cuts-8ktime", "mp4"), 40,
         aac8, "\"reason\":\"joined already from the previous part\""},
    };
}

class CutKinds : public ::testing::TestWithParam<size_t> {};

TEST_P(CutKinds, PlayAsTheSourceEncode) {
    const CutSet set = Sets()[GetParam()];
    SCOPED_TRACE(set.name);
    TempDir dir;
    std::vector<std::string> paths;
    for (const std::string& f : set.parts) paths.push_back(MediaPath(f));
    const std::string playlist = WriteLocalPlaylist(dir.Path(), "parts.plist", paths);
    const std::string joined = dir.File("joined.mkv"), report = dir.File("report.json");
    ToolRun cat = RunTool(Quote(kCat) + " --report " + Quote(report) + " -o " + Quote(joined) +
                              " plist://" + playlist,
                          dir);
    ASSERT_EQ(cat.status, 0) << cat.err;
    if (set.quietProbe) {
        EXPECT_EQ(cat.err, "") << "nothing from FFmpeg or the library";
    }
    // What a player decodes of the source encode, or, for separate encodes,
    // of each part in turn.
    std::vector<std::string> sources;
    if (set.source) {
        sources.push_back(MediaPath(set.source));
    } else {
        sources = paths;
    }
    auto demuxerOf = [](const std::string& file) {
        return file.size() > 3 && file.compare(file.size() - 3, 3, ".ts") == 0 ? "tsdemux"
                                                                               : "qtdemux";
    };

    // ffmpeg: no decoder error or timestamp complaint; the source's pictures.
    ToolRun decode =
        RunTool("ffmpeg -hide_banner -nostdin -v error -i " + Quote(joined) + " -f null -", dir);
    EXPECT_EQ(decode.err, "");
    std::vector<std::string> want;
    for (const std::string& source : sources) {
        const std::vector<std::string> part = FfmpegPictures(source, dir);
        want.insert(want.end(), part.begin(), part.end());
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(FfmpegPictures(joined, dir), want) << "ffmpeg decodes other pictures";

    // GStreamer and mpv decode the same pictures as from the source.
    std::string complaints, ofSource;
    std::vector<std::string> gstWant;
    for (const std::string& source : sources) {
        const std::vector<std::string> part =
            GstPictures(source, demuxerOf(source), dir, &ofSource);
        gstWant.insert(gstWant.end(), part.begin(), part.end());
    }
    EXPECT_EQ(GstPictures(joined, "matroskademux", dir, &complaints), gstWant)
        << "GStreamer decodes other pictures";
    EXPECT_EQ(complaints, "");
    std::string said;
    EXPECT_EQ(MpvPictures(joined, dir, &said), want) << "mpv decodes other pictures";
    EXPECT_EQ(said, "");

    // No audio hole over one audio frame (block durations are not stored:
    // each frame lasts until the next) beyond what a part holds itself.
    double allowed = 2 * set.audioFrameMs + 1.0;
    for (const std::string& part : paths)
        allowed = std::max(allowed, LongestAudioStep(part, dir) + 1.0);
    const std::vector<std::pair<double, double>> audio = AudioTimes(joined, dir);
    ASSERT_GT(audio.size(), 10u);
    for (size_t k = 1; k < audio.size(); ++k) {
        EXPECT_LE((audio[k].first - audio[k - 1].first) * 1000.0, allowed)
            << "audio hole after " << audio[k - 1].first << " s";
        EXPECT_GT(audio[k].first, audio[k - 1].first)
            << "audio runs backwards at " << audio[k].first << " s";
    }

    // The seam report: every seam within one video frame and one audio frame.
    const std::string json = ReadFileBytes(report);
    const std::vector<double> video = ReportValues(json, "videoHoleMs");
    const std::vector<double> sound = ReportValues(json, "audioHoleMs");
    ASSERT_EQ(video.size(), paths.size()) << json;
    for (size_t k = 1; k < paths.size(); ++k) {
        EXPECT_LE(std::fabs(video[k]), set.frameMs + 1.0) << "video seam of part " << k << "\n"
                                                          << json;
        EXPECT_LE(std::fabs(sound[k]), set.audioFrameMs + 1.0) << "audio seam of part " << k << "\n"
                                                               << json;
    }
    if (set.handled) {
        EXPECT_TRUE(std::regex_search(json, std::regex(set.handled))) << set.handled << "\n"
                                                                      << json;
    }

    // The joined content lasts as long as the source's, within a frame; the
    // header's duration, reckoned from the parts before they are read,
    // within a quarter second a seam.
    const double content = ContentLength(joined, set.frameMs, set.audioFrameMs, dir);
    if (set.source) {
        EXPECT_NEAR(content, ContentLength(sources[0], set.frameMs, set.audioFrameMs, dir),
                    (set.frameMs + set.ownSlackMs) / 1000.0 + 0.001);
    }
    EXPECT_NEAR(Duration(joined, dir), content, 0.25 * static_cast<double>(paths.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(Table, CutKinds, ::testing::Range<size_t>(0, Sets().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = Sets()[info.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
