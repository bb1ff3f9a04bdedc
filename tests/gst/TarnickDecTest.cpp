// tarnickdec and tarnickaudiodec in real pipelines: every codec's decoded
// bytes against ffmpeg's own decoding of the same file, and playbin choosing
// them for a plist:// playlist when they rank first.
#include <gtest/gtest.h>

#include "tests/gst/GstTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

struct DecodeCase {
    const char* file;
    const char* demux;   ///< GStreamer demuxer and parser before the decoder
    const char* ffmpeg;  ///< ffmpeg output options giving the same format
    const char* ffmpegInput = "";  ///< ffmpeg decoding options, before -i
};

void ExpectSameBytes(const DecodeCase& c, const char* decoder) {
    TempDir dir;
    std::string ours = dir.File("gst.raw");
    std::string theirs = dir.File("ffmpeg.raw");
    std::string input = MediaPath(c.file);
    std::string launch = Capture("gst-launch-1.0 -q filesrc location=" + Quote(input) + " ! " +
                                 c.demux + " ! " + decoder + " ! filesink location=" +
                                 Quote(ours) + " 2>&1; echo exit=$?");
    ASSERT_NE(launch.find("exit=0"), std::string::npos) << launch;
    Capture("ffmpeg -v error -y " + std::string(c.ffmpegInput) + " -i " + Quote(input) +
            " " + c.ffmpeg + " " + Quote(theirs) + " 2>&1");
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

TEST(TarnickDec, PlaybinUsesThemForAPlaylistWhenTheyRankFirst) {
    TempDir dir;
    std::string playlist = dir.Write("l.plist", "LOCAL\n" + MediaPath("join-part0.flv") + "\n" +
                                                    MediaPath("join-part1.flv") + "\n");
    std::string out = Capture(
        "GST_PLUGIN_FEATURE_RANK=tarnickdec:MAX,tarnickaudiodec:MAX gst-launch-1.0 -v playbin "
        "uri=" + Quote("plist://" + playlist) +
        " video-sink=fakesink audio-sink=fakesink 2>&1; echo exit=$?");
    EXPECT_NE(out.find("Got EOS"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos);
    EXPECT_NE(out.find("/TarnickVideoDec:"), std::string::npos) << "video through tarnickdec";
    EXPECT_NE(out.find("/TarnickAudioDec:"), std::string::npos) << "audio through tarnickaudiodec";
}

}  // namespace
