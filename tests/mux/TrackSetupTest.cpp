#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Zelvora/mux/AacConfig.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "Zelvora/mux/TrackSetup.h"
#include "tests/mux/MediaFile.h"
#include "tests/mux/MemorySink.h"
#include "tests/support/TempDir.h"

namespace {

TEST(AacConfig, ChannelsAndFrequencyFromTheFirstTwoBytes) {
    struct Case {
        const char* bytes;
        uint32_t frequency;
        uint32_t channels;
    } cases[] = {
        {"12 10", 44100, 2},  // AAC-LC, index 4, 2 channels
        {"11 90", 48000, 2},
        {"13 08", 24000, 1},
        {"13 88", 22050, 1},
        {"11 88 56 E5 00", 48000, 1},  // longer configurations: only the head is read
        {"10 00", 0, 0},               // channel configuration 0: none
        {"12 00", 0, 0},
        {"16 90", 0, 2},      // index 13
        {"17 10", 0, 2},      // index 14
        {"17 90", 0, 2},      // index 15
        {"12 30", 44100, 6},  // 5.1
        {"12 38", 44100, 8},  // configuration 7 is 7.1
        {"12 40", 44100, 8},
        {"12 48", 0, 0},  // configuration 9: beyond the table of layouts
    };
    for (const auto& c : cases) {
        const std::string bytes = Hex(c.bytes);
        AacAudioParams p;
        ASSERT_TRUE(ReadAacConfig(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &p))
            << c.bytes;
        EXPECT_EQ(p.samplingFrequency, c.frequency) << c.bytes;
        EXPECT_EQ(p.channels, c.channels) << c.bytes;
        EXPECT_EQ(p.bitDepth, 16u) << c.bytes;
    }
    const uint8_t one = 0x12;
    AacAudioParams p;
    EXPECT_FALSE(ReadAacConfig(&one, 1, &p));
}

// A part opened as the engine opens it, with the streams it would choose.
struct Part {
    explicit Part(const char* file) : format(OpenMedia(MediaPath(file))) {
        if (format) {
            audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        }
    }
    // Replaces a stream's extradata (the part's own copy, freed with it).
    void SetExtradata(int stream, const std::string& bytes) {
        AVCodecParameters* par = format->streams[stream]->codecpar;
        av_freep(&par->extradata);
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(par->extradata, bytes.data(), bytes.size());
        par->extradata_size = static_cast<int>(bytes.size());
    }
    std::string Extradata(int stream) const {
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        return std::string(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    }
    FormatPtr format;
    int audio = -1;
    int video = -1;
};

std::string Bytes(const MemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Data()), s.Length());
}

TEST(TrackSetup, RealPartsBecomeAVideoAndAnAudioTrack) {
    struct Case {
        const char* file;
        uint32_t width, height, frequency, channels;
    } cases[] = {
        {"part_h264_aac.mp4", 320, 240, 44100, 2},
        {"part_h264_aac.flv", 320, 240, 44100, 2},
        {"part_h264_aac_mono22k.mp4", 320, 240, 22050, 1},
    };
    for (const auto& c : cases) {
        Part part(c.file);
        ASSERT_TRUE(part.format) << c.file;
        MemorySink sink;
        MatroskaSegmentWriter writer(&sink);
        MemoryStream audioCopy, videoCopy;
        ASSERT_TRUE(
            TrackSetup(part.format.get(), part.audio, part.video, &writer, &audioCopy, &videoCopy))
            << c.file;

        ASSERT_EQ(writer.Tracks().size(), 2u) << c.file;
        const TrackEntryRecord& v = writer.Tracks()[0];
        const TrackEntryRecord& a = writer.Tracks()[1];
        EXPECT_EQ(v.kind, TrackEntryRecord::kVideo);
        EXPECT_STREQ(v.codecId, "V_MPEG4/ISO/AVC");
        EXPECT_EQ(v.sourceStreamIndex, part.video);
        EXPECT_EQ(v.pixelWidth, c.width) << c.file;
        EXPECT_EQ(v.pixelHeight, c.height) << c.file;
        EXPECT_EQ(std::string(v.codecPrivate.begin(), v.codecPrivate.end()),
                  part.Extradata(part.video));
        EXPECT_EQ(a.kind, TrackEntryRecord::kAudio);
        EXPECT_STREQ(a.codecId, "A_AAC");
        EXPECT_EQ(a.sourceStreamIndex, part.audio);
        EXPECT_EQ(a.samplingFrequency, c.frequency) << c.file;
        EXPECT_EQ(a.channels, c.channels) << c.file;
        EXPECT_EQ(a.bitDepth, 16u);
        EXPECT_EQ(std::string(a.codecPrivate.begin(), a.codecPrivate.end()),
                  part.Extradata(part.audio));
        EXPECT_EQ(Bytes(audioCopy), part.Extradata(part.audio));
        EXPECT_EQ(Bytes(videoCopy), part.Extradata(part.video));

        // The tracks as written, with a few of the part's frames, agree with
        // what FFmpeg reads from the part itself.
        ASSERT_TRUE(writer.WriteHeader(2.0));
        writer.maxClusterBytes = 1;
        for (const auto& p : ReadPackets(part.format.get(), 10)) {
            BlockRecord b;
            b.streamIndex = p.stream;
            b.data = reinterpret_cast<const uint8_t*>(p.data.data());
            b.size = static_cast<uint32_t>(p.data.size());
            b.time = static_cast<double>(p.pts) * av_q2d(p.timeBase);
            b.keyframe = p.key && p.stream == part.video;
            ASSERT_TRUE(writer.WriteFrame(b)) << c.file;
        }
        writer.CloseCluster();
        TempDir dir;
        const std::string path = dir.File("joined.mkv");
        std::ofstream(path, std::ios::binary) << sink.Bytes();
        FormatPtr back = OpenMedia(path);
        ASSERT_TRUE(back) << c.file;
        ASSERT_EQ(back->nb_streams, 2u);
        const AVCodecParameters* src = part.format->streams[part.audio]->codecpar;
        EXPECT_EQ(back->streams[0]->codecpar->width,
                  part.format->streams[part.video]->codecpar->width);
        EXPECT_EQ(back->streams[0]->codecpar->height,
                  part.format->streams[part.video]->codecpar->height);
        EXPECT_EQ(back->streams[1]->codecpar->sample_rate, src->sample_rate) << c.file;
        EXPECT_EQ(back->streams[1]->codecpar->ch_layout.nb_channels, src->ch_layout.nb_channels)
            << c.file;
    }
}

TEST(TrackSetup, RefusesPartsItCannotJoin) {
    struct Case {
        const char* what;
        const char* file;
        int stream;         ///< stream whose extradata is replaced, or -1
        bool videoStream;   ///< which of the two
        std::string bytes;  ///< replacement extradata
    };
    Part probe("part_h264_aac.mp4");
    ASSERT_TRUE(probe.format);
    const std::string avcc = probe.Extradata(probe.video);
    const size_t spsLength = (static_cast<uint8_t>(avcc[6]) << 8) | static_cast<uint8_t>(avcc[7]);
    const Case cases[] = {
        {"Annex-B video configuration (MPEG-TS)", "part_h264_aac.ts", -1, false, ""},
        {"MP3 audio", "part_h264_mp3.mp4", -1, false, ""},
        {"MPEG-4 Part 2 video", "part_mpeg4_aac.mp4", -1, false, ""},
        {"FLAC audio: no channels or frequency", "part_h264_flac.mkv", -1, false, ""},
        {"a single stream", "part_video_only.mp4", -1, false, ""},
        {"AAC channel configuration 0", "part_h264_aac.mp4", 0, false, Hex("12 00")},
        {"AAC frequency index 13", "part_h264_aac.mp4", 0, false, Hex("16 90")},
        {"one byte of AAC configuration", "part_h264_aac.mp4", 0, false, Hex("12")},
        {"SPS running one byte past the record", "part_h264_aac.mp4", 0, true,
         avcc.substr(0, 8 + spsLength - 1)},
        {"record of 7 bytes", "part_h264_aac.mp4", 0, true, avcc.substr(0, 7)},
        {"record version 0", "part_h264_aac.mp4", 0, true, std::string(1, '\0') + avcc.substr(1)},
        {"first NAL unit not an SPS", "part_h264_aac.mp4", 0, true,
         avcc.substr(0, 8) + std::string(1, '\x68') + avcc.substr(9)},
    };
    for (const auto& c : cases) {
        Part part(c.file);
        ASSERT_TRUE(part.format) << c.what;
        if (c.stream >= 0) {
            part.SetExtradata(c.videoStream ? part.video : part.audio, c.bytes);
        }
        MemorySink sink;
        MatroskaSegmentWriter writer(&sink);
        MemoryStream audioCopy, videoCopy;
        audioCopy.Write("old", 3);
        EXPECT_FALSE(
            TrackSetup(part.format.get(), part.audio, part.video, &writer, &audioCopy, &videoCopy))
            << c.what;
        EXPECT_TRUE(writer.Tracks().empty()) << c.what;
        EXPECT_EQ(Bytes(audioCopy), "old") << c.what;
        EXPECT_EQ(videoCopy.Length(), 0u) << c.what;
    }
}

TEST(TrackSetup, RefusesMissingOrSwappedStreams) {
    Part part("part_h264_aac.mp4");
    ASSERT_TRUE(part.format);
    struct Case {
        const char* what;
        const AVFormatContext* format;
        int audio, video;
    } cases[] = {
        {"no part open", nullptr, part.audio, part.video},
        {"audio index beyond the streams", part.format.get(), 2, part.video},
        {"video index beyond the streams", part.format.get(), part.audio, 7},
        {"negative index", part.format.get(), -1, part.video},
        {"streams swapped", part.format.get(), part.video, part.audio},
    };
    for (const auto& c : cases) {
        MatroskaSegmentWriter writer(nullptr);
        MemoryStream audioCopy, videoCopy;
        EXPECT_FALSE(TrackSetup(c.format, c.audio, c.video, &writer, &audioCopy, &videoCopy))
            << c.what;
        EXPECT_TRUE(writer.Tracks().empty()) << c.what;
    }
}

TEST(TrackSetup, CodecConfigComparison) {
    Part first("part_h264_aac.mp4");
    ASSERT_TRUE(first.format);
    MatroskaSegmentWriter writer(nullptr);
    MemoryStream audioCopy, videoCopy;
    ASSERT_TRUE(
        TrackSetup(first.format.get(), first.audio, first.video, &writer, &audioCopy, &videoCopy));
    EXPECT_TRUE(
        CodecConfigUnchanged(first.format.get(), first.audio, first.video, audioCopy, videoCopy))
        << "the part that was set up";

    const std::string video = first.Extradata(first.video);
    const std::string audio = first.Extradata(first.audio);
    std::string videoFlipped = video;
    videoFlipped.back() ^= 1;
    std::string audioFlipped = audio;
    audioFlipped[1] ^= 0x08;
    struct Case {
        const char* what;
        const char* file;
        const std::string* newVideo;
        const std::string* newAudio;
        bool unchanged;
    };
    const std::string videoLonger = video + std::string(1, '\0');
    const Case cases[] = {
        {"the same encode in another container", "part_h264_aac.flv", nullptr, nullptr, true},
        {"other audio settings", "part_h264_aac_mono22k.mp4", nullptr, nullptr, false},
        {"one video byte differs", "part_h264_aac.mp4", &videoFlipped, nullptr, false},
        {"one audio byte differs", "part_h264_aac.mp4", nullptr, &audioFlipped, false},
        {"video one byte longer", "part_h264_aac.mp4", &videoLonger, nullptr, false},
        {"byte-identical copies", "part_h264_aac.mp4", &video, &audio, true},
    };
    for (const auto& c : cases) {
        Part next(c.file);
        ASSERT_TRUE(next.format) << c.what;
        if (c.newVideo) next.SetExtradata(next.video, *c.newVideo);
        if (c.newAudio) next.SetExtradata(next.audio, *c.newAudio);
        EXPECT_EQ(
            CodecConfigUnchanged(next.format.get(), next.audio, next.video, audioCopy, videoCopy),
            c.unchanged)
            << c.what;
    }
    EXPECT_FALSE(CodecConfigUnchanged(first.format.get(), 5, first.video, audioCopy, videoCopy))
        << "a missing stream has empty configuration";
}

}  // namespace
