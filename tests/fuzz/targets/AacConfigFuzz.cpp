// The AAC configuration reader and the track setup that uses it with the
// H.264 reader, over any pair of configurations: input byte 0 is the length
// of the AudioSpecificConfig that follows, the rest is the video's AVC
// configuration record. The setup either refuses the pair or writes both
// tracks with the values the readers gave, and then matches the pair with itself.
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "Zelvora/mux/AacConfig.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "Zelvora/mux/PartCodecs.h"
#include "Zelvora/mux/TrackSetup.h"
#include "common/avc/AvcSpsReader.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/mux/MemorySink.h"

namespace {

constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};

void CheckAacReader(std::string_view config) {
    AacAudioParams params;
    const auto* bytes = reinterpret_cast<const uint8_t*>(config.data());
    bool read = ReadAacConfig(bytes, config.size(), &params);
    FUZZ_CHECK(read == (config.size() >= 2));
    if (!read) return;
    FUZZ_CHECK(params.bitDepth == 16);
    FUZZ_CHECK(params.channels <= 8 && params.channels != 7);
    bool knownRate = params.samplingFrequency == 0;
    for (uint32_t rate : kRates) knownRate = knownRate || params.samplingFrequency == rate;
    FUZZ_CHECK(knownRate);
    FUZZ_CHECK((params.channels == 0) == (((bytes[1] >> 3) & 0x0F) == 0 || ((bytes[1] >> 3) & 0x0F) > 8));
}

bool AddStream(AVFormatContext* format, AVMediaType type, AVCodecID codec, std::string_view extra) {
    AVStream* stream = avformat_new_stream(format, nullptr);
    if (!stream) return false;
    stream->codecpar->codec_type = type;
    stream->codecpar->codec_id = codec;
    if (extra.empty()) return true;
    auto* copy = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy) return false;
    std::memcpy(copy, extra.data(), extra.size());
    stream->codecpar->extradata = copy;
    stream->codecpar->extradata_size = static_cast<int>(extra.size());
    return true;
}

}  // namespace

int FuzzAacConfig(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    std::string_view audio = input.Bytes(input.Byte());
    std::string_view video = input.Rest();
    CheckAacReader(audio);

    AVFormatContext* format = avformat_alloc_context();
    if (!format) return 0;
    if (AddStream(format, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, video) &&
        AddStream(format, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, audio)) {
        MemorySink sink;
        MatroskaSegmentWriter writer(&sink);
        PartCodecs codecs;
        std::string reason;
        if (DescribePartCodecs(format, 0, 1, FirstPackets{}, &codecs, &reason) &&
            TrackSetup(codecs, &writer)) {
            // The picture size comes from the first SPS, whether the
            // configuration is a record or parameter sets in start-code form;
            // a record's must be the one the record reader finds.
            FUZZ_CHECK(!codecs.video.sps.empty());
            AvcSpsInfo picture;
            ReadAvcSps(codecs.video.sps[0].data(), codecs.video.sps[0].size(), &picture);
            if (!video.empty() && video[0] == 1) {
                AvcSpsInfo fromRecord;
                // A picture size is enough: a VUI cut short keeps it.
                ReadAvcConfigSps(reinterpret_cast<const uint8_t*>(video.data()), video.size(),
                                 &fromRecord);
                FUZZ_CHECK(fromRecord.width == picture.width && fromRecord.height == picture.height);
            }
            AacAudioParams sound;
            FUZZ_CHECK(ReadAacConfig(reinterpret_cast<const uint8_t*>(audio.data()),
                                     audio.size(), &sound));
            FUZZ_CHECK(writer.Tracks().size() == 2);
            const TrackEntryRecord& v = writer.Tracks()[0];
            const TrackEntryRecord& a = writer.Tracks()[1];
            FUZZ_CHECK(v.pixelWidth == picture.width && v.pixelHeight == picture.height);
            FUZZ_CHECK(a.channels == sound.channels && a.samplingFrequency == sound.samplingFrequency);
            FUZZ_CHECK(MatchPartCodecs(codecs, codecs, &reason) == CodecMatch::Same);
            FUZZ_CHECK(writer.WriteHeader(1.0));
            FUZZ_CHECK(sink.stream.Length() > 0);
        } else {
            FUZZ_CHECK(writer.Tracks().empty());
        }
    }
    avformat_free_context(format);
    return 0;
}
