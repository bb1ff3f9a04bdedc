/*
 * Finds the H.264 and AAC streams of an opened part and turns their configuration into what a
 * track header needs. ChooseStreams picks the indexes, DescribePartCodecs fills a PartCodecs from
 * extradata or the first packets, and MatchPartCodecs compares it with the one the tracks were
 * begun with. Nothing is kept between calls.
 */
#include "Zelvora/mux/PartCodecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

#include "Zelvora/mux/AacConfig.h"
#include "common/avc/AvcSpsReader.h"

namespace {

// FFmpeg exposes cover art as a video stream. Without this test, an audio file with a JPEG cover
// would be refused for an unsupported codec instead of for having no video.
bool IsPicture(const AVStream* st) {
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The first stream of a type that is of codec id, else -1; *other names the
// codec of the first stream of that type when there is one.
int32_t FirstOf(const AVFormatContext* format, AVMediaType type, AVCodecID id,
                const char** other) {
    *other = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type != type) continue;
        if (type == AVMEDIA_TYPE_VIDEO && !IsPicture(st)) continue;
        // A match may follow other codecs: with AC-3 at 1 and AAC at 2 this returns 2 and leaves
        // *other naming AC-3, so *other matters only together with -1.
        if (st->codecpar->codec_id == id) return static_cast<int32_t>(i);
        if (!*other) *other = avcodec_get_name(st->codecpar->codec_id);
    }
    return -1;
}

// A frame rate is known when the container states one and it is also the
// rate every timestamp fits (a constant rate).
void KnownFrameRate(const AVStream* st, PartCodecs* codecs) {
    AVRational avg = st->avg_frame_rate, real = st->r_frame_rate;
    if (avg.num <= 0 || avg.den <= 0 || real.num <= 0 || real.den <= 0) return;
    double a = av_q2d(avg), r = av_q2d(real);
    // The two rates may differ by 0.1 percent of r. An average of 25 against a real rate of 50
    // differs by 25, more than 0.05, so the rate fields stay 0.
    if (std::fabs(a - r) > r * 0.001 || a < 1.0 || a > 1000.0) return;
    codecs->frameRateNum = avg.num;
    codecs->frameRateDen = avg.den;
}

// Parameter sets of an Annex B access unit or configuration.
void CollectSets(const uint8_t* bytes, size_t size, avc::AvcConfigRecord* record) {
    for (const avc::NalSpan& nal : avc::SplitAnnexB(bytes, size)) {
        auto* sets = nal.Type() == avc::kNalSps   ? &record->sps
                     : nal.Type() == avc::kNalPps ? &record->pps
                                                  : nullptr;
        if (!sets) continue;
        std::vector<uint8_t> set(nal.data, nal.data + nal.size);
        bool known = false;
        // Sets are often repeated in a stream, so byte-identical copies are dropped. Two sets with
        // the same id but different content both stay.
        for (const auto& s : *sets) known = known || s == set;
        if (!known) sets->push_back(std::move(set));
    }
}

bool DescribeVideo(const AVStream* st, const FirstPackets& first, PartCodecs* codecs) {
    const AVCodecParameters* par = st->codecpar;
    const uint8_t* extra = par->extradata;
    const size_t extraSize = par->extradata ? static_cast<size_t>(par->extradata_size) : 0;
    avc::AvcConfigRecord record;
    // An AVC configuration record starts with version byte 1, start-code data with a 0 byte, so
    // the first byte tells the two forms apart.
    if (extraSize > 0 && extra[0] == 1) {
        if (!avc::ReadConfigRecord(extra, extraSize, &record)) return false;
        codecs->videoRecord.assign(extra, extra + extraSize);
    } else {
        // Parameter sets in start-code form: from the stream's configuration
        // (FFmpeg's parser extracts it) or from the first keyframe.
        codecs->videoAnnexB = true;
        if (extraSize > 0) CollectSets(extra, extraSize, &record);
        if ((record.sps.empty() || record.pps.empty()) && first.video)
            CollectSets(first.video, first.videoSize, &record);
        // Start-code frames have no length size of their own; with 4 in the record, PacketShaper
        // writes 4-byte lengths when this part begins the stream.
        record.lengthSize = 4;
        codecs->videoRecord = avc::WriteConfigRecord(record);
        if (codecs->videoRecord.empty()) return false;
    }
    if (record.sps.empty()) return false;
    AvcSpsInfo info;
    ReadAvcSps(record.sps[0].data(), record.sps[0].size(), &info);
    if (info.width == 0 || info.height == 0) return false;
    codecs->video = std::move(record);
    codecs->width = info.width;
    codecs->height = info.height;
    KnownFrameRate(st, codecs);
    return true;
}

bool DescribeAudio(const AVStream* st, const FirstPackets& first, PartCodecs* codecs) {
    const AVCodecParameters* par = st->codecpar;
    AdtsHeader adts;
    // The first packet is tested even when extradata exists: extradata then supplies the
    // configuration, while the packet alone decides audioAdts.
    bool framed = first.audio && ReadAdtsHeader(first.audio, first.audioSize, &adts);
    std::vector<uint8_t> config;
    if (par->extradata && par->extradata_size >= 2) {
        config = TrackAacConfig(par->extradata, static_cast<size_t>(par->extradata_size));
    } else if (framed) {
        config = AacConfigFromAdts(adts);
    } else {
        return false;
    }
    // Frames that still carry ADTS headers lose them on the way into the track.
    codecs->audioAdts = framed;
    AacAudioParams params;
    ReadAacConfig(config.data(), config.size(), &params);
    if (params.channels == 0 || params.samplingFrequency == 0) return false;
    codecs->audioConfig = std::move(config);
    codecs->objectType = AacObjectType(codecs->audioConfig.data(), codecs->audioConfig.size());
    codecs->samplingFrequency = params.samplingFrequency;
    codecs->channels = params.channels;
    return true;
}

}  // namespace

bool ChooseStreams(const AVFormatContext* format, int32_t* videoStream, int32_t* audioStream,
                   std::string* reason) {
    if (!format) {
        *reason = refusal::kNoVideo;
        return false;
    }
    const char* otherVideo = nullptr;
    const char* otherAudio = nullptr;
    int32_t video = FirstOf(format, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, &otherVideo);
    int32_t audio = FirstOf(format, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, &otherAudio);
    // A missing kind of stream is named before a codec that is not taken.
    if (video < 0 && !otherVideo) {
        *reason = refusal::kNoVideo;
        return false;
    }
    if (audio < 0 && !otherAudio) {
        *reason = refusal::kNoAudio;
        return false;
    }
    // otherVideo is set here, because the check above returned otherwise. HEVC video without any
    // audio stream never gets this far: the missing audio is reported first.
    if (video < 0) {
        *reason = std::string(refusal::kUnsupportedVideo) + otherVideo;
        return false;
    }
    if (audio < 0) {
        *reason = std::string(refusal::kUnsupportedAudio) + otherAudio;
        return false;
    }
    *videoStream = video;
    *audioStream = audio;
    return true;
}

bool DescribePartCodecs(const AVFormatContext* format, int32_t videoStream, int32_t audioStream,
                        const FirstPackets& first, PartCodecs* codecs, std::string* reason) {
    // Filled locally and moved out at the end, so a refusal leaves *codecs as it was even if the
    // video half had succeeded.
    PartCodecs c;
    if (!format || videoStream < 0 || audioStream < 0 ||
        static_cast<unsigned>(videoStream) >= format->nb_streams ||
        static_cast<unsigned>(audioStream) >= format->nb_streams) {
        *reason = refusal::kNoVideo;
        return false;
    }
    c.videoStream = videoStream;
    c.audioStream = audioStream;
    if (!DescribeVideo(format->streams[videoStream], first, &c)) {
        *reason = refusal::kVideoConfig;
        return false;
    }
    if (!DescribeAudio(format->streams[audioStream], first, &c)) {
        *reason = refusal::kAudioConfig;
        return false;
    }
    *codecs = std::move(c);
    return true;
}

CodecMatch MatchPartCodecs(const PartCodecs& track, const PartCodecs& part, std::string* reason) {
    // Audio has to agree because raw AAC frames carry no configuration of their own; the track
    // header's applies to the whole stream.
    if (part.samplingFrequency != track.samplingFrequency) {
        *reason = refusal::kSampleRateDiffers;
        return CodecMatch::Refused;
    }
    if (part.channels != track.channels) {
        *reason = refusal::kChannelsDiffer;
        return CodecMatch::Refused;
    }
    if (part.objectType != track.objectType) {
        *reason = refusal::kConfigDiffers;
        return CodecMatch::Refused;
    }
    // Compares the sets' bytes and order, so a new picture size shows up as a different SPS.
    // Length size and start codes are not compared, since PacketShaper converts both to the
    // track's form.
    if (part.video.sps == track.video.sps && part.video.pps == track.video.pps)
        return CodecMatch::Same;
    return CodecMatch::NewVideoSets;
}
