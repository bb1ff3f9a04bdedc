#include "Zelvora/mux/TrackSetup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstring>
#include <string>

#include "Zelvora/mux/AacConfig.h"
#include "Zelvora/mux/MatroskaIds.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "common/avc/AvcSpsReader.h"

namespace {

constexpr char kH264[] = "h264";
constexpr char kAac[] = "aac";
constexpr char kFlac[] = "flac";
constexpr uint8_t kAvcConfigurationVersion = 1;

// Why a part's streams cannot make the two tracks.
constexpr char kUnsupportedVideo[] = "unsupported video codec ";
constexpr char kUnsupportedAudio[] = "unsupported audio codec ";
constexpr char kNoAvcConfiguration[] = "H.264 video without a usable AVC configuration record";
constexpr char kNoAacConfiguration[] = "AAC audio without a usable configuration";

bool Matches(const StreamConfig& stream, const MemoryStream& copy) {
    return stream.extradataSize == copy.Length() &&
           (stream.extradataSize == 0 ||
            std::memcmp(stream.extradata, copy.Data(), stream.extradataSize) == 0);
}

// Replaces copy's bytes with the stream's extradata.
bool StoreCopy(const StreamConfig& stream, MemoryStream* copy) {
    if (!copy->SetLength(0)) {
        return false;
    }
    return copy->Write(stream.extradata, stream.extradataSize) == stream.extradataSize;
}

void SetCodecId(TrackEntryRecord* record, const char* id) {
    std::snprintf(record->codecId, sizeof record->codecId, "%s", id);
}

}  // namespace

StreamConfig DescribeStream(const AVFormatContext* format, int32_t index) {
    StreamConfig d;
    if (format == nullptr || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) {
        return d;
    }
    const AVCodecParameters* par = format->streams[index]->codecpar;
    d.index = index;
    d.mediaType = par->codec_type;
    d.codecName = avcodec_get_name(par->codec_id);
    if (par->extradata != nullptr && par->extradata_size > 0) {
        d.extradata = par->extradata;
        d.extradataSize = static_cast<uint32_t>(par->extradata_size);
    }
    return d;
}

namespace {

// Reads the configuration of the two streams into sound and picture; the
// reason they cannot make the tracks, or "" when they can.
std::string ReadStreams(const StreamConfig& audio, const StreamConfig& video,
                        AacAudioParams* sound, AvcSpsInfo* picture) {
    if (std::strcmp(video.codecName, kH264) != 0) {
        return std::string(kUnsupportedVideo) + video.codecName;
    }
    // FLAC passes the name check of the original rule but has no AAC
    // configuration: it is refused by the configuration check below.
    const bool audioNameOk =
        std::strcmp(audio.codecName, kAac) == 0 || std::strcmp(audio.codecName, kFlac) == 0;
    if (!audioNameOk) {
        return std::string(kUnsupportedAudio) + audio.codecName;
    }
    if (std::strcmp(audio.codecName, kAac) == 0 && audio.extradataSize >= 2) {
        ReadAacConfig(audio.extradata, audio.extradataSize, sound);
    }
    if (video.extradataSize > 0 && video.extradata[0] == kAvcConfigurationVersion) {
        ReadAvcConfigSps(video.extradata, video.extradataSize, picture);
    }
    if (picture->width == 0 || picture->height == 0) {
        return kNoAvcConfiguration;
    }
    if (sound->channels == 0 || sound->samplingFrequency == 0) {
        return std::strcmp(audio.codecName, kAac) == 0 ? std::string(kNoAacConfiguration)
                                                       : std::string(kUnsupportedAudio) +
                                                             audio.codecName;
    }
    return "";
}

}  // namespace

std::string CodecRefusal(const AVFormatContext* format, int32_t audioStreamIndex,
                         int32_t videoStreamIndex) {
    AacAudioParams sound;
    AvcSpsInfo picture;
    return ReadStreams(DescribeStream(format, audioStreamIndex),
                       DescribeStream(format, videoStreamIndex), &sound, &picture);
}

bool TrackSetup(const AVFormatContext* format, int32_t audioStreamIndex, int32_t videoStreamIndex,
                MatroskaSegmentWriter* writer, MemoryStream* audioConfigCopy,
                MemoryStream* videoConfigCopy) {
    if (format == nullptr || format->nb_streams < 2 || writer == nullptr ||
        audioConfigCopy == nullptr || videoConfigCopy == nullptr) {
        return false;
    }
    const StreamConfig audio = DescribeStream(format, audioStreamIndex);
    const StreamConfig video = DescribeStream(format, videoStreamIndex);
    AacAudioParams sound;
    AvcSpsInfo picture;
    if (!ReadStreams(audio, video, &sound, &picture).empty()) {
        return false;
    }

    TrackEntryRecord videoTrack;
    videoTrack.sourceStreamIndex = video.index;
    videoTrack.kind = TrackEntryRecord::kVideo;
    SetCodecId(&videoTrack, mkv::kCodecH264);
    videoTrack.codecPrivate.assign(video.extradata, video.extradata + video.extradataSize);
    videoTrack.pixelWidth = picture.width;
    videoTrack.pixelHeight = picture.height;

    TrackEntryRecord audioTrack;
    audioTrack.sourceStreamIndex = audio.index;
    audioTrack.kind = TrackEntryRecord::kAudio;
    SetCodecId(&audioTrack, mkv::kCodecAac);
    audioTrack.codecPrivate.assign(audio.extradata, audio.extradata + audio.extradataSize);
    audioTrack.samplingFrequency = sound.samplingFrequency;
    audioTrack.channels = sound.channels;
    audioTrack.bitDepth = sound.bitDepth;

    if (!StoreCopy(audio, audioConfigCopy) || !StoreCopy(video, videoConfigCopy)) {
        return false;
    }
    return writer->AddTrack(videoTrack) && writer->AddTrack(audioTrack);
}

bool CodecConfigUnchanged(const AVFormatContext* format, int32_t audioStreamIndex,
                          int32_t videoStreamIndex, const MemoryStream& audioConfigCopy,
                          const MemoryStream& videoConfigCopy) {
    return Matches(DescribeStream(format, audioStreamIndex), audioConfigCopy) &&
           Matches(DescribeStream(format, videoStreamIndex), videoConfigCopy);
}
