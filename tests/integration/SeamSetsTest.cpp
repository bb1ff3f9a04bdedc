// Part sets as segmented video is found, joined by zelvora-cat and read back
// by the clients that play the result: libavformat (every packet of the
// parts in order, each part moved as a whole, nothing running backwards,
// holes within a frame), GStreamer (discovery, and playbin to the end of the
// stream into fake sinks), mkvinfo and mpv, none of which may complain; and
// the seam report agrees with what the stream shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/SeamCheck.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

struct ToolRun {
    int status = -1;
    std::string output;  ///< standard output and error together
};

ToolRun Shell(const std::string& command) {
    ToolRun r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// GStreamer's warnings and errors, less one that every file source gives.
// With `discoverer`, also less the capsfilter's "not negotiated" on a
// reconfigure: the discoverer tears its sinks down as soon as it has the
// caps, and a capsfilter still reconfiguring then meets a sink that no
// longer accepts anything (seen once in a loaded CI run, never on its own).
std::string GstComplaints(const std::string& output, bool discoverer = false) {
    std::istringstream lines(output);
    std::string line, complaints;
    while (std::getline(lines, line)) {
        bool flagged = line.find("WARN") != std::string::npos ||
                       line.find("ERROR") != std::string::npos ||
                       line.find("CRITICAL") != std::string::npos;
        if (!flagged || line.find("pad not activated yet") != std::string::npos) continue;
        if (discoverer &&
            line.find("gst_base_transform_reconfigure_unlocked:<capsfilter") != std::string::npos &&
            line.find("not negotiated") != std::string::npos)
            continue;
        complaints += line + "\n";
    }
    return complaints;
}

// Values of one key in the report's records, in order (NaN for null).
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

// Packets left out per record: the sum of its leftOut entries.
std::vector<double> ReportLeftOut(const std::string& json) {
    std::vector<double> counts;
    std::regex record("\"leftOut\":\\[([^\\]]*)\\]");
    std::regex packets("\"packets\":([0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), record);
         it != std::sregex_iterator(); ++it) {
        std::string inner = (*it)[1];
        double sum = 0;
        for (auto p = std::sregex_iterator(inner.begin(), inner.end(), packets);
             p != std::sregex_iterator(); ++p)
            sum += std::stod((*p)[1]);
        counts.push_back(sum);
    }
    return counts;
}

struct PartSet {
    const char* name;
    std::vector<std::string> files;
    bool holeLimits;  ///< parts whose ends meet (cut at keyframes, or separate encodes)
    double frameMs;   ///< the video track's frame duration the header states
};

std::vector<PartSet> Sets() {
    auto three = [](const std::string& stem, const std::string& ext) {
        return std::vector<std::string>{stem + "-0." + ext, stem + "-1." + ext, stem + "-2." + ext};
    };
    return {
        {"FLV segments, timestamps reset", three("seams-flvreset", "flv"), true, 40},
        {"FLV segments, timestamps of the source", three("seams-flvoffset", "flv"), true, 40},
        {"MP4 segments, timestamps reset", three("seams-mp4reset", "mp4"), true, 40},
        {"MP4 segments, container start not 0", three("seams-mp4offset", "mp4"), true, 40},
        {"MPEG-TS segments", three("seams-ts", "ts"), true, 40},
        {"open GOP", three("seams-opengop", "mp4"), true, 40},
        {"29.97 fps", three("seams-ntsc", "mp4"), true, 1000.0 * 1001 / 30000},
        {"edit lists hiding frames and audio",
         {"seams-mp4reset-0.mp4", "seams-editlist-1.mp4", "seams-editlist-2.mp4"},
         true,
         40},
        {"parts at 10 h",
         {"seams-mp4reset-0.mp4", "seams-late-1.mp4", "seams-late-2.flv"},
         true,
         40},
        {"separate encodes: other profiles, sizes, AAC priming",
         {"seams-encodes-0.mp4", "seams-encodes-1.mp4", "seams-encodes-2.flv"},
         true,
         40},
        {"FLV, MP4 and MPEG-TS mixed",
         {"seams-flvreset-0.flv", "seams-mp4reset-1.mp4", "seams-ts-2.ts"},
         true,
         40},
        {"streams in other orders",
         {"seams-mp4reset-0.mp4", "seams-order-1.mp4", "seams-order-2.mp4"},
         true,
         40},
        {"segment cuts at 1 s and 3 s (FLV)",
         {"join-cut0.flv", "join-cut1.flv", "join-cut2.flv"},
         true,
         40},
        {"segment cuts at 1 s and 3 s (MP4)",
         {"join-cut0.mp4", "join-cut1.mp4", "join-cut2.mp4"},
         true,
         40},
        // Cut by start and length, not at the source's keyframes: the parts
        // overlap (audio before the first keyframe) and end unevenly, so
        // their holes are what their content leaves.
        {"cut by time (FLV)", {"join-part0.flv", "join-part1.flv", "join-part2.flv"}, false, 40},
        {"cut by time (MP4)", {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"}, false, 40},
        {"start 1.4 s, 1/90000 video", {"join-start0.mp4", "join-start1.mp4"}, false, 40},
    };
}

class SeamSets : public ::testing::TestWithParam<size_t> {};

TEST_P(SeamSets, JoinAsEveryClientExpects) {
    const PartSet set = Sets()[GetParam()];
    SCOPED_TRACE(set.name);
    TempDir dir;
    std::vector<std::string> paths;
    for (const std::string& f : set.files) paths.push_back(MediaPath(f));
    std::string playlist = WriteLocalPlaylist(dir.Path(), "parts.plist", paths);
    std::string joined = dir.File("joined.mkv");
    std::string report = dir.File("report.json");
    ToolRun cat = Shell(Quote(kCat) + " --report " + Quote(report) + " -o " + Quote(joined) +
                        " plist://" + playlist);
    ASSERT_EQ(cat.status, 0) << cat.output;

    // libavformat: the parts as they must show.
    SeamFindings found = CheckJoinedParts(paths, joined, set.holeLimits);
    for (const std::string& fault : found.faults) ADD_FAILURE() << fault;
    ASSERT_EQ(found.parts.size(), paths.size());

    // The seam report says what the stream shows.
    std::string json = ReadFileBytes(report);
    std::vector<double> videoHoles = ReportValues(json, "videoHoleMs");
    std::vector<double> audioHoles = ReportValues(json, "audioHoleMs");
    std::vector<double> before = ReportValues(json, "avOffsetBeforeMs");
    std::vector<double> after = ReportValues(json, "avOffsetAfterMs");
    std::vector<double> leftOut = ReportLeftOut(json);
    ASSERT_EQ(videoHoles.size(), paths.size()) << json;
    ASSERT_EQ(leftOut.size(), paths.size()) << json;
    EXPECT_NE(json.find("\"parts\":" + std::to_string(paths.size())), std::string::npos);
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE("report of part " + std::to_string(k));
        const JoinedPart& part = found.parts[k];
        EXPECT_EQ(leftOut[k], static_cast<double>(part.LeftOut()));
        EXPECT_LE(std::fabs(after[k] - before[k]), 2.0) << "the part's A/V offset is kept";
        if (k == 0) {
            EXPECT_TRUE(std::isnan(videoHoles[k]));
            continue;
        }
        EXPECT_NEAR(videoHoles[k], part.holeMs[0], 1.5);
        if (set.holeLimits) {
            EXPECT_LE(std::fabs(videoHoles[k]), part.videoFrameMs + 1.0);
            EXPECT_LE(std::fabs(audioHoles[k]), part.audioFrameMs + 1.0);
        }
    }

    // GStreamer: discovery, and playback to the end of the stream.
    const std::string uri = "file://" + joined;
    ToolRun discover = Shell("GST_DEBUG=2 gst-discoverer-1.0 " + Quote(uri));
    EXPECT_EQ(discover.status, 0) << discover.output;
    EXPECT_EQ(GstComplaints(discover.output, true), "");
    EXPECT_NE(discover.output.find("H.264"), std::string::npos) << discover.output;
    ToolRun play = Shell("GST_DEBUG=2 gst-launch-1.0 -q playbin uri=" + Quote(uri) +
                         " video-sink='fakesink sync=false' audio-sink='fakesink sync=false'");
    EXPECT_EQ(play.status, 0) << play.output;
    EXPECT_EQ(GstComplaints(play.output), "");

    // mkvinfo reads every element; the frame rate is stated.
    ToolRun info = Shell("mkvinfo " + Quote(joined));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("arning"), std::string::npos) << info.output;
    char frame[64];
    std::snprintf(frame, sizeof frame, "Default duration: 00:00:00.%09lld",
                  std::llround(set.frameMs * 1e6));
    EXPECT_NE(info.output.find(frame), std::string::npos) << frame << "\n" << info.output;

    // mpv plays it to the end without a word. Its null audio output runs
    // untimed: a timed one reports underruns whenever the machine is busy.
    ToolRun mpv =
        Shell("mpv --no-config --vo=null --ao=null --ao-null-untimed=yes --msg-level=all=warn " +
              Quote(joined));
    EXPECT_EQ(mpv.status, 0) << mpv.output;
    EXPECT_EQ(mpv.output, "");
}

INSTANTIATE_TEST_SUITE_P(Table, SeamSets, ::testing::Range<size_t>(0, Sets().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = Sets()[info.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
