// gst-stall RUNS: how fast a player gets its thread back from zelvorasrc
// while a part stalls. playbin with zelvorasrc and fake sinks plays a
// 4-part network playlist (parts of about 10 s on a loopback fault server)
// whose part 2 is served one byte a second; it plays until no video buffer
// has come for 3 s. Then, per run on a fresh pipeline:
//   stop   the time set_state(NULL) takes to return
//   seek   the time a flushing key-unit seek back to 1 s takes to return,
//          and until the first video buffer after it arrives
// Prints the median and the worst of each in milliseconds. Needs the
// plugin on GST_PLUGIN_PATH (bench/gst-stall.sh sets it up).
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FaultServer.h"
#include "tests/support/Playlists.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kParts = 4;
constexpr int kSlowPart = 1;  ///< the second part
constexpr auto kQuiet = std::chrono::seconds(3);

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Player {
    GstElement* pipeline = nullptr;
    std::mutex mutex;
    std::condition_variable arrived;
    Clock::time_point lastVideo = Clock::now();
    bool armed = false;
    bool cameAfterArm = false;
    Clock::time_point firstAfterArm;

    explicit Player(const std::string& uri) {
        pipeline = gst_element_factory_make("playbin", nullptr);
        GstElement* video = gst_element_factory_make("fakesink", nullptr);
        GstElement* audio = gst_element_factory_make("fakesink", nullptr);
        g_object_set(video, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(video, "handoff",
                         G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer data) {
                             auto* self = static_cast<Player*>(data);
                             std::lock_guard<std::mutex> lock(self->mutex);
                             self->lastVideo = Clock::now();
                             if (self->armed && !self->cameAfterArm) {
                                 self->cameAfterArm = true;
                                 self->firstAfterArm = self->lastVideo;
                                 self->arrived.notify_all();
                             }
                         }),
                         this);
        g_object_set(pipeline, "uri", uri.c_str(), "video-sink", video, "audio-sink", audio,
                     nullptr);
    }
    ~Player() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    // PLAYING until no video buffer came for kQuiet.
    bool PlayIntoTheStall() {
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> lock(mutex);
            if (Clock::now() - lastVideo >= kQuiet) return true;
        }
    }
};

struct Figures {
    std::vector<double> values;
    void Print(const char* name) {
        if (values.empty()) {
            std::printf("%-28s failed\n", name);
            return;
        }
        std::sort(values.begin(), values.end());
        std::printf("%-28s median %8.1f ms   worst %8.1f ms   (%zu runs)\n", name,
                    values[values.size() / 2], values.back(), values.size());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    gst_init(&argc, &argv);
    FaultServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the fault server\n");
        return 1;
    }
    std::vector<PlaylistPartLine> lines;
    for (int i = 0; i < kParts; ++i) {
        FaultRoute route;
        route.body = ReadFileBytes(MediaPath("seek-part" + std::to_string(i) + ".mp4"));
        if (route.body.empty()) {
            std::fprintf(stderr, "missing test media (build the test_media target)\n");
            return 1;
        }
        if (i == kSlowPart) {
            route.trickleBytes = 1;
            route.trickleDelayMs = 1000;
        }
        lines.push_back({route.body.size(), 10.0, ""});
        const std::string path = "/p" + std::to_string(i);
        lines.back().url = server.Url(path);
        server.Set(path, std::move(route));
    }
    TempDir dir;
    const std::string uri = "plist://" + dir.Write("slow.plist", NetworkPlaylistText(lines, "", 0));

    Figures stop, seekReturn, seekFirst;
    for (int run = 0; run < runs; ++run) {
        {
            Player player(uri);
            if (!player.PlayIntoTheStall()) break;
            const Clock::time_point start = Clock::now();
            gst_element_set_state(player.pipeline, GST_STATE_NULL);
            stop.values.push_back(Ms(start, Clock::now()));
        }
        {
            Player player(uri);
            if (!player.PlayIntoTheStall()) break;
            {
                std::lock_guard<std::mutex> lock(player.mutex);
                player.armed = true;
            }
            const Clock::time_point start = Clock::now();
            const bool sought = gst_element_seek_simple(
                player.pipeline, GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                GST_SECOND);
            const Clock::time_point returned = Clock::now();
            std::unique_lock<std::mutex> lock(player.mutex);
            const bool came = player.arrived.wait_for(lock, std::chrono::seconds(300),
                                                      [&] { return player.cameAfterArm; });
            if (!sought || !came) {
                std::fprintf(stderr, "run %d: the seek %s\n", run,
                             sought ? "brought no buffer" : "was refused");
                continue;
            }
            seekReturn.values.push_back(Ms(start, returned));
            seekFirst.values.push_back(Ms(start, player.firstAfterArm));
        }
    }
    stop.Print("set_state(NULL) returns");
    seekReturn.Print("seek to 1 s returns");
    seekFirst.Print("first buffer after the seek");
    server.Stop();
    return 0;
}
