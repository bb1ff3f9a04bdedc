/*
 * Follows a media part from its codec configuration to the tracks and frames of the joined file.
 * The first tests check the byte-level helpers for AAC configurations, ADTS headers and H.264 NAL
 * units. Part then opens a real file, ChooseStreams picks its streams and DescribePartCodecs fills
 * a PartCodecs, which TrackSetup turns into writer tracks and MatchPartCodecs compares with that
 * of the first part. PacketShaper uses the same descriptions to bring each frame into the form the
 * track expects, so UsePart has to come before the first frame of a part.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Zelvora/mux/AacConfig.h"
#include "Zelvora/mux/AvcNal.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "Zelvora/mux/PacketShaper.h"
#include "Zelvora/mux/PartCodecs.h"
#include "Zelvora/mux/TrackSetup.h"
#include "tests/mux/MediaFile.h"
#include "tests/mux/MemorySink.h"
#include "tests/support/TempDir.h"

namespace {

// Gives a view, not a copy: the pointer is good only while the string lives unchanged. An empty
// string still gives a non-null pointer, so absence shows in the size.
const uint8_t* U8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The fields are 5 bits of object type, 4 of frequency index and 4 of channel configuration. 12 10
// is 00010 0100 0010: type 2, index 4 (44100 Hz), 2 channels. Channel configurations are not plain
// counts, since 7 stands for 8 channels.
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
        // The call succeeds even when a value is unusable and reports that value as 0, so a caller
        // has to check the fields as well as the result. An unusable channel configuration clears
        // the frequency too, as in 12 00.
        ASSERT_TRUE(ReadAacConfig(U8(bytes), bytes.size(), &p)) << c.bytes;
        EXPECT_EQ(p.samplingFrequency, c.frequency) << c.bytes;
        EXPECT_EQ(p.channels, c.channels) << c.bytes;
        EXPECT_EQ(p.bitDepth, 16u) << c.bytes;
    }
    // The three fields take 13 bits, so a single byte cannot hold them.
    const uint8_t one = 0x12;
    AacAudioParams p;
    EXPECT_FALSE(ReadAacConfig(&one, 1, &p));
}

// The "no SBR" extension FFmpeg's encoder appends makes GStreamer's Matroska
// demuxer announce twice the rate (88200 Hz for 44100 Hz): the track header
// carries the configuration without it, anything else as it is.
TEST(AacConfig, TrackConfigurationDropsOnlyTheEmptySbrExtension) {
    // In 56 E5 00 the first 11 bits are the sync word 0x2B7, the next 5 are object type 5 (SBR),
    // and the bit after them says whether SBR is present. With 80 as the last byte that bit is
    // set, and the extension has to stay.
    struct Case {
        const char* what;
        const char* bytes;
        const char* track;
    } cases[] = {
        {"LC with the extension saying no SBR", "12 10 56 E5 00", "12 10"},
        {"LC, 48 kHz mono, the same", "11 88 56 E5 00", "11 88"},
        {"the extension saying SBR is present", "12 10 56 E5 80", "12 10 56 E5 80"},
        {"plain LC", "12 10", "12 10"},
        {"HE-AAC (object type 5) keeps everything", "2B 92 08 00", "2B 92 08 00"},
        {"another sync word", "12 10 56 E4 00", "12 10 56 E4 00"},
        {"GASpecificConfig flags set", "12 11 56 E5 00", "12 11 56 E5 00"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Hex(c.bytes);
        std::vector<uint8_t> track = TrackAacConfig(U8(bytes), bytes.size());
        EXPECT_EQ(ToHex(std::string(track.begin(), track.end())), ToHex(Hex(c.track))) << c.what;
    }
}

// The frame size is 13 bits spread over three bytes: in 80 1E 7F it is (0x1E << 3) + (0x7F >> 5) =
// 0xF0 + 3 = 0xF3. It counts the header, so the row with 00 1F, which gives 0, is refused. The
// header alone is enough to read: the rows that pass hold far fewer than 243 bytes. The object
// type is the 2-bit profile plus one, 1 + 1 = 2 for LC.
TEST(AacConfig, AdtsHeaders) {
    struct Case {
        const char* what;
        const char* bytes;
        bool ok;
        uint32_t headerSize, frameSize, objectType, frequencyIndex, channels;
        const char* config;
    } cases[] = {
        // FF F1: MPEG-4, no CRC; 50: LC, 44.1 kHz; 80: 2 channels; frame 0x0F3 bytes.
        {"LC stereo 44.1 kHz without CRC", "FF F1 50 80 1E 7F FC", true, 7, 0xF3, 2, 4, 2, "12 10"},
        {"with CRC", "FF F0 50 80 1E 7F FC 12 34", true, 9, 0xF3, 2, 4, 2, "12 10"},
        {"mono 22.05 kHz", "FF F1 5C 40 1E 7F FC", true, 7, 0xF3, 2, 7, 1, "13 88"},
        {"no sync word", "FF E1 50 80 1E 7F FC", false, 0, 0, 0, 0, 0, ""},
        {"six bytes", "FF F1 50 80 1E 7F", false, 0, 0, 0, 0, 0, ""},
        {"frame shorter than its header", "FF F1 50 80 00 1F FC", false, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const std::string bytes = Hex(c.bytes);
        AdtsHeader h;
        ASSERT_EQ(ReadAdtsHeader(U8(bytes), bytes.size(), &h), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(h.headerSize, c.headerSize) << c.what;
        EXPECT_EQ(h.frameSize, c.frameSize) << c.what;
        EXPECT_EQ(h.objectType, c.objectType) << c.what;
        EXPECT_EQ(h.frequencyIndex, c.frequencyIndex) << c.what;
        EXPECT_EQ(h.channelConfig, c.channels) << c.what;
        std::vector<uint8_t> config = AacConfigFromAdts(h);
        EXPECT_EQ(ToHex(std::string(config.begin(), config.end())), ToHex(Hex(c.config))) << c.what;
    }
}

// Reads through the spans' pointers, so the bytes that were split must still be alive. An empty
// list gives an empty string, which is what the row without a start code expects.
std::string Units(const std::vector<avc::NalSpan>& units) {
    std::string out;
    for (const auto& u : units) {
        if (!out.empty()) out += " | ";
        out += ToHex(std::string(reinterpret_cast<const char*>(u.data), u.size));
    }
    return out;
}

TEST(AvcNal, AnnexBAndLengthPrefixedUnits) {
    struct Case {
        const char* what;
        const char* bytes;
        const char* units;
    } cases[] = {
        {"4- and 3-byte start codes", "00 00 00 01 09 F0 00 00 01 67 64 00 00 00 01 65 88",
         "09 F0 | 67 64 | 65 88"},
        {"trailing zeros belong to no unit", "00 00 01 65 88 00 00", "65 88"},
        {"bytes before the first start code", "12 34 00 00 01 41 9A", "41 9A"},
        {"no start code", "65 88 84", ""},
        {"emulation prevention stays", "00 00 01 65 00 00 03 01 00 00 01 41", "65 00 00 03 01 | 41"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Hex(c.bytes);
        EXPECT_EQ(Units(avc::SplitAnnexB(U8(bytes), bytes.size())), c.units) << c.what;
    }

    std::vector<avc::NalSpan> units;
    const std::string two = Hex("00 00 00 02 65 88 00 00 00 01 41");
    ASSERT_TRUE(avc::SplitLengthPrefixed(U8(two), two.size(), 4, &units));
    EXPECT_EQ(Units(units), "65 88 | 41");
    const std::string shortLength = Hex("00 02 65 88 00 01 41");
    // The vector from the call before is passed in again and must come back with two units, not
    // four: the split replaces what it held.
    ASSERT_TRUE(avc::SplitLengthPrefixed(U8(shortLength), shortLength.size(), 2, &units));
    EXPECT_EQ(Units(units), "65 88 | 41");
    // One byte less leaves the second unit's length of 1 with no data behind it.
    EXPECT_FALSE(avc::SplitLengthPrefixed(U8(two), two.size() - 1, 4, &units)) << "runs past the end";
    EXPECT_FALSE(avc::SplitLengthPrefixed(U8(two), two.size(), 3, &units)) << "no such length size";

    std::vector<uint8_t> out;
    const std::string unit = Hex("65 88");
    ASSERT_TRUE(avc::AppendLengthPrefixed({U8(unit), unit.size()}, 4, &out));
    // The output still holds the first unit: this function appends, so a frame can be built up
    // unit by unit.
    ASSERT_TRUE(avc::AppendLengthPrefixed({U8(unit), unit.size()}, 1, &out));
    EXPECT_EQ(ToHex(std::string(out.begin(), out.end())), "00 00 00 02 65 88 02 65 88");
    // 256 is one more than a single length byte can express.
    const std::string big(256, 'x');
    EXPECT_FALSE(avc::AppendLengthPrefixed({U8(big), big.size()}, 1, &out)) << "too long for 1 byte";
}

// A part opened as the engine opens it, with the streams it chooses and its
// first packets for configuration carried in-band.
struct Part {
    // When the file cannot be opened, format is null and chosen stays false, so tests check those
    // two before using the streams.
    explicit Part(const char* file) : format(OpenMedia(MediaPath(file))) {
        if (!format) return;
        chosen = ChooseStreams(format.get(), &video, &audio, &reason);
        // This reads up to 200 packets from format itself and leaves it at that point in the file.
        // A test that wants the frames from the start has to open the file again.
        for (const MediaPacket& p : ReadPackets(format.get(), 200)) {
            if (p.stream == video && p.key && keyframe.empty()) keyframe = p.data;
            if (p.stream == audio && firstAudio.empty()) firstAudio = p.data;
        }
    }
    // The sets in first point into this Part's own strings, so an emptied keyframe or firstAudio
    // reaches DescribePartCodecs as a size of 0.
    bool Describe(PartCodecs* codecs, std::string* why) {
        FirstPackets first;
        first.video = U8(keyframe);
        first.videoSize = keyframe.size();
        first.audio = U8(firstAudio);
        first.audioSize = firstAudio.size();
        return DescribePartCodecs(format.get(), video, audio, first, codecs, why);
    }
    // Replaces a stream's extradata (the part's own copy, freed with it).
    void SetExtradata(int stream, const std::string& bytes) {
        AVCodecParameters* par = format->streams[stream]->codecpar;
        // libavformat frees extradata along with the stream, so the replacement has to come from
        // FFmpeg's allocator. The padding is zeroed and left out of extradata_size: FFmpeg's
        // parsers may read a little past the end of the data.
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
    bool chosen = false;
    int32_t audio = -1;
    int32_t video = -1;
    std::string reason;
    std::string keyframe, firstAudio;
};

TEST(TrackSetup, RealPartsBecomeAVideoAndAnAudioTrack) {
    struct Case {
        const char* file;
        uint32_t width, height, frequency, channels;
    } cases[] = {
        {"part_h264_aac.mp4", 320, 240, 44100, 2},
        {"part_h264_aac.flv", 320, 240, 44100, 2},
        {"part_h264_aac_mono22k.mp4", 320, 240, 22050, 1},
        // Parameter sets and ADTS headers in-band: the record and the
        // AudioSpecificConfig are built from them.
        {"part_h264_aac.ts", 320, 240, 44100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Part part(c.file);
        ASSERT_TRUE(part.format);
        ASSERT_TRUE(part.chosen) << part.reason;
        PartCodecs codecs;
        std::string why;
        ASSERT_TRUE(part.Describe(&codecs, &why)) << why;
        MemorySink sink;
        MatroskaSegmentWriter writer(&sink);
        ASSERT_TRUE(TrackSetup(codecs, &writer));

        ASSERT_EQ(writer.Tracks().size(), 2u);
        const TrackEntryRecord& v = writer.Tracks()[0];
        const TrackEntryRecord& a = writer.Tracks()[1];
        EXPECT_EQ(v.kind, TrackEntryRecord::kVideo);
        EXPECT_STREQ(v.codecId, "V_MPEG4/ISO/AVC");
        EXPECT_EQ(v.sourceStreamIndex, part.video);
        EXPECT_EQ(v.pixelWidth, c.width);
        EXPECT_EQ(v.pixelHeight, c.height);
        EXPECT_EQ(v.defaultDurationNs, 40000000u) << "25 fps";
        EXPECT_EQ(a.kind, TrackEntryRecord::kAudio);
        EXPECT_STREQ(a.codecId, "A_AAC");
        EXPECT_EQ(a.sourceStreamIndex, part.audio);
        EXPECT_EQ(a.samplingFrequency, c.frequency);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_EQ(a.bitDepth, 16u);
        std::string record(v.codecPrivate.begin(), v.codecPrivate.end());
        std::string config(a.codecPrivate.begin(), a.codecPrivate.end());
        // A part that brings its own record must have it copied byte for byte. With start codes
        // there is none to compare with, so the built record is parsed and its SPS is looked for
        // in the first keyframe.
        if (!codecs.videoAnnexB) {
            EXPECT_EQ(record, part.Extradata(part.video)) << "the part's own record";
        } else {
            // The record holds the sets the keyframe carries.
            avc::AvcConfigRecord read;
            ASSERT_TRUE(avc::ReadConfigRecord(U8(record), record.size(), &read));
            EXPECT_EQ(read.lengthSize, 4);
            ASSERT_EQ(read.sps.size(), 1u);
            ASSERT_EQ(read.pps.size(), 1u);
            std::string sps(read.sps[0].begin(), read.sps[0].end());
            EXPECT_NE(part.keyframe.find(sps), std::string::npos);
        }
        EXPECT_EQ(config.size(), 2u) << "without the no-SBR extension";

        // The tracks as written, with a few of the part's frames (shaped as
        // the muxer shapes them), agree with what FFmpeg reads from the part.
        ASSERT_TRUE(writer.WriteHeader(2.0));
        writer.maxClusterBytes = 1;
        PacketShaper shaper;
        // Track and part are the same description here, and false means no parameter sets are put
        // in front of keyframes.
        shaper.UsePart(codecs, codecs, false);
        // A second handle, because the constructor of Part has already read packets from the
        // first.
        FormatPtr again = OpenMedia(MediaPath(c.file));
        ASSERT_TRUE(again);
        for (const auto& p : ReadPackets(again.get(), 20)) {
            if (p.stream != part.video && p.stream != part.audio) continue;
            // Set by the shaper for one frame. The block is written before the next frame is
            // shaped, so nothing here needs the pointer to last longer.
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (p.stream == part.video)
                ASSERT_TRUE(shaper.ShapeVideo(U8(p.data), p.data.size(), p.key, &data, &size));
            else
                ASSERT_TRUE(shaper.ShapeAudio(U8(p.data), p.data.size(), &data, &size));
            BlockRecord b;
            b.streamIndex = p.stream;
            b.data = data;
            b.size = static_cast<uint32_t>(size);
            // AV_NOPTS_VALUE is the lowest 64-bit integer; multiplied by the time base it would
            // give a huge negative time, so a packet without pts goes in at 0.
            b.time = p.pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(p.pts) * av_q2d(p.timeBase);
            b.keyframe = p.key && p.stream == part.video;
            ASSERT_TRUE(writer.WriteFrame(b));
        }
        writer.CloseCluster();
        TempDir dir;
        const std::string path = dir.File("joined.mkv");
        std::ofstream(path, std::ios::binary) << sink.Bytes();
        FormatPtr back = OpenMedia(path);
        ASSERT_TRUE(back) << RunCommand("ffprobe -v error '" + path + "'").output;
        ASSERT_EQ(back->nb_streams, 2u);
        EXPECT_EQ(back->streams[0]->codecpar->width, static_cast<int>(c.width));
        EXPECT_EQ(back->streams[0]->codecpar->height, static_cast<int>(c.height));
        EXPECT_EQ(back->streams[1]->codecpar->sample_rate, static_cast<int>(c.frequency));
        EXPECT_EQ(back->streams[1]->codecpar->ch_layout.nb_channels, static_cast<int>(c.channels));
    }
}

TEST(TrackSetup, RefusesPartsItCannotJoinWithTheReason) {
    struct Case {
        const char* what;
        const char* file;
        bool videoStream;   ///< whose extradata is replaced
        std::string bytes;  ///< replacement extradata; empty: none
        const char* reason;
    };
    Part probe("part_h264_aac.mp4");
    ASSERT_TRUE(probe.format);
    const std::string avcc = probe.Extradata(probe.video);
    // In the avcC record bytes 6 and 7 are the length of the first SPS, high byte first, and the
    // SPS starts at byte 8. The casts matter where char is signed: a byte of 0x80 or more would
    // otherwise turn negative and spoil the sum.
    const size_t spsLength = (static_cast<uint8_t>(avcc[6]) << 8) | static_cast<uint8_t>(avcc[7]);
    // The video rows each damage a good record in one place: cut inside the SPS, cut inside its
    // length field, first byte 0 instead of 1, or 68 as the first SPS byte, which is NAL type 8
    // (PPS) and not 7. The zero byte is built with std::string(1, '\0'), since a plain literal
    // would end at it.
    const Case cases[] = {
        {"MP3 audio", "part_h264_mp3.mp4", false, "", "unsupported audio codec mp3"},
        {"MPEG-4 Part 2 video", "part_mpeg4_aac.mp4", false, "", "unsupported video codec mpeg4"},
        {"FLAC audio", "part_h264_flac.mkv", false, "", "unsupported audio codec flac"},
        {"video only", "part_video_only.mp4", false, "", "no AAC audio stream"},
        {"AAC channel configuration 0", "part_h264_aac.mp4", false, Hex("12 00"),
         "no usable AAC configuration"},
        {"AAC frequency index 13", "part_h264_aac.mp4", false, Hex("16 90"),
         "no usable AAC configuration"},
        {"one byte of AAC configuration", "part_h264_aac.mp4", false, Hex("12"),
         "no usable AAC configuration"},
        {"SPS running one byte past the record", "part_h264_aac.mp4", true,
         avcc.substr(0, 8 + spsLength - 1), "no usable H.264 configuration"},
        {"record of 7 bytes", "part_h264_aac.mp4", true, avcc.substr(0, 7),
         "no usable H.264 configuration"},
        {"no record and no start codes", "part_h264_aac.mp4", true,
         std::string(1, '\0') + avcc.substr(1), "no usable H.264 configuration"},
        {"first NAL unit not an SPS", "part_h264_aac.mp4", true,
         avcc.substr(0, 8) + std::string(1, '\x68') + avcc.substr(9), "no usable H.264 configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Part part(c.file);
        ASSERT_TRUE(part.format);
        // A part can be refused at two stages, and both must give the expected text: ChooseStreams
        // leaves it in part.reason, and if the streams were accepted, Describe has to fail and
        // write it to why.
        std::string why = part.reason;
        if (part.chosen) {
            if (!c.bytes.empty()) part.SetExtradata(c.videoStream ? part.video : part.audio, c.bytes);
            // The packets as MP4 holds them: no in-band configuration to fall back on.
            part.keyframe.clear();
            part.firstAudio.clear();
            PartCodecs codecs;
            EXPECT_FALSE(part.Describe(&codecs, &why));
        }
        EXPECT_EQ(why, c.reason);
    }
}

// The first H.264 and the first AAC stream, wherever they are.
TEST(TrackSetup, ChoosesTheFirstH264AndTheFirstAacStream) {
    Part plain("part_h264_aac.mp4");
    ASSERT_TRUE(plain.chosen);
    EXPECT_EQ(plain.video, 0);
    EXPECT_EQ(plain.audio, 1);
    std::string why;
    int32_t video = -1, audio = -1;
    // A null format counts as one without streams. Both kinds are missing then, and the reason
    // names the video.
    EXPECT_FALSE(ChooseStreams(nullptr, &video, &audio, &why));
    EXPECT_EQ(why, "no H.264 video stream");
}

TEST(TrackSetup, PartsThatFollowTheFirst) {
    Part first("part_h264_aac.mp4");
    PartCodecs track;
    std::string why;
    // Stands for part 0, whose codecs the track header describes; the parts below are compared
    // with it.
    ASSERT_TRUE(first.Describe(&track, &why));
    struct Case {
        const char* what;
        const char* file;
        CodecMatch match;
        const char* reason;
    } cases[] = {
        {"the same encode in another container", "part_h264_aac.flv", CodecMatch::Same, ""},
        {"the same part", "part_h264_aac.mp4", CodecMatch::Same, ""},
        {"another audio rate", "part_h264_aac_mono22k.mp4", CodecMatch::Refused,
         "audio sample rate differs from part 0"},
        {"another channel count", "part_h264_aac.ts", CodecMatch::Refused,
         "audio channel count differs from part 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Part next(c.file);
        PartCodecs codecs;
        ASSERT_TRUE(next.Describe(&codecs, &why)) << why;
        std::string reason;
        EXPECT_EQ(MatchPartCodecs(track, codecs, &reason), c.match);
        EXPECT_EQ(reason, c.reason);
    }
    // Other parameter sets (a picture size, a profile) travel in-band.
    PartCodecs other = track;
    // Flipping the lowest bit of the last SPS byte is the smallest change there is, and it must
    // already count as new sets.
    other.video.sps[0].back() ^= 1;
    std::string reason;
    EXPECT_EQ(MatchPartCodecs(track, other, &reason), CodecMatch::NewVideoSets);
    other = track;
    // A PPS more than part 0 has is a difference too, even though the sets they share are equal.
    other.video.pps.push_back({0x68, 0xEE});
    EXPECT_EQ(MatchPartCodecs(track, other, &reason), CodecMatch::NewVideoSets);
    other = track;
    // Audio gets no such way out as video does: another object type refuses the part although rate
    // and channel count still agree.
    other.objectType = 5;
    EXPECT_EQ(MatchPartCodecs(track, other, &reason), CodecMatch::Refused);
    EXPECT_EQ(reason, "codec configuration differs from part 0");
}

// Copies the result into text at once, so later calls on the same shaper cannot change it. ToHex
// gives only digits, capital letters and spaces, so "refused" cannot be mistaken for frame bytes.
// For audio, key is ignored.
std::string Shaped(PacketShaper& shaper, const std::string& frame, bool video, bool key) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool ok = video ? shaper.ShapeVideo(U8(frame), frame.size(), key, &data, &size)
                    : shaper.ShapeAudio(U8(frame), frame.size(), &data, &size);
    return ok ? ToHex(std::string(reinterpret_cast<const char*>(data), size)) : "refused";
}

TEST(PacketShaper, FramesInTheFormTheTrackExpects) {
    PartCodecs track;
    track.video.lengthSize = 4;
    track.video.sps = {{0x67, 0x64}};
    track.video.pps = {{0x68, 0xEE}};
    // The sets of track and ts differ in their second byte, 64 and EE against 42 and CE, so the
    // output shows whose sets were put in front. shortLengths keeps the track's sets and changes
    // only the length size.
    PartCodecs ts = track;
    ts.videoAnnexB = true;
    ts.audioAdts = true;
    ts.video.sps = {{0x67, 0x42}};
    ts.video.pps = {{0x68, 0xCE}};
    PartCodecs shortLengths = track;
    shortLengths.video.lengthSize = 2;

    PacketShaper shaper;
    shaper.UsePart(track, track, false);
    EXPECT_EQ(Shaped(shaper, Hex("00 00 00 02 65 88"), true, true), "00 00 00 02 65 88")
        << "unchanged";
    EXPECT_EQ(Shaped(shaper, Hex("12 34"), false, false), "12 34");

    // Start codes become lengths, delimiters go, sets in the frame stay.
    shaper.UsePart(track, ts, false);
    // 09 F0 is NAL type 9, an access unit delimiter, and is dropped. 67 42 and 65 88 each get a
    // 4-byte length of 2.
    EXPECT_EQ(Shaped(shaper, Hex("00 00 00 01 09 F0 00 00 01 67 42 00 00 01 65 88"), true, true),
              "00 00 00 02 67 42 00 00 00 02 65 88");
    // The header claims a frame of 243 bytes but only two follow it; the shaper takes off the 7
    // header bytes and passes on what is there.
    EXPECT_EQ(Shaped(shaper, Hex("FF F1 50 80 1E 7F FC 21 1A"), false, false), "21 1A")
        << "the ADTS header goes";
    EXPECT_EQ(Shaped(shaper, Hex("21 1A"), false, false), "21 1A") << "no header, nothing to take";

    // Other sets: the part's go in front of its keyframes, not other frames.
    shaper.UsePart(track, shortLengths, true);
    // The 2-byte length 00 02 is widened to the track's four bytes, and the SPS and PPS go in with
    // lengths of the same width, ahead of the picture.
    EXPECT_EQ(Shaped(shaper, Hex("00 02 65 88"), true, true),
              "00 00 00 02 67 64 00 00 00 02 68 EE 00 00 00 02 65 88");
    EXPECT_EQ(Shaped(shaper, Hex("00 02 41 9A"), true, false), "00 00 00 02 41 9A");
    shaper.UsePart(track, ts, true);
    EXPECT_EQ(Shaped(shaper, Hex("00 00 01 65 88"), true, true),
              "00 00 00 02 67 42 00 00 00 02 68 CE 00 00 00 02 65 88");
    EXPECT_EQ(Shaped(shaper, Hex("00 00 01 67 42 00 00 01 68 CE 00 00 01 65 88"), true, true),
              "00 00 00 02 67 42 00 00 00 02 68 CE 00 00 00 02 65 88")
        << "sets already in the frame are not doubled";
    // UsePart can be called again at any time and replaces the earlier choice, including whether
    // sets are inserted.
    shaper.UsePart(track, shortLengths, false);
    // The length says 5 bytes and one is left, so the frame is refused whole, not cut short.
    EXPECT_EQ(Shaped(shaper, Hex("00 05 65"), true, false), "refused") << "a length past the end";
}

}  // namespace
