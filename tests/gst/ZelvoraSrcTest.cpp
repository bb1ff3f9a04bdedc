// zelvorasrc in real GStreamer pipelines: playbin plays local and
// nginx-served playlists to their end, seeks in PAUSED land where a player
// expects, part-location questions reach the signal and the command, and
// failures become error messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "tests/gst/GstTestSupport.h"
#include "tests/support/FaultServer.h"
#include "tests/support/LoopbackEnv.h"
#include "tests/support/NginxServer.h"
#include "tests/support/Playlists.h"
#include "tests/support/TempDir.h"

namespace {

const std::vector<std::string> kJoinParts = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};

// The texts every error of the element shows in its message slot.
constexpr char kOpenFailed[] = "Could not open the playlist.";
constexpr char kPartLost[] = "Could not read a part of the playlist.";

// GStreamer's own fallback text when an element fails a state change
// without an error of its own: it must never show.
constexpr char kNoProperError[] = "failed to post a proper error message";

void ExpectNoFallbackError(const RunOutcome& outcome) {
    for (const std::string& error : outcome.errors)
        EXPECT_EQ(error.find(kNoProperError), std::string::npos) << error;
}

std::string LocalPlaylist(const TempDir& dir, const std::vector<std::string>& names) {
    std::string text = "LOCAL\n";
    for (const std::string& n : names) text += MediaPath(n) + "\n";
    return dir.Write("local.plist", text);
}

// Twelve header lines (total 6000 ms, look-ahead 1 s, tag "gst-tag"), then
// size|duration and URL per part.
std::string NetworkPlaylist(const TempDir& dir, const std::vector<std::string>& urls) {
    std::string text = "6000\n\n\n1\n\n\nNULL\n\n\n\ngst-tag\n\n";
    for (size_t i = 0; i < urls.size(); ++i) {
        text += std::to_string(ReadFileBytes(MediaPath(kJoinParts[i])).size()) + "|2000\n" +
                urls[i] + "\n";
    }
    return dir.Write("net.plist", text);
}

// The library asks "NEXT" between reads: reads of 4 KiB ask it before each
// part as a player reading in small blocks would.
void SmallReads(GstElement* source) {
    gst_child_proxy_set(GST_CHILD_PROXY(source), "bytes::blocksize", 4096u, nullptr);
}

size_t VideoPacketsOf(const std::vector<std::string>& names) {
    size_t n = 0;
    for (const std::string& name : names) n += ProbePackets(MediaPath(name), "video").size();
    return n;
}

// playbin with counting fake sinks, not synchronised to the clock.
struct Playbin {
    GstElement* pipeline = nullptr;
    GstElement* videoSink = nullptr;
    std::atomic<int> videoFrames{0};
    std::atomic<int> audioBuffers{0};
    // The first video frame that arrives after Arm().
    std::mutex mutex;
    std::condition_variable arrived;
    bool armed = false;
    GstClockTime firstAfterArm = GST_CLOCK_TIME_NONE;

    explicit Playbin(const std::string& uri) {
        pipeline = gst_element_factory_make("playbin", nullptr);
        videoSink = gst_element_factory_make("fakesink", "video");
        GstElement* audioSink = gst_element_factory_make("fakesink", "audio");
        g_object_set(videoSink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
        g_object_set(audioSink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
        g_signal_connect(videoSink, "handoff",
                         G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
                             auto* self = static_cast<Playbin*>(data);
                             ++self->videoFrames;
                             std::lock_guard<std::mutex> lock(self->mutex);
                             if (self->armed && self->firstAfterArm == GST_CLOCK_TIME_NONE) {
                                 self->firstAfterArm = GST_BUFFER_PTS(buffer);
                                 self->arrived.notify_all();
                             }
                         }),
                         this);
        g_signal_connect(audioSink, "handoff",
                         G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer data) {
                             ++static_cast<Playbin*>(data)->audioBuffers;
                         }),
                         this);
        g_object_set(pipeline, "uri", uri.c_str(), "video-sink", videoSink, "audio-sink", audioSink,
                     nullptr);
    }
    ~Playbin() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    void Arm() {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        firstAfterArm = GST_CLOCK_TIME_NONE;
    }
    // The PTS of the first video frame after Arm(); NONE when none came
    // within the safety limit (a hang, not a measure).
    GstClockTime AwaitFirstAfterArm() {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(60),
                         [&] { return firstAfterArm != GST_CLOCK_TIME_NONE; });
        return firstAfterArm;
    }
    // The error messages posted so far, popped from the bus.
    std::vector<std::string> PoppedErrors() {
        std::vector<std::string> errors;
        GstBus* bus = gst_element_get_bus(pipeline);
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            errors.push_back(error ? error->message : "?");
            if (error) g_error_free(error);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return errors;
    }
    // zelvorasrc inside playbin, once it exists.
    GstElement* Source() {
        GstElement* source = nullptr;
        g_object_get(pipeline, "source", &source, nullptr);
        return source;
    }
    // PTS of the frame the video sink holds (prerolled or last shown).
    GstClockTime LastVideoPts() {
        GstSample* sample = nullptr;
        g_object_get(videoSink, "last-sample", &sample, nullptr);
        if (!sample) return GST_CLOCK_TIME_NONE;
        GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        return pts;
    }
};

TEST(ZelvoraSrc, InspectShowsTheUriHandlerAndTheDecoders) {
    std::string src = Capture("gst-inspect-1.0 zelvorasrc 2>&1; echo exit=$?");
    EXPECT_NE(src.find("exit=0"), std::string::npos) << src;
    EXPECT_NE(src.find("GstURIHandler"), std::string::npos) << src;
    EXPECT_NE(src.find("plist"), std::string::npos) << src;
    for (const char* property : {"part-url-command", "part-url-timeout", "library", "part-url"})
        EXPECT_NE(src.find(property), std::string::npos) << property;

    std::string video = Capture("gst-inspect-1.0 tarnickdec 2>&1; echo exit=$?");
    EXPECT_NE(video.find("exit=0"), std::string::npos) << video;
    EXPECT_NE(video.find("Codec/Decoder/Video"), std::string::npos);
    for (const char* caps :
         {"video/x-h264", "video/x-h265", "video/x-vp8", "video/x-vp9", "video/mpeg", "NV12"})
        EXPECT_NE(video.find(caps), std::string::npos) << caps;

    std::string audio = Capture("gst-inspect-1.0 tarnickaudiodec 2>&1; echo exit=$?");
    EXPECT_NE(audio.find("exit=0"), std::string::npos) << audio;
    for (const char* caps : {"audio/mpeg", "audio/x-flac", "audio/x-alac", "F32LE", "S16LE"})
        EXPECT_NE(audio.find(caps), std::string::npos) << caps;
}

TEST(ZelvoraSrc, PlaybinPlaysALocalPlaylistToTheEnd) {
    TempDir dir;
    Playbin play("plist://" + LocalPlaylist(dir, kJoinParts));
    RunOutcome outcome = RunToEnd(play.pipeline);
    ASSERT_TRUE(outcome.eos) << outcome.error;
    EXPECT_EQ(static_cast<size_t>(play.videoFrames.load()), VideoPacketsOf(kJoinParts))
        << "every frame of every part decoded and shown";
    EXPECT_GT(play.audioBuffers.load(), 100);
    EXPECT_TRUE(outcome.bufferingPercents.empty()) << "a local playlist never buffers";
}

TEST(ZelvoraSrc, GstLaunchAndDiscovererOpenThePlistUri) {
    TempDir dir;
    std::string uri = "plist://" + LocalPlaylist(dir, kJoinParts);
    std::string launch = Capture("gst-launch-1.0 playbin uri=" + Quote(uri) +
                                 " video-sink=fakesink audio-sink=fakesink 2>&1; echo exit=$?");
    EXPECT_NE(launch.find("Got EOS"), std::string::npos) << launch;
    EXPECT_NE(launch.find("exit=0"), std::string::npos) << launch;
    std::string discovered = Capture("gst-discoverer-1.0 " + Quote(uri) + " 2>&1");
    EXPECT_NE(discovered.find("Seekable: yes"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("H.264"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("MPEG-4 AAC"), std::string::npos) << discovered;
}

class ZelvoraSrcNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KeepLoopbackOffProxies();
        root = new TempDir;
        for (const std::string& name : kJoinParts)
            root->Write(name, ReadFileBytes(MediaPath(name)));
        nginx = new NginxServer(root->Path());
        started = nginx->Start();
    }
    static void TearDownTestSuite() {
        delete nginx;
        delete root;
    }
    void SetUp() override { ASSERT_TRUE(started) << nginx->Error(); }
    std::vector<std::string> Urls() {
        std::vector<std::string> urls;
        for (const std::string& name : kJoinParts) urls.push_back(nginx->Url(name));
        return urls;
    }
    // A command that writes its arguments to log, one question a line, and answers nothing.
    std::string LoggingCommand(const std::string& log, const std::string& extra = "") {
        std::string path =
            dir.Write("answer.sh", "#!/bin/sh\necho \"$2 $3 $1\" >> " + Quote(log) + "\n" + extra);
        chmod(path.c_str(), 0755);
        return path;
    }
    static TempDir* root;
    static NginxServer* nginx;
    static bool started;
    TempDir dir;
};
TempDir* ZelvoraSrcNetwork::root = nullptr;
NginxServer* ZelvoraSrcNetwork::nginx = nullptr;
bool ZelvoraSrcNetwork::started = false;

TEST_F(ZelvoraSrcNetwork, PlaybinPlaysAServedPlaylistAndTheCommandIsAsked) {
    Playbin play("plist://" + NetworkPlaylist(dir, Urls()));
    std::string log = dir.File("asked.txt");
    std::string command = LoggingCommand(log);
    g_signal_connect(play.pipeline, "source-setup",
                     G_CALLBACK(+[](GstElement*, GstElement* source, gpointer command) {
                         g_object_set(source, "part-url-command",
                                      static_cast<std::string*>(command)->c_str(), nullptr);
                         SmallReads(source);
                     }),
                     &command);
    RunOutcome outcome = RunToEnd(play.pipeline);
    ASSERT_TRUE(outcome.eos) << outcome.error;
    EXPECT_EQ(static_cast<size_t>(play.videoFrames.load()), VideoPacketsOf(kJoinParts));
    EXPECT_EQ(ReadFileBytes(log), "OPEN 0 gst-tag\nNEXT 1 gst-tag\nNEXT 2 gst-tag\n");
    // The stream's download progress, as buffering for the player.
    ASSERT_FALSE(outcome.bufferingPercents.empty());
    EXPECT_EQ(outcome.bufferingPercents.back(), 100);
}

TEST_F(ZelvoraSrcNetwork, DurationComesFromThePlaylist) {
    Playbin play("plist://" + NetworkPlaylist(dir, Urls()));
    ASSERT_NE(gst_element_set_state(play.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    std::string error;
    ASSERT_TRUE(WaitAsyncDone(play.pipeline, &error)) << error;
    gint64 duration = -1;
    ASSERT_TRUE(gst_element_query_duration(play.pipeline, GST_FORMAT_TIME, &duration));
    EXPECT_EQ(duration, 6 * GST_SECOND);
    // A seek into the last part of a network playlist plays on to the end.
    ASSERT_TRUE(gst_element_seek_simple(
        play.pipeline, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
        4500 * GST_MSECOND));
    ASSERT_TRUE(WaitAsyncDone(play.pipeline, &error)) << error;
    double shown = static_cast<double>(play.LastVideoPts()) / GST_SECOND;
    EXPECT_GE(shown, 3.5);
    EXPECT_LE(shown, 4.5);
    RunOutcome outcome = RunToEnd(play.pipeline);
    EXPECT_TRUE(outcome.eos) << outcome.error;
}

TEST_F(ZelvoraSrcNetwork, ThePartUrlSignalGivesAPartItsLocation) {
    std::vector<std::string> urls = Urls();
    std::string good = urls[1];
    urls[1] = nginx->Url("no-such-part.flv");
    Playbin play("plist://" + NetworkPlaylist(dir, urls));
    struct Answer {
        std::string location;
        std::atomic<int> asked{0};
    } answer{good};
    g_signal_connect(play.pipeline, "source-setup",
                     G_CALLBACK(+[](GstElement*, GstElement* source, gpointer data) {
                         SmallReads(source);
                         g_signal_connect(source, "part-url",
                                          G_CALLBACK(+[](GstElement*, const gchar*,
                                                         const gchar* reason, gint index, guint,
                                                         const gchar*, gpointer data) -> gchar* {
                                              auto* a = static_cast<Answer*>(data);
                                              ++a->asked;
                                              if (index == 1 && std::string(reason) != "OPEN")
                                                  return g_strdup(a->location.c_str());
                                              return nullptr;
                                          }),
                                          data);
                     }),
                     &answer);
    RunOutcome outcome = RunToEnd(play.pipeline);
    ASSERT_TRUE(outcome.eos) << outcome.error;
    EXPECT_GE(answer.asked.load(), 3);
    EXPECT_EQ(static_cast<size_t>(play.videoFrames.load()), VideoPacketsOf(kJoinParts))
        << "part 1 came from the location the signal gave";
}

TEST_F(ZelvoraSrcNetwork, ALostPartsHttpStatusIsADetailOfTheError) {
    std::vector<std::string> urls = Urls();
    urls[1] = nginx->Url("no-such-part.flv");
    Playbin play("plist://" + NetworkPlaylist(dir, urls));
    RunOutcome outcome = RunToEnd(play.pipeline);
    EXPECT_FALSE(outcome.eos);
    EXPECT_EQ(outcome.errorMessage, kPartLost);
    EXPECT_NE(outcome.errorDebug.find("part 2 of 3 (" + urls[1] + "): "), std::string::npos)
        << outcome.errorDebug;
    EXPECT_EQ(outcome.errorHttpStatus, 404);
    EXPECT_EQ(static_cast<size_t>(play.videoFrames.load()), VideoPacketsOf({kJoinParts[0]}))
        << "part 1 played whole first";
    ExpectNoFallbackError(outcome);
}

TEST_F(ZelvoraSrcNetwork, ACommandThatHangsIsKilledAndPlaybackGoesOn) {
    Playbin play("plist://" + NetworkPlaylist(dir, Urls()));
    std::string log = dir.File("asked.txt");
    std::string command = LoggingCommand(log, "sleep 30\necho never\n");
    g_signal_connect(play.pipeline, "source-setup",
                     G_CALLBACK(+[](GstElement*, GstElement* source, gpointer command) {
                         g_object_set(source, "part-url-command",
                                      static_cast<std::string*>(command)->c_str(),
                                      "part-url-timeout", 1u, nullptr);
                         SmallReads(source);
                     }),
                     &command);
    RunOutcome outcome = RunToEnd(play.pipeline);
    ASSERT_TRUE(outcome.eos) << outcome.error;
    EXPECT_EQ(static_cast<size_t>(play.videoFrames.load()), VideoPacketsOf(kJoinParts));
    ASSERT_EQ(outcome.warnings.size(), 3u) << "one per question";
    EXPECT_NE(outcome.warnings[0].find("did not answer in time"), std::string::npos)
        << outcome.warnings[0];
}

// Ten parts of 10 s: a seek into the third part, as a player does it in PAUSED.
class ZelvoraSrcSeek : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i) names.push_back("seek-part" + std::to_string(i) + ".mp4");
        uri = "plist://" + LocalPlaylist(dir, names);
        // A time seek places its part where the playlist's durations put it
        // (each part's container duration: these parts start at 0), so its
        // keyframes lie there; a continuous read places each part after the
        // last frame the part before presented, which for these overlapping
        // cuts is a little later.
        double base = 0.0;
        for (const std::string& name : names) {
            const std::string path = MediaPath(name);
            for (const ProbedPacket& p : ProbePackets(path, "video")) {
                if (p.key) keyframes.push_back(base + p.pts);
                frames.push_back(base + p.pts);
            }
            base += std::atof(
                Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(path))
                    .c_str());
        }
        std::sort(frames.begin(), frames.end());
        ASSERT_GT(keyframes.size(), 50u);
    }
    double KeyframeAtOrBefore(double t) const {
        double best = -1;
        for (double k : keyframes)
            if (k <= t + 1e-6) best = std::max(best, k);
        return best;
    }
    double FrameAtOrBefore(double t) const {
        double best = -1;
        for (double f : frames)
            if (f <= t + 1e-6) best = std::max(best, f);
        return best;
    }
    TempDir dir;
    std::string uri;
    std::vector<double> keyframes;
    std::vector<double> frames;
};

TEST_F(ZelvoraSrcSeek, SeeksInPausedLandOnTheKeyframeAtOrBeforeTheTarget) {
    Playbin play(uri);
    ASSERT_NE(gst_element_set_state(play.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    std::string error;
    ASSERT_TRUE(WaitAsyncDone(play.pipeline, &error)) << error;
    GstQuery* seeking = gst_query_new_seeking(GST_FORMAT_TIME);
    ASSERT_TRUE(gst_element_query(play.pipeline, seeking));
    gboolean seekable = FALSE;
    gst_query_parse_seeking(seeking, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(seeking);
    EXPECT_TRUE(seekable);

    struct Case {
        double target;
        GstSeekFlags mode;
    } cases[] = {
        {25.5, GST_SEEK_FLAG_KEY_UNIT}, {27.33, GST_SEEK_FLAG_KEY_UNIT},
        {25.5, GST_SEEK_FLAG_ACCURATE}, {8.2, GST_SEEK_FLAG_KEY_UNIT},
        {93.7, GST_SEEK_FLAG_KEY_UNIT},
    };
    for (const Case& c : cases) {
        bool keyUnit = c.mode == GST_SEEK_FLAG_KEY_UNIT;
        SCOPED_TRACE(std::to_string(c.target) + (keyUnit ? " key unit" : " accurate"));
        auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | c.mode);
        ASSERT_TRUE(gst_element_seek_simple(play.pipeline, GST_FORMAT_TIME, flags,
                                            static_cast<gint64>(c.target * GST_SECOND)));
        ASSERT_TRUE(WaitAsyncDone(play.pipeline, &error)) << error;
        double shown = static_cast<double>(play.LastVideoPts()) / GST_SECOND;
        double expected = keyUnit ? KeyframeAtOrBefore(c.target) : FrameAtOrBefore(c.target);
        if (keyUnit) {
            EXPECT_NEAR(shown, expected, 0.0015) << "the frame prerolled after the seek";
        } else {
            // The frame covering the target, its time clipped to the segment start.
            EXPECT_GE(shown, expected - 0.0015);
            EXPECT_LE(shown, c.target + 0.0015);
        }
        gint64 position = -1;
        ASSERT_TRUE(gst_element_query_position(play.pipeline, GST_FORMAT_TIME, &position));
        double at = static_cast<double>(position) / GST_SECOND;
        if (keyUnit) {
            // The segment starts at the first block after the seek: the
            // keyframe, or audio just before it.
            EXPECT_LE(at, expected + 0.0015);
            EXPECT_GE(at, expected - 0.5);
        } else {
            EXPECT_NEAR(at, c.target, 0.0015);
        }
    }
    // And it plays on from the last seek to the end.
    RunOutcome outcome = RunToEnd(play.pipeline);
    EXPECT_TRUE(outcome.eos) << outcome.error;
}

TEST(ZelvoraSrc, FailuresBecomeErrorMessages) {
    TempDir dir;
    std::string broken = dir.Write("broken.plist", "LOCAL\n" + MediaPath("join-random.bin") + "\n");
    struct Case {
        std::string uri;
        std::string debug;  ///< the library's line
    } cases[] = {
        {"plist://" + dir.File("missing.plist"),
         "plist://" + dir.File("missing.plist") + ": the playlist file does not exist"},
        {"plist://" + broken,
         "part 1 of 1 (" + MediaPath("join-random.bin") + "): no AAC audio stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Playbin play(c.uri);
        RunOutcome outcome = RunToEnd(play.pipeline);
        EXPECT_FALSE(outcome.eos);
        EXPECT_EQ(outcome.errorMessage, kOpenFailed);
        EXPECT_NE(outcome.errorDebug.find(c.debug), std::string::npos) << outcome.errorDebug;
        EXPECT_EQ(outcome.errorHttpStatus, 0) << "no server answered";
        ExpectNoFallbackError(outcome);
    }
    GstElement* element = gst_element_factory_make("zelvorasrc", nullptr);
    ASSERT_TRUE(element);
    GError* error = nullptr;
    EXPECT_FALSE(gst_uri_handler_set_uri(GST_URI_HANDLER(element), "file:///x.plist", &error));
    if (error) g_error_free(error);
    gst_object_unref(element);
}

// Part 2 of 3 is refused while the stream plays: every frame of part 1
// reaches the sink before the error is posted, and the error names part 2.
TEST(ZelvoraSrc, EveryGoodFramePlaysBeforeALossIsReported) {
    TempDir dir;
    const std::string hevc = MediaPath("join-hevc.mp4");
    std::string lossy =
        dir.Write("lossy.plist", "LOCAL\n" + MediaPath("join-part0.flv") + "\n" + hevc + "\n" +
                                     MediaPath("join-part2.flv") + "\n");
    Playbin play("plist://" + lossy);
    // Read on the thread that posts the error, as it is posted.
    struct AtError {
        Playbin* play;
        std::atomic<int> frames{-1};
    } atError{&play};
    GstBus* bus = gst_element_get_bus(play.pipeline);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) {
            auto* at = static_cast<AtError*>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && at->frames < 0)
                at->frames = at->play->videoFrames.load();
            return GST_BUS_PASS;
        },
        &atError, nullptr);
    gst_object_unref(bus);
    RunOutcome outcome = RunToEnd(play.pipeline);
    EXPECT_FALSE(outcome.eos) << "the error comes before the end";
    EXPECT_EQ(outcome.errorMessage, kPartLost);
    EXPECT_NE(outcome.errorDebug.find("part 2 of 3 (" + hevc + "): unsupported video codec hevc"),
              std::string::npos)
        << outcome.errorDebug;
    const size_t partOne = VideoPacketsOf({"join-part0.flv"});
    EXPECT_EQ(static_cast<size_t>(atError.frames.load()), partOne)
        << "every frame of part 1 was shown when the error was posted";
    EXPECT_EQ(static_cast<size_t>(play.videoFrames.load()), partOne);
    ExpectNoFallbackError(outcome);
}

// The join parts on the fault server, one of them stalling for good: only
// the client's leaving ends such a stall (and the library's own stall
// limit, which would show as a retry or a loss, never as a quiet return).
struct StallingParts {
    FaultServer server;
    TempDir dir;
    std::vector<std::string> bodies;
    std::string uri;

    bool Start() {
        if (!server.Start()) return false;
        std::vector<PlaylistPartLine> lines;
        for (size_t i = 0; i < kJoinParts.size(); ++i) {
            bodies.push_back(ReadFileBytes(MediaPath(kJoinParts[i])));
            FaultRoute route;
            route.body = bodies.back();
            server.Set(Path(i), route);
            lines.push_back({bodies.back().size(), 2.0, server.Url(Path(i))});
        }
        uri = "plist://" + dir.Write("stall.plist", NetworkPlaylistText(lines, "", 0));
        return true;
    }
    static std::string Path(size_t i) { return "/p" + std::to_string(i); }
    // Part i's answer stalls before its headers, or half way through its body.
    void Stall(size_t i, bool beforeHeaders) {
        FaultRoute route;
        route.body = bodies[i];
        route.stallForever = true;
        route.stallBeforeHeaders = beforeHeaders;
        if (!beforeHeaders) route.stallAt = static_cast<int64_t>(route.body.size() / 2);
        server.Set(Path(i), route);
    }
};

TEST(ZelvoraSrcStall, StopAndSeekAnswerWhileAPartStalls) {
    KeepLoopbackOffProxies();
    enum class Call { Stop, Seek };
    struct Case {
        const char* where;
        size_t part;
        bool beforeHeaders;
        Call call;
    } cases[] = {
        {"stop, blocked in the open of part 1", 0, true, Call::Stop},
        {"stop, blocked in part 2's body", 1, false, Call::Stop},
        {"flushing seek, blocked in part 2's body", 1, false, Call::Seek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        StallingParts parts;
        ASSERT_TRUE(parts.Start());
        FaultServer& server = parts.server;
        parts.Stall(c.part, c.beforeHeaders);
        const std::string path = StallingParts::Path(c.part);
        const int requestsBefore = server.RequestCount(path);
        auto play = std::make_unique<Playbin>(parts.uri);
        ASSERT_NE(gst_element_set_state(play->pipeline, GST_STATE_PLAYING),
                  GST_STATE_CHANGE_FAILURE);
        if (!c.beforeHeaders) {
            // Playing part 1 first.
            std::string error;
            ASSERT_TRUE(WaitAsyncDone(play->pipeline, &error)) << error;
        }
        // The element's read waits on the stalled answer now.
        ASSERT_TRUE(server.AwaitStalls(path, 1));
        if (c.call == Call::Stop) {
            EXPECT_EQ(gst_element_set_state(play->pipeline, GST_STATE_NULL),
                      GST_STATE_CHANGE_SUCCESS);
            // It returned while the server still held the answer: the
            // client left it, and never asked again (a stall limit would
            // have retried).
            EXPECT_TRUE(server.AwaitFinished(path, 1));
            EXPECT_EQ(server.RequestCount(path), requestsBefore + 1);
        } else {
            play->Arm();
            ASSERT_TRUE(gst_element_seek_simple(
                play->pipeline, GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                GST_SECOND));
            // Every later request of the part asks it from its start: the
            // join restarted; none resumed the stalled answer, as a stall
            // limit would have.
            for (const std::string& request : server.Requests(path)) {
                EXPECT_EQ(
                    request.find("Range: bytes=" + std::to_string(parts.bodies[c.part].size() / 2)),
                    std::string::npos)
                    << request;
            }
            // Plays from the keyframe at or before the target (part 1 starts at 0).
            const GstClockTime first = play->AwaitFirstAfterArm();
            ASSERT_NE(first, GST_CLOCK_TIME_NONE) << "no frame after the seek";
            EXPECT_LE(first, GST_SECOND);
            // The stream runs into the stall again; stopping still answers.
            ASSERT_TRUE(server.AwaitStalls(path, 2));
            EXPECT_EQ(gst_element_set_state(play->pipeline, GST_STATE_NULL),
                      GST_STATE_CHANGE_SUCCESS);
        }
        EXPECT_TRUE(play->PoppedErrors().empty()) << "a cancel is no loss";
    }
}

}  // namespace
