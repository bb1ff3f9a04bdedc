// tarnickdec and tarnickaudiodec in real pipelines: every codec's decoded
// bytes against ffmpeg's own decoding of the same file, and playbin choosing
// them for a plist:// playlist when they rank first.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "tests/gst/GstTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

struct DecodeCase {
    const char* file;
    const char* demux;             ///< GStreamer demuxer and parser before the decoder
    const char* ffmpeg;            ///< ffmpeg output options giving the same format
    const char* ffmpegInput = "";  ///< ffmpeg decoding options, before -i
};

void ExpectSameBytes(const DecodeCase& c, const char* decoder) {
    TempDir dir;
    std::string ours = dir.File("gst.raw");
    std::string theirs = dir.File("ffmpeg.raw");
    std::string input = MediaPath(c.file);
    std::string launch =
        Capture("gst-launch-1.0 -q filesrc location=" + Quote(input) + " ! " + c.demux + " ! " +
                decoder + " ! filesink location=" + Quote(ours) + " 2>&1; echo exit=$?");
    ASSERT_NE(launch.find("exit=0"), std::string::npos) << launch;
    Capture("ffmpeg -v error -y " + std::string(c.ffmpegInput) + " -i " + Quote(input) + " " +
            c.ffmpeg + " " + Quote(theirs) + " 2>&1");
    std::string a = ReadFileBytes(ours);
    std::string b = ReadFileBytes(theirs);
    ASSERT_GT(b.size(), 10000u) << "ffmpeg decoded nothing";
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "decoded bytes differ from ffmpeg's";
}

TEST(TarnickDec, VideoMatchesFfmpegNv12ByteForByte) {
    const DecodeCase cases[] = {
        {"gst-h264.mkv", "matroskademux ! h264parse", "-pix_fmt nv12 -f rawvideo"},
        {"gst-hevc.mkv", "matroskademux ! h265parse", "-pix_fmt nv12 -f rawvideo"},
        {"gst-vp8.webm", "matroskademux", "-pix_fmt nv12 -f rawvideo"},
        {"gst-vp9.webm", "matroskademux ! vp9parse", "-pix_fmt nv12 -f rawvideo"},
        {"gst-mpeg1.mkv", "matroskademux ! mpegvideoparse", "-pix_fmt nv12 -f rawvideo"},
        {"gst-mpeg2.mkv", "matroskademux ! mpegvideoparse", "-pix_fmt nv12 -f rawvideo"},
        {"gst-mpeg4.mkv", "matroskademux ! mpeg4videoparse", "-pix_fmt nv12 -f rawvideo"},
        // B-frames and a 640-wide picture from the transform's own fixtures.
        {"tarnick-640x360.mp4", "qtdemux ! h264parse", "-pix_fmt nv12 -f rawvideo"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectSameBytes(c, "tarnickdec");
    }
}

TEST(TarnickDec, AudioMatchesFfmpegByteForByte) {
    const DecodeCase cases[] = {
        {"gst-aac.mka", "matroskademux ! aacparse", "-f f32le"},
        // ffmpeg trims the encoder delay it finds in the stream; the decoder
        // element hands on every decoded sample, as GStreamer's parsers expect.
        {"gst-mp3.mka", "matroskademux ! mpegaudioparse", "-f f32le", "-flags2 +skip_manual"},
        {"gst-flac.mka", "matroskademux ! flacparse", "-f s16le"},
        {"gst-alac.m4a", "qtdemux", "-f s16le"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectSameBytes(c, "tarnickaudiodec");
    }
}

// What a decoder element hands on, from the last flush on.
struct Collected {
    std::mutex mutex;
    std::string bytes;
};

GstPadProbeReturn Collect(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* c = static_cast<Collected*>(data);
    std::lock_guard<std::mutex> lock(c->mutex);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstMapInfo map;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            c->bytes.append(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
    } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
        c->bytes.clear();  // the seek starts the stream again
    }
    return GST_PAD_PROBE_OK;
}

// Links the demuxer's stream to the parser whenever the demuxer makes its
// pad, also when the pipeline starts again (a launch line's delayed link
// links once).
void LinkToParser(GstElement*, GstPad* pad, gpointer parser) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(parser), "sink");
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// Each element's "library" property, stop and flush: a library that cannot
// be loaded fails the caps with its path named; the real one decodes the
// whole file after a flushing seek back to the start made once the first
// output was out; stopped and started again, the element decodes it again.
TEST(TarnickDec, ElementsTakeTheLibraryPropertyFlushAndStartAgain) {
    struct Case {
        const char* file;
        const char* elements;  ///< demuxer "demux", parser "parse", decoder "dec", one stream
        const char* ffmpeg;    ///< ffmpeg output options giving the same format
    };
    const Case cases[] = {
        {"gst-h264.mkv", "matroskademux name=demux h264parse name=parse ! tarnickdec name=dec",
         "-pix_fmt nv12 -f rawvideo"},
        // Lossless: the samples after a flush are the same as from the start.
        {"gst-flac.mka", "matroskademux name=demux flacparse name=parse ! tarnickaudiodec name=dec",
         "-f s16le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        std::string theirs = dir.File("ffmpeg.raw");
        Capture("ffmpeg -v error -y -i " + Quote(MediaPath(c.file)) + " " + c.ffmpeg + " " +
                Quote(theirs) + " 2>&1");
        const std::string expected = ReadFileBytes(theirs);
        ASSERT_GT(expected.size(), 10000u) << "ffmpeg decoded nothing";

        Collected collected;  // outlives the pipeline that feeds it
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(
            ("filesrc location=\"" + MediaPath(c.file) + "\" ! " + c.elements + " ! fakesink")
                .c_str(),
            &error);
        ASSERT_NE(pipeline, nullptr) << (error ? error->message : "?");
        // Stopped and freed however the case ends.
        std::unique_ptr<GstElement, void (*)(GstElement*)> owner(pipeline, [](GstElement* p) {
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
        });
        GstElement* demux = gst_bin_get_by_name(GST_BIN(pipeline), "demux");
        GstElement* parse = gst_bin_get_by_name(GST_BIN(pipeline), "parse");
        GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
        g_signal_connect(demux, "pad-added", G_CALLBACK(LinkToParser), parse);
        for (GstElement* e : {demux, parse, dec}) gst_object_unref(e);  // the pipeline keeps them
        GstPad* src = gst_element_get_static_pad(dec, "src");
        gst_pad_add_probe(src,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          Collect, &collected, nullptr);
        gst_object_unref(src);

        const std::string missing = dir.File("missing/libtarnick.so");
        g_object_set(dec, "library", missing.c_str(), nullptr);
        gchar* library = nullptr;
        g_object_get(dec, "library", &library, nullptr);
        EXPECT_STREQ(library, missing.c_str());
        g_free(library);
        RunOutcome refused = RunToEnd(pipeline);
        EXPECT_FALSE(refused.eos);
        EXPECT_NE(refused.error.find(missing), std::string::npos) << refused.error;

        g_object_set(dec, "library", TEST_LIB_DIR "/libtarnick.so", nullptr);
        collected.bytes.clear();
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        std::string why;
        ASSERT_TRUE(WaitAsyncDone(pipeline, &why)) << why;
        {
            std::lock_guard<std::mutex> lock(collected.mutex);
            ASSERT_FALSE(collected.bytes.empty()) << "prerolled";
        }
        ASSERT_TRUE(gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0));
        ASSERT_TRUE(WaitAsyncDone(pipeline, &why)) << why;
        RunOutcome afterSeek = RunToEnd(pipeline);
        ASSERT_TRUE(afterSeek.eos) << afterSeek.error;
        EXPECT_TRUE(collected.bytes == expected)
            << "after a flush: " << collected.bytes.size() << " bytes of " << expected.size();

        collected.bytes.clear();
        RunOutcome again = RunToEnd(pipeline);
        ASSERT_TRUE(again.eos) << again.error;
        EXPECT_TRUE(collected.bytes == expected)
            << "started again: " << collected.bytes.size() << " bytes of " << expected.size();
    }
}

// Raises a decoder's rank for the life of the object, as
// GST_PLUGIN_FEATURE_RANK=NAME:MAX does for a player.
class RankFirst {
public:
    explicit RankFirst(const char* name)
        : feature_(GST_PLUGIN_FEATURE(gst_element_factory_find(name))) {
        EXPECT_NE(feature_, nullptr) << name;
        if (!feature_) return;
        old_ = gst_plugin_feature_get_rank(feature_);
        gst_plugin_feature_set_rank(feature_, G_MAXINT);
    }
    ~RankFirst() {
        if (!feature_) return;
        gst_plugin_feature_set_rank(feature_, old_);
        gst_object_unref(feature_);
    }

private:
    GstPluginFeature* feature_;
    guint old_ = 0;
};

// Which decoders playbin chose is read from the pipeline at its end. (The
// pad caps lines of "gst-launch-1.0 -v" cannot tell: GLib runs no two
// deep-notify emissions on one object at once, so when the audio and video
// streaming threads set caps at the same moment, one of their lines is
// dropped.)
TEST(TarnickDec, PlaybinUsesThemForAPlaylistWhenTheyRankFirst) {
    TempDir dir;
    std::string playlist = dir.Write("l.plist", "LOCAL\n" + MediaPath("join-part0.flv") + "\n" +
                                                    MediaPath("join-part1.flv") + "\n");
    RankFirst video("tarnickdec");
    RankFirst audio("tarnickaudiodec");
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    g_object_set(playbin, "uri", ("plist://" + playlist).c_str(), "video-sink",
                 gst_element_factory_make("fakesink", nullptr), "audio-sink",
                 gst_element_factory_make("fakesink", nullptr), nullptr);
    RunOutcome outcome = RunToEnd(playbin);
    gst_object_unref(playbin);
    EXPECT_TRUE(outcome.eos) << outcome.error;
    auto used = [&](const char* name) {
        return std::count(outcome.factories.begin(), outcome.factories.end(), name);
    };
    EXPECT_EQ(used("tarnickdec"), 1) << "video through tarnickdec";
    EXPECT_EQ(used("tarnickaudiodec"), 1) << "audio through tarnickaudiodec";
}

}  // namespace
