#include "tests/gst/GstTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/TempDir.h"

namespace {

// Once per test program: the plugin from the build tree, its own registry,
// and the build's libraries named explicitly.
class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        registry_ = new TempDir;
        setenv("GST_PLUGIN_PATH", TEST_LIB_DIR "/gstreamer-1.0", 1);
        setenv("GST_REGISTRY", registry_->File("registry.bin").c_str(), 1);
        setenv("GST_REGISTRY_FORK", "no", 1);
        setenv("ZELVORA_LIBRARY", TEST_LIB_DIR "/libzelvora.so", 1);
        setenv("TARNICK_LIBRARY", TEST_LIB_DIR "/libtarnick.so", 1);
        gst_init(nullptr, nullptr);
    }
    void TearDown() override {
        gst_deinit();
        delete registry_;
    }

private:
    TempDir* registry_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GstEnvironment);

std::string ErrorText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else
        gst_message_parse_warning(message, &error, &debug);
    std::string text = error ? error->message : "?";
    if (debug) text += std::string(" (") + debug + ")";
    if (error) g_error_free(error);
    g_free(debug);
    return text;
}

// The first error's slots and details; every error's text.
void NoteError(RunOutcome* out, GstMessage* message) {
    out->errors.push_back(ErrorText(message));
    if (!out->error.empty()) return;
    out->error = out->errors.back();
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    out->errorMessage = error ? error->message : "";
    out->errorDebug = debug ? debug : "";
    if (error) g_error_free(error);
    g_free(debug);
    const GstStructure* details = nullptr;
    gst_message_parse_error_details(message, &details);
    guint status = 0;
    if (details && gst_structure_get_uint(details, "http-status-code", &status))
        out->errorHttpStatus = static_cast<int>(status);
}

}  // namespace

#ifdef GST_TEST_SANITIZER_PRELOAD
// GStreamer builds its registry by loading every installed plugin into this
// process; what those plugins and their libraries (fontconfig, camera
// drivers ...) never free shows with stacks too shallow to tell from ours
// through uninstrumented code. Leak checking stays off here; AddressSanitizer
// still checks every access of the plugin and the libraries.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

RunOutcome RunToEnd(GstElement* pipeline, int timeoutSeconds) {
    RunOutcome out;
    GstBus* bus = gst_element_get_bus(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The reason is on the bus already.
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        if (message) {
            NoteError(&out, message);
            gst_message_unref(message);
        } else {
            out.error = "cannot start";
        }
    }
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds) * G_USEC_PER_SEC;
    while (!out.eos && out.error.empty()) {
        gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0) {
            out.error = "no end within the time limit";
            break;
        }
        GstMessage* message = gst_bus_timed_pop(bus, static_cast<GstClockTime>(left) * 1000);
        if (!message) continue;
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                out.eos = true;
                break;
            case GST_MESSAGE_ERROR:
                NoteError(&out, message);
                break;
            case GST_MESSAGE_WARNING:
                out.warnings.push_back(ErrorText(message));
                break;
            case GST_MESSAGE_BUFFERING: {
                gint percent = 0;
                gst_message_parse_buffering(message, &percent);
                out.bufferingPercents.push_back(percent);
                break;
            }
            default:
                break;
        }
        gst_message_unref(message);
    }
    // What autoplugging chose, read from the pipeline itself before it stops.
    if (GST_IS_BIN(pipeline)) {
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        GstIteratorResult r;
        while ((r = gst_iterator_next(it, &item)) != GST_ITERATOR_DONE && r != GST_ITERATOR_ERROR) {
            if (r == GST_ITERATOR_RESYNC) {
                out.factories.clear();
                gst_iterator_resync(it);
                continue;
            }
            GstElementFactory* factory =
                gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
            if (factory) out.factories.push_back(GST_OBJECT_NAME(factory));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // Whatever else was posted until the pipeline stopped.
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        out.errors.push_back(ErrorText(message));
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return out;
}

bool WaitAsyncDone(GstElement* pipeline, std::string* error, int timeoutSeconds) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(timeoutSeconds) * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (!message) {
        *error = "no ASYNC_DONE within the time limit";
        return false;
    }
    bool done = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
    if (!done) *error = ErrorText(message);
    gst_message_unref(message);
    return done;
}

std::string Capture(const std::string& command) {
    std::string out;
#ifdef GST_TEST_SANITIZER_PRELOAD
    // The GStreamer tools are not built with the sanitizers that the plugin
    // is built with in the sanitizer build: they get the runtime preloaded,
    // and GStreamer's own leaks are not ours to report.
    std::string run = "LD_PRELOAD=" GST_TEST_SANITIZER_PRELOAD
                      " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " +
                      command;
#else
    const std::string& run = command;
#endif
    FILE* pipe = popen(run.c_str(), "r");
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

std::vector<ProbedPacket> ProbePackets(const std::string& path, const char* streamType) {
    std::string select = std::string(streamType) == "video" ? "v:0" : "a:0";
    std::istringstream lines(Capture("ffprobe -v error -select_streams " + select +
                                     " -show_entries packet=pts_time,flags -of csv=p=0 " +
                                     Quote(path)));
    std::vector<ProbedPacket> packets;
    std::string line;
    while (std::getline(lines, line)) {
        size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        packets.push_back(
            {std::atof(line.substr(0, comma).c_str()), line.find('K', comma) != std::string::npos});
    }
    return packets;
}
